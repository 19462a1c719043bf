/*
 * Compares the profit and loss statement with exact JSON rows over several spans of periods.
 * Revenue comes first, then cost of sales with a gross margin if there is any, then costs and the
 * result. The first test starts from the fixture's booked entries and adds a purchase halfway, so
 * the expectations after that point include it wherever the span covers March 2026. The second
 * checks the refusals on books without those entries.
 */
#include "logic/reports/profit_and_loss.h"

#include <gtest/gtest.h>

#include "logic/reports/booked_sums_fixture.h"

namespace tarnivel::profit_and_loss_test {
namespace {

using namespace report_test;

TEST(ProfitAndLoss, RevenueCostOfSalesCostsAndResult) {
  StatementBooks books;
  // The group row "1" repeats the 20.00 of account 1999 below it and is not added again: costs are
  // 20.00 + 100.00 = 120.00, and the result is 300.00 - 120.00 = 180.00.
  const std::string without_cost_of_sales =
      R"([[null,"reports.profit_loss.revenue",null],["8000","Sales","300.00"],)"
      R"([null,"reports.profit_loss.total_revenue","300.00"],)"
      R"([null,"reports.profit_loss.costs",null],["1","Assets","20.00"],["1999","Odd result","20.00"],)"
      R"(["4000","Costs","100.00"],[null,"reports.profit_loss.total_costs","120.00"],)"
      R"([null,"reports.profit_loss.result","180.00"]])";
  EXPECT_EQ(books.rows_of("profit_loss", R"({"from": "2026-01", "to": "2026-06"})"), without_cost_of_sales);

  std::uint64_t purchases = books.account("7000", "Purchases", "result", "debit");
  // Never booked on, so it must not get a row in the statement.
  books.account("70", "Unused purchases", "result", "debit");
  // The 40.00 brings in the cost of sales and the margin row: 300.00 - 40.00 = 260.00, and less
  // the 120.00 of costs the result is 140.00.
  books.booked(books.memorial, "2026-03-01", {line(purchases, 4000), line(books.bank, -4000)});
  auto answer = books.report("profit_loss", R"({"from": "2026-01", "to": "2026-06"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            R"([[null,"reports.profit_loss.revenue",null],["8000","Sales","300.00"],)"
            R"([null,"reports.profit_loss.total_revenue","300.00"],)"
            R"(["7000","Purchases","40.00"],[null,"reports.profit_loss.gross_margin","260.00"],)"
            R"([null,"reports.profit_loss.costs",null],["1","Assets","20.00"],["1999","Odd result","20.00"],)"
            R"(["4000","Costs","100.00"],[null,"reports.profit_loss.total_costs","120.00"],)"
            R"([null,"reports.profit_loss.result","140.00"]])");
  // One mark for each row, in row order. Cost of sales has no heading, the gross margin is marked
  // as its total, and the final result is a total without a section. Level 1 places account 11
  // under the group.
  EXPECT_EQ(boost::json::serialize(answer->at("marks")),
            R"([{"line":"heading","section":"revenue"},)"
            R"({"section":"revenue","ref":{"table":"ledger_account","id":9}},{"line":"total","section":"revenue"},)"
            R"({"section":"cost_of_sales","ref":{"table":"ledger_account","id":16}},)"
            R"({"line":"total","section":"cost_of_sales"},{"line":"heading","section":"costs"},)"
            R"({"line":"group","section":"costs","ref":{"table":"ledger_account","id":1}},)"
            R"({"level":1,"section":"costs","ref":{"table":"ledger_account","id":11}},)"
            R"({"section":"costs","ref":{"table":"ledger_account","id":10}},{"line":"total","section":"costs"},)"
            R"({"line":"total"}])");

  // Open bounds: only from, only to, neither; from after to.
  EXPECT_EQ(books.rows_of("profit_loss", R"({"from": "2026-07"})"),
            R"([[null,"reports.profit_loss.revenue",null],["8000","Sales","999.00"],)"
            R"([null,"reports.profit_loss.total_revenue","999.00"],)"
            R"([null,"reports.profit_loss.costs",null],[null,"reports.profit_loss.total_costs","0.00"],)"
            R"([null,"reports.profit_loss.result","999.00"]])");
  EXPECT_EQ(books.rows_of("profit_loss", R"({"to": "2025-12"})"),
            R"([[null,"reports.profit_loss.revenue",null],["8000","Sales","500.00"],)"
            R"([null,"reports.profit_loss.total_revenue","500.00"],)"
            R"([null,"reports.profit_loss.costs",null],[null,"reports.profit_loss.total_costs","0.00"],)"
            R"([null,"reports.profit_loss.result","500.00"]])");
  // A reversed span is no error: it gives the fixed rows with zero totals and no accounts.
  EXPECT_EQ(books.rows_of("profit_loss", R"({"from": "2026-12", "to": "2026-01"})"),
            R"([[null,"reports.profit_loss.revenue",null],[null,"reports.profit_loss.total_revenue","0.00"],)"
            R"([null,"reports.profit_loss.costs",null],[null,"reports.profit_loss.total_costs","0.00"],)"
            R"([null,"reports.profit_loss.result","0.00"]])");
  const std::string all = books.rows_of("profit_loss");
  // The unbounded statement joins the three spans above: 500.00 + 300.00 + 999.00 = 1799.00.
  EXPECT_NE(all.find(R"(["8000","Sales","1799.00"])"), std::string::npos) << all;
}

TEST(ProfitAndLoss, Refusals) {
  ReportBooks books;
  // With both bounds wrong the error names from; to is reported only once from is valid, as the
  // next call shows.
  EXPECT_EQ(books.error_of("profit_loss", R"({"from": "x", "to": "y"})"),
            R"({"code":"invalid","params":{"type":"Period","why":"\"x\" is not a period, YYYY-NN"},"column":"from"})");
  EXPECT_EQ(books.error_of("profit_loss", R"({"from": "2026-01", "to": "y"})"),
            R"({"code":"invalid","params":{"type":"Period","why":"\"y\" is not a period, YYYY-NN"},"column":"to"})");
  // Without the table of lines the report is refused, not shown with zeros. No parameters are
  // passed, so nothing else can cause the error.
  books.hide_table("ledger_line");
  EXPECT_EQ(books.error_of("profit_loss"), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
