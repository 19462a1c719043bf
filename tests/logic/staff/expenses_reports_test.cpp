/*
 * Checks two reports against hand-calculated figures: expenses per employee split by state, and
 * the yearly work cost scheme with its free space and final levy. The helpers report and payslip
 * put claims and payroll data in the books directly in the state a test needs, and scheme runs the
 * second report and turns its rows into a map by item. Many of the rows are there to be left out,
 * because of their state, date or taxation, and their large amounts would show at once in a total
 * that wrongly included them.
 */
#include "logic/staff/expenses_reports.h"

#include <gtest/gtest.h>

#include <map>

#include "logic/staff/expenses_fixture.h"

namespace tarnivel::expenses_reports_test {
namespace {

using namespace expenses_test;

class ExpensesReports : public ::testing::Test {
 protected:
  Claims books;

  // An empty total gives a claim without lines. The state is set last, so the line is added while
  // the claim is still in its starting state.
  std::uint64_t report(std::uint64_t employee, std::string_view date, std::string_view total, std::string_view state) {
    const std::uint64_t id = books.claim(date, {{"employee", ref(employee)}});
    if (!total.empty()) books.line(id, books.general, total);
    books.set_state("expense_report", id, state);
    return id;
  }
  // One payslip of a run in the state, paid on the date, with a final-levy line.
  void payslip(std::string_view state, std::string_view pay_date, std::string_view taxable, std::string_view special,
               std::string_view final_levy) {
    const std::uint64_t period = books.insert("payroll_period", {{"pay_date", day(pay_date)}});
    const std::uint64_t run =
        books.insert("payroll_run", {{"period", ref(period)}, {"state", books.choice("payroll_run", "state", state)}});
    const std::uint64_t slip = books.insert("payslip", {{"run", ref(run)}, {"taxable_wage", amount(taxable)},
                                                        {"special_wage", amount(special)}});
    books.insert("payslip_line", {{"payslip", ref(slip)}, {"component", ref(levy)}, {"amount", amount(final_levy)}});
    // This line has the other kind of taxation and must not reach the payroll figure. In the 2026
    // test that figure is 40.00; with the lines of the two counted payslips it would be 40.00 + 2
    // x 999.00 = 2,038.00.
    books.insert("payslip_line", {{"payslip", ref(slip)}, {"component", ref(taxed)}, {"amount", amount("999.00")}});
  }
  // The amounts of the scheme's seven rows, by item.
  std::map<std::string, std::string> scheme(std::string_view params) {
    auto answer = books.report("work_cost_scheme", params);
    EXPECT_TRUE(answer) << (answer ? "" : body(answer.error()));
    std::map<std::string, std::string> out;
    // A failed report is recorded above and gives an empty map, so a later call of at() for an
    // item throws.
    if (!answer) return out;
    for (const auto& row : answer->at("rows").as_array())
      out[std::string(row.as_array()[0].as_string())] = std::string(row.as_array()[1].as_string());
    return out;
  }

