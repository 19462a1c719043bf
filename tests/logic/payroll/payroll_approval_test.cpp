/*
 * Approves a calculated payroll run and checks what that leaves behind: a balanced ledger entry, a
 * payslip PDF for the employee and a wage tax return. The fixture brings one January run up to the
 * calculated state, so the tests start right before the approval. Some of them first take away
 * something the approval needs, such as the file store, an account or the journal, and check that
 * the refusal leaves no partial results. The amounts come from a monthly salary of 3000.00 and
 * recur in the entry, the return and the payslip.
 */
#include "logic/payroll/payroll_approval.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"
#include "logic/common/pdf_checks.h"

namespace tarnivel::payroll_approval_test {
namespace {

using namespace payroll_test;

struct ApproveRun : ::testing::Test {
  ApproveRun() {
    employer.books();
    jan = employer.employee("Jan de Rudiz", {{"bsn", checked("111222333")}});
    employer.contract(jan, "3000.00", valid("2025-01-01"));
    // This account becomes the last line of the payslip, "Naar rekening ...".
    employer.insert("relation_bank_account", {{"relation", ref(jan)}, {"iban", checked("NL91ABNA0417164300")}});
    period = employer.period(2026, 1);
    run = employer.new_run(period);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(employer.run("calculate_run", run));
  }

  Employer employer;
  std::uint64_t jan = 0, period = 0, run = 0;
};

TEST_F(ApproveRun, APayslipThatCannotBeStoredFailsTheApproval) {
  // The store is blocked after the calculation, so the approval itself is what runs into it.
  employer.block_file_store();
  auto refused = employer.run("approve_run", run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"invalid","params":{"why":"the file cannot be stored"},"column":null})");
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "calculated");
  // The approval works as one whole: when the payslip file fails, the state, the entry, the
  // document and the return all stay as they were before.
  EXPECT_TRUE(employer.cell_of("payroll_run", run, "entry").is_null());
  EXPECT_TRUE(employer.rows("entry").empty());
  EXPECT_TRUE(employer.cell_of("payslip", employer.payslip_of(run, jan), "document").is_null());
  EXPECT_TRUE(employer.rows("wage_tax_return").empty());
}

