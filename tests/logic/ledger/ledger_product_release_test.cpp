// The ledger and periods modules over the release the product ships, with the whole
// registry: fiscal years have room for twelve monthly periods and no more.
#include <gtest/gtest.h>

#include "logic/core/commit_hooks.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"
#include "release/shipped_rows.h"

namespace tarnivel::ledger_product_release_test {
namespace {

using namespace ledger_test;

using release_test::product_release_text;

std::string invalid_date_body(std::string_view column, std::string_view why) {
  return R"({"code":"invalid","params":{"type":"Date","why":")" + std::string(why) + R"("},"column":")" +
         std::string(column) + R"("})";
}

// A month past the twelfth of a fiscal year would be numbered 13 and on, which every
// later commit reads as the year's closing period. Such a year is refused, whether it
// runs past its twelfth month by its length or by starting within a month.
TEST(FiscalYearsInTheProductRelease, AYearSpansAtMostTwelveCalendarMonths) {
  Books books(MODULES, product_release_text());
  const std::string too_long = invalid_date_body("end", "a fiscal year spans at most twelve calendar months");
  struct Case {
    std::int64_t year;
    const char* start;
    const char* end;
    std::string answer;  // "" when written
  };
  const Case cases[] = {
      {2020, "2020-01-01", "2020-12-31", ""},
      {2021, "2021-03-01", "2021-12-31", ""},          // a short first year
      {2022, "2022-02-01", "2023-01-31", ""},          // twelve months from February
      {2024, "2023-07-01", "2024-12-31", too_long},    // eighteen months
      {2025, "2025-01-15", "2026-01-14", too_long},    // twelve months over thirteen calendar months
      {2026, "2026-01-01", "2027-01-01", too_long},    // one day into a thirteenth month
  };
  FoundTable years = books.table("fiscal_year");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " to " + c.end);
    auto w = books.write();
    add_row(w, years.number, make_row(years.table, {{"year", Value::Integer{c.year}}, {"start", day(c.start)},
                                                    {"end", day(c.end)}}));
    auto answer = books.commit_answer(std::move(w));
    EXPECT_EQ(answer ? "" : body(answer.error()), c.answer);
  }
  // Nor may a year be stretched later.
  const std::uint64_t first = books.ids_where("fiscal_year", "year", Value::Integer{2020}).at(0);
  auto stretched = books.change("fiscal_year", first, {{"end", day("2021-02-28")}});
  ASSERT_FALSE(stretched);
  EXPECT_EQ(body(stretched.error()), too_long);
}

// A longer year written before this check: its twelve months book as ever, a date past
// them is refused rather than taken into a closing period.
TEST(FiscalYearsInTheProductRelease, AnEntryPastTheTwelfthMonthOfAnOlderYearIsRefused) {
  std::vector<Module> without_periods;
  for (const Module& module : MODULES)
    if (module.name != "periods") without_periods.push_back(module);
  Books books(without_periods, product_release_text());
  books.settings({{"name", text("Bakkerij")}});
  auto shipped = add_shipped_rows(books.release, SealingKey{}, *books.engine, "nl", false, std::nullopt, {});
  ASSERT_TRUE(shipped) << shipped.error();
  books.insert("fiscal_year", {{"year", Value::Integer{2025}}, {"start", day("2025-07-01")}, {"end", day("2026-12-31")}});
  // Opened again with every module, as after an update.
  books.engine.reset();
  auto opened = open_engine(books.directory, "administration", ReleaseSchema{books.release.version, books.release.tables, {}},
                            make_commit_hook(nullptr, MODULES));
  ASSERT_TRUE(opened) << engine_error_text(opened.error());
  books.engine = *opened;

  std::uint64_t journal = 0, bank = 0, capital = 0;
  for (const Row& row : books.rows("journal"))
    if (books.cell_of("journal", row.id, "code") == code("MEM")) journal = row.id;
  for (const Row& row : books.rows("ledger_account")) {
    if (books.cell_of("ledger_account", row.id, "code") == code("1100")) bank = row.id;
    if (books.cell_of("ledger_account", row.id, "code") == code("0900")) capital = row.id;
  }
  ASSERT_NE(journal * bank * capital, 0u);
  const std::vector<EntryLine> lines = {entry_line(bank, 1000), entry_line(capital, -1000)};

  auto twelfth = books.book(journal, "2026-06-30", lines);
  ASSERT_TRUE(twelfth) << body(twelfth.error());
  EXPECT_EQ(period_text(books.cell_of("entry", *twelfth, "period")), "2025-12");
  auto w = books.write();
  ASSERT_TRUE(book_entry(w, journal, day_number("2026-07-01"), Value(), Value(), Value(), Value(), lines));
  auto thirteenth = books.commit_answer(std::move(w));
  ASSERT_FALSE(thirteenth);
  EXPECT_EQ(body(thirteenth.error()),
            invalid_date_body("date", "the fiscal year 2025 spans more than twelve calendar months"));
}

// The release indexes account codes: an account's parent is found through that index,
// among the shipped chart and accounts that share their first characters.
TEST(LedgerAccountsInTheProductRelease, TheLongestCodePrefixIsTheParent) {
  Books books(MODULES, product_release_text());
  books.settings({{"name", text("Bakkerij")}});
  auto shipped = add_shipped_rows(books.release, SealingKey{}, *books.engine, "nl", false, std::nullopt, {});
  ASSERT_TRUE(shipped) << shipped.error();
  auto add = [&](std::string_view code_text, Cells more = {}) {
    FoundTable t = books.table("ledger_account");
    auto w = books.write();
    std::vector<Value> values = make_row(t.table, {{"code", code(code_text)}, {"name", text(code_text)}});
    for (const auto& [column, value] : more) set_cell(t.table, values, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    auto committed = books.commit_answer(std::move(w));
    if (!committed) ADD_FAILURE() << code_text << ": " << body(committed.error());
    return id;
  };
  const std::uint64_t top = add("Q7", {{"type", books.choice("ledger_account", "type", "result")},
                                       {"side", books.choice("ledger_account", "side", "debit")},
                                       {"group", yes()}});
  const std::uint64_t q71 = add("Q71");
  const std::uint64_t q70 = add("Q70", {{"side", books.choice("ledger_account", "side", "credit")}});
  struct Case {
    const char* code;
    std::uint64_t parent;
    const char* side;
  };
  const Case cases[] = {
      {"Q7100", q71, "debit"},    // "Q710" is no account: the next shorter prefix
      {"Q705", q70, "credit"},    // the side of its own parent
      {"Q79", top, "debit"},
      {"Q7\u00e91", top, "debit"},  // "Q7" and half the é is no code: passed over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::uint64_t id = add(c.code);
    EXPECT_EQ(books.cell_of("ledger_account", id, "parent"), ref(c.parent));
    EXPECT_EQ(books.cell_of("ledger_account", id, "side"), books.choice("ledger_account", "side", c.side));
  }
}

}  // namespace
}  // namespace tarnivel
