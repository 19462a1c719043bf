#include "logic/staff/expenses_payments.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/staff/expenses_tables.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/ledger/people_periods.h"

namespace tarnivel {
namespace {

ApiError no_bank_journal() { return expenses_invalid("no bank journal naming its account"); }

// Books the entry of an action on the row: today, the employee's name, the row as source.
std::expected<void, ApiError> book(ActionCall& call, std::uint64_t journal, const FoundTable& table,
                                   const Row& row, std::vector<EntryLine> lines) {
  const Value& employee = cell(table.table, row, "employee");
  const auto* employee_ref = employee.get_if<Value::Reference>();
  std::optional<std::uint64_t> entry =
      book_entry(call.transaction, journal, call.today,
                 Value::Text{relation_name(call.transaction, employee_ref ? std::optional(employee_ref->id) : std::nullopt)},
                 Value::AnyReference{table.number, row.id}, clone_value(employee), Value(), std::move(lines));
  if (!entry) return std::unexpected(make_error(404, "missing"));
  return {};
}

// The advance table with the columns every advance action reads, and the targeted row.
std::expected<std::pair<FoundTable, Row>, ApiError> target_advance(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto advances = table_having_columns(call.transaction.catalogue().tables, "advance", {"employee", "amount"});
  if (!advances) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> row = call.transaction.get_row(advances->number, *call.row);
  if (!row) return std::unexpected(make_error(404, "missing"));
  return std::pair(std::move(*advances), std::move(*row));
}

}  // namespace

std::expected<void, ApiError> pay_expenses(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto target = tables_and_report(transaction, call.row);
  if (!target) return std::unexpected(std::move(target.error()));
  const ExpenseTables* tables = &target->tables;
  const Row* report = &target->report;
  const Table& reports = tables->reports.table;
  if (is_choice(reports, report->values, "paid_by", "company")) return {};

  const i128 total = cell_decimal(cell(reports, *report, "total"));
  i128 advanced = 0;
  if (const auto* advance_ref = cell(reports, *report, "advance").get_if<Value::Reference>()) {
    if (auto advances = transaction.table_by_name("advance")) {
      if (std::optional<Row> advance = transaction.get_row(advances->number, advance_ref->id)) {
        if (is_choice(advances->table, advance->values, "state", "paid") ||
            is_choice(advances->table, advance->values, "state", "settled"))
          advanced = cell_decimal(cell(advances->table, *advance, "amount"));
      }
    }
  }
  const i128 deduction = std::max<i128>(std::min(total, advanced), 0);
  const i128 to_pay = total - deduction;
  if (to_pay <= 0) return {};

  std::optional<std::uint64_t> claims = settings_reference(transaction, "expense_claims_account");
  if (!claims) return std::unexpected(expenses_invalid("the settings name no expense_claims_account", "expense_claims_account"));
  std::optional<AccountAndJournal> bank = journal_for_account(transaction);
  if (!bank) return std::unexpected(no_bank_journal());
  return book(call, bank->journal, tables->reports, *report,
              {entry_line(*claims, to_pay), entry_line(bank->account, -to_pay)});
}

std::expected<void, ApiError> pay_advance(ActionCall& call) {
  auto target = target_advance(call);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto& [advances, advance] = *target;
  std::optional<std::uint64_t> account = settings_reference(call.transaction, "advances_account");
  if (!account) return std::unexpected(expenses_invalid("the settings name no advances_account", "advances_account"));
  std::optional<AccountAndJournal> bank = journal_for_account(call.transaction);
  if (!bank) return std::unexpected(no_bank_journal());
  const i128 amount = cell_decimal(cell(advances.table, advance, "amount"));
  return book(call, bank->journal, advances, advance, {entry_line(*account, amount), entry_line(bank->account, -amount)});
}

std::expected<void, ApiError> settle_advance(ActionCall& call) {
  auto target = target_advance(call);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto& [advances, advance] = *target;
  WriteTransaction& transaction = call.transaction;
  std::optional<ExpenseTables> tables = load_expense_tables(transaction.catalogue().tables);
  if (!tables) return std::unexpected(make_error(404, "missing"));

  const i128 amount = cell_decimal(cell(advances.table, advance, "amount"));
  i128 claimed = 0;
  const Table& reports = tables->reports.table;
  const Value against{Value::Reference{advance.id}};
  for (const Row& report : transaction.rows_of_table(tables->reports.number)) {
    if (cell(reports, report, "advance") != against) continue;
    if (is_choice(reports, report.values, "state", "posted") || is_choice(reports, report.values, "state", "paid"))
      claimed += cell_decimal(cell(reports, report, "total"));
  }
  const i128 used = std::min(amount, claimed);
  const i128 returned = amount - used;

  std::optional<std::uint64_t> account = settings_reference(transaction, "advances_account");
  if (!account) return std::unexpected(expenses_invalid("the settings name no advances_account", "advances_account"));
  std::optional<std::uint64_t> claims = settings_reference(transaction, "expense_claims_account");
  if (!claims) return std::unexpected(expenses_invalid("the settings name no expense_claims_account", "expense_claims_account"));

  std::vector<EntryLine> lines{entry_line(*claims, used)};
  std::uint64_t journal = 0;
  if (returned > 0) {
    std::optional<AccountAndJournal> bank = journal_for_account(transaction);
    if (!bank) return std::unexpected(no_bank_journal());
    journal = bank->journal;
    lines.push_back(entry_line(bank->account, returned));
  } else {
    std::optional<std::uint64_t> general = journal_of_type(transaction, "general");
    if (!general) return std::unexpected(expenses_invalid("no general journal"));
    journal = *general;
  }
  lines.push_back(entry_line(*account, -amount));
  if (auto booked = book(call, journal, advances, advance, std::move(lines)); !booked) return booked;

  std::vector<Value> values = advance.values;
  set_cell(advances.table, values, "settled_on", Value::Date{call.today});
  set_cell(advances.table, values, "returned", Value::Amount{returned});
  write_row_if_changed(transaction, advances, advance.id, std::move(values));
  return {};
}

}  // namespace tarnivel
