/*
 * Narrows lists of row ids to the rows a business rule cares about, or looks for one such row. One
 * group starts from the pairs a write transaction touched and, where a change matters, compares
 * the current row with its snapshot version; the others work on ids or rows the caller supplies.
 * The specific finders and filters pass a test to first_row_matching or rows_of_ids_passing, which
 * do the reading. Nothing is written, so a result describes the source as it stood during the
 * call.
 */
#include "logic/common/row_filters.h"

#include <boost/json.hpp>

#include <algorithm>
#include <limits>

#include "logic/core/accessors.h"
#include "logic/common/recurrence.h"
#include "logic/common/stock_moves.h"
#include "types/time.h"

namespace tarnivel {

bool table_holds_rows(const WriteTransaction& transaction, std::uint32_t table) {
  return transaction.last_row_below(table, std::numeric_limits<std::uint64_t>::max()).has_value();
}

std::vector<std::uint64_t> touched_ids_of_table(const TouchedRows& touched, std::uint32_t table,
                                                const WriteTransaction& source) {
  std::vector<std::uint64_t> ids;
  for (const TableRowId& pair : touched) {
    // The table number is compared first, so pairs of other tables cost no lookup; the lookup then
    // drops rows that were touched and are gone again.
    if (pair.table == table && source.has_row(table, pair.id)) ids.push_back(pair.id);
  }
  return ids;
}

std::vector<std::uint64_t> touched_ids_changed_in(const WriteTransaction& transaction, const FoundTable& table,
                                                  std::initializer_list<std::string_view> columns) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), table.number, transaction)) {
    std::optional<Row> now = transaction.get_row(table.number, id);
    std::optional<Row> before = transaction.read_row_at_snapshot(table.number, id);
    if (!now) continue;
    // A row without a snapshot version counts as changed before any column is compared, and the
    // short-circuit in the loop then keeps the empty `before` from being dereferenced. With an
    // empty column list new rows are therefore still reported, and older ones are not.
    bool changed = !before;
    for (std::string_view column : columns)
      changed = changed || cell(table.table, *before, column) != cell(table.table, *now, column);
    if (changed) ids.push_back(id);
  }
  return ids;
}

bool voided_in(const WriteTransaction& transaction, const FoundTable& table, const Row& row) {
  // The current state is tested first, so a row that is not void costs no snapshot read. A row
  // that went from another state to void gives true; one that was void at the snapshot and has
  // been edited since gives false, so a caller acting on the voiding does not act again.
  if (!is_choice(table.table, row.values, "state", "void")) return false;
  std::optional<Row> before = transaction.read_row_at_snapshot(table.number, row.id);
  return before && !is_choice(table.table, before->values, "state", "void");
}

std::vector<std::uint64_t> unpositioned_touched_ids(const TouchedRows& touched, const FoundTable& table,
                                                    const RowReader& source) {
  std::vector<std::uint64_t> ids;
  for (const TableRowId& pair : touched) {
    if (pair.table != table.number) continue;
    auto row = source.get_row(table.number, pair.id);
    if (row && cell(table.table, *row, "position").is_null()) ids.push_back(pair.id);
  }
  return ids;
}

std::optional<Row> first_existing_row(std::span<const std::uint64_t> ids, std::uint32_t table,
                                      const RowReader& source) {
  for (std::uint64_t id : ids) {
    if (auto row = source.get_row(table, id)) return row;
  }
  return std::nullopt;
}

