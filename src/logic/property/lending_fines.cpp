/*
 * Charges borrowers for lost copies and books the fines they pay. loan_lost marks the copy and
 * passes its price to add_lending_fine, the same call that return_loan uses for late fines.
 * pay_fine is a separate, later action on one fine row: it finds a cash journal and an account for
 * fines, books the entry and only then marks the fine as paid.
 */
#include "logic/property/lending_fines.h"

#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/property/lending_loans.h"
#include "logic/core/lookups.h"

namespace tarnivel {

std::expected<void, ApiError> loan_lost(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto loans = transaction.table_by_name("loan");
  if (!loans) return std::unexpected(make_error(404, "missing"));
  auto copies = transaction.table_by_name("lending_copy");
  if (!copies) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> loan = transaction.get_row(loans->number, *call.row);
  if (!loan) return std::unexpected(make_error(404, "missing"));
  std::optional<std::uint64_t> copy = reference_id(cell(loans->table, *loan, "copy"));
  // Without a copy there is nothing to mark as lost and no price to charge, so the action succeeds
  // without a fine.
  if (!copy) return {};
  // Remains zero when the copy's row cannot be read.
  i128 price = 0;
  if (std::optional<Row> copy_row = transaction.get_row(copies->number, *copy))
    price = cell_decimal(cell(copies->table, *copy_row, "price"));
  set_row_column(transaction, *copies, *copy, "state", enum_value(copies->table, "state", "lost"));
  add_lending_fine(transaction, loans->table, *loan, "loss", price, call.today);
  return {};
}

std::expected<void, ApiError> pay_fine(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto fines = transaction.table_by_name("lending_fine");
  if (!fines) return std::unexpected(make_error(404, "missing"));
  // Both columns are demanded here because the search below reads the type and the account of each
  // journal it considers.
  auto journals = table_having_columns(transaction.catalogue().tables, "journal", {"type", "account"});
  if (!journals) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> fine = transaction.get_row(fines->number, *call.row);
  if (!fine) return std::unexpected(make_error(404, "missing"));
  const Table& table = fines->table;
  // Guards against booking the same fine twice. A paid cell that is empty counts as unpaid.
  if (cell(table, *fine, "paid") == Value(Value::Boolean{true})) return std::unexpected(state_conflict("paid"));

  std::optional<std::uint64_t> cash_journal;
  std::optional<std::uint64_t> cash_account;
  // The first cash journal decides, even when it has no account: the loop stops there and does not
  // try a later one.
  for (const Row& journal : transaction.rows_of_table(journals->number)) {
    if (!is_choice(journals->table, journal.values, "type", "cash")) continue;
    cash_journal = journal.id;
    cash_account = reference_id(cell(journals->table, journal, "account"));
    break;
  }
  if (!cash_journal || !cash_account) return std::unexpected(make_invalid_error("no cash journal with an account"));
  std::optional<std::uint64_t> fines_account =
      shipped_row_id(transaction, "ledger_account", "lending.late_fees_and_fines");
  if (!fines_account) fines_account = settings_reference(transaction, "revenue_account");
  if (!fines_account) return std::unexpected(make_invalid_error("no account for fines"));

  const i128 amount = cell_decimal(cell(table, *fine, "amount"));
  // The two lines cancel out, as a balanced entry must: a fine of 2.50 puts +2.50 on the cash
  // account and -2.50 on the fines account.
  std::vector<EntryLine> lines(2);
  lines[0].account = *cash_account;
  lines[0].amount = amount;
  lines[1].account = *fines_account;
  lines[1].amount = -amount;
  // Booked before the row is marked, so when no entry is made the fine stays unpaid.
  if (!book_entry(transaction, *cash_journal, call.today, Value(), Value::AnyReference{fines->number, fine->id},
                  cell(table, *fine, "borrower"), Value(), std::move(lines)))
    return std::unexpected(make_error(404, "missing"));
  std::vector<Value> values = fine->values;
  set_cell(table, values, "paid", Value::Boolean{true});
  set_cell(table, values, "paid_on", Value::Date{call.today});
  write_row_if_changed(transaction, *fines, fine->id, std::move(values));
  return {};
}

}  // namespace tarnivel
