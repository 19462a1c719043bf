#include "logic/events/events_duplicate.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999Z (days -719,528 and 2,932,896 from
// 1970-01-01): the first and last instants that a timestamp is written and read as.
constexpr std::int64_t kFirstWrittenInstant = -719'528 * kMicrosPerDay;
constexpr std::int64_t kLastWrittenInstant = 2'932'897 * kMicrosPerDay - 1;

bool is_written_instant(std::int64_t micros) {
  return micros >= kFirstWrittenInstant && micros <= kLastWrittenInstant;
}

// Copies the children of the event copied onto the copy, in ascending id, with the
// reset column set to the reset value.
void copy_children(WriteTransaction& transaction, std::string_view child_table, std::string_view reset_column,
                   const Value& reset_value, std::uint64_t from_event, std::uint64_t to_event) {
  auto children = transaction.table_by_name(child_table);
  if (!children) return;
  const std::array<Value, 1> key{Value::Reference{from_event}};
  std::vector<std::uint64_t> ids = ids_by_index(transaction, *children, "event", key);
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids) {
    auto child = transaction.get_row(children->number, id);
    if (!child) continue;
    std::vector<Value> values = child->values;
    set_cell(children->table, values, "event", Value::Reference{to_event});
    set_cell(children->table, values, reset_column, reset_value);
    add_row(transaction, children->number, std::move(values));
  }
}

}  // namespace

std::expected<void, ApiError> duplicate_event(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto events = transaction.table_by_name("event");
  if (!events) return std::unexpected(make_error(404, "missing"));
  auto event = transaction.get_row(events->number, *call.row);
  if (!event) return std::unexpected(make_error(404, "missing"));
  const Table& table = events->table;

  std::vector<Value> copy = event->values;
  set_cell(table, copy, "state", enum_value(table, "state", "draft"));
  set_cell(table, copy, "registered", Value::Integer{0});
  auto start = read_argument(call.arguments, "start", ColumnType{ColumnType::Kind::Timestamp, {}});
  if (!start) return std::unexpected(std::move(start.error()));
  const auto* new_start = start->get_if<Value::Timestamp>();
  const auto* old_start = cell(table, *event, "start").get_if<Value::Timestamp>();
  const auto* old_end = cell(table, *event, "end").get_if<Value::Timestamp>();
  if (new_start && old_start && old_end) {
    // The copy keeps the length of the event; its end must stay within the years a
    // timestamp is written and read in.
    const std::int64_t end = new_start->micros + (old_end->micros - old_start->micros);
    if (!is_written_instant(end)) {
      return std::unexpected(set_error_column(make_invalid_error("too large"), "start"));
    }
    set_cell(table, copy, "start", *new_start);
    set_cell(table, copy, "end", Value::Timestamp{end});
  }
  const std::uint64_t made = add_row(transaction, events->number, std::move(copy));

  copy_children(transaction, "ticket_type", "sold", Value::Integer{0}, event->id, made);
  copy_children(transaction, "event_reminder", "sent", Value(), event->id, made);
  return {};
}

}  // namespace tarnivel
