// Payroll over the release the product ships, with the whole registry: a month's run
// calculated, approved, paid, its return confirmed, and the year's statements made.
#include <gtest/gtest.h>

#include "logic/payroll_fixture.h"
#include "release/release_sources.h"

namespace tarnivel {
namespace {

using namespace payroll_test;

// Throws instead of using ASSERT_TRUE, which works only in functions that return void. A release
// that cannot be assembled thus fails the test with its own error text.
std::string product_release_text() {
  auto assembled = assemble_release(std::string(TARNIVEL_SOURCE_DIR) + "/release");
  if (!assembled) throw std::runtime_error(assembled.error());
  return *assembled;
}

// Each step needs what the one before it stored: the accounts and journals come before the
// settings that refer to them, the settings and contract before the run, and calculating before
// approving and paying. Fatal assertions are used between the steps because nothing after a failed
// one would mean anything.
TEST(PayrollInTheProductRelease, AMonthFromContractToReturn) {
  Employer employer(product_release_text(), std::vector<Module>(MODULES.begin(), MODULES.end()));
  // The shipped components and settings are there.
  EXPECT_EQ(cell_text(employer.cell_of("wage_component", employer.component("gross_wage"), "code")), "LOON");
  EXPECT_EQ(employer.cell_of("wage_component", employer.component("private_use"), "name"),
            text("Bijtelling priv\xc3\xa9gebruik auto"));
  // The settings row comes with the release, so it is changed further down and not inserted.
  ASSERT_TRUE(employer.row("payroll_settings", 1));

  // The return's message needs both the name and the phone.
  employer.insert("settings", {{"name", text("Bakkerij Jansen")}, {"phone", checked("0201234567")}});
  auto account = [&](const char* code_text, const char* type) {
    return employer.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                              {"type", employer.choice("ledger_account", "type", type)},
                                              {"side", employer.choice("ledger_account", "side", "debit")}});
  };
  const std::uint64_t wages = account("4000", "result");
  const std::uint64_t charges = account("4100", "result");
  const std::uint64_t holiday = account("4120", "result");
  const std::uint64_t net_payable = account("1600", "balance");
  const std::uint64_t tax_payable = account("1610", "balance");
  const std::uint64_t accrued = account("1630", "balance");
  const std::uint64_t bank_ledger = account("1100", "balance");
  const std::uint64_t salaries = employer.insert("journal", {{"code", code("SAL")}, {"name", text("Salarissen")},
                                                             {"type", employer.choice("journal", "type", "general")}});
  // The bank's journal and the bank account point to the same ledger account, so that account has
  // to be inserted before either.
  const std::uint64_t bank_journal = employer.insert("journal", {{"code", code("BNK")}, {"name", text("Bank")},
                                                                 {"type", employer.choice("journal", "type", "bank")},
                                                                 {"account", ref(bank_ledger)}});
  const std::uint64_t bank = employer.insert("bank_account", {{"name", text("Betaalrekening")},
                                                              {"iban", checked("NL20INGB0001234567")},
                                                              {"bic", checked("INGBNL2A")},
                                                              {"account", ref(bank_ledger)},
                                                              {"journal", ref(bank_journal)}});
  // The settings say where a run is booked, which bank account pays it and under which number the
  // return goes out.
  ASSERT_TRUE(employer.change("payroll_settings", 1,
                              {{"journal", ref(salaries)}, {"gross_wages_account", ref(wages)},
                               {"employer_cost_account", ref(charges)}, {"net_wages_payable_account", ref(net_payable)},
                               {"wage_tax_payable_account", ref(tax_payable)}, {"holiday_pay_reserve_account", ref(accrued)},
                               {"bank_account", ref(bank)}, {"wage_tax_number", checked("123456789L01")}}));
  // These two components get an account of their own, next to the general ones in the settings.
  ASSERT_TRUE(employer.change("wage_component", employer.component("holiday_pay"), {{"account", ref(holiday)}}));
  ASSERT_TRUE(employer.change("wage_component", employer.component("wage_tax"), {{"account", ref(tax_payable)}}));

