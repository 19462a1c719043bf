/*
 * Paying a run first settles the accounts, the transfers and their total, then writes the entry,
 * the paid marks and, where a file is made, the batch with its file. The transfers and the total
 * are computed separately from the same payslips with the same test, which keeps the booked amount
 * equal to what the file transfers. Booking the entry or storing the file can still fail after
 * writing has begun, so the caller must not commit the transaction when an error comes back.
 */
#include "logic/payroll/payroll_payment.h"

#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/generated_files.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/numbering.h"
#include "logic/payroll/payroll_posting.h"
#include "logic/payroll/payroll_tables.h"
#include "logic/ledger/people_periods.h"
#include "types/checked_decimal.h"

namespace tarnivel {
std::optional<CreditTransferItem> salary_payment_line(const RowSource& source, const Table& payslips,
                                                      const Row& payslip) {
  // A cell of another kind than Checked, null included, counts as no IBAN.
  const auto* iban = cell(payslips, payslip, "iban").get_if<Value::Checked>();
  const i128 net = cell_decimal(cell(payslips, payslip, "net"));
  if (iban == nullptr || net <= 0) return std::nullopt;
  return CreditTransferItem{relation_name(source, reference_id(cell(payslips, payslip, "employee"))), iban->text, net};
}

// Must keep the same condition as salary_payment_line, or the entry and the file drift apart. Nets
// of 2000 and -50 with an IBAN and 1500 without one give 2000.
std::optional<i128> total_of_payable_nets(const Table& payslips, std::span<const Row> rows) {
  std::vector<i128> nets;
  for (const Row& payslip : rows) {
    const i128 net = cell_decimal(cell(payslips, payslip, "net"));
    if (net > 0 && cell(payslips, payslip, "iban").is<Value::Checked>()) nets.push_back(net);
  }
  return checked_sum(nets);
}

std::expected<void, ApiError> pay_run(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto called = tables_and_run(transaction, call.row, call.today);
  if (!called) return std::unexpected(std::move(called.error()));
  // These pointers look into `called`, which therefore has to stay alive and unmoved to the end of
  // the payment.
  const PayrollTables* tables = &called->tables;
  const RunWithPeriod* found = &called->found;
  const Row* run = &found->run;
  const std::int32_t pay_date = found->pay_date;

  auto accounts = payroll_posting_accounts(transaction);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  const std::optional<std::uint64_t> bank_account = reference_id(payroll_setting(transaction, "bank_account"));
  std::optional<AccountAndJournal> bank;
  // When the settings name no account, or no row comes back for it, the bank stays empty and the
  // fallback below is tried.
  if (bank_account) bank = bank_account_row(transaction, *bank_account);
  if (!bank) bank = journal_for_account(transaction);
  if (!bank) return std::unexpected(make_invalid_error("no bank account to pay from"));

  const Value key[] = {Value::Reference{run->id}};
  const std::vector<Row> payslips = transaction.find_by_index(tables->payslip.number, "run", key);
  const Table& payslip_table = tables->payslip.table;
  // The payment pays what it transfers: a payslip without an IBAN keeps its net payable,
  // for the employer to pay otherwise and mark paid.
  std::vector<CreditTransferItem> items;
  for (const Row& payslip : payslips)
    if (auto item = salary_payment_line(transaction, payslip_table, payslip)) items.push_back(std::move(*item));
  const std::optional<i128> total = total_of_payable_nets(payslip_table, payslips);
  if (!total) return std::unexpected(set_error_column(make_invalid_error("too large"), "net"));
  auto batches = table_having_columns(transaction.catalogue().tables, "payment_batch",
                                      {"date", "bank_account", "total", "file"});
  // Both optionals are known to be set wherever makes_file is true, which is why the code further
  // down dereferences them without another test.
  const bool makes_file = bank_account && batches;
  // A transfer file without transfers is no pain.001 document any bank takes.
  if (makes_file && items.empty())
    return std::unexpected(
        set_error_column(make_invalid_error("no payslip to transfer: none has an IBAN and a net above zero"), "iban"));

  // A run without a number gives the entry a null text, and the file an empty one.
  const std::optional<std::string> number = serial_number_text(cell(tables->run.table, *run, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  // Debit is positive and credit negative, so the two lines cancel out: a total of 3500 books
  // +3500 on net wages payable and -3500 on the bank's account.
  if (*total > 0) {
    EntryLine payable;
    payable.account = accounts->net_wages_payable;
    payable.amount = *total;
    EntryLine paid;
    paid.account = bank->account;
    paid.amount = -*total;
    std::vector<EntryLine> lines;
    lines.push_back(std::move(payable));
    lines.push_back(std::move(paid));
    auto entry = book_entry(transaction, bank->journal, pay_date, number_text,
                            Value::AnyReference{tables->run.number, run->id}, Value(), number_text, std::move(lines));
    if (!entry) return std::unexpected(missing());
  }
  for (const Row& payslip : payslips) {
    // This is the case salary_payment_line skips although there is a net to pay, so a change to
    // its condition has to be followed here.
    const bool left_to_pay = cell_decimal(cell(payslip_table, payslip, "net")) > 0 &&
                             !cell(payslip_table, payslip, "iban").is<Value::Checked>();
    if (!left_to_pay) set_row_column(transaction, tables->payslip, payslip.id, "paid", Value::Boolean{true});
  }

  if (!makes_file) return {};
  const std::string document =
      write_sepa_credit_transfer(transaction, *bank_account, number.value_or(""), pay_date, items);
  // The batch row has to exist before the file, because the attachment is tied to the batch's id.
  // The batch gets its `file` cell only once storing has returned the hash.
  const std::uint64_t batch =
      add_row(transaction, batches->number,
              make_row(batches->table, {{"date", Value::Date{pay_date}},
                                        {"bank_account", Value::Reference{*bank_account}},
                                        {"state", enum_value(batches->table, "state", "draft")},
                                        {"total", Value::Amount{*total}}}));
  // The run is paid only with its file: a file that cannot be stored fails the payment.
  auto hash = attach_file_to_row(transaction, document, number.value_or("") + ".xml", "application/xml",
                                 AttachedTo{batches->number, batch});
  if (!hash) return std::unexpected(std::move(hash.error()));
  set_row_column(transaction, *batches, batch, "file", Value::Checked{std::move(*hash)});
  set_row_column(transaction, tables->run, run->id, "batch", Value::Reference{batch});
  return {};
}

}  // namespace tarnivel