std::optional<Row> first_row_matching(std::span<const std::uint64_t> ids, std::uint32_t table,
                                      const RowReader& source, const std::function<bool(const Row&)>& predicate) {
  for (std::uint64_t id : ids) {
    auto row = source.get_row(table, id);
    if (row && predicate(*row)) return row;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> shipped_row_target(std::span<const std::uint64_t> ids, const FoundTable& shipped,
                                                const RowReader& source) {
  // The first existing row alone decides: when its cell is no AnyReference the answer is none,
  // even if the row of a later id holds one.
  auto row = first_existing_row(ids, shipped.number, source);
  if (!row) return std::nullopt;
  if (const auto* target = cell(shipped.table, *row, "row").get_if<Value::AnyReference>()) return target->id;
  return std::nullopt;
}

std::optional<Row> first_location_of_usage(std::span<const std::uint64_t> ids, const FoundTable& locations,
                                           std::string_view usage, const RowReader& source) {
  return first_row_matching(ids, locations.number, source, [&](const Row& row) {
    return is_choice(locations.table, row.values, "usage", usage) &&
           !are_values_equal(cell(locations.table, row, "active"), Value::Boolean{false});
  });
}

std::vector<Row> shared_rows_of_ids(std::span<const std::uint64_t> ids, const FoundTable& table,
                                    const RowReader& source) {
  return rows_of_ids_passing(ids, table.number, source, [&](const Row& row) {
    return !are_values_equal(cell(table.table, row, "shared"), Value::Boolean{false});
  });
}

std::vector<Row> rows_of_ids_passing(std::span<const std::uint64_t> ids, std::uint32_t table,
                                     const RowReader& source, const std::function<bool(const Row&)>& test) {
  std::vector<Row> rows;
  for (std::uint64_t id : ids) {
    auto row = source.get_row(table, id);
    // The test must run before the move, since it needs the row's values intact.
    if (row && test(*row)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::vector<std::uint64_t> final_levy_ids(std::span<const Row> rows, const Table& table) {
  std::vector<std::uint64_t> ids;
  for (const Row& row : rows) {
    if (is_choice(table, row.values, "taxation", "final_levy")) ids.push_back(row.id);
  }
  return ids;
}

std::vector<std::uint64_t> ids_without_reading(std::span<const std::uint64_t> ids,
                                               const boost::json::object& readings) {
  std::vector<std::uint64_t> missing;
  for (std::uint64_t id : ids) {
    if (!readings.contains(std::to_string(id))) missing.push_back(id);
  }
  return missing;
}

// Tries the row's own span first, which needs neither the zone nor the recurrence, and then walks
// local days, testing the repetition that would begin on each day the recurrence names. A row
// lacking either Timestamp is passed over.
bool any_booking_overlaps(std::span<const std::uint64_t> ids, const FoundTable& table, const RowSource& source,
                          std::int64_t probe_start, std::int64_t probe_end, std::int32_t first_day,
                          std::int32_t last_day) {
  std::optional<Zone> zone;  // read once, and only when a row recurs
  for (std::uint64_t id : ids) {
    auto row = source.get_row(table.number, id);
    if (!row) continue;
    const auto* from = cell(table.table, *row, "from").get_if<Value::Timestamp>();
    const auto* to = cell(table.table, *row, "to").get_if<Value::Timestamp>();
    if (!from || !to) continue;
    // Both spans are half-open: a booking from 9:00 to 10:00 against a probe starting at 10:00
    // fails `probe_start < to`, so bookings may follow each other directly.
    if (probe_start < to->micros && from->micros < probe_end) return true;
    const auto* recurrence = cell(table.table, *row, "recurrence").get_if<Value::Recurrence>();
    if (!recurrence) continue;
    if (!zone) zone = time_zone_of(source);
    const std::int32_t first = local_date_of(from->micros, *zone);
    // Offsets count from local midnight of the row's first day, so `b` may pass 24 hours: with no
    // clock change, 22:00 to 02:00 gives a = 22 h and b = 26 h.
    const std::int64_t midnight = start_of_local_day(first, *zone);
    const std::int64_t a = from->micros - midnight;
    const std::int64_t b = to->micros - midnight;
    // A repetition longer than a day (a weekend off, a week's leave) may have begun days
    // before the probe and still run into it: the days tried begin at the one on which a
    // repetition reaching just past the probe's start would begin, and never before the
    // row's own first day, on which no repetition falls.
    std::int64_t earliest = static_cast<std::int64_t>(first_day) - 1;
    // For a row from Friday 18:00 to Sunday 12:00, b is 60 h. A probe starting Sunday 10:00 goes
    // back to Thursday 22:00, so Friday's repetition is tried; the day before the probe, Saturday,
    // would miss it. The minimum can move the start back but never forward.
    if (b > 0) earliest = std::min<std::int64_t>(earliest, local_date_of(probe_start - b, *zone));
    earliest = std::max<std::int64_t>(earliest, first);
    // The counter is 64 bits wide so that stepping past a `last_day` at the top of the 32-bit
    // range cannot overflow; inside the loop the day fits the narrowing cast.
    for (std::int64_t d = earliest; d <= last_day; ++d) {
      const auto day = static_cast<std::int32_t>(d);
      if (!recurs_on(recurrence->recurrence, first, day)) continue;
      const std::int64_t begins = start_of_local_day(day, *zone);
      if (probe_start < begins + b && begins + a < probe_end) return true;
    }
  }
  return false;
}

bool is_done_move_into_stock(const Table& stock_moves, const Row& move, const RowSource& source) {
  // The state is checked first, so a move that is not done costs no location read.
  if (!is_choice(stock_moves, move.values, "state", "done")) return false;
  const auto* to = cell(stock_moves, move, "to").get_if<Value::Reference>();
  if (!to) return false;
  auto usage = location_usage(source, to->id);
  return usage && (*usage == "internal" || *usage == "transit");
}

}  // namespace tarnivel
