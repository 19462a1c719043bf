/*
 * Pays an approved run and checks what is left behind: a ledger entry from net wages payable to
 * the bank, payslips marked paid, the run's new state and, when the settings name a bank account,
 * a payment batch with a transfer file. The fixture has one employee with an IBAN and one without,
 * so each total shows who was counted. Refused payments must leave the run approved, and where
 * entries, batches and payslips are checked, those are untouched too. The last test calls the
 * functions that pick and add up transfers on rows held in memory.
 */
#include "logic/payroll/payroll_payment.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"

namespace tarnivel::payroll_payment_test {
namespace {

using namespace payroll_test;

struct PayRun : ::testing::Test {
  PayRun() {
    employer.books();
    bank_ledger = employer.account("1100");
    // This journal's type and account make it the fallback to pay from when the settings give no
    // usable ledger account.
    bank_journal = employer.insert("journal", {{"code", code("BNK")}, {"type", employer.choice("journal", "type", "bank")},
                                               {"account", ref(bank_ledger)}});
    // The settings do not point to this account yet; each test that wants a batch sets that
    // itself.
    bank = employer.insert("bank_account", {{"iban", checked("NL20INGB0001234567")}, {"account", ref(bank_ledger)},
                                            {"journal", ref(bank_journal)}});
    jan = employer.employee("Jan de Rudiz");
    employer.contract(jan, "3000.00", valid("2025-01-01"));
    // Must be in place before the run is made, because the payment goes by the IBAN cell on the
    // payslip and not by this row.
    employer.insert("relation_bank_account", {{"relation", ref(jan)}, {"iban", checked("NL91ABNA0417164300")}});
    piet = employer.employee("Piet");  // no bank account
    employer.contract(piet, "2000.00", valid("2025-01-01"));
    run = employer.approved_run(employer.period(2026, 1));
  }
  // The payment entry: the entry whose source is the run and which is not its approval.
  std::vector<std::pair<std::uint64_t, i128>> payment_lines() {
    const FoundTable entries = employer.table("entry");
    const FoundTable lines = employer.table("ledger_line");
    // The run's own entry cell holds its approval, which is booked before any payment.
    const Value approval = employer.cell_of("payroll_run", run, "entry");
    std::vector<std::pair<std::uint64_t, i128>> out;
    for (const Row& entry : employer.rows("entry")) {
      // Only the approval is skipped. The lines of other entries are all gathered, so an empty
      // result means that no payment was booked.
      if (ref(entry.id) == approval) continue;
      // Checked here so that tests which only count the lines also prove which journal was used.
      EXPECT_EQ(cell(entries.table, entry, "journal"), ref(bank_journal));
      for (const Row& line : employer.rows("ledger_line"))
        if (cell(lines.table, line, "entry") == ref(entry.id))
          out.emplace_back(cell(lines.table, line, "account").get<Value::Reference>().id,
                           cell(lines.table, line, "amount").get<Value::Amount>().units);
    }
    return out;
  }
  i128 net(std::uint64_t employee_id) {
    return employer.cell_of("payslip", employer.payslip_of(run, employee_id), "net").get<Value::Amount>().units;
  }

