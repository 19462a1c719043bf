#include "logic/reports/ledger_card.h"

#include <boost/json.hpp>

#include <optional>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/reports/booked_sums.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/core/row_orderings.h"
#include "logic/common/rounding.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

std::optional<std::int32_t> date_of(const Table& table, const Row& row) {
  if (const auto* date = cell(table, row, "date").get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

Value amount_or_null(i128 amount) { return amount > 0 ? Value(Value::Amount{amount}) : Value(); }

Value date_or_null(std::optional<std::int32_t> day) { return day ? Value(Value::Date{*day}) : Value(); }

}  // namespace

std::expected<ReportResult, ApiError> ledger_card(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto tables = find_report_tables(source, {"entry", "ledger_line", "ledger_account"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& entries = (*tables)[0];
  const FoundTable& lines = (*tables)[1];
  const FoundTable& accounts = (*tables)[2];

  auto account = read_id_argument(call.arguments, "account");
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account) return std::unexpected(build_required_error("account"));

  // A credit account shows its balance with the sign turned.
  bool credit_side = false;
  if (auto row = source.read_row(accounts.number, **account); row && is_choice(accounts.table, row->values, "side", "credit"))
    credit_side = true;
  auto shown = [credit_side](i128 balance) { return Value::Amount{credit_side ? -balance : balance}; };

  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  const std::set<std::uint64_t> booked = booked_entry_ids(source);
  std::vector<Row> kept;
  const Value key[] = {Value::Reference{**account}};
  for (std::uint64_t id : ids_by_index(source, lines, "card", key)) {
    auto line = source.read_row(lines.number, id);
    if (!line) continue;
    const auto* entry = cell(lines.table, *line, "entry").get_if<Value::Reference>();
    if (entry && booked.contains(entry->id)) kept.push_back(std::move(*line));
  }
  sort_rows_by_named_column(kept, lines.table, "date");

  i128 balance = 0;
  if (*from) {
    for (const Row& line : kept) {
      auto day = date_of(lines.table, line);
      if (!day || *day >= **from) continue;
      if (auto added = add_or_too_large(balance, cell_decimal(cell(lines.table, line, "amount")), "balance"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  ReportResult result;
  result.columns.push_back(report_column("date", ColumnType{ColumnType::Kind::Date, {}}, "tables.ledger_line.date"));
  result.columns.push_back(
      report_column("entry", ColumnType{ColumnType::Kind::SerialNumber, {}}, "tables.ledger_line.entry"));
  result.columns.push_back(
      report_column("description", ColumnType{ColumnType::Kind::Text, {}}, "tables.ledger_line.description"));
  result.columns.push_back(report_column("debit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.ledger_card.debit"));
  result.columns.push_back(
      report_column("credit", ColumnType{ColumnType::Kind::Amount, {}}, "reports.ledger_card.credit"));
  result.columns.push_back(
      report_column("balance", ColumnType{ColumnType::Kind::Amount, {}}, "reports.ledger_card.balance"));

  result.rows.push_back({date_or_null(*from), Value{}, Value::Text{report_word(call, "reports.ledger_card.opening")},
                         Value{}, Value{}, shown(balance)});
  result.marks.push_back(line_mark("opening"));

  i128 debit = 0;
  i128 credit = 0;
  std::optional<std::int32_t> last = *from;
  for (const Row& line : kept) {
    auto day = date_of(lines.table, line);
    if (day && ((*from && *day < **from) || (*to && *day > **to))) continue;
    const i128 amount = cell_decimal(cell(lines.table, line, "amount"));
    if (auto added = add_or_too_large(balance, amount, "balance"); !added) return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(amount > 0 ? debit : credit, magnitude(amount), amount > 0 ? "debit" : "credit");
        !added)
      return std::unexpected(std::move(added.error()));
    if (day) last = day;

    const std::uint64_t entry_id = cell(lines.table, line, "entry").get<Value::Reference>().id;
    auto entry = source.read_row(entries.number, entry_id);
    Value number = entry ? cell(entries.table, *entry, "number") : Value{};
    Value description = cell(lines.table, line, "description");
    if (description.is_null() && entry) description = cell(entries.table, *entry, "description");

    result.rows.push_back({cell(lines.table, line, "date"), std::move(number), std::move(description),
                           amount_or_null(amount), amount_or_null(-amount), shown(balance)});
    ReportMark mark;
    mark.target = std::pair<std::string, std::uint64_t>{"entry", entry_id};
    result.marks.push_back(std::move(mark));
  }

  result.rows.push_back({Value{}, Value{}, Value::Text{report_word(call, "reports.ledger_card.movements")},
                         Value::Amount{debit}, Value::Amount{credit}, Value{}});
  result.marks.push_back(line_mark("total"));
  const std::optional<std::int32_t> closing = *to ? *to : last;
  result.rows.push_back({date_or_null(closing), Value{}, Value::Text{report_word(call, "reports.ledger_card.closing")},
                         Value{}, Value{}, shown(balance)});
  result.marks.push_back(line_mark("closing"));
  return result;
}

}  // namespace tarnivel
