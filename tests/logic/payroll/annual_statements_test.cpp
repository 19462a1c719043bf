/*
 * Runs the make_annual_statements action against a small employer and reads back the rows and PDF
 * files it leaves. The fixture sets up books, one employee and an open-ended contract; the tests
 * then add payslips, either through approved runs or as ready-made payslips with chosen amounts.
 * Which year a payslip belongs to follows from its pay date, so the periods and pay dates picked
 * here decide the expected totals.
 */
#include "logic/payroll/annual_statements.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::annual_statements_test {
namespace {

using namespace payroll_test;

struct AnnualStatements : ::testing::Test {
  // GoogleTest builds a new fixture object for each test, so no payslip or statement carries over
  // from one test to the next.
  AnnualStatements() {
    employer.books();
    jan = employer.employee("Jan de Rudiz", {{"bsn", checked("111222333")}});
    employer.contract(jan, "3000.00", valid("2025-01-01"));
  }
  // The regular statements: (employee, year, gross, wage tax).
  std::vector<std::tuple<std::uint64_t, std::int64_t, std::string, std::string>> statements() {
    // An amount cell that is empty would show as "" here and not as "0.00", because money gives no
    // text for a value that is not an Amount.
    const FoundTable table = employer.table("annual_statement");
    std::vector<std::tuple<std::uint64_t, std::int64_t, std::string, std::string>> out;
    for (const Row& r : employer.rows("annual_statement"))
      out.emplace_back(cell(table.table, r, "employee").get<Value::Reference>().id,
                       cell(table.table, r, "year").get<Value::Integer>().value, money(cell(table.table, r, "gross")),
                       money(cell(table.table, r, "wage_tax")));
    return out;
  }

  Employer employer;
  std::uint64_t jan = 0;
};

TEST_F(AnnualStatements, OnePerEmployeeWithItsDocument) {
  employer.approved_run(employer.period(2026, 1));
  employer.approved_run(employer.period(2026, 2));
  employer.new_run(employer.period(2026, 3));  // draft: not counted
  // A payslip of 2025 paid in 2025 and one of December 2025 paid in January 2026.
  employer.counted_payslip(employer.period(2025, 11), jan, {{"taxable_wage", amount("10.00")}});
  // The pay date is given explicitly, which puts this December payslip in 2026 although its period
  // lies in 2025.
  const std::uint64_t december = employer.insert("payroll_period", {{"period", month(2025, 12)},
                                                                    {"pay_date", day("2026-01-01")}});
  employer.counted_payslip(december, jan, {{"taxable_wage", amount("5.00")}, {"special_wage", amount("1.00")}},
                           {{employer.component("wage_tax"), amount("2.00")}});

  ASSERT_TRUE(employer.run("make_annual_statements", std::nullopt, R"({"year": 2026})"));
  // Gross is 2 x 3000.00 from the two approved runs plus 5.00 and 1.00 special wage from December;
  // wage tax is 2 x 386.83 plus 2.00.
  EXPECT_EQ(statements(), (std::vector<std::tuple<std::uint64_t, std::int64_t, std::string, std::string>>{
                              {jan, 2026, "6006.00", "775.66"}}));
  const std::uint64_t statement = employer.rows("annual_statement").front().id;
  EXPECT_EQ(employer.choice_of("annual_statement", statement, "kind"), "regular");
  const std::vector<Row> files = employer.attachments_of("annual_statement", statement);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(cell(employer.table("attachment").table, files[0], "name"), text("jaaropgaaf-2026-Jan-de-Rudiz.pdf"));
  const std::string pdf = employer.file_bytes(employer.cell_of("annual_statement", statement, "document"));
  logic_test::expect_valid_pdf(pdf);
  const std::string shown = logic_test::pdf_text(pdf);
  // The last three are two months added up: 2 x 458.17 labour credit, 2 x 183.00 Zvw levy, and 2 x
  // (82.20 + 188.10 + 15.00) employer premiums.
  for (const char* expected : {"Jaaropgaaf 2026", "Werkgever: Bakkerij Jansen", "Loonheffingennummer 123456789L01",
                               "Werknemer: Jan de Rudiz", "Burgerservicenummer: 111222333", "6.006,00", "775,66",
                               "916,34", "366,00", "570,60"})
    EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;

  // Again: the same row, updated, with a newer document.
  employer.approved_run(employer.period(2026, 4));
  ASSERT_TRUE(employer.run("make_annual_statements", std::nullopt, R"({"year": 2026})"));
  ASSERT_EQ(statements().size(), 1u);
  EXPECT_EQ(std::get<2>(statements().front()), "9006.00");
  EXPECT_EQ(employer.attachments_of("annual_statement", statement).size(), 2u);
  // files was read before the second run, so its hash is that of the first document; the row must
  // now point at the other one.
  EXPECT_NE(employer.cell_of("annual_statement", statement, "document"), cell(employer.table("attachment").table, files[0], "hash"));
}

TEST_F(AnnualStatements, TheYearBeforeTodayAndEmptyYears) {
  // Without a year: last year, which holds one counted payslip here.
  employer.counted_payslip(employer.period(2025, 6), jan, {{"taxable_wage", amount("100.00")}});
  const std::int32_t this_year = civil_from_day(today_of(employer.read())).year;
  ASSERT_TRUE(employer.run("make_annual_statements", std::nullopt));
  // The payslip is of 2025, so the default year finds it just while the current year is 2026; in
  // another year no statement is expected.
  EXPECT_EQ(statements().size(), this_year == 2026 ? 1u : 0u);
  // A year without payslips writes nothing.
  const std::size_t before = employer.rows("annual_statement").size();
  ASSERT_TRUE(employer.run("make_annual_statements", std::nullopt, R"({"year": 2030})"));
  EXPECT_EQ(employer.rows("annual_statement").size(), before);
  // A year that is not a number is refused with an error naming the parameter in its column field.
  auto bad = employer.run("make_annual_statements", std::nullopt, R"({"year": "soon"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "year");
}

}  // namespace
}  // namespace tarnivel
