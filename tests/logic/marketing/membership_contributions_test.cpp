/*
 * Invoices the members of a club for a period and checks which memberships count, what each line
 * costs and when a run is refused. The tests set up member types, memberships and groups, run
 * "invoice_contributions" on a contribution run and read the invoices back, with lines_of turning
 * the stored lines into LineView values that can be compared at once. The last test covers books
 * whose invoices do not record their run and have to be found through invoices_of_run. Each test
 * has its own club.
 */
#include "logic/marketing/membership_contributions.h"

#include <gtest/gtest.h>

#include "logic/marketing/membership_fixture.h"

namespace tarnivel::membership_test::membership_contributions_test {
namespace {

// What a test compares of an invoice line. Comparing all four fields together also catches a line
// with the right price on the wrong account.
struct LineView {
  std::string description;
  std::string amount;  // the price at two decimals
  Value vat_code;
  Value account;
  bool operator==(const LineView&) const = default;
};
// Lets the test framework print a line when a comparison fails. The VAT code and the account are
// compared but not printed, so two lines that look alike in the output can still differ in those.
std::ostream& operator<<(std::ostream& out, const LineView& line) {
  return out << line.description << " " << line.amount;
}

// The lines of a document in position order.
std::vector<LineView> lines_of(Association& club, std::uint64_t document) {
  // Looks through the lines of all documents and keeps those of this one. The cells are copied
  // out, so the result does not depend on the rows read here.
  const FoundTable t = club.table("sales_line");
  std::vector<std::pair<std::int64_t, LineView>> found;
  for (const Row& row : club.rows("sales_line")) {
    if (cell(t.table, row, "document") != ref(document)) continue;
    found.emplace_back(cell(t.table, row, "position").get<Value::Integer>().value,
                       LineView{std::string(cell_text(cell(t.table, row, "description"))),
                                money(rescaled_price(cell(t.table, row, "price"))),
                                clone_value(cell(t.table, row, "vat_code")), clone_value(cell(t.table, row, "account"))});
  }
  // Sorts on the position alone, as LineView has no order of its own. The position is dropped
  // afterwards.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LineView> lines;
  for (auto& [position, line] : found) lines.push_back(std::move(line));
  return lines;
}

TEST(ContributionRuns, OneInvoicePerMemberWithMembershipAndGroupLines) {
  Association club;
  const std::uint64_t revenue = club.account("8410", "result", "credit");
  // Has its own revenue account, so its line can be told from one on the club's default account.
  const std::uint64_t team = club.member_type("Team", "80.00", "yearly", {{"revenue_account", ref(revenue)}});
  const std::uint64_t anna = club.member("Anna");
  const std::uint64_t bert = club.member("Bert");
  const std::uint64_t carla = club.member("Carla");
  const std::uint64_t dirk = club.member("Dirk");
  // Bert first in id order of the memberships, Anna first in relation order.
  club.membership(bert, team, validity("2025-01-01"), "active", {{"fee", amount("50.00")}});
  // The last day of a membership counts: it ends on the day of the run and is still invoiced. With
  // Carla's two memberships below, which miss that day by one day on either side, this fixes both
  // bounds.
  club.membership(anna, club.senior, validity("2026-01-01", "2026-01-15"));
  club.membership(carla, club.senior, validity("2026-01-16"));             // starts the day after
  club.membership(carla, club.senior, validity("2025-01-01", "2026-01-14"));  // ended the day before
  // The dates would qualify, so the state "lapsed" is the only reason why Dirk gets no invoice for
  // this.
  club.membership(dirk, club.senior, validity("2025-01-01"), "lapsed");
  const std::uint64_t board = club.insert("member_group", {{"name", text("Bestuur")}});
  // Bert has an active membership, so his group fee becomes a second line on the same invoice and
  // not an invoice of its own.
  club.insert("group_member", {{"group", ref(board)}, {"member", ref(bert)}, {"valid", validity("2025-01-01")},
                               {"fee", amount("30.00")}});
  club.insert("group_member", {{"group", ref(board)}, {"member", ref(dirk)}, {"valid", validity("2025-01-01")},
                               {"fee", amount("30.00")}});  // no active membership: no invoice
  club.insert("group_member", {{"group", ref(board)}, {"member", ref(anna)}, {"valid", validity("2025-01-01")},
                               {"fee", amount("0.00")}});  // no fee: no line

  // Quarterly, so yearly fees are divided by four. The year is the one that appears in the
  // descriptions of the lines.
  const std::uint64_t run = club.run_of("2026-01-15", "quarterly", {{"year", Value::Integer{2026}}});
  auto done = club.run("invoice_contributions", run);
  ASSERT_TRUE(done) << body(done.error());

  const auto invoices = club.ids_where("sales_document", "contribution_run", ref(run));
  ASSERT_EQ(invoices.size(), 2u);
  // The invoices follow the ids of the members, although Bert's membership was entered first.
  EXPECT_EQ(club.cell_of("sales_document", invoices[0], "client"), ref(anna));
  EXPECT_EQ(club.cell_of("sales_document", invoices[1], "client"), ref(bert));
  // A quarter of the type's 100.00 is 25.00.
  EXPECT_EQ(lines_of(club, invoices[0]),
            (std::vector<LineView>{{"Senior 2026", "25.00", ref(club.vvr), ref(club.fees)}}));
  // Bert's own fee of 50.00 replaces the type's 80.00: 50.00 / 4 = 12.50 on the account of the
  // type. The group fee gives 30.00 / 4 = 7.50 and goes to the club's general revenue account.
  EXPECT_EQ(lines_of(club, invoices[1]),
            (std::vector<LineView>{{"Team 2026", "12.50", ref(club.vvr), ref(revenue)},
                                   {"Bestuur 2026", "7.50", ref(club.vvr), ref(club.fees)}}));
  for (std::uint64_t invoice : invoices) {
    EXPECT_EQ(club.choice_of("sales_document", invoice, "type"), "invoice");
    EXPECT_EQ(club.cell_of("sales_document", invoice, "date"), day("2026-01-15"));
    EXPECT_FALSE(club.cell_of("sales_document", invoice, "number").is_null()) << "numbered in the same commit";
    EXPECT_EQ(club.entries_of("sales_document", invoice).size(), 1u) << "posted in the same commit";
  }
  // Counts the members who were invoiced, not the memberships or the lines: Bert has two lines and
  // counts once.
  EXPECT_EQ(club.cell_of("contribution_run", run, "members"), Value(Value::Integer{2}));
  // 25.00 + 12.50 + 7.50 over both invoices.
  EXPECT_EQ(money(club.cell_of("contribution_run", run, "total")), "45.00");
  EXPECT_EQ(club.choice_of("contribution_run", run, "state"), "invoiced");
}

TEST(ContributionRuns, TheFeeIsSpreadOverTheRunsPeriod) {
  Association club;
  // The price is the fee times the months of the run divided by the months of the type's period. A
  // yearly 100.00 by the month is 100.00 / 12 = 8.33, and a monthly 10.00 over a year is 10.00 x
  // 12 = 120.00. The cent per half year gives 0.01 x 3 / 6 = 0.005, which rounds to 0.01.
  struct Case {
    const char* type_fee;
    const char* type_period;  // "" for no choice: a year
    const char* own_fee;      // "" for none
    const char* run_period;   // "" for no choice: a year
    const char* line;
  } cases[] = {
      {"100.00", "yearly", "", "quarterly", "25.00"},
      {"100.00", "yearly", "", "monthly", "8.33"},
      {"0.01", "half_yearly", "", "quarterly", "0.01"},  // half a cent away from zero
      {"10.00", "monthly", "", "", "120.00"},
      {"12.00", "", "", "monthly", "1.00"},
      {"80.00", "yearly", "50.00", "yearly", "50.00"},
      {"80.00", "yearly", "0.00", "yearly", "0.00"},
  };
  // Gives the day of the month, n + 1 with a leading zero below ten, so the first case is on
  // 2026-02-01. February has room for 28 cases.
  int n = 0;
  for (const Case& c : cases) {
    // Each case has a day of its own, so that no run sees another case's membership.
    const std::string date = "2026-02-" + std::string(n < 9 ? "0" : "") + std::to_string(n + 1);
    ++n;
    const std::uint64_t type = club.member_type("Soort", c.type_fee, c.type_period);
    const std::uint64_t who = club.member("Lid");
    // Looks whether a text was given and not at its amount, so "0.00" is passed on as a fee of its
    // own. It then replaces the type's 80.00 and still gives a line, unlike a group fee of zero.
    if (*c.own_fee)
      club.membership(who, type, validity(date, date), "active", {{"fee", amount(c.own_fee)}});
    else
      club.membership(who, type, validity(date, date));
    const std::uint64_t run = club.run_of(date, c.run_period);
    auto done = club.run("invoice_contributions", run);
    ASSERT_TRUE(done) << date << ": " << body(done.error());
    const auto invoices = club.ids_where("sales_document", "contribution_run", ref(run));
    // More than one invoice here would mean that the run also saw the membership of another case,
    // which is why each is valid for a single day.
    ASSERT_EQ(invoices.size(), 1u) << date;
    const auto lines = lines_of(club, invoices[0]);
    ASSERT_EQ(lines.size(), 1u) << date;
    EXPECT_EQ(lines[0].amount, c.line) << c.type_fee << " " << c.type_period << " in " << c.run_period;
    EXPECT_EQ(lines[0].description, "Soort 2026");
  }
}

// All or nothing: one member type that cannot be invoiced keeps everybody's invoice from being
// written.
TEST(ContributionRuns, ATypeWithoutVatCodeStopsTheWholeRun) {
  Association club;
  const std::uint64_t bare = club.member_type("Zonder", "20.00", "yearly");
  // Takes the VAT code away after the type was made, by writing an empty value to it.
  ASSERT_TRUE(club.change("member_type", bare, {{"vat_code", Value()}}));
  // Anna comes first and her type is in order, so an action that wrote invoices one by one would
  // have left hers behind.
  club.membership(club.member("Anna"), club.senior, validity("2025-01-01"));
  club.membership(club.member("Bert"), bare, validity("2025-01-01"));
  const std::uint64_t run = club.run_of("2026-01-15");
  auto refused = club.run("invoice_contributions", run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("vat_code", "the member type Zonder names no VAT code"));
  EXPECT_TRUE(club.rows("sales_document").empty()) << "not even the first member's invoice";
  // The run stays a draft and can be tried again once the type has its VAT code.
  EXPECT_EQ(club.choice_of("contribution_run", run, "state"), "draft");

  // A run without a date is answered like one that does not exist, the same as a batch without a
  // date.
  const std::uint64_t undated =
      club.insert("contribution_run", {{"period", club.choice("contribution_run", "period", "yearly")}});
  refused = club.run("invoice_contributions", undated);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), body(make_error(404, "missing")));
}