  // These two initializers insert into books, so they must stay declared after it: members are
  // initialized in order of declaration.
  std::uint64_t levy = books.insert("wage_component", {{"taxation", books.choice("wage_component", "taxation", "final_levy")}});
  std::uint64_t taxed = books.insert("wage_component", {{"taxation", books.choice("wage_component", "taxation", "table")}});
};

// The columns after the employee are submitted, approved, posted, paid and their total. Anna's row
// adds 10.00 + 3.00 + 5.00 = 18.00; her refused 100.00 and draft 200.00 appear nowhere.
TEST_F(ExpensesReports, ExpensesPerEmployeeByState) {
  const std::uint64_t other = books.insert("relation", {{"name", text("Bram")}});
  report(other, "2026-02-01", "7.00", "approved");
  report(books.employee, "2026-03-01", "10.00", "submitted");
  report(books.employee, "2026-03-31", "5.00", "paid");
  report(books.employee, "2026-03-15", "100.00", "refused");
  report(books.employee, "2026-03-15", "200.00", "draft");
  report(books.employee, "2026-04-01", "3.00", "posted");

  auto all = books.report("expenses_per_employee");
  ASSERT_TRUE(all) << body(all.error());
  const std::string me = std::to_string(books.employee);
  const std::string bram = std::to_string(other);
  std::vector<std::string> expected{"[" + me + ",\"10.00\",\"0.00\",\"3.00\",\"5.00\",\"18.00\"]",
                                    "[" + bram + ",\"0.00\",\"7.00\",\"0.00\",\"0.00\",\"7.00\"]"};
  // Rows come in order of employee id, and the test does not assume which of the two relations has
  // the lower one.
  if (other < books.employee) std::swap(expected[0], expected[1]);
  EXPECT_EQ(report_rows(*all), expected);
  const auto& columns = all->at("columns").as_array();
  ASSERT_EQ(columns.size(), 6u);
  EXPECT_EQ(columns[1].at("key"), "submitted");

  // Both bounds included; a report outside them, or without a date, is left out.
  auto march = books.report("expenses_per_employee", R"({"from": "2026-03-01", "to": "2026-03-31"})");
  ASSERT_TRUE(march);
  // The claims of 1 and 31 March count and the one of 1 April does not. Bram has no claim in the
  // period, so he gets no row instead of a row of zeros.
  EXPECT_EQ(report_rows(*march), (std::vector<std::string>{"[" + me + ",\"10.00\",\"0.00\",\"0.00\",\"5.00\",\"15.00\"]"}));

  auto wrong = books.report("expenses_per_employee", R"({"from": "maart"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().column(), std::optional<std::string>("from"));
}

TEST_F(ExpensesReports, WorkCostSchemeOfAYear) {
  // Special wage is added to taxable wage: 300,000.00 + 100,000.00 here and 100,000.00 from the
  // next payslip make the 500,000.00. The year is that of the pay date.
  payslip("approved", "2026-01-25", "300000.00", "100000.00", "40.00");
  payslip("paid", "2026-12-20", "100000.00", "0.00", "0.00");
  payslip("draft", "2026-06-25", "1000000.00", "0.00", "5000.00");      // not approved: not counted
  payslip("approved", "2027-01-25", "1000000.00", "0.00", "5000.00");   // another year

  // A category that is not tax free counts whole under expenses, even though its kind is mileage.
  const std::uint64_t taxable = books.insert("expense_category", {{"code", code("GIFT")}, {"account", ref(books.expense)},
                                                                  {"kind", books.choice("expense_category", "kind", "mileage")},
                                                                  {"tax_free", Value::Boolean{false}}});
  const std::uint64_t posted = books.claim("2026-05-01");
  books.line(posted, taxable, "0", {{"quantity", quantity("1")}, {"rate", price("9000.00")}});
  // Only the part of the rate above 0.25 counts: 100 x 0.10 = 10.00 for this line and nothing for
  // the next, which is exactly at the limit.
  books.line(posted, books.mileage, "0", {{"quantity", quantity("100")}, {"rate", price("0.35")}});
  books.line(posted, books.mileage, "0", {{"quantity", quantity("100")}, {"rate", price("0.25")}});
  books.set_state("expense_report", posted, "posted");
  // Approved is not enough for a claim to count; with this one the expenses would be 14,000.00.
  const std::uint64_t approved = books.claim("2026-05-01");
  books.line(approved, taxable, "0", {{"quantity", quantity("1")}, {"rate", price("5000.00")}});
  books.set_state("expense_report", approved, "approved");

  // W = 500,000.00: F = 8,000.00 + 1,180.00; E + M + P = 9,000.00 + 10.00 + 40.00.
  EXPECT_EQ(scheme(R"({"year": 2026})"), (std::map<std::string, std::string>{{"fiscal_wage", "500000.00"},
                                                                             {"free_space", "9180.00"},
                                                                             {"expenses", "9000.00"},
                                                                             {"mileage_above_tax_free", "10.00"},
                                                                             {"payroll", "40.00"},
                                                                             {"excess", "0.00"},
                                                                             {"final_levy", "0.00"}}));
  // Lifts the total from 9,050.00 to 9,180.01, one cent over the free space of 9,180.00.
  books.line(books.claim("2026-06-01"), taxable, "0", {{"quantity", quantity("1")}, {"rate", price("130.01")}});
  books.set_state("expense_report", books.rows("expense_report").back().id, "paid");
  const auto spent = scheme(R"({"year": 2026})");
  EXPECT_EQ(spent.at("excess"), "0.01");

  // W = 1,000,000.00 below no band: 2 % of 400,000.00 and 1.18 % of 600,000.00.
  const auto next = scheme(R"({"year": 2027})");
  EXPECT_EQ(next.at("free_space"), "15080.00");
  EXPECT_EQ(next.at("excess"), "0.00");
  EXPECT_EQ(next.at("expenses"), "0.00");

  // Answer's rows are always the seven items, in order.
  auto answer = books.report("work_cost_scheme", R"({"year": 2026})");
  ASSERT_TRUE(answer);
  std::vector<std::string> items;
  // The order is read from the answer itself, because the map made by scheme sorts its items by
  // key.
  for (const auto& row : answer->at("rows").as_array()) items.emplace_back(row.as_array()[0].as_string());
  EXPECT_EQ(items, (std::vector<std::string>{"fiscal_wage", "free_space", "expenses", "mileage_above_tax_free", "payroll",
                                             "excess", "final_levy"}));
}

// Free space is 2% of 100,000.00, and 2,100.01 less 2,000.00 leaves 100.01. The levy is 80% of
// that, 80.008, rounded to 80.01. A payroll run in state closed counts as well.
TEST_F(ExpensesReports, FinalLevyOnTheExcess) {
  payslip("closed", "2026-03-25", "100000.00", "0.00", "0.00");  // free space 2,000.00
  const std::uint64_t taxable = books.insert("expense_category", {{"code", code("GIFT")}, {"account", ref(books.expense)},
                                                                  {"tax_free", Value::Boolean{false}}});
  const std::uint64_t id = books.claim("2026-05-01");
  books.line(id, taxable, "2100.01");
  books.set_state("expense_report", id, "paid");
  const auto figures = scheme(R"({"year": 2026})");
  EXPECT_EQ(figures.at("free_space"), "2000.00");
  EXPECT_EQ(figures.at("excess"), "100.01");
  EXPECT_EQ(figures.at("final_levy"), "80.01");
}

}  // namespace
}  // namespace tarnivel