  Employer employer;
  std::uint64_t bank_ledger = 0, bank_journal = 0, bank = 0, jan = 0, piet = 0, run = 0;
};

TEST_F(PayRun, BooksAndMarksPaidWhatTheTransferFilePays) {
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"bank_account", ref(bank)}}));
  auto paid = employer.run("pay_run", run);
  ASSERT_TRUE(paid) << body(paid.error());
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "paid");
  // Piet has no IBAN: the file cannot pay him, so his net stays payable and unpaid.
  const i128 total = net(jan);
  // Piet must have something to receive; with a net of zero, his absence from the total would
  // prove nothing about the missing IBAN.
  ASSERT_GT(net(piet), 0);
  // The two lines cancel out: the payable account goes up by Jan's net and the bank goes down by
  // the same amount.
  EXPECT_EQ(payment_lines(), (std::vector<std::pair<std::uint64_t, i128>>{
                                 {employer.accounts["hr.net_wages_payable"], total}, {bank_ledger, -total}}));
  EXPECT_EQ(employer.cell_of("payslip", employer.payslip_of(run, jan), "paid"), yes());
  EXPECT_NE(employer.cell_of("payslip", employer.payslip_of(run, piet), "paid"), yes());

  // The batch holds Jan's transfer, the same total as the entry.
  const Value batch = employer.cell_of("payroll_run", run, "batch");
  // Checked before the id is taken, since a run without a batch holds an empty cell here.
  ASSERT_TRUE(batch.is<Value::Reference>());
  const std::uint64_t batch_id = batch.get<Value::Reference>().id;
  EXPECT_EQ(employer.cell_of("payment_batch", batch_id, "total"), (Value::Amount{net(jan)}));
  EXPECT_EQ(employer.cell_of("payment_batch", batch_id, "date"), day("2026-01-31"));
  // The run is already paid while its batch is still a draft; the two states are separate.
  EXPECT_EQ(employer.choice_of("payment_batch", batch_id, "state"), "draft");
  const std::vector<Row> files = employer.attachments_of("payment_batch", batch_id);
  ASSERT_EQ(files.size(), 1u);
  const FoundTable attachments = employer.table("attachment");
  // The file is named after the run's number, here the first of 2026.
  EXPECT_EQ(cell(attachments.table, files[0], "name"), text("LR2026-0001.xml"));
  EXPECT_EQ(cell(attachments.table, files[0], "media_type"), checked("application/xml"));
  EXPECT_EQ(employer.choice_of("attachment", files[0].id, "role"), "export");
  const std::string xml = employer.file_bytes(employer.cell_of("payment_batch", batch_id, "file"));
  EXPECT_NE(xml.find("<NbOfTxs>1</NbOfTxs>"), std::string::npos);
  // The search text runs across the closing tags, so name and IBAN must belong to the same
  // creditor.
  EXPECT_NE(xml.find("<Nm>Jan de Rudiz</Nm></Cdtr><CdtrAcct><Id><IBAN>NL91ABNA0417164300</IBAN>"), std::string::npos);
  EXPECT_NE(xml.find("<DbtrAcct><Id><IBAN>NL20INGB0001234567</IBAN>"), std::string::npos);
  // The searches above cover fragments only; this checks the whole file against the schema.
  EXPECT_EQ(xml_errors(xml, "pain.001.001.03.xsd"), "");

  // The run is now paid, so a second payment is refused on its state and nothing is paid twice.
  auto again = employer.run("pay_run", run);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

TEST_F(PayRun, WithoutTheSettingsBankAccountTheBankJournalPaysAndNoBatchIsMade) {
  ASSERT_TRUE(employer.run("pay_run", run));
  // One line on the payable account and one on the bank; the helper also checks that they are in
  // the bank journal.
  EXPECT_EQ(payment_lines().size(), 2u);
  EXPECT_TRUE(employer.cell_of("payroll_run", run, "batch").is_null());
  EXPECT_TRUE(employer.rows("payment_batch").empty());
}

TEST_F(PayRun, ABankAccountWithoutLedgerAccountStillGetsTheBatch) {
  // Has an IBAN but no ledger account or journal, so it can send a transfer but gives the entry
  // nothing to book on.
  const std::uint64_t plain = employer.insert("bank_account", {{"iban", checked("NL02RABO0123456789")}});
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"bank_account", ref(plain)}}));
  ASSERT_TRUE(employer.run("pay_run", run));
  EXPECT_EQ(payment_lines().size(), 2u);  // in the first bank journal with an account
  const Value batch = employer.cell_of("payroll_run", run, "batch");
  ASSERT_TRUE(batch.is<Value::Reference>());
  // Booking and transfer part ways here: the entry uses the fallback journal, but the batch keeps
  // the account from the settings.
  EXPECT_EQ(employer.cell_of("payment_batch", batch.get<Value::Reference>().id, "bank_account"), ref(plain));
}

