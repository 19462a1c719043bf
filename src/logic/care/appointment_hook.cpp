/*
 * Completes and checks the appointments a transaction touched, before it commits. A first pass
 * fills empty ends from the service's duration; a second refuses spans that run backwards, exceed
 * the resource's capacity or meet blocked time. The passes must stay apart and in this order,
 * because the second compares an appointment with others that may have been touched in the same
 * transaction and need their ends by then. Occupation runs from the start to the end plus the
 * service's buffer, while the stored end leaves the buffer out. The first refusal ends the work.
 */
#include "logic/care/appointment_hook.h"

#include <algorithm>
#include <string_view>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/care/care_row_orders.h"
#include "logic/common/row_filters.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {


// Applied both to the appointment being checked and to those it is compared with; one in another
// state neither needs room nor takes it.
bool occupies(const Table& appointments, const std::vector<Value>& values) {
  for (std::string_view state : {"requested", "confirmed", "arrived", "done"})
    if (is_choice(appointments, values, "state", state)) return true;
  return false;
}

// A moment plus a number of seconds; none when it leaves the range.
std::optional<std::int64_t> micros_after(std::int64_t micros, std::int64_t seconds) {
  // Both the multiplication and the addition are checked, as either can overflow 64 bits with an
  // extreme duration or moment. 1800 seconds add 1,800,000,000 microseconds.
  const std::optional<std::int64_t> later = checked_count_mul(seconds, kMicrosPerSecond);
  return later ? checked_count_add(micros, *later) : std::nullopt;
}

// The end of an appointment with its service's buffer after it; none when it leaves the range.
std::optional<std::int64_t> occupied_until(const RowSource& source, const Table& appointments,
                                           const std::vector<Value>& values, std::int64_t end) {
  // A service without a usable duration gives no timing at all, so its buffer does not count
  // either.
  auto timing = service_timing(source, appointments, values);
  return timing ? micros_after(end, timing->buffer) : end;
}

// The result is at least 1: a missing table, row or value, and a capacity below 2, all mean one
// appointment at a time.
std::int64_t capacity_of(const RowSource& source, std::uint64_t resource) {
  auto resources = source.table_by_name("resource");
  if (!resources) return 1;
  auto row = source.get_row(resources->number, resource);
  if (!row) return 1;
  const auto* capacity = cell(resources->table, *row, "capacity").get_if<Value::Integer>();
  return capacity && capacity->value >= 2 ? capacity->value : 1;
}

// The refusal of the appointment's span [start, end) on its resource, if any.
std::optional<EngineError> check_occupation(WriteTransaction& transaction, const FoundTable& appointments,
                                            const Row& appointment, std::int64_t start, std::int64_t end,
                                            std::uint64_t resource) {
  const Table& table = appointments.table;
  // Also used when another appointment's end leaves the range, so the refusal names the row that
  // the transaction touched.
  const EngineError too_large = invalid_cell(appointments, appointment.id, "end", "too large");
  const std::optional<std::int64_t> occupied = occupied_until(transaction, table, appointment.values, end);
  if (!occupied) return too_large;
  const std::int64_t occupied_end = *occupied;

  std::vector<BoundaryEvent> events;
  const Value key[] = {Value::Reference{resource}};
  for (std::uint64_t id : ids_by_index(transaction, appointments, "resource", key)) {
    // The appointment itself is left out here and counted by the + 1 below; otherwise it would
    // collide with its own stored row.
    if (id == appointment.id) continue;
    auto other = transaction.get_row(appointments.number, id);
    if (!other || !occupies(table, other->values)) continue;
    const auto* other_start = cell(table, *other, "start").get_if<Value::Timestamp>();
    const auto* other_end = cell(table, *other, "end").get_if<Value::Timestamp>();
    const std::int64_t os = other_start ? other_start->micros : 0;
    // Another appointment without an end counts as ending at its start, plus its buffer.
    const std::optional<std::int64_t> other_occupied =
        occupied_until(transaction, table, other->values, other_end ? other_end->micros : os);
    if (!other_occupied) return too_large;
    const std::int64_t oe = *other_occupied;
    // Spans are half-open: if the other ends at 10:00 with a buffer of 15 minutes, a start at
    // 10:15 fits and one at 10:10 overlaps.
    if (!(start < oe && os < occupied_end)) continue;
    // Each overlap is cut to the span under check, so that crowding outside it does not count.
    events.push_back({std::max(os, start), +1});
    events.push_back({std::min(occupied_end, oe), -1});
  }
  sort_boundary_events(events);
  // What matters is the largest number present at one moment, not the number of overlaps. For
  // 10:00 to 11:00 with capacity 2, others at 9:30 to 10:30 and 10:30 to 11:30 peak at 1, and 1 +
  // 1 fits; if the second begins at 10:15, the peak is 2, and 2 + 1 is refused.
  if (busiest_overlap(events) + 1 > capacity_of(transaction, resource))
    return invalid_cell(appointments, appointment.id, "start", "the resource is booked at this time");

  // Without this table or these columns, capacity is the only limit.
  auto blocked = table_having_columns(transaction.catalogue().tables, "blocked_time", {"resource", "from", "to"});
  if (!blocked) return std::nullopt;
  const Zone zone = time_zone_of(transaction);
  const std::vector<std::uint64_t> blocks = ids_by_index(transaction, *blocked, "resource", key);
  // Recurring blocks are tried day by day over the appointment.
  if (local_date_of(occupied_end, zone) - std::int64_t{local_date_of(start, zone)} + 1 > kMaxDaySpan)
    return invalid_cell(appointments, appointment.id, "end", "more than " + std::to_string(kMaxDaySpan) + " days");
  // The buffer is part of the tested span, so a block that begins during it refuses too. Capacity
  // plays no part here: a single block is enough.
  if (any_booking_overlaps(blocks, *blocked, transaction, start, occupied_end, local_date_of(start, zone),
                           local_date_of(occupied_end, zone)))
    return invalid_cell(appointments, appointment.id, "start", "the resource's time is blocked then");
  return std::nullopt;
}

}  // namespace