TEST(ContributionRuns, WithoutARunColumnTheRunsInvoicesAreFoundByDateAndMemberClients) {
  Association club(/*with_run_column=*/false);
  // The kind has to be set here, because it is how the lookup recognises a member among the
  // clients.
  const std::uint64_t anna = club.member("Anna", {{"kind", club.choice("relation", "kind", "member")},
                                                  {"direct_debit", yes()}});
  club.membership(anna, club.senior, validity("2025-01-01"));
  const std::uint64_t run = club.run_of("2026-01-15");
  ASSERT_TRUE(club.run("invoice_contributions", run));
  ASSERT_EQ(club.rows("sales_document").size(), 1u);
  const std::uint64_t invoice = club.rows("sales_document")[0].id;
  // Another invoice of the day to a client who is no member is not the run's.
  club.write_document(SALES_FAMILY,
                      {{"type", club.choice("sales_document", "type", "invoice")},
                       {"state", club.choice("sales_document", "state", "sent")},
                       {"client", ref(club.client)},
                       {"date", day("2026-01-15")}},
                      {{{"description", text("Kantine")}, {"quantity", quantity("1")}, {"price", price("5.00")},
                        {"vat_code", ref(club.vvr)}}});

  // Opened after both invoices are written, so the lookup has the second one in view and must
  // leave it out.
  auto read = begin_read(*club.engine, system_context());
  // The run's id is passed too, but in these books no invoice refers to it, so the date and the
  // kind of client have to decide.
  const std::vector<Row> found = invoices_of_run(read, run, day_number("2026-01-15"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, invoice);
  // The same run with the next day finds nothing, which shows that the date is really used.
  EXPECT_TRUE(invoices_of_run(read, run, day_number("2026-01-16")).empty());
}

}  // namespace
}  // namespace tarnivel::membership_test