TEST_F(PayRun, ZeroTransfersWriteNoFileAndSaySo) {
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"bank_account", ref(bank)}}));
  // Piet has no IBAN already, so emptying Jan's leaves nobody to transfer to. An approved run
  // still allows this change.
  ASSERT_TRUE(employer.change("payslip", employer.payslip_of(run, jan), {{"iban", Value()}}));
  auto refused = employer.run("pay_run", run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            R"({"code":"invalid","params":{"why":"no payslip to transfer: none has an IBAN and a net above zero"},)"
            R"("column":"iban"})");
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "approved");
  EXPECT_TRUE(payment_lines().empty());
  EXPECT_TRUE(employer.rows("payment_batch").empty());
  for (const Row& payslip : employer.payslips_of(run)) EXPECT_NE(employer.cell_of("payslip", payslip.id, "paid"), yes());
}

TEST_F(PayRun, AFileThatCannotBeStoredFailsThePayment) {
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"bank_account", ref(bank)}}));
  // Blocked only after the fixture has approved the run, so the payment is the step that meets the
  // failure.
  employer.block_file_store();
  auto refused = employer.run("pay_run", run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"invalid","params":{"why":"the file cannot be stored"},"column":null})");
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "approved");
  // The entry, the batch and the paid marks stand or fall with the file: if it cannot be stored,
  // none of them remain.
  EXPECT_TRUE(payment_lines().empty());
  EXPECT_TRUE(employer.rows("payment_batch").empty());
  for (const Row& payslip : employer.payslips_of(run)) EXPECT_NE(employer.cell_of("payslip", payslip.id, "paid"), yes());
}

TEST_F(PayRun, NothingToPayFrom) {
  // The settings name no bank account and the only bank journal now lacks its ledger account, so
  // both ways to find one fail.
  ASSERT_TRUE(employer.change("journal", bank_journal, {{"account", Value()}}));
  auto refused = employer.run("pay_run", run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"invalid","params":{"why":"no bank account to pay from"},"column":null})");
  EXPECT_EQ(employer.choice_of("payroll_run", run, "state"), "approved");
}

TEST(SalaryPaymentLines, WhoIsPaidAndWhatCounts) {
  Employer employer;
  const FoundTable payslips = employer.table("payslip");
  const std::uint64_t jan = employer.employee("Jan");
  auto payslip = [&](Value net, Value iban, std::uint64_t employee) {
    // The row is built in memory and not inserted, so the functions under test have only its cells
    // to go by.
    return Row{make_row(payslips.table, {{"net", std::move(net)}, {"iban", std::move(iban)}, {"employee", ref(employee)}}), 0, 0};
  };
  // Only the fourth row may be transferred, giving 10000. Adding up every net would give 0 - 1000
  // + 2500 + 10000 = 11500 instead.
  const std::vector<Row> rows = {
      payslip(amount("0.00"), checked("NL91ABNA0417164300"), jan),
      payslip(amount("-10.00"), checked("NL91ABNA0417164300"), jan),
      payslip(amount("25.00"), Value(), jan),
      payslip(amount("100.00"), checked("NL91ABNA0417164300"), 999),  // the relation is gone
      payslip(Value(), checked("NL91ABNA0417164300"), jan),
  };
  auto reader = employer.read();
  EXPECT_FALSE(salary_payment_line(reader, payslips.table, rows[0]));
  EXPECT_FALSE(salary_payment_line(reader, payslips.table, rows[1]));
  EXPECT_FALSE(salary_payment_line(reader, payslips.table, rows[2]));
  auto gone = salary_payment_line(reader, payslips.table, rows[3]);
  ASSERT_TRUE(gone);
  // A missing relation does not stop the payment; the transfer just has an empty name.
  EXPECT_EQ(gone->name, "");
  // Amounts are counted in cents, so 100.00 is 10000.
  EXPECT_EQ(gone->amount, 10000);
  // An empty net is treated like zero: there is no transfer, even with an IBAN present.
  EXPECT_FALSE(salary_payment_line(reader, payslips.table, rows[4]));
  // Only the transfer counts: the net without an IBAN is not paid by this payment.
  EXPECT_EQ(total_of_payable_nets(payslips.table, rows), std::optional<i128>(10000));
}

}  // namespace
}  // namespace tarnivel
