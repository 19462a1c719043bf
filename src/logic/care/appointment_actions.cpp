/*
 * Changes the time or the cancellation stamp of one appointment, within the transaction of the
 * action call. Both handlers need a row id and the `appointment` table and answer 404 without
 * them. Neither judges whether the result is allowed: an end before the start, for example, is
 * refused by the commit hook.
 */
#include "logic/care/appointment_actions.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"

namespace tarnivel {

std::expected<void, ApiError> reschedule(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto appointments = transaction.table_by_name("appointment");
  if (!appointments) return std::unexpected(make_error(404, "missing"));
  auto row = transaction.get_row(appointments->number, *call.row);
  if (!row) return std::unexpected(make_error(404, "missing"));
  const ColumnType timestamp{ColumnType::Kind::Timestamp, {}};

  // Both arguments are read before the row is written, so a malformed one leaves the appointment
  // unchanged.
  auto start_argument = read_argument(call.arguments, "start", timestamp);
  if (!start_argument) return std::unexpected(std::move(start_argument.error()));
  const auto* start = start_argument->get_if<Value::Timestamp>();
  if (start == nullptr) return std::unexpected(build_required_error("start"));

  const Table& table = appointments->table;
  const auto* old_start = cell(table, *row, "start").get_if<Value::Timestamp>();
  const auto* old_end = cell(table, *row, "end").get_if<Value::Timestamp>();
  auto end_argument = read_argument(call.arguments, "end", timestamp);
  if (!end_argument) return std::unexpected(std::move(end_argument.error()));
  // Without a given end and without both old times there is no length to keep, and the appointment
  // ends where it starts. Otherwise 10:00 to 10:45 moved to 14:00 ends at 14:45.
  std::int64_t end = start->micros;
  if (const auto* given = end_argument->get_if<Value::Timestamp>()) {
    end = given->micros;
  } else if (old_start != nullptr && old_end != nullptr) {
    end = start->micros + (old_end->micros - old_start->micros);
  }

  std::vector<Value> values = row->values;
  set_cell(table, values, "start", Value::Timestamp{start->micros});
  // The end is filled in each case, so the commit hook, which derives only an empty one, does not
  // replace it by the service's duration.
  set_cell(table, values, "end", Value::Timestamp{end});
  set_cell(table, values, "reminder_sent", Value());
  write_row_if_changed(transaction, *appointments, *call.row, std::move(values));
  return {};
}

std::expected<void, ApiError> cancel_appointment(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto appointments = call.transaction.table_by_name("appointment");
  if (!appointments) return std::unexpected(make_error(404, "missing"));
  // The times and the resource stay on the row. The place comes free through the state, as the
  // hook counts only requested, confirmed, arrived and done appointments.
  set_row_column(call.transaction, *appointments, *call.row, "cancelled_on", now_value());
  return {};
}

}  // namespace tarnivel
