/*
 * Works out the hours of shifts and attendance records when a transaction commits, and refuses
 * rows that contradict others. planning_derive_on_commit picks the touched rows of each table and
 * checks them one at a time, stopping at the first refusal. Shifts come before attendance, because
 * overtime is measured against the hours that check_shift has just written. The checks read
 * through the transaction, so rows changed in the same commit are compared with each other in
 * their new form.
 */
#include "logic/staff/planning_records.h"
#include "types/time.h"

#include <array>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/row_filters.h"

namespace tarnivel {
namespace {


// The ids of the table's rows that the transaction wrote and that still exist, in
// first-touch order.
std::vector<std::uint64_t> touched_rows_of_table(const TouchedRows& touched,
                                                 const WriteTransaction& transaction, std::uint32_t table) {
  std::vector<std::uint64_t> ids;
  for (const TableRowId& pair : touched)
    if (pair.table == table && transaction.get_row(pair.table, pair.id)) ids.push_back(pair.id);
  return ids;
}

std::expected<void, EngineError> check_shift(WriteTransaction& transaction, const FoundTable& shifts,
                                             std::uint64_t id, const Zone& zone) {
  std::optional<Row> shift = transaction.get_row(shifts.number, id);
  if (!shift) return {};
  const Table& table = shifts.table;
  const auto* start = cell(table, *shift, "start").get_if<Value::Timestamp>();
  const auto* end = cell(table, *shift, "end").get_if<Value::Timestamp>();
  // Without both times there is nothing to measure or compare, so the row is left as it is. This
  // also lets a shift be saved before its times are known.
  if (start == nullptr || end == nullptr) return {};
  // Equal times pass: such a shift has 0 hours.
  if (end->micros < start->micros)
    return std::unexpected(invalid_cell_text(shifts, id, "end", "the shift ends before it starts"));

  std::vector<Value> values = shift->values;
  // The day is that of the start in the local zone: a start at 23:30 UTC falls on the next day
  // where the clock is one hour ahead. A date already given is kept.
  if (cell(table, values, "date").is_null()) set_cell(table, values, "date", Value::Date{local_date_of(start->micros, zone)});
  std::int64_t seconds = (end->micros - start->micros) / kMicrosPerSecond;
  // An unpaid break shortens the planned time; one below zero would lengthen it past the
  // shift itself, so it takes nothing off.
  if (const auto* pause = cell(table, values, "break").get_if<Value::Duration>(); pause && pause->seconds > 0)
    seconds -= pause->seconds;
  // A shift of 8 hours with a break of 30 minutes gives 28800 - 1800 = 27000 seconds. A break
  // longer than the shift gives 0, not a negative duration.
  set_cell(table, values, "hours", Value::Duration{seconds > 0 ? seconds : 0});
  // The tests below can go on using `shift` and the pointers into it: only `date` and `hours` were
  // changed, and they read neither.
  write_row_if_changed(transaction, shifts, id, std::move(values));

  const Value& employee = cell(table, *shift, "employee");
  // A shift without an employee, or a cancelled one, takes up nobody's time. It leaves only here,
  // after its hours were worked out.
  if (!employee.is<Value::Reference>() || is_choice(table, shift->values, "state", "cancelled")) return {};
  const std::array<Value, 1> key{clone_value(employee)};
  for (std::uint64_t other_id : ids_by_index(transaction, shifts, "employee", key)) {
    // The index also gives the shift being checked, which would otherwise clash with itself.
    if (other_id == id) continue;
    std::optional<Row> other = transaction.get_row(shifts.number, other_id);
    if (!other || is_choice(table, other->values, "state", "cancelled")) continue;
    const std::int64_t other_start = timestamp_or_zero(cell(table, *other, "start"));
    const std::int64_t other_end = timestamp_or_zero(cell(table, *other, "end"));
    // Both comparisons are strict, so shifts that only touch do not clash. 09:00 to 13:00 goes
    // with 13:00 to 17:00, but not with 12:00 to 17:00, since 09:00 is before 17:00 and 12:00 is
    // before 13:00.
    if (start->micros < other_end && other_start < end->micros)
      return std::unexpected(invalid_cell_text(shifts, id, "employee", "the employee has another shift at this time"));
  }

  auto unavailable =
      table_having_columns(transaction.catalogue().tables, "unavailability", {"employee", "from", "to"});
  // Without a table that has these columns, the test for unavailability is off and the shift
  // passes.
  if (!unavailable) return {};
  const std::vector<std::uint64_t> ids = ids_by_index(transaction, *unavailable, "employee", key);
  // Recurring unavailability is tried day by day over the shift.
  if (local_date_of(end->micros, zone) - std::int64_t{local_date_of(start->micros, zone)} + 1 > kMaxDaySpan)
    return std::unexpected(invalid_cell(shifts, id, "end", "more than " + std::to_string(kMaxDaySpan) + " days"));
  // The local days go along with the exact times, for the entries that are tried by day; a night
  // shift from 22:00 to 06:00 covers two of them.
  if (overlaps_unavailability(ids, *unavailable, transaction, start->micros, end->micros,
                              local_date_of(start->micros, zone), local_date_of(end->micros, zone)))
    return std::unexpected(invalid_cell_text(shifts, id, "employee", "the employee is unavailable at this time"));
  return {};
}

std::expected<void, EngineError> check_attendance(WriteTransaction& transaction, const FoundTable& records,
                                                  const std::optional<FoundTable>& shifts, std::uint64_t id) {
  std::optional<Row> record = transaction.get_row(records.number, id);
  if (!record) return {};
  const Table& table = records.table;
  const auto* check_in = cell(table, *record, "check_in").get_if<Value::Timestamp>();
  // A record without a check-in is neither derived nor checked.
  if (check_in == nullptr) return {};
  std::vector<Value> values = record->values;
  if (const auto* check_out = cell(table, *record, "check_out").get_if<Value::Timestamp>()) {
    if (check_out->micros < check_in->micros)
      return std::unexpected(invalid_cell_text(records, id, "check_out", "the check-out is before the check-in"));
    // Whole seconds; a part of a second is dropped.
    const std::int64_t worked = (check_out->micros - check_in->micros) / kMicrosPerSecond;
    set_cell(table, values, "worked", Value::Duration{worked});
    const auto* shift_ref = cell(table, *record, "shift").get_if<Value::Reference>();
    std::optional<Row> shift;
    // check_shift has already run for the shifts touched in this commit, so `hours` is up to date
    // here.
    if (shift_ref != nullptr && shifts) shift = transaction.get_row(shifts->number, shift_ref->id);
    // Without a shift there is no plan to compare with, and the overtime cells keep what they
    // hold.
    if (shift) {
      const auto* planned = cell(shifts->table, *shift, "hours").get_if<Value::Duration>();
      // Worked 8.5 hours against 7.5 planned: 30600 - 27000 = 3600 seconds of overtime. A shift
      // without hours counts as 0 planned, which makes all the time worked overtime.
      const std::int64_t excess = worked - (planned ? planned->seconds : 0);
      set_cell(table, values, "overtime", Value::Duration{excess > 0 ? excess : 0});
      // Only `none` moves on to `to_approve`, so a later edit of the record does not undo a state
      // that was set after it.
      if (excess > 0 && is_choice(table, values, "overtime_state", "none"))
        set_cell(table, values, "overtime_state", enum_value(table, "overtime_state", "to_approve"));
    }
  } else {
    // No check-out yet: the employee may have no second open record. `clock` closes the first open
    // one it finds, so two would leave it unclear which is meant.
    const std::array<Value, 1> key{clone_value(cell(table, *record, "employee"))};
    for (std::uint64_t other_id : ids_by_index(transaction, records, "employee", key)) {
      if (other_id == id) continue;
      std::optional<Row> other = transaction.get_row(records.number, other_id);
      if (other && cell(table, *other, "check_out").is_null())
        return std::unexpected(invalid_cell_text(records, id, "check_in", "the employee is checked in already"));
    }
  }
  // Reached only when no test refused the record. For an open record nothing was set above, so the
  // values are the same as those read.
  write_row_if_changed(transaction, records, id, std::move(values));
  return {};
}

}  // namespace

bool overlaps_unavailability(std::span<const std::uint64_t> ids, const FoundTable& table,
                             const WriteTransaction& transaction, std::int64_t start, std::int64_t end,
                             std::int32_t first_day, std::int32_t last_day) {
  return any_booking_overlaps(ids, table, transaction, start, end, first_day, last_day);
}

std::expected<void, EngineError> planning_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto shifts = table_having_columns(tables, "shift", {"start", "end", "hours", "employee", "state"});
  auto records = table_having_columns(tables, "attendance",
                                      {"employee", "check_in", "check_out", "worked", "overtime", "overtime_state"});
  if (!shifts && !records) return {};
  // Asked for before the checks write anything, and used for both tables.
  const TouchedRows touched = transaction.touched_rows();

  if (shifts) {
    const std::vector<std::uint64_t> ids = touched_rows_of_table(touched, transaction, shifts->number);
    // The time zone is looked up only when there is a shift to check, and once for all of them.
    if (!ids.empty()) {
      const Zone zone = time_zone_of(transaction);
      for (std::uint64_t id : ids)
        if (auto checked = check_shift(transaction, *shifts, id, zone); !checked) return checked;
    }
  }
  if (records) {
    // Found by name alone, without the column test above, so records can be compared with their
    // shifts even when the shift rules are off.
    const std::optional<FoundTable> all_shifts = find_table(tables, "shift");
    for (std::uint64_t id : touched_rows_of_table(touched, transaction, records->number))
      if (auto checked = check_attendance(transaction, *records, all_shifts, id); !checked) return checked;
  }
  return {};
}

}  // namespace tarnivel