TEST_F(ApproveRun, BooksTheEntryAttachesPayslipsAndCompilesReturns) {
  auto approved = employer.run("approve_run", run);
  ASSERT_TRUE(approved) << body(approved.error());
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "approved");
  EXPECT_TRUE(employer.cell_of("payroll_run", run, "approved").is<Value::Timestamp>());

  const Value entry = employer.cell_of("payroll_run", run, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  const std::uint64_t entry_id = entry.get<Value::Reference>().id;
  // 31 January is both the last day of the period and its pay date.
  EXPECT_EQ(employer.cell_of("entry", entry_id, "date"), day("2026-01-31"));
  EXPECT_EQ(employer.cell_of("entry", entry_id, "journal"), ref(employer.journal));
  EXPECT_EQ(employer.cell_of("entry", entry_id, "description"), text("LR2026-0001"));
  // The source holds the table number beside the row id, since an id by itself does not say which
  // table it belongs to.
  EXPECT_EQ(employer.cell_of("entry", entry_id, "source"), (Value::AnyReference{employer.table("payroll_run").number, run}));
  EXPECT_EQ(employer.choice_of("entry", entry_id, "state"), "final");
  const FoundTable ledger_lines = employer.table("ledger_line");
  // The units of an Amount are cents, so the balance is checked in whole numbers without rounding.
  i128 sum = 0;
  std::size_t count = 0;
  for (const Row& line : employer.rows("ledger_line")) {
    sum += cell(ledger_lines.table, line, "amount").get<Value::Amount>().units;
    EXPECT_EQ(cell(ledger_lines.table, line, "document"), text("LR2026-0001"));
    ++count;
  }
  // Balanced by 3000.00 wages, 468.30 social charges and 240.00 holiday pay on one side, and
  // 240.00 accrued, 855.13 wage tax and 2613.17 net pay on the other: 3708.30 each.
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(count, 6u);  // wages, social charges, holiday pay, accrued, wage tax, net payable

  const std::uint64_t payslip = employer.payslip_of(run, jan);
  const std::vector<Row> files = employer.attachments_of("payslip", payslip);
  ASSERT_EQ(files.size(), 1u);
  const FoundTable attachments = employer.table("attachment");
  EXPECT_EQ(cell(attachments.table, files[0], "name"), text("loonstrook-LR2026-0001.pdf"));
  EXPECT_EQ(employer.choice_of("attachment", files[0].id, "role"), "pdf");
  // The payslip refers to its file by hash, the same hash that the attachment row carries.
  EXPECT_EQ(employer.cell_of("payslip", payslip, "document"), cell(attachments.table, files[0], "hash"));

  const FoundTable returns = employer.table("wage_tax_return");
  ASSERT_EQ(employer.rows("wage_tax_return").size(), 1u);
  const Row wage_tax_return = employer.rows("wage_tax_return").front();
  // The second part is what the employer owes: 82.20 + 188.10 + 15.00 + 183.00 = 468.30.
  EXPECT_EQ(money(cell(returns.table, wage_tax_return, "amount")), "855.13");  // 386.83 + 468.30
  EXPECT_EQ(cell(returns.table, wage_tax_return, "deadline"), day("2026-02-28"));

  // Approved once: the runner refuses a second approval.
  auto again = employer.run("approve_run", run);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

TEST_F(ApproveRun, ThePayslipDocument) {
  ASSERT_TRUE(employer.run("approve_run", run));
  const std::uint64_t payslip = employer.payslip_of(run, jan);
  // The reader is opened after the approval, so the lines are made from the payslip as it was
  // approved.
  auto reader = employer.read();
  const PayrollTables tables = *payroll_tables(reader);
  std::vector<std::string> rows;
  // Each line is flattened to one string to compare: a star in front marks bold, and " | " parts
  // the left text from the right one. A spacer line becomes "".
  for (const PdfLine& line : payslip_document_lines(reader, tables, *reader.get_row(tables.period.number, period),
                                                    *reader.get_row(tables.payslip.number, payslip)))
    rows.push_back((line.bold ? "*" : "") + line.text + (line.right ? " | " + *line.right : ""));
  // Net is 3.000,00 less 386,83 wage tax, which gives 2.613,17. The employer's charges and the
  // reserved holiday pay are shown but do not lower it.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "*Loonstrook 2026-01", "Bakkerij Jansen", "Loonheffingennummer 123456789L01", "",
                      "Werknemer: Jan de Rudiz", "Burgerservicenummer: 111222333",
                      "Tijdvak 01-01-2026 tot en met 31-01-2026, betaald op 31-01-2026", "",
                      "*Uitbetaald", "Brutoloon | 3.000,00", "",
                      "*Ter informatie", "Verrekende arbeidskorting | 458,17", "",
                      "*Ingehouden", "Loonheffing | 386,83", "",
                      "*Werkgeverslasten", "Premie AWf | 82,20", "Premie Aof | 188,10", "Opslag Wko | 15,00",
                      "Werkgeversheffing Zvw | 183,00", "",
                      "Bruto | 3.000,00", "Loon voor de loonheffingen | 3.000,00", "Loon bijzonder tarief | 0,00",
                      "Loonheffing | 386,83", "Verrekende arbeidskorting | 458,17",
                      "Gereserveerd vakantiegeld | 240,00", "Netto | 2.613,17",
                      "Naar rekening NL91ABNA0417164300"}));

  // The stored file is a PDF with those texts.
  const std::string bytes = employer.file_bytes(employer.cell_of("payslip", payslip, "document"));
  // An empty string means that no stored file was found, and then the PDF checks below would have
  // nothing to read.
  ASSERT_FALSE(bytes.empty());
  logic_test::expect_valid_pdf(bytes);
  const std::string shown = logic_test::pdf_text(bytes);
  EXPECT_NE(shown.find("Loonstrook 2026-01"), std::string::npos);
  EXPECT_NE(shown.find("2.613,17"), std::string::npos);
}

TEST_F(ApproveRun, AnEmptyRunIsApprovedWithoutAnEntry) {
  // The contract now ends on 31 January, so the February run finds nobody to pay.
  ASSERT_TRUE(employer.change("contract", employer.any_contract(jan), {{"valid", valid("2025-01-01", "2026-01-31")}}));
  const std::uint64_t empty = employer.new_run(employer.period(2026, 2));
  ASSERT_TRUE(employer.run("calculate_run", empty));
  ASSERT_TRUE(employer.run("approve_run", empty));
  EXPECT_TRUE(employer.cell_of("payroll_run", empty, "entry").is_null());
  EXPECT_TRUE(employer.cell_of("payroll_run", empty, "approved").is<Value::Timestamp>());
  // The return comes from approving this empty run; the January run of the fixture is still only
  // calculated.
  EXPECT_EQ(employer.rows("wage_tax_return").size(), 1u);
}

TEST_F(ApproveRun, RefusalsLeaveTheRunCalculated) {
  // A null value clears the cell of the shipped settings row.
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"net_wages_payable_account", Value()}}));
  auto no_account = employer.run("approve_run", run);
  ASSERT_FALSE(no_account);
  EXPECT_EQ(body(no_account.error()), R"({"code":"required","params":{},"column":"net_wages_payable_account"})");
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "calculated");
  EXPECT_TRUE(employer.rows("entry").empty());
  EXPECT_TRUE(employer.rows("attachment").empty());

  // The account is put back first, so that the next refusal can be about the journal alone.
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"net_wages_payable_account", ref(employer.accounts["hr.net_wages_payable"])},
                                                      {"journal", Value()}}));
  // Clearing the setting is not enough, because a journal of type general would be taken in its
  // place. Making the one journal a bank journal removes that way out too.
  ASSERT_TRUE(employer.change("journal", employer.journal, {{"type", employer.choice("journal", "type", "bank")}}));
  auto no_journal = employer.run("approve_run", run);
  ASSERT_FALSE(no_journal);
  EXPECT_EQ(body(no_journal.error()), R"({"code":"required","params":{},"column":"journal"})");
}

}  // namespace
}  // namespace tarnivel