  // There is no birth date, so the tax is that of the young group, and the credit is switched on.
  // Both are needed for the net amount below.
  const std::uint64_t jan = employer.insert("relation", {{"kind", employer.choice("relation", "kind", "employee")},
                                                         {"name", text("Jan de Rudiz")}, {"is_person", yes()},
                                                         {"bsn", checked("111222333")}, {"wage_tax_credit", yes()}});
  // The net wage is paid to this account, so it has to be there before the run is paid.
  employer.insert("relation_bank_account", {{"relation", ref(jan)}, {"iban", checked("NL91ABNA0417164300")}});
  employer.insert("contract", {{"relation", ref(jan)}, {"valid", valid("2025-01-01")}, {"salary", amount("3000.00")},
                               {"kind", employer.choice("contract", "kind", "permanent")}});
  const std::uint64_t january = employer.period(2026, 1);
  // The period comes with its pay date filled in, here the last day of the month.
  EXPECT_EQ(employer.cell_of("payroll_period", january, "pay_date"), day("2026-01-31"));
  const std::uint64_t run = employer.new_run(january);
  // The number holds the year of the period and starts at 0001, as this is the first run.
  EXPECT_EQ(serial(employer.cell_of("payroll_run", run, "number")), "LR2026-0001");

  auto calculated = employer.run("calculate_run", run);
  ASSERT_TRUE(calculated) << body(calculated.error());
  // 3000.00 less the wage tax of 386.83; the employer's premiums do not lower the net wage.
  EXPECT_EQ(employer.money_of("payroll_run", run, "total_net"), "2613.17");
  auto approved = employer.run("approve_run", run);
  ASSERT_TRUE(approved) << body(approved.error());
  auto paid = employer.run("pay_run", run);
  ASSERT_TRUE(paid) << body(paid.error());
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "paid");
  // Paying makes a payment batch and links it to the run. The file of that batch is checked
  // against the schema for credit transfers, not the one for wage returns.
  const Value batch = employer.cell_of("payroll_run", run, "batch");
  ASSERT_TRUE(batch.is<Value::Reference>());
  EXPECT_EQ(xml_errors(employer.file_bytes(employer.cell_of("payment_batch", batch.get<Value::Reference>().id, "file")),
                       "pain.001.001.03.xsd"),
            "");

  // Approving the run has made the return, and there has to be exactly one for the month.
  ASSERT_EQ(employer.rows("wage_tax_return").size(), 1u);
  const std::uint64_t wage_tax_return = employer.rows("wage_tax_return").front().id;
  // The stored amount keeps its cents: 386.83 tax, 183.00 employer's zvw and 285.30 in other
  // premiums. The message rounds its totals to whole euros.
  EXPECT_EQ(employer.money_of("wage_tax_return", wage_tax_return, "amount"), "855.13");
  auto confirmed = employer.run("confirm_wage_tax_return", wage_tax_return);
  ASSERT_TRUE(confirmed) << body(confirmed.error());
  EXPECT_EQ(xml_errors(employer.file_bytes(employer.cell_of("wage_tax_return", wage_tax_return, "message"))), "");

  // This action works on a year and not on a row, so it takes no id and gets the year as JSON.
  auto statements = employer.run("make_annual_statements", std::nullopt, R"({"year": 2026})");
  ASSERT_TRUE(statements) << body(statements.error());
  EXPECT_EQ(employer.rows("annual_statement").size(), 1u);
  // The report is asked for one employee and one year, and the single paid month has to give one
  // row.
  auto statement = employer.report("wage_statement", R"({"employee": )" + std::to_string(jan) + R"(, "year": 2026})");
  ASSERT_TRUE(statement) << body(statement.error());
  EXPECT_EQ(statement->at("rows").as_array().size(), 1u);
}

}  // namespace
}  // namespace tarnivel