// None unless the service's product exists and lasts at least a second, so callers can add the
// duration without testing it. The buffer is optional and becomes 0 when absent.
std::optional<ServiceTiming> service_timing(const RowSource& source, const Table& appointments,
                                            const std::vector<Value>& appointment) {
  auto products = source.table_by_name("product");
  if (!products) return std::nullopt;
  const auto* service = cell(appointments, appointment, "service").get_if<Value::Reference>();
  if (service == nullptr) return std::nullopt;
  auto product = source.get_row(products->number, service->id);
  if (!product) return std::nullopt;
  const auto* duration = cell(products->table, *product, "duration").get_if<Value::Duration>();
  if (duration == nullptr || duration->seconds < 1) return std::nullopt;
  const auto* buffer = cell(products->table, *product, "buffer").get_if<Value::Duration>();
  // Time kept free after the appointment: a buffer below zero keeps none, and would
  // otherwise end the occupied span before the appointment does.
  return ServiceTiming{duration->seconds, buffer && buffer->seconds > 0 ? buffer->seconds : 0};
}

std::expected<void, EngineError> appointments_derive_on_commit(WriteTransaction& transaction) {
  auto appointments = table_having_columns(transaction.catalogue().tables, "appointment",
                                           {"resource", "start", "end", "state"});
  if (!appointments) return {};
  const Table& table = appointments->table;
  std::vector<std::uint64_t> touched;
  for (const TableRowId& row : transaction.touched_rows())
    if (row.table == appointments->number) touched.push_back(row.id);
  if (touched.empty()) return {};

  for (std::uint64_t id : touched) {
    auto row = transaction.get_row(appointments->number, id);
    // Only an empty end is derived. One that is already stored stays as it is when the start or
    // the service changes later. Rows no longer there are skipped.
    if (!row || !cell(table, *row, "end").is_null()) continue;
    const auto* start = cell(table, *row, "start").get_if<Value::Timestamp>();
    if (start == nullptr) continue;
    if (auto timing = service_timing(transaction, table, row->values)) {
      // A start at 9:00 with a duration of 2700 seconds gives an end at 9:45.
      const std::optional<std::int64_t> end = micros_after(start->micros, timing->duration);
      if (!end) return std::unexpected(invalid_cell(*appointments, id, "end", "too large"));
      set_row_column(transaction, *appointments, id, "end", Value::Timestamp{*end});
    }
  }

  for (std::uint64_t id : touched) {
    // Read again, since the first pass may have given the row its end.
    auto row = transaction.get_row(appointments->number, id);
    if (!row) continue;
    const auto* start = cell(table, *row, "start").get_if<Value::Timestamp>();
    const auto* end = cell(table, *row, "end").get_if<Value::Timestamp>();
    if (start == nullptr || end == nullptr) continue;
    // Comes before the test of the state, so a cancelled appointment must also run forwards. An
    // end equal to the start is accepted.
    if (end->micros < start->micros)
      return std::unexpected(invalid_cell(*appointments, id, "start", "the appointment ends before it starts"));
    const auto* resource = cell(table, *row, "resource").get_if<Value::Reference>();
    if (!occupies(table, row->values) || resource == nullptr) continue;
    // Reads through the transaction, so two appointments moved onto the same time together are
    // held against each other's new spans.
    if (auto refused = check_occupation(transaction, *appointments, *row, start->micros, end->micros, resource->id))
      return std::unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace tarnivel
