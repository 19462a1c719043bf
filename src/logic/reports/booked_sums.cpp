#include "logic/reports/booked_sums.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/module.h"
#include "logic/core/report_words.h"
#include "logic/documents/documents_guard.h"

namespace tarnivel {

std::set<std::uint64_t> booked_entry_ids(const RowSource& source) {
  std::set<std::uint64_t> booked;
  auto entries = find_table(source.catalogue().tables, "entry");
  if (!entries) return booked;
  for (const Row& row : source.rows_of_table(entries->number))
    if (is_final_or_reversed(entries->table, row.values)) booked.insert(row.id);
  return booked;
}

namespace {

StatementAccount read_statement_account(const Table& table, const std::vector<Value>& values) {
  StatementAccount account;
  if (const auto* parent = cell(table, values, "parent").get_if<Value::Reference>()) account.parent = parent->id;
  if (is_choice(table, values, "side", "credit")) account.sign = -1;
  account.code = cell_text(cell(table, values, "code"));
  account.name = cell_text(cell(table, values, "name"));
  account.group = cell(table, values, "group") == Value(Value::Boolean{true});
  account.result = is_choice(table, values, "type", "result");
  return account;
}

}  // namespace

std::expected<StatementAccounts, ApiError> read_ledger_accounts(const RowSource& source) {
  auto accounts = find_table(source.catalogue().tables, "ledger_account");
  if (!accounts) return std::unexpected(make_error(404, "missing"));
  StatementAccounts out;
  for (const Row& row : source.rows_of_table(accounts->number))
    out.emplace(row.id, read_statement_account(accounts->table, row.values));
  return out;
}

std::expected<std::vector<BookedLine>, ApiError> read_booked_lines(const RowSource& source) {
  auto lines = table_having_columns(source.catalogue().tables, "ledger_line", {"entry", "account", "amount", "period"});
  if (!lines) return std::unexpected(make_error(404, "missing"));
  const std::set<std::uint64_t> booked = booked_entry_ids(source);
  std::vector<BookedLine> out;
  if (booked.empty()) return out;
  const Table& table = lines->table;
  for (const Row& row : source.rows_of_table(lines->number)) {
    const auto* entry = cell(table, row, "entry").get_if<Value::Reference>();
    if (!entry || !booked.contains(entry->id)) continue;
    const auto* account = cell(table, row, "account").get_if<Value::Reference>();
    const auto* period = cell(table, row, "period").get_if<Value::Period>();
    if (!account || !period) continue;
    out.push_back({account->id, *period, cell_decimal(cell(table, row, "amount"))});
  }
  return out;
}

std::expected<PeriodStatement, ApiError> read_period_statement(const ReportCall& call) {
  auto accounts = read_ledger_accounts(call.transaction);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto from = optional_period_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_period_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto lines = read_booked_lines(call.transaction);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return PeriodStatement{std::move(*accounts), *from, *to, std::move(*lines)};
}

}  // namespace tarnivel
