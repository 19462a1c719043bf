// The dossier module's commit hook: numbers, opening, closing and consent dates, and the
// retention date that every change of a dossier or of a row that belongs to it pushes on.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/dossier_hook.h"

namespace tarnivel::dossier_hook_test {
namespace {

using namespace care_test;

// Writes dossiers and the rows under them through the books, then reads back what the commit hook
// added or changed in the same commit. Expected dates are counted from one reading of today, taken
// when the fixture is built. They are computed with retention_date, the function that
// RetentionDate checks against written-out dates, so a fault there shows in that test and not in
// the ones that use the fixture.
class DossierHook : public ::testing::Test {
 protected:
  Dossiers books;
  // Must stay below books: members are initialised in the order of their declaration, and this one
  // already reads from the engine.
  const std::int32_t today = today_of(begin_read(*books.engine, system_context()));
  std::string today_text() const { return format_date(today); }
  std::string retained(std::int64_t years) const { return format_date(retention_date(today, years)); }
};

// Month and day are kept where the target year has them. 2028-02-29 plus 7 lands in 2035, no leap
// year, and becomes 28 February; plus 4 lands in 2032 and stays 29 February. A sum past the year
// 9999 stops at that year, so 100000 years from 2026-01-01 gives 9999-01-01.
TEST(RetentionDate, AddsWholeYearsAndClampsTheDay) {
  const struct {
    const char* today;
    std::int64_t years;
    const char* until;
  } cases[] = {
      {"2028-02-29", 7, "2035-02-28"}, {"2028-02-29", 4, "2032-02-29"}, {"2026-03-15", 20, "2046-03-15"},
      {"2026-12-31", 1, "2027-12-31"}, {"2026-01-01", 100000, "9999-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date(retention_date(day_number(c.today), c.years)), c.until) << c.today;
}

TEST_F(DossierHook, NumbersByTheYearOfOpeningAndOpensToday) {
  const std::uint64_t first = books.dossier();
  const std::uint64_t second = books.dossier();
  // The third dossier made, yet the first of 2025: the serial counts within the year of the
  // opening date, not over all dossiers.
  const std::uint64_t earlier = books.dossier({{"opened", day("2025-03-01")}});
  const std::string year = today_text().substr(0, 4);
  EXPECT_EQ(serial(books.cell_of("dossier", first, "number")), year + "-0001");
  EXPECT_EQ(serial(books.cell_of("dossier", second, "number")), year + "-0002");
  EXPECT_EQ(serial(books.cell_of("dossier", earlier, "number")), "2025-0001");
  EXPECT_EQ(books.date_of(first, "opened"), today_text());
  EXPECT_EQ(books.date_of(earlier, "opened"), "2025-03-01");
  // Twenty years is the period when the settings name none.
  EXPECT_EQ(books.date_of(first, "retention_until"), retained(20));
}

TEST_F(DossierHook, ClosingDatesAndReopening) {
  const Value closed = books.choice("dossier", "state", "closed");
  // A dossier may be closed from its first commit; it then gets today as closing date unless the
  // insert brings one.
  const std::uint64_t born_closed = books.dossier({{"state", closed}});
  const std::uint64_t born_closed_dated = books.dossier({{"state", closed}, {"closed", day("2026-01-02")}});
  EXPECT_EQ(books.date_of(born_closed, "closed"), today_text());
  EXPECT_EQ(books.date_of(born_closed_dated, "closed"), "2026-01-02");

  const std::uint64_t active = books.dossier({{"state", books.choice("dossier", "state", "active")}});
  auto closing = books.run("close_dossier", active);
  ASSERT_TRUE(closing) << body(closing.error());
  EXPECT_EQ(books.date_of(active, "closed"), today_text());

  const std::uint64_t dated = books.dossier();
  // State and date arrive in one change, and the date sent wins over today.
  ASSERT_TRUE(books.change("dossier", dated, {{"state", closed}, {"closed", day("2026-02-03")}}));
  EXPECT_EQ(books.date_of(dated, "closed"), "2026-02-03");

  // Reopening clears the closing data, even what the same change sent.
  ASSERT_TRUE(books.change("dossier", dated, {{"state", books.choice("dossier", "state", "active")},
                                              {"closed", day("2026-02-04")},
                                              {"close_reason", books.choice("dossier", "close_reason", "moved")}}));
  EXPECT_EQ(books.date_of(dated, "closed"), "-");
  EXPECT_TRUE(books.cell_of("dossier", dated, "close_reason").is_null());
  // This dossier was closed by its action above; reopening by action clears the date just as the
  // plain change of state does.
  auto reopened = books.run("reopen_dossier", active);
  ASSERT_TRUE(reopened) << body(reopened.error());
  EXPECT_EQ(books.date_of(active, "closed"), "-");
}

TEST_F(DossierHook, ConsentIsDatedOnce) {
  const std::uint64_t given = books.dossier({{"consent", yes()}});
  const std::uint64_t dated = books.dossier({{"consent", yes()}, {"consent_on", day("2026-01-05")}});
  const std::uint64_t none = books.dossier();
  EXPECT_EQ(books.date_of(given, "consent_on"), today_text());
  EXPECT_EQ(books.date_of(dated, "consent_on"), "2026-01-05");
  EXPECT_EQ(books.date_of(none, "consent_on"), "-");
  // Taking consent back leaves the date on which it was given.
  ASSERT_TRUE(books.change("dossier", dated, {{"consent", no()}}));
  EXPECT_EQ(books.date_of(dated, "consent_on"), "2026-01-05");
}

TEST_F(DossierHook, TheRetentionPeriodComesFromTheSettings) {
  // A period below one year or an empty setting falls back to 20, so a wrong setting cannot make a
  // dossier due at once. The dossier is made after each change of the settings, as its date is
  // worked out at commit.
  const struct {
    Value years;
    std::int64_t expected;
  } cases[] = {{integer(7), 7}, {integer(1), 1}, {integer(0), 20}, {integer(-3), 20}, {Value(), 20}};
  for (const auto& c : cases) {
    books.settings({{"dossier_retention_years", c.years}});
    const std::uint64_t id = books.dossier();
    EXPECT_EQ(books.date_of(id, "retention_until"), retained(c.expected)) << cell_words(c.years);
  }
}

TEST_F(DossierHook, ChangesOfTheDossierOrItsRowsPushTheRetentionOn) {
  const std::uint64_t id = books.dossier();
  const std::string full = retained(20);

  // A change of the date alone is kept, earlier or later.
  ASSERT_TRUE(books.change("dossier", id, {{"retention_until", day("2030-01-01")}}));
  EXPECT_EQ(books.date_of(id, "retention_until"), "2030-01-01");
  // Any other column will do: the change raises 2030-01-01 to today plus twenty years.
  ASSERT_TRUE(books.change("dossier", id, {{"goal", text("Minder pijn")}}));
  EXPECT_EQ(books.date_of(id, "retention_until"), full);

  // A later date stays; an entry or an audiogram point raises an earlier one.
  ASSERT_TRUE(books.change("dossier", id, {{"retention_until", day("2099-01-01")}}));
  books.entry(id, "note");
  EXPECT_EQ(books.date_of(id, "retention_until"), "2099-01-01");
  ASSERT_TRUE(books.change("dossier", id, {{"retention_until", day("2030-01-01")}}));
  const std::uint64_t audiogram = books.entry(id, "audiogram");
  EXPECT_EQ(books.date_of(id, "retention_until"), full);
  // Put back to an early date before each step, or the next push would leave no trace.
  ASSERT_TRUE(books.change("dossier", id, {{"retention_until", day("2030-01-01")}}));
  // The point names its entry and not the dossier, so the hook has to go through the entry to find
  // whose date to raise.
  const std::uint64_t point = books.insert("audiogram_point", {{"entry", ref(audiogram)}, {"frequency", integer(1000)}});
  EXPECT_EQ(books.date_of(id, "retention_until"), full);
  ASSERT_TRUE(books.change("dossier", id, {{"retention_until", day("2030-01-01")}}));
  // Removing a row counts as a change of the dossier too, although the row is no longer there to
  // point at it.
  ASSERT_TRUE(books.remove("audiogram_point", point));
  EXPECT_EQ(books.date_of(id, "retention_until"), full);
}

TEST_F(DossierHook, AMovedEntryDerivesBothDossiers) {
  const std::uint64_t from = books.dossier();
  const std::uint64_t to = books.dossier();
  const std::uint64_t entry = books.entry(from, "note");
  // Both dates are lowered after the entry is made. The move must then raise the dossier the entry
  // left as well as the one it came to, which takes the old row and the new one.
  for (std::uint64_t id : {from, to}) ASSERT_TRUE(books.change("dossier", id, {{"retention_until", day("2030-01-01")}}));
  ASSERT_TRUE(books.change("dossier_entry", entry, {{"dossier", ref(to)}}));
  EXPECT_EQ(books.date_of(from, "retention_until"), retained(20));
  EXPECT_EQ(books.date_of(to, "retention_until"), retained(20));
}

TEST_F(DossierHook, ADeletedDossierIsPassedOver) {
  const std::uint64_t id = books.dossier();
  const std::uint64_t entry = books.entry(id, "note");
  FoundTable dossiers = books.table("dossier");
  FoundTable entries = books.table("dossier_entry");
  // Entry and dossier go in one commit, so the hook meets a changed entry whose dossier no longer
  // exists. It has to skip it and let the commit pass.
  auto w = books.write();
  remove_row(w, entries.number, entry, w.get_row(entries.number, entry)->tx);
  remove_row(w, dossiers.number, id, w.get_row(dossiers.number, id)->tx);
  EXPECT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_FALSE(books.row("dossier", id));
}

// Builds its own books from an altered table text, which is why it does not use the fixture. The
// column and the index that names it both have to go.
TEST(DossierHookRelease, WithoutRetentionDateTheHookDoesNothing) {
  std::string tables = kDossierTables;
  const std::string dropped = R"("retention_until": {"type": "Date"}, )";
  // The pieces must match kDossierTables to the letter: when find returns npos, erase and replace
  // throw std::out_of_range and the test fails here.
  tables.erase(tables.find(dropped), dropped.size());
  const std::string index = R"(, "retention": {"on": ["state", "retention_until"]})";
  tables.erase(tables.find(index), index.size());
  // The hook fills number and opened. With it idle they stay empty, so neither may be required or
  // the insert could not succeed.
  const std::string required = R"("number": {"type": "SerialNumber", "required": true})";
  tables.replace(tables.find(required), required.size(), R"("number": {"type": "SerialNumber"})");
  const std::string opened = R"("opened": {"type": "Date", "required": true})";
  tables.replace(tables.find(opened), opened.size(), R"("opened": {"type": "Date"})");
  Dossiers books(tables);
  // Consent is given, so an empty consent_on below shows that the hook did nothing.
  const std::uint64_t id = books.dossier({{"consent", yes()}});
  EXPECT_TRUE(books.cell_of("dossier", id, "number").is_null());
  EXPECT_TRUE(books.cell_of("dossier", id, "opened").is_null());
  EXPECT_TRUE(books.cell_of("dossier", id, "consent_on").is_null());
}

}  // namespace
}  // namespace tarnivel
