#include "logic/staff/expenses_payments.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/staff/expenses_tables.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/ledger/people_periods.h"
#include "types/checked_decimal.h"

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

// What `pay_expenses` paid out on a report: the lines on the claims account of the
// entries whose source is the report, other than its posting (its `entry`) and a
// reversal of that posting. A reversed payment nets to nothing.
std::optional<i128> paid_out_on_report(const WriteTransaction& transaction, const FoundTable& reports,
                                       const Row& report, std::uint64_t claims) {
  const auto& tables = transaction.catalogue().tables;
  auto entries = find_table(tables, "entry");
  auto lines = find_table(tables, "ledger_line");
  if (!entries || !lines) return 0;
  const Value posting = cell(reports.table, report, "entry");
  const Value source[] = {Value::AnyReference{reports.number, report.id}};
  std::optional<i128> paid = 0;
  for (std::uint64_t entry : ids_by_index(transaction, *entries, "source", source)) {
    std::optional<Row> row = transaction.get_row(entries->number, entry);
    if (!row || are_values_equal(posting, Value::Reference{entry}) ||
        (!posting.is_null() && are_values_equal(cell(entries->table, *row, "reversal_of"), posting)))
      continue;
    const Value key[] = {Value::Reference{entry}};
    for (std::uint64_t id : ids_by_index(transaction, *lines, "entry", key)) {
      std::optional<Row> line = transaction.get_row(lines->number, id);
      if (!line || !are_values_equal(cell(lines->table, *line, "account"), Value::Reference{claims})) continue;
      if (paid) paid = checked_add(*paid, cell_decimal(cell(lines->table, *line, "amount")));
    }
  }
  return paid;
}

// What an advance covers of reports: its amount while it is paid, what it was settled
// as used (amount less `returned`) once it is settled, nothing in any other state.
i128 advance_cover(const Table& advances, const Row& advance) {
  const i128 amount = cell_decimal(cell(advances, advance, "amount"));
  if (is_choice(advances, advance.values, "state", "paid")) return amount;
  if (!is_choice(advances, advance.values, "state", "settled")) return 0;
  return checked_sub(amount, cell_decimal(cell(advances, advance, "returned"))).value_or(0);
}

// The reports that the employee paid and set against the advance (paid_by not
// "company"), other than `except`: among the employee's reports (index `employee`), or
// among all when the release has no such index.
std::vector<Row> reports_against(const WriteTransaction& transaction, const FoundTable& reports, const Row& advance,
                                 const Table& advances, std::optional<std::uint64_t> except) {
  std::vector<Row> candidates;
  const bool indexed = has_index_on(reports.table, "employee", "employee");
  if (!indexed) {
    candidates = transaction.rows_of_table(reports.number);
  } else if (auto employee = reference_id(cell(advances, advance, "employee"))) {
    const Value key[] = {Value::Reference{*employee}};
    for (std::uint64_t id : ids_by_index(transaction, reports, "employee", key))
      if (std::optional<Row> report = transaction.get_row(reports.number, id)) candidates.push_back(std::move(*report));
  }
  std::vector<Row> found;
  const Value against = Value::Reference{advance.id};
  for (Row& report : candidates) {
    if (report.id == except || cell(reports.table, report, "advance") != against ||
        is_choice(reports.table, report.values, "paid_by", "company"))
      continue;
    found.push_back(std::move(report));
  }
  return found;
}

// What the paid reports among them took off the advance: each its total less what was
// paid out on it. None when a sum leaves the range.
std::optional<i128> deducted_by_paid_reports(const WriteTransaction& transaction, const FoundTable& reports,
                                             std::span<const Row> against) {
  std::optional<std::uint64_t> claims = settings_reference(transaction, "expense_claims_account");
  std::optional<i128> deducted = 0;
  for (const Row& report : against) {
    if (!is_choice(reports.table, report.values, "state", "paid")) continue;
    std::optional<i128> paid = claims ? paid_out_on_report(transaction, reports, report, *claims) : i128{0};
    std::optional<i128> taken =
        paid ? checked_sub(cell_decimal(cell(reports.table, report, "total")), *paid) : std::nullopt;
    if (!taken || !deducted) return std::nullopt;
    deducted = checked_add(*deducted, *taken);
  }
  return deducted;
}

ApiError too_large_total() { return expenses_invalid("too large", "total"); }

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
  // An advance is deducted once in all: what the other reports paid against it took
  // already is not there for this one.
  i128 advanced = 0;
  if (const auto* advance_ref = cell(reports, *report, "advance").get_if<Value::Reference>()) {
    if (auto advances = transaction.table_by_name("advance")) {
      if (std::optional<Row> advance = transaction.get_row(advances->number, advance_ref->id)) {
        const std::vector<Row> others =
            reports_against(transaction, tables->reports, *advance, advances->table, report->id);
        std::optional<i128> taken = deducted_by_paid_reports(transaction, tables->reports, others);
        std::optional<i128> left = taken ? checked_sub(advance_cover(advances->table, *advance), *taken) : std::nullopt;
        if (!left) return std::unexpected(too_large_total());
        advanced = *left;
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

  // The advance covers what the paid reports took off it, and the posted reports, which
  // will be paid net of it. A report paid in full took nothing.
  const i128 amount = cell_decimal(cell(advances.table, advance, "amount"));
  const Table& reports = tables->reports.table;
  const std::vector<Row> against = reports_against(transaction, tables->reports, advance, advances.table, std::nullopt);
  std::optional<i128> claimed = deducted_by_paid_reports(transaction, tables->reports, against);
  for (const Row& report : against)
    if (claimed && is_choice(reports, report.values, "state", "posted"))
      claimed = checked_add(*claimed, cell_decimal(cell(reports, report, "total")));
  if (!claimed) return std::unexpected(too_large_total());
  const i128 used = std::min(amount, *claimed);
  const std::optional<i128> left_over = checked_sub(amount, used);
  if (!left_over) return std::unexpected(too_large_total());
  const i128 returned = *left_over;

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
