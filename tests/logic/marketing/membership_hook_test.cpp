/*
 * Checks what the membership hook adds to or refuses in a commit: the age check on a membership, a
 * member's since date, the totals of batches and runs, and the payment that reverses a rejected
 * collection. Each hook test builds its own association, commits rows through the fixture and
 * reads the derived cells back afterwards, so no state passes from one test to another. Most
 * amounts start from sent_invoice, which posts a one-line invoice. The months of a period word are
 * tested directly, without a database.
 */
#include "logic/marketing/membership_hook.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/marketing/membership_fixture.h"

namespace tarnivel::membership_test::membership_hook_test {
namespace {

TEST(MembershipPeriods, MonthsOfAPeriodWord) {
  // The match is exact and anything unknown counts as a year: the empty word gives 12, and so does
  // "Quarterly", whose capital keeps it from matching quarterly with its 3.
  const std::pair<std::string_view, int> cases[] = {
      {"month", 1},      {"monthly", 1},     {"quarter", 3}, {"quarterly", 3}, {"half_year", 6},
      {"half_yearly", 6}, {"year", 12},      {"yearly", 12}, {"", 12},         {"Quarterly", 12},
  };
  for (const auto& [word, months] : cases) EXPECT_EQ(period_months(word), months) << word;
}

TEST(MembershipHook, RefusesAMemberOutsideTheTypesAges) {
  Association club;
  // Both bounds are inclusive: 16 and 17 are accepted, 15 and 18 refused. The age is taken on the
  // first day of the membership, not on its last day or today.
  const std::uint64_t youth = club.member_type("Jeugd", "50.00", "yearly",
                                               {{"age_from", Value::Integer{16}}, {"age_to", Value::Integer{17}}});
  const std::uint64_t leap = club.member("Schrikkel", {{"birth_date", day("2008-02-29")}});
  // Turns 16 on 2026-03-15, so a start one day earlier finds a member of 15.
  const std::uint64_t young = club.member("Jong", {{"birth_date", day("2010-03-15")}});
  struct Case {
    std::uint64_t who;
    const char* start;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {young, "2026-03-14", "the member is 15 on 2026-03-14, outside the type's ages"},
      {young, "2026-03-15", ""},
      {leap, "2026-02-28", ""},  // 17: the birthday falls on 1 March in a common year
      {leap, "2026-03-01", "the member is 18 on 2026-03-01, outside the type's ages"},
  };
  // Each case commits on its own, so a refusal does not undo an earlier acceptance.
  for (const Case& c : cases) {
    auto [answer, id] = club.add_membership(c.who, youth, validity(c.start, "2026-12-31"));
    if (*c.refusal == '\0') {
      // The message is built only when the expectation fails, so error() is not called on an
      // accepted answer.
      EXPECT_TRUE(answer) << c.start << " " << body(answer.error());
    } else {
      // Stops the test here, because the next line reads error(), which an accepted answer does
      // not have.
      ASSERT_FALSE(answer) << c.start;
      EXPECT_EQ(body(answer.error()), invalid_body("type", c.refusal, "Reference"));
      EXPECT_FALSE(club.row("membership", id)) << "nothing of a refused commit is kept";
    }
  }
  // Without a birth date, or with a type without bounds, nobody is refused.
  const std::uint64_t unknown = club.member("Onbekend");
  EXPECT_TRUE(club.add_membership(unknown, youth, validity("2026-01-01")).first);
  // The member is still 0 years old on this start, and the open validity overlaps the youth
  // membership accepted above; neither leads to a refusal.
  EXPECT_TRUE(club.add_membership(young, club.senior, validity("2011-01-01")).first);
}

// The date is filled from the start of the first active membership and then left alone. Anna's
// second membership, from 2025-09-01, does not move her from 2024-09-01; Bert keeps the 2001-05-01
// he came with although his membership starts in 2024; Carla's has only been applied for, so her
// cell stays empty.
TEST(MembershipHook, AnActiveMembershipSetsMemberSinceOnce) {
  Association club;
  const std::uint64_t anna = club.member("Anna");
  const std::uint64_t bert = club.member("Bert", {{"since", day("2001-05-01")}});
  const std::uint64_t carla = club.member("Carla");
  club.membership(anna, club.senior, validity("2024-09-01", "2025-08-31"));
  club.membership(anna, club.senior, validity("2025-09-01", "2026-08-31"));
  club.membership(bert, club.senior, validity("2024-01-01"));
  club.membership(carla, club.senior, validity("2024-01-01"), "applied");
  EXPECT_EQ(club.cell_of("relation", anna, "since"), day("2024-09-01"));
  EXPECT_EQ(club.cell_of("relation", bert, "since"), day("2001-05-01"));
  EXPECT_TRUE(club.cell_of("relation", carla, "since").is_null());
  // A membership whose validity is no Validity is neither checked nor dated.
  const std::uint64_t dirk = club.member("Dirk");
  // Still written as active, so it is the missing validity, not the state, that leaves the date
  // empty.
  club.membership(dirk, club.senior, Value());
  EXPECT_TRUE(club.cell_of("relation", dirk, "since").is_null());
}

// An invoice of the member posted in state sent: its id.
std::uint64_t sent_invoice(Association& club, std::uint64_t member, std::string_view price_text, Value run = Value()) {
  // The run is null unless one is passed, which makes an invoice of no run. With this VAT code the
  // gross equals the price: a line of 1 at 30.00 adds 30.00 to its run, so the tests can compare
  // totals with the price they gave.
  auto written = club.write_document(SALES_FAMILY,
                                     {{"type", club.choice("sales_document", "type", "invoice")},
                                      {"state", club.choice("sales_document", "state", "sent")},
                                      {"client", ref(member)},
                                      {"date", day("2026-01-15")},
                                      {"contribution_run", std::move(run)}},
                                     {{{"description", text("Contributie")},
                                       {"quantity", quantity("1")},
                                       {"price", price(price_text)},
                                       {"vat_code", ref(club.vvr)},
                                       {"account", ref(club.fees)}}});
  if (!written.answer) ADD_FAILURE() << body(written.answer.error());
  return written.document;
}

TEST(MembershipHook, BatchTotalsFollowTheirItems) {
  Association club;
  const std::uint64_t anna = club.member("Anna");
  const std::uint64_t invoice = sent_invoice(club, anna, "12.50");
  const std::uint64_t a = club.insert("collection_batch", {{"date", day("2026-02-01")}});
  const std::uint64_t b = club.insert("collection_batch", {{"date", day("2026-02-01")}});
  const std::uint64_t first = club.insert("collection_item", {{"batch", ref(a)}, {"invoice", ref(invoice)},
                                                              {"amount", amount("12.50")}});
  // Has no invoice and is already rejected, yet it counts: 12.50 + 7.25 = 19.75.
  club.insert("collection_item", {{"batch", ref(a)}, {"amount", amount("7.25")},
                                  {"state", club.choice("collection_item", "state", "rejected")}});
  EXPECT_EQ(money(club.cell_of("collection_batch", a, "total")), "19.75") << "rejected items count too";
  // A move has to bring both batches up to date. The old one drops from 19.75 to 7.25 and the new
  // one goes to 12.50; recomputing only the batch the item now names would leave the old total
  // standing.
  ASSERT_TRUE(club.change("collection_item", first, {{"batch", ref(b)}}));
  EXPECT_EQ(money(club.cell_of("collection_batch", a, "total")), "7.25");
  EXPECT_EQ(money(club.cell_of("collection_batch", b, "total")), "12.50");
}

TEST(MembershipHook, ACollectedItemThatIsRejectedIsReversed) {
  Association club;
  const std::uint64_t anna = club.member("Anna");
  // Read through the engine, so the expected date comes from the same notion of today as the rest
  // of the system.
  const std::int32_t today = today_of(begin_read(*club.engine, system_context()));
  struct Case {
    const char* batch_date;
    // The reversal is dated on the batch's date or today, whichever is later: the batch of
    // 2099-03-01 keeps its own date, the one of 2000-03-01 gives today.
    std::int32_t payment_date;
  } cases[] = {{"2099-03-01", day_number("2099-03-01")}, {"2000-03-01", today}};
  for (const Case& c : cases) {
    const std::uint64_t invoice = sent_invoice(club, anna, "12.50");
    // Inserted as sent because process_collection takes no other state; this skips send_collection
    // and with it the bank account, mandate and file.
    const std::uint64_t batch = club.insert("collection_batch", {{"date", day(c.batch_date)},
                                                                 {"state", club.choice("collection_batch", "state", "sent")}});
    const std::uint64_t item =
        club.insert("collection_item", {{"batch", ref(batch)}, {"invoice", ref(invoice)}, {"amount", amount("12.50")},
                                        {"state", club.choice("collection_item", "state", "pending")}});
    // Processing books the collection of 12.50, which brings the open amount to 0.00. The
    // rejection below needs that booked payment to have something to reverse.
    ASSERT_TRUE(club.run("process_collection", batch));
    ASSERT_EQ(money(club.cell_of("sales_document", invoice, "open")), "0.00");
    ASSERT_TRUE(club.change("collection_item", item, {{"state", club.choice("collection_item", "state", "rejected")}}));
    // A payment points to its item through source, a table number with an id, so this finds the
    // collection and its reversal but no payments from the other round.
    const auto payments = club.ids_where("payment", "source", any(club.table("collection_item").number, item));
    // Fatal, because payments[1] is read next: the first is the collection, the second its
    // reversal.
    ASSERT_EQ(payments.size(), 2u) << c.batch_date;
    EXPECT_EQ(money(club.cell_of("payment", payments[1], "amount")), "-12.50");
    EXPECT_EQ(club.cell_of("payment", payments[1], "date"), Value(Value::Date{c.payment_date}));
    EXPECT_EQ(club.entries_of("payment", payments[1]).size(), 1u) << "booked in the same commit";
    // The -12.50 cancels the 12.50 collected, so the member owes the whole invoice again.
    EXPECT_EQ(money(club.cell_of("sales_document", invoice, "open")), "12.50");
  }
}

// Three ways to reach rejected that must book nothing, as no collection was booked before any of
// them. The batch is never processed, so a payment found at the end could only come from the hook.
TEST(MembershipHook, OnlyTheStepFromCollectedToRejectedReverses) {
  Association club;
  const std::uint64_t anna = club.member("Anna");
  const std::uint64_t invoice = sent_invoice(club, anna, "10.00");
  const std::uint64_t batch = club.insert("collection_batch", {{"date", day("2026-02-01")}});
  const Value rejected = club.choice("collection_item", "state", "rejected");
  // Inserted rejected; pending to rejected; without an invoice.
  club.insert("collection_item", {{"batch", ref(batch)}, {"invoice", ref(invoice)}, {"amount", amount("10.00")},
                                  {"state", rejected}});
  // No state is written, so it starts at the schema's default of pending.
  const std::uint64_t pending = club.insert("collection_item", {{"batch", ref(batch)}, {"invoice", ref(invoice)},
                                                                {"amount", amount("10.00")}});
  ASSERT_TRUE(club.change("collection_item", pending, {{"state", rejected}}));
  // Goes through the step from collected to rejected itself, but has neither an invoice nor a
  // booked payment to reverse.
  const std::uint64_t orphan = club.insert("collection_item", {{"batch", ref(batch)}, {"amount", amount("3.00")},
                                                               {"state", club.choice("collection_item", "state", "collected")}});
  ASSERT_TRUE(club.change("collection_item", orphan, {{"state", rejected}}));
  EXPECT_TRUE(club.rows("payment").empty());
}

TEST(MembershipHook, RunTotalsAreTheGrossOfTheirDocuments) {
  Association club;
  const std::uint64_t anna = club.member("Anna");
  const std::uint64_t run = club.run_of("2026-01-15");
  // The total is there right after the invoice's commit, without any action on the run.
  sent_invoice(club, anna, "30.00", ref(run));
  EXPECT_EQ(money(club.cell_of("contribution_run", run, "total")), "30.00");
  sent_invoice(club, anna, "12.00");
  EXPECT_EQ(money(club.cell_of("contribution_run", run, "total")), "30.00") << "a document of no run";
  sent_invoice(club, anna, "12.00", ref(run));
  EXPECT_EQ(money(club.cell_of("contribution_run", run, "total")), "42.00");

  // A document moved to another run, or deleted, leaves the total of the run it was in.
  const std::uint64_t other = club.run_of("2026-07-15");
  // Written without the state sent, and still counted: 42.00 + 8.00 = 50.00.
  auto draft = club.write_document(SALES_FAMILY,
                                   {{"type", club.choice("sales_document", "type", "invoice")},
                                    {"client", ref(anna)},
                                    {"date", day("2026-01-15")},
                                    {"contribution_run", ref(run)}},
                                   {{{"description", text("Contributie")},
                                     {"quantity", quantity("1")},
                                     {"price", price("8.00")},
                                     {"vat_code", ref(club.vvr)},
                                     {"account", ref(club.fees)}}});
  ASSERT_TRUE(draft.answer) << body(draft.answer.error());
  // The steps run in order on the same document, each starting from what the one before left, so
  // they cannot be reordered. A null other_total means the second run is not checked at that step.
  struct Step {
    const char* name;
    std::function<std::expected<void, ApiError>()> make;
    const char* total;
    const char* other_total;
  } steps[] = {
      {"added", [] { return std::expected<void, ApiError>(); }, "50.00", nullptr},
      {"moved", [&] { return club.change("sales_document", draft.document, {{"contribution_run", ref(other)}}); },
       "42.00", "8.00"},
      {"deleted",
       [&] {
         const FoundTable documents = club.table("sales_document");
         const FoundTable lines = club.table("sales_line");
         // Lines and document are removed in one transaction, so no commit leaves lines without
         // their document. Each removal passes the tx of the row as this transaction reads it.
         auto w = club.write();
         for (std::uint64_t line : club.ids_where("sales_line", "document", ref(draft.document)))
           remove_row(w, lines.number, line, w.get_row(lines.number, line)->tx);
         remove_row(w, documents.number, draft.document, w.get_row(documents.number, draft.document)->tx);
         return club.commit_answer(std::move(w));
       },
       "42.00", "0.00"},
  };
  // After the move the totals are 42.00 and 8.00. The deletion then takes the 8.00 from the second
  // run, giving 0.00 rather than an empty cell, and leaves the first at 42.00.
  for (const Step& step : steps) {
    auto done = step.make();
    ASSERT_TRUE(done) << step.name << ": " << body(done.error());
    EXPECT_EQ(money(club.cell_of("contribution_run", run, "total")), step.total) << step.name;
    if (step.other_total) {
      EXPECT_EQ(money(club.cell_of("contribution_run", other, "total")), step.other_total) << step.name;
    }
  }
}

}  // namespace
}  // namespace tarnivel::membership_test
