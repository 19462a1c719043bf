// An owners' association on the release the product ships: its bookkeeper apportions the
// year's budget over the apartment rights, posts the contributions, and reads the
// transfer statement, the budget against the actual figures and the reserve fund.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::owners_association_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

TEST(OwnersAssociationInTheShippedRelease, TheBudgetIsApportionedAndReportedOn) {
  ShippedAdministration vve;
  // The reserve fund's account, named in the settings.
  auto reserve = vve.insert("bookkeeper", "ledger_account",
                            {{"code", "0795"}, {"name", "Reservefonds"}, {"type", "balance"}, {"side", "credit"}});
  ASSERT_TRUE(reserve) << answer_text(reserve);
  const std::uint64_t settings = vve.rows("settings").at(0).id;
  // Later steps depend on this: the dotation lines and the reserve figures in the reports use the
  // account named here.
  auto named = vve.change("owner", "settings", settings, {{"reserve_account", id_of(reserve)}});
  ASSERT_TRUE(named) << answer_text(named);

  // 0 marks that no 2026 year was found; the bookkeeper adds one only then, so the test works
  // whether or not the release already holds that year.
  std::uint64_t year = 0;
  for (std::uint64_t id : ids_where(vve, "fiscal_year", "year", Value::Integer{2026})) year = id;
  if (year == 0) {
    auto made = vve.insert("bookkeeper", "fiscal_year", {{"year", 2026}, {"start", "2026-01-01"}, {"end", "2026-12-31"}});
    ASSERT_TRUE(made) << answer_text(made);
    year = id_of(made);
  }
  const std::uint64_t fees = vve.shipped("ledger_account", "membership.membership_fees");
  auto cleaning = vve.insert("bookkeeper", "ledger_account",
                             {{"code", "4310"}, {"name", "Schoonmaak"}, {"type", "result"}, {"side", "debit"}});
  ASSERT_TRUE(cleaning) << answer_text(cleaning);
  auto budget = vve.insert("bookkeeper", "budget", {{"fiscal_year", year}, {"reserve_dotation", "50.00"}});
  ASSERT_TRUE(budget) << answer_text(budget);
  auto line = vve.insert("bookkeeper", "budget_line", {{"budget", id_of(budget)}, {"account", id_of(cleaning)},
                                                       {"description", "Schoonmaak"}, {"amount", "100.00"}});
  ASSERT_TRUE(line) << answer_text(line);
  // The cleaner's invoice of the year, posted on the cleaning account.
  auto cleaner = vve.insert("bookkeeper", "relation", {{"kind", "supplier"}, {"name", "Schoon BV"}});
  ASSERT_TRUE(cleaner) << answer_text(cleaner);
  auto bill = vve.insert("bookkeeper", "purchase_document", {{"supplier", id_of(cleaner)}, {"date", "2026-03-01"}});
  ASSERT_TRUE(bill) << answer_text(bill);
  auto cleaned = vve.insert("bookkeeper", "purchase_line", {{"document", id_of(bill)}, {"description", "Trappenhuis"},
                                                            {"quantity", "1"}, {"price", "80.00"},
                                                            {"account", id_of(cleaning)}});
  ASSERT_TRUE(cleaned) << answer_text(cleaned);
  // Opening the document books the 80.00 on the cleaning account, where the budget report below
  // finds its actual figure.
  auto posted = vve.change("bookkeeper", "purchase_document", id_of(bill), {{"state", "open"}});
  ASSERT_TRUE(posted) << answer_text(posted);

  // Two rights of a third and two thirds, each owned by a member.
  auto type = vve.insert("bookkeeper", "member_type", {{"name", "Eigenaar"}});
  ASSERT_TRUE(type) << answer_text(type);
  std::vector<std::uint64_t> rights;
  // The index doubles as the numerator, giving 1/3 and 2/3, so the two rights together cover the
  // whole budget.
  for (std::int64_t index : {1, 2}) {
    auto owner = vve.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Eigenaar " + std::to_string(index)}});
    ASSERT_TRUE(owner) << answer_text(owner);
    auto right = vve.insert("bookkeeper", "apartment_right",
                            {{"index_number", index}, {"share_numerator", index}, {"share_denominator", 3}});
    ASSERT_TRUE(right) << answer_text(right);
    // The membership runs from 2020 with no end, so each right has an active member throughout the
    // budget year.
    auto member = vve.insert("bookkeeper", "membership",
                             {{"apartment_right", id_of(right)}, {"member", id_of(owner)}, {"type", id_of(type)},
                              {"state", "active"}, {"valid", boost::json::object{{"from", "2020-01-01"}}}});
    ASSERT_TRUE(member) << answer_text(member);
    rights.push_back(id_of(right));
  }

  auto apportioned = vve.run("bookkeeper", "apportion", id_of(budget));
  ASSERT_TRUE(apportioned) << answer_text(apportioned);
  const std::string fees_code = account_code(vve, ref(fees));
  // Each sum is split and rounded on its own: 100.00 / 3 = 33.33 and 50.00 / 3 = 16.67 for the
  // first right, 66.67 and 33.33 for the second. The parts add up to 100.00 and 50.00 again. The
  // array must keep the order of rights, since the loop below pairs the two by index.
  const std::vector<std::string> shares[] = {
      {"Exploitatiekosten 2026 1 33.33 " + fees_code, "Dotatie reservefonds 2026 1 16.67 0795"},
      {"Exploitatiekosten 2026 1 66.67 " + fees_code, "Dotatie reservefonds 2026 1 33.33 0795"}};
  std::vector<std::uint64_t> invoices;
  for (std::size_t i = 0; i < rights.size(); ++i) {
    const std::vector<std::uint64_t> made = ids_where(vve, "sales_document", "apartment_right", ref(rights[i]));
    // Exactly one document per right, checked before made[0] is read; a second one would bill the
    // same share twice.
    ASSERT_EQ(made.size(), 1u) << i;
    EXPECT_EQ(sales_lines(vve, made[0]), shares[i]);
    EXPECT_EQ(vve.choice_of("sales_document", made[0], "type"), "invoice");
    invoices.push_back(made[0]);
  }
  // Sent, the contributions are booked: the reserve fund receives its dotation.
  for (std::uint64_t invoice : invoices) {
    auto sent = vve.change("bookkeeper", "sales_document", invoice, {{"state", "sent"}});
    ASSERT_TRUE(sent) << answer_text(sent);
  }
  // Receipts on this credit account are negative; together they make the 50.00 of the dotation.
  EXPECT_EQ(booked_on(vve, id_of(reserve)), (std::vector<std::string>{"-16.67", "-33.33"}));

  auto transfer = vve.report("bookkeeper", "transfer_statement",
                             {{"apartment_right", rights[0]}, {"date", "2026-12-31"}});
  ASSERT_TRUE(transfer) << answer_text(transfer);
  const std::vector<std::string> items = report_rows(transfer);
  ASSERT_EQ(items.size(), 4u) << answer_text(transfer);
  // The contribution is 33.33 + 16.67 = 50.00, all of it still open as no payment was made; then
  // come the reserve balance of 50.00 and this right's third of it, 16.67.
  const char* figures[] = {"50.00", "50.00", "50.00", "16.67"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator is part of the match, so that 150.00 cannot pass for 50.00.
    EXPECT_TRUE(items[i].ends_with(std::string(" | ") + figures[i])) << items[i];
    // Every item is named in the administration's language, not by a word's key.
    EXPECT_FALSE(items[i].starts_with("tables.")) << items[i];
  }

  auto against = vve.report("bookkeeper", "budget_vs_actual", {{"fiscal_year", year}});
  ASSERT_TRUE(against) << answer_text(against);
  ASSERT_EQ(report_rows(against).size(), 1u) << answer_text(against);
  // The difference is actual less budget, 80.00 - 100.00 = -20.00, so a negative figure means that
  // less was spent than planned.
  EXPECT_TRUE(report_rows(against)[0].ends_with("Schoonmaak | 100.00 | 80.00 | -20.00")) << answer_text(against);

  auto fund = vve.report("bookkeeper", "reserve_fund", {{"fiscal_year", year}});
  ASSERT_TRUE(fund) << answer_text(fund);
  const std::vector<std::string> movements = report_rows(fund);
  ASSERT_EQ(movements.size(), 4u) << answer_text(fund);
  // Opening, added, taken and closing. There are only four rows because this test sets no rebuild
  // value from which a minimum would follow.
  const char* amounts[] = {"0.00", "50.00", "0.00", "50.00"};
  for (std::size_t i = 0; i < movements.size(); ++i)
    EXPECT_TRUE(movements[i].ends_with(std::string(" | ") + amounts[i])) << movements[i];
}

