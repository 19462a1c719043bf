/*
 * Copies rosters and records when employees come and go, as actions on the caller's write
 * transaction. Each action finds its tables and rows first and answers 404 when a needed one is
 * not there. copy_roster works out and checks the whole move before it adds the new roster, then
 * copies the shifts onto it one by one; an error at a shift comes after earlier rows were added,
 * and the action itself takes none of them back. clock and check_out write only times and links,
 * and leave worked time to the commit hook.
 */
#include "logic/staff/planning_clocking.h"

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// 24 x 60 x 60 x 1,000,000: turns a number of days into the unit of a timestamp.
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
  // The span in days and in microseconds, counted in 64 bits: dates far apart must not
  // wrap. A span too long to move a timestamp or a date by is refused on `to`.
  const std::int64_t days = static_cast<std::int64_t>(to->day) - from->day + 1;
  // Both end days count: a roster from day 20000 to day 20006 has 7 days, and its timestamps move
  // by 604,800,000,000 microseconds.
  auto moved_by = count_or_too_large(checked_count_mul(days, kMicrosPerDay), "to");
  if (!moved_by) return std::unexpected(std::move(moved_by.error()));
  // A date moved by some days, or 400 "invalid" "too large" on the column when it leaves
  // the 32-bit day range.
  auto moved_date = [](std::int32_t day, std::int64_t by,
                       std::string_view column) -> std::expected<std::int32_t, ApiError> {
    // The sum is made in 64 bits, so it can pass the 32-bit range and be caught by the test below
    // instead of wrapping.
    const std::int64_t moved = day + by;
    if (moved < std::numeric_limits<std::int32_t>::min() || moved > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(set_error_column(make_invalid_error("too large"), column));
    return static_cast<std::int32_t>(moved);
  };
  // For the roster of days 20000 to 20006 the copy runs from day 20007 to day 20013, directly
  // after it and of the same length.
  auto first = moved_date(to->day, 1, "to");
  auto last = moved_date(to->day, days, "to");
  if (!first) return std::unexpected(std::move(first.error()));
  if (!last) return std::unexpected(std::move(last.error()));
  // The copy covers the days that follow the roster: a roster that ends before it begins
  // has none to repeat (its copy would land before it), and one of more than ten years is
  // no week's planning to repeat and would move its shifts past any date a client writes.
  if (days < 1) return std::unexpected(set_error_column(make_invalid_error("the roster ends before it starts"), "to"));
  if (auto bounded = check_day_span(from->day, to->day, "to"); !bounded) return std::unexpected(std::move(bounded.error()));

  // The roster goes in before the shifts because each copied shift must refer to its id.
  const std::uint64_t copy = add_row(transaction, rosters->number,
                                     make_row(rosters->table, {{"from", Value::Date{*first}},
                                                               {"to", Value::Date{*last}},
                                                               {"state", enum_value(rosters->table, "state", "draft")}}));
  const Table& table = shifts->table;
  for (std::uint64_t id : ids_referring_to(transaction, *shifts, "roster", roster->id)) {
    std::optional<Row> shift = transaction.get_row(shifts->number, id);
    if (!shift || is_choice(table, shift->values, "state", "cancelled")) continue;
    // Starts from all the cells of the original, so whatever is not set below, such as the
    // employee, carries over unchanged.
    std::vector<Value> values = shift->values;
    set_cell(table, values, "roster", Value::Reference{copy});
    const auto* date = cell(table, *shift, "date").get_if<Value::Date>();
    // Stays empty when the shift has no date. check_shift can then fill it in on commit, from the
    // moved start.
    Value moved_day;
    if (date != nullptr) {
      auto moved = moved_date(date->day, days, "date");
      if (!moved) return std::unexpected(std::move(moved.error()));
      moved_day = Value::Date{*moved};
    }
    set_cell(table, values, "date", std::move(moved_day));
    for (std::string_view column : {std::string_view("start"), std::string_view("end")}) {
      const auto* at = cell(table, *shift, column).get_if<Value::Timestamp>();
      if (at == nullptr) {
        set_cell(table, values, column, Value());
        continue;
      }
      // Start and end move by the same amount, so the copy lasts as long as the original. Each is
      // checked on its own, and the error names the column that went out of range.
      auto moved = count_or_too_large(checked_count_add(at->micros, *moved_by), column);
      if (!moved) return std::unexpected(std::move(moved.error()));
      set_cell(table, values, column, Value::Timestamp{*moved});
    }
    // Other states, such as planned, are carried over as they are.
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
  // check_attendance works out `worked` and `overtime` from this cell when the transaction
  // commits.
  set_row_column(transaction, *records, record->id, "check_out", now_value());
  return {};
}

std::expected<void, ApiError> clock(ActionCall& call) {
  auto employee = read_id_argument(call.arguments, "employee");
  if (!employee) return std::unexpected(std::move(employee.error()));
  // A missing employee is not an error to read_id_argument, which then gives an empty id, so the
  // requirement is made here.
  if (!*employee) return std::unexpected(set_error_column(make_error(400, "required"), "employee"));
  WriteTransaction& transaction = call.transaction;
  auto records = transaction.table_by_name("attendance");
  if (!records) return std::unexpected(make_error(404, "missing"));
  // The clock is read once, so that the time stored and the time the shifts are compared with are
  // the same moment.
  const Value now = now_value();
  const std::int64_t now_micros = now.get_if<Value::Timestamp>()->micros;

  for (std::uint64_t id : ids_referring_to(transaction, *records, "employee", **employee)) {
    std::optional<Row> record = transaction.get_row(records->number, id);
    // Closing a record ends the action, so one call never checks out and in again. Called at
    // 09:00, 17:00 and 18:00, it opens a record, closes it and opens another.
    if (record && cell(records->table, *record, "check_out").is_null()) {
      set_row_column(transaction, *records, id, "check_out", now);
      return {};
    }
  }

  // Stays null when no shift matches or there is no shift table; the employee is checked in all
  // the same.
  Value running;  // the shift being worked now, if any
  if (auto shifts = transaction.table_by_name("shift")) {
    for (std::uint64_t id : ids_referring_to(transaction, *shifts, "employee", **employee)) {
      std::optional<Row> shift = transaction.get_row(shifts->number, id);
      if (!shift || is_choice(shifts->table, shift->values, "state", "cancelled")) continue;
      const auto* start = cell(shifts->table, *shift, "start").get_if<Value::Timestamp>();
      const auto* end = cell(shifts->table, *shift, "end").get_if<Value::Timestamp>();
      // The end is not part of the shift: with shifts of 09:00 to 13:00 and 13:00 to 17:00, a
      // check-in at exactly 13:00 goes to the second.
      if (start != nullptr && end != nullptr && start->micros <= now_micros && now_micros < end->micros) {
        running = Value::Reference{id};
        break;
      }
    }
  }
  // `check_out` is left out and so stays empty, which is how the next call for this employee
  // recognises the record as open.
  add_row(transaction, records->number,
          make_row(records->table, {{"employee", Value::Reference{**employee}},
                                    {"check_in", now},
                                    {"mode", enum_value(records->table, "mode", "app")},
                                    {"shift", std::move(running)}}));
  return {};
}

}  // namespace tarnivel
