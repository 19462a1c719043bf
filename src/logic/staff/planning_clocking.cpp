#include "logic/staff/planning_clocking.h"

#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

}  // namespace

std::expected<void, ApiError> copy_roster(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto rosters = transaction.table_by_name("roster");
  auto shifts = transaction.table_by_name("shift");
  if (!rosters || !shifts) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> roster = transaction.get_row(rosters->number, *call.row);
  if (!roster) return std::unexpected(make_error(404, "missing"));
  const auto* from = cell(rosters->table, *roster, "from").get_if<Value::Date>();
  const auto* to = cell(rosters->table, *roster, "to").get_if<Value::Date>();
  if (from == nullptr || to == nullptr) return std::unexpected(make_error(404, "missing"));
  const std::int32_t days = to->day - from->day + 1;
  // The span in microseconds; a span too long to move a timestamp by is refused on `to`.
  auto moved_by = count_or_too_large(checked_count_mul(days, kMicrosPerDay), "to");
  if (!moved_by) return std::unexpected(std::move(moved_by.error()));

  const std::uint64_t copy = add_row(transaction, rosters->number,
                                     make_row(rosters->table, {{"from", Value::Date{to->day + 1}},
                                                               {"to", Value::Date{to->day + days}},
                                                               {"state", enum_value(rosters->table, "state", "draft")}}));
  const Table& table = shifts->table;
  for (std::uint64_t id : ids_referring_to(transaction, *shifts, "roster", roster->id)) {
    std::optional<Row> shift = transaction.get_row(shifts->number, id);
    if (!shift || is_choice(table, shift->values, "state", "cancelled")) continue;
    std::vector<Value> values = shift->values;
    set_cell(table, values, "roster", Value::Reference{copy});
    const auto* date = cell(table, *shift, "date").get_if<Value::Date>();
    set_cell(table, values, "date", date ? Value(Value::Date{date->day + days}) : Value());
    for (std::string_view column : {std::string_view("start"), std::string_view("end")}) {
      const auto* at = cell(table, *shift, column).get_if<Value::Timestamp>();
      if (at == nullptr) {
        set_cell(table, values, column, Value());
        continue;
      }
      auto moved = count_or_too_large(checked_count_add(at->micros, *moved_by), column);
      if (!moved) return std::unexpected(std::move(moved.error()));
      set_cell(table, values, column, Value::Timestamp{*moved});
    }
    if (is_choice(table, values, "state", "taken") || is_choice(table, values, "state", "swap_requested"))
      set_cell(table, values, "state", enum_value(table, "state", "planned"));
    add_row(transaction, shifts->number, std::move(values));
  }
  return {};
}

std::expected<void, ApiError> check_out(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto records = transaction.table_by_name("attendance");
  if (!records) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> record = transaction.get_row(records->number, *call.row);
  if (!record) return std::unexpected(make_error(404, "missing"));
  if (!cell(records->table, *record, "check_out").is_null()) return std::unexpected(state_conflict("checked_out"));
  set_row_column(transaction, *records, record->id, "check_out", now_value());
  return {};
}

std::expected<void, ApiError> clock(ActionCall& call) {
  auto employee = read_id_argument(call.arguments, "employee");
  if (!employee) return std::unexpected(std::move(employee.error()));
  if (!*employee) return std::unexpected(set_error_column(make_error(400, "required"), "employee"));
  WriteTransaction& transaction = call.transaction;
  auto records = transaction.table_by_name("attendance");
  if (!records) return std::unexpected(make_error(404, "missing"));
  const Value now = now_value();
  const std::int64_t now_micros = now.get_if<Value::Timestamp>()->micros;

  for (std::uint64_t id : ids_referring_to(transaction, *records, "employee", **employee)) {
    std::optional<Row> record = transaction.get_row(records->number, id);
    if (record && cell(records->table, *record, "check_out").is_null()) {
      set_row_column(transaction, *records, id, "check_out", now);
      return {};
    }
  }

  Value running;  // the shift being worked now, if any
  if (auto shifts = transaction.table_by_name("shift")) {
    for (std::uint64_t id : ids_referring_to(transaction, *shifts, "employee", **employee)) {
      std::optional<Row> shift = transaction.get_row(shifts->number, id);
      if (!shift || is_choice(shifts->table, shift->values, "state", "cancelled")) continue;
      const auto* start = cell(shifts->table, *shift, "start").get_if<Value::Timestamp>();
      const auto* end = cell(shifts->table, *shift, "end").get_if<Value::Timestamp>();
      if (start != nullptr && end != nullptr && start->micros <= now_micros && now_micros < end->micros) {
        running = Value::Reference{id};
        break;
      }
    }
  }
  add_row(transaction, records->number,
          make_row(records->table, {{"employee", Value::Reference{**employee}},
                                    {"check_in", now},
                                    {"mode", enum_value(records->table, "mode", "app")},
                                    {"shift", std::move(running)}}));
  return {};
}

}  // namespace tarnivel
