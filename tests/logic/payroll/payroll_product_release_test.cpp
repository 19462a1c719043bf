// Payroll over the release the product ships, with the whole registry: a month's run
// calculated, approved, paid, its return confirmed, and the year's statements made.
#include <gtest/gtest.h>

#include <limits>

#include "logic/payroll/payroll_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::payroll_product_release_test {
namespace {

using namespace payroll_test;

using release_test::product_release_text;

TEST(PayrollInTheProductRelease, AMonthFromContractToReturn) {
  // Starts from the shipped release and not from books(), so the accounts, journals and settings
  // below are looked up rather than made by the test.
  Employer employer(product_release_text(), std::vector<Module>(MODULES.begin(), MODULES.end()));
  // The shipped components and settings are there.
  EXPECT_EQ(cell_text(employer.cell_of("wage_component", employer.component("gross_wage"), "code")), "LOON");
  // The two escapes are the UTF-8 bytes of the accented e; the g after them is no hex digit and so
  // ends the second escape.
  EXPECT_EQ(employer.cell_of("wage_component", employer.component("private_use"), "name"),
            text("Bijtelling priv\xc3\xa9gebruik auto"));
  ASSERT_TRUE(employer.row("payroll_settings", 1));

  employer.insert("settings", {{"name", text("Bakkerij Jansen")}, {"phone", checked("0201234567")}});
  // The chart, the journals and the payroll settings that point into them are shipped;
  // the employer adds its bank account and its wage tax number.
  auto by_code = [&](std::string_view table, std::string_view wanted) -> std::uint64_t {
    for (const Row& row : employer.rows(table))
      if (employer.cell_of(table, row.id, "code") == code(wanted)) return row.id;
    // Marks the test as failed without returning, which an ASSERT could not do in a lambda with a
    // result. The 0 then makes the caller's comparison fail as well.
    ADD_FAILURE() << table << " " << wanted << " is not shipped";
    return 0;
  };
  EXPECT_EQ(employer.cell_of("payroll_settings", 1, "journal"), ref(by_code("journal", "SAL")));
  EXPECT_EQ(employer.cell_of("payroll_settings", 1, "gross_wages_account"), ref(by_code("ledger_account", "4000")));
  EXPECT_EQ(employer.cell_of("wage_component", employer.component("wage_tax"), "account"),
            ref(by_code("ledger_account", "1630")));
  const std::uint64_t bank = employer.insert("bank_account", {{"name", text("Betaalrekening")},
                                                              {"iban", checked("NL20INGB0001234567")},
                                                              {"bic", checked("INGBNL2A")},
                                                              {"account", ref(by_code("ledger_account", "1100"))},
                                                              {"journal", ref(by_code("journal", "BNK"))}});
  // Set before the run is paid and its return confirmed, the steps that use the bank account and
  // the wage tax number.
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"bank_account", ref(bank)}, {"wage_tax_number", checked("123456789L01")}}));

  const std::uint64_t jan = employer.insert("relation", {{"kind", employer.choice("relation", "kind", "employee")},
                                                         {"name", text("Jan de Rudiz")}, {"is_person", yes()},
                                                         {"bsn", checked("111222333")}, {"wage_tax_credit", yes()}});
  employer.insert("relation_bank_account", {{"relation", ref(jan)}, {"iban", checked("NL91ABNA0417164300")}});
  employer.insert("contract", {{"relation", ref(jan)}, {"valid", valid("2025-01-01")}, {"salary", amount("3000.00")},
                               {"kind", employer.choice("contract", "kind", "permanent")}});
  const std::uint64_t january = employer.period(2026, 1);
  EXPECT_EQ(employer.cell_of("payroll_period", january, "pay_date"), day("2026-01-31"));
  const std::uint64_t run = employer.new_run(january);
  EXPECT_EQ(serial(employer.cell_of("payroll_run", run, "number")), "LR2026-0001");

  // The order is fixed: payslips are calculated, then approved, then paid. The total net is
  // 3000.00 - 386.83, as the run has one employee.
  auto calculated = employer.run("calculate_run", run);
  ASSERT_TRUE(calculated) << body(calculated.error());
  EXPECT_EQ(employer.money_of("payroll_run", run, "total_net"), "2613.17");
  auto approved = employer.run("approve_run", run);
  ASSERT_TRUE(approved) << body(approved.error());
  auto paid = employer.run("pay_run", run);
  ASSERT_TRUE(paid) << body(paid.error());
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "paid");
  const Value batch = employer.cell_of("payroll_run", run, "batch");
  // ASSERT, since get below needs the cell to hold a reference. The batch's row leads to the
  // payment file, which is checked against the schema of that message.
  ASSERT_TRUE(batch.is<Value::Reference>());
  EXPECT_EQ(xml_errors(employer.file_bytes(employer.cell_of("payment_batch", batch.get<Value::Reference>().id, "file")),
                       "pain.001.001.03.xsd"),
            "");

  // The test inserts no return: the run's own steps have made it.
  ASSERT_EQ(employer.rows("wage_tax_return").size(), 1u);
  const std::uint64_t wage_tax_return = employer.rows("wage_tax_return").front().id;
  // The wage tax of 386.83 plus the employer's premiums on this wage, 82.20 + 188.10 + 15.00 +
  // 183.00 = 468.30.
  EXPECT_EQ(employer.money_of("wage_tax_return", wage_tax_return, "amount"), "855.13");
  auto confirmed = employer.run("confirm_wage_tax_return", wage_tax_return);
  ASSERT_TRUE(confirmed) << body(confirmed.error());
  // The message is read back through the return's row, so it is the stored file that is validated.
  EXPECT_EQ(xml_errors(employer.file_bytes(employer.cell_of("wage_tax_return", wage_tax_return, "message"))), "");

  // No row is passed, as this action works on a whole year. One employee with one paid month gives
  // one statement, and the report finds one row by employee and year.
  auto statements = employer.run("make_annual_statements", std::nullopt, R"({"year": 2026})");
  ASSERT_TRUE(statements) << body(statements.error());
  EXPECT_EQ(employer.rows("annual_statement").size(), 1u);
  auto statement = employer.report("wage_statement", R"({"employee": )" + std::to_string(jan) + R"(, "year": 2026})");
  ASSERT_TRUE(statement) << body(statement.error());
  EXPECT_EQ(statement->at("rows").as_array().size(), 1u);
}