// Budget lines whose stored amounts sum beyond the range, or a reserve dotation that takes
// the total beyond it: the commit is refused on the budget's sum concerned.
TEST(OwnersAssociationInTheShippedRelease, ABudgetBeyondTheRangeRefusesTheCommit) {
  struct Case {
    std::vector<i128> lines;
    i128 reserve_dotation;
    const char* refusal;
  };
  // One such amount fits the range but two together do not. In the first case two lines overflow
  // operating; in the second the single line fits operating and the dotation pushes the total
  // over.
  const i128 over_half = logic_test::kOverHalfTheRange;
  const Case cases[] = {
      {{over_half, over_half}, 0, "budget.operating too large"},
      {{over_half}, over_half, "budget.total too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ShippedAdministration vve;
    auto year = vve.insert("bookkeeper", "fiscal_year", {{"year", 2031}, {"start", "2031-01-01"}, {"end", "2031-12-31"}});
    ASSERT_TRUE(year) << answer_text(year);
    auto budget = vve.insert("bookkeeper", "budget", {{"fiscal_year", id_of(year)}, {"reserve_dotation", "1.00"}});
    ASSERT_TRUE(budget) << answer_text(budget);
    auto account = vve.insert("bookkeeper", "ledger_account",
                              {{"code", "4310"}, {"name", "Schoonmaak"}, {"type", "result"}, {"side", "debit"}});
    ASSERT_TRUE(account) << answer_text(account);
    std::string refusal;
    // The row is first inserted with an ordinary 1.00 and the large amount stored afterwards; an
    // empty answer means the commit was accepted. The dotation goes in before any line exists,
    // when the total is the dotation alone and still fits.
    ASSERT_EQ(vve.store_cells("budget", id_of(budget), {{"reserve_dotation", Value::Amount{c.reserve_dotation}}}), "");
    for (i128 amount : c.lines) {
      auto line = vve.insert("bookkeeper", "budget_line", {{"budget", id_of(budget)}, {"account", id_of(account)},
                                                           {"description", "Schoonmaak"}, {"amount", "1.00"}});
      ASSERT_TRUE(line) << answer_text(line);
      // Overwritten on each pass, so only the answer to the last line counts. With two lines, the
      // first large amount and the second line's initial 1.00 still have to fit; the refusal comes
      // when the second large amount is stored.
      refusal = vve.store_cells("budget_line", id_of(line), {{"amount", Value::Amount{amount}}});
    }
    EXPECT_EQ(refusal, c.refusal);
  }
}

// A budget line of the least amount, with nothing booked: the difference of the actual
// figure and the budget leaves the range and the report is refused on it.
TEST(OwnersAssociationInTheShippedRelease, ADifferenceBeyondTheRangeIsTooLarge) {
  ShippedAdministration vve;
  auto year = vve.insert("bookkeeper", "fiscal_year", {{"year", 2031}, {"start", "2031-01-01"}, {"end", "2031-12-31"}});
  ASSERT_TRUE(year) << answer_text(year);
  // No dotation is given, so the total equals the one line and the least amount can be stored
  // without overflowing a budget sum.
  auto budget = vve.insert("bookkeeper", "budget", {{"fiscal_year", id_of(year)}});
  ASSERT_TRUE(budget) << answer_text(budget);
  auto account = vve.insert("bookkeeper", "ledger_account",
                            {{"code", "4310"}, {"name", "Schoonmaak"}, {"type", "result"}, {"side", "debit"}});
  ASSERT_TRUE(account) << answer_text(account);
  auto line = vve.insert("bookkeeper", "budget_line", {{"budget", id_of(budget)}, {"account", id_of(account)},
                                                       {"description", "Schoonmaak"}, {"amount", "1.00"}});
  ASSERT_TRUE(line) << answer_text(line);
  // The least i128 is -2^127. The budget's sums can hold it, but 0 - (-2^127) = 2^127 is one more
  // than the greatest value, so the overflow arises only when the report subtracts.
  ASSERT_EQ(vve.store_cells("budget_line", id_of(line), {{"amount", Value::Amount{std::numeric_limits<i128>::min()}}}),
            "");
  EXPECT_EQ(logic_test::rows_text(vve.report("bookkeeper", "budget_vs_actual", {{"fiscal_year", id_of(year)}})),
            logic_test::too_large_text("difference"));
}

}  // namespace
}  // namespace tarnivel::owners_association_product_release_test