// Stored payroll figures that each fit but together leave the range: every sum over them
// is refused on the column that shows it, never a wrapped figure. January holds one
// payslip whose two wage lines do not add up; February two payslips whose wages do not.
TEST(PayrollInTheProductRelease, SumsBeyondTheRangeAreTooLarge) {
  Employer employer(product_release_text(), std::vector<Module>(MODULES.begin(), MODULES.end()));
  // The largest i128 is 2^127 - 1, so this is 2^126. One fits in a cell, but two add up to 2^127,
  // just one beyond the range.
  const i128 over_half = std::numeric_limits<i128>::max() / 2 + 1;
  const std::uint64_t jan = employer.insert("relation", {{"kind", employer.choice("relation", "kind", "employee")},
                                                         {"name", text("Jan de Rudiz")}, {"is_person", yes()}});
  const std::uint64_t gross = employer.component("gross_wage");
  const std::uint64_t january = employer.counted_payslip(
      employer.period(2026, 1), jan, {}, {{gross, Value::Amount{over_half}}, {gross, Value::Amount{over_half}}});
  // January was given lines but no gross; February is given wages but no lines. Sums over lines
  // and sums over payslips thus each meet an overflow of their own.
  const std::uint64_t february = employer.period(2026, 2);
  for (int i = 0; i < 2; ++i)
    employer.counted_payslip(february, jan, {{"gross", Value::Amount{over_half}}, {"taxable_wage", Value::Amount{over_half}}});

  const std::string run = std::to_string(employer.cell_of("payslip", january, "run").get<Value::Reference>().id);
  // Serves reports and actions alike: action picks employer.run, otherwise employer.report is
  // asked. In the cases below journal_check adds the lines of January's run, while the gross of
  // the year leaves the range through February's two payslips.
  struct Case {
    bool action;
    const char* name;
    std::string params;
    const char* column;
  };
  for (const Case& c : {Case{false, "journal_check", R"({"run": )" + run + "}", "amount"},
                        Case{false, "wage_cost_per_period", R"({"year": 2026})", "gross"},
                        Case{false, "work_cost_scheme", R"({"year": 2026})", "amount"},
                        Case{true, "make_annual_statements", R"({"year": 2026})", "gross"}}) {
    auto answer = c.action ? employer.run(c.name, std::nullopt, c.params) : employer.report(c.name, c.params);
    // A sum that goes through becomes the text done, so the comparison fails with a readable value
    // and error() is not called on a success.
    EXPECT_EQ(answer ? std::string("done") : body(answer.error()), R"({"code":"invalid","params":{"why":"too large"},"column":")" + std::string(c.column) + R"("})")
        << c.name;
  }

  // February's wage-tax return message sums the two wages for its figures.
  employer.insert("settings", {{"name", text("Bakkerij Jansen")}, {"phone", checked("0201234567")}});
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"wage_tax_number", checked("123456789L01")}}));
  // No run was approved through the action here, so the return is inserted by hand. Both taxable
  // wages of February fit; it is their sum that is refused.
  const std::uint64_t february_return =
      employer.insert("wage_tax_return", {{"period", ref(february)}, {"deadline", day("2026-03-31")}});
  auto confirmed = employer.run("confirm_wage_tax_return", february_return);
  EXPECT_EQ(confirmed ? std::string("done") : body(confirmed.error()),
            R"({"code":"invalid","params":{"why":"too large"},"column":"taxable_wage"})");
}

}  // namespace
}  // namespace tarnivel
