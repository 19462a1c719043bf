/*
 * Drives the shop-floor steps of a production order by creating its work orders once and then
 * moving their states as the order and its steps advance. Every handler works through the caller's
 * transaction, so what one step writes, the next read sees. Confirming, planning and starting an
 * order all go through create_work_orders first, so any of them may come first. Releasing rests on
 * work_orders_of_production, whose sorted result decides which open step is next. Finishing a step
 * hands the turn to the next open one.
 */
#include "logic/trade/manufacturing_work_orders.h"
#include "types/decimal.h"

#include <optional>
#include <string_view>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/trade/manufacturing_records.h"
#include "logic/common/rounding.h"
#include "logic/core/row_orderings.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// Only these two states count as open. A "ready", "in_progress", "done" or "cancelled" work order
// is passed over whenever the next one to release is sought.
bool waits_for_its_turn(const Table& work_orders, const Row& row) {
  return is_choice(work_orders, row.values, "state", "pending") ||
         is_choice(work_orders, row.values, "state", "waiting");
}

// Writes one column of the stored row. A Row read earlier by the caller keeps its old state, so
// read again where the new state matters.
void set_state(WriteTransaction& transaction, const FoundTable& work_orders, std::uint64_t id, std::string_view state) {
  set_row_column(transaction, work_orders, id, "state", enum_value(work_orders.table, "state", state));
}

// The work orders of the order that wait for their turn, in routing order.
std::vector<std::uint64_t> open_work_orders(const WriteTransaction& transaction, const FoundTable& work_orders,
                                            std::uint64_t order) {
  // Ids are collected before any state changes, so a caller can release or queue them one by one
  // without the list shifting under it.
  std::vector<std::uint64_t> open;
  for (const Row& row : work_orders_of_production(transaction, order))
    if (waits_for_its_turn(work_orders.table, row)) open.push_back(row.id);
  return open;
}

struct Tables {
  FoundTable orders;
  FoundTable work_orders;
};
// Yields both tables or nothing, so callers need one check and can report a single "missing"
// before they write through either.
std::optional<Tables> order_tables(const WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto orders = find_table(tables, "production_order");
  if (!orders) return std::nullopt;
  auto work_orders = find_table(tables, "work_order");
  if (!work_orders) return std::nullopt;
  return Tables{std::move(*orders), std::move(*work_orders)};
}

}  // namespace

std::vector<Row> work_orders_of_production(const RowSource& source, std::uint64_t order) {
  auto work_orders = find_table(source.catalogue().tables, "work_order");
  if (!work_orders) return {};
  const Value key[] = {Value::Reference{order}};
  // The rows are gathered into a vector of their own, so callers may change states while looping
  // over the result. An id whose row can't be read is skipped.
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(source, *work_orders, "production", key))
    if (auto row = source.get_row(work_orders->number, id)) rows.push_back(std::move(*row));
  sort_rows_by_position(rows, work_orders->table);
  return rows;
}

std::expected<void, ApiError> create_work_orders(WriteTransaction& transaction, std::uint64_t order) {
  // This guard makes the function repeatable: confirming, then planning, then starting an order
  // creates its steps only on the first call.
  if (!work_orders_of_production(transaction, order).empty()) return {};
  const auto& tables = transaction.catalogue().tables;
  auto orders = find_table(tables, "production_order");
  if (!orders) return std::unexpected(missing());
  auto operations = find_table(tables, "operation");
  if (!operations) return std::unexpected(missing());
  auto centres = find_table(tables, "work_centre");
  if (!centres) return std::unexpected(missing());
  auto work_orders = find_table(tables, "work_order");
  if (!work_orders) return std::unexpected(missing());
  auto boms = find_table(tables, "bom");
  if (!boms) return std::unexpected(missing());

  auto order_row = transaction.get_row(orders->number, order);
  if (!order_row) return std::unexpected(missing());
  auto bom = reference_id(cell(orders->table, *order_row, "bom"));
  if (!bom) return {};
  // The bill quantity becomes a divisor below, so it must stay above zero. A bill row that is
  // gone, or one with a zero or negative quantity, counts as a bill for one piece.
  i128 batch = kOnePiece;
  if (auto bom_row = transaction.get_row(boms->number, *bom)) {
    const i128 quantity = quantity_of_row(boms->table, *bom_row);
    if (quantity > 0) batch = quantity;
  }
  const i128 ordered = cell_decimal(cell(orders->table, *order_row, "quantity"));

  const Value key[] = {Value::Reference{*bom}};
  // The sort fixes the routing order in which the work orders are numbered and later released.
  std::vector<Row> steps;
  for (std::uint64_t id : ids_by_index(transaction, *operations, "bom", key))
    if (auto row = transaction.get_row(operations->number, id)) steps.push_back(std::move(*row));
  sort_rows_by_position(steps, operations->table);

  // Numbers the work orders afresh instead of copying the operations' positions: operations at 10,
  // 20 and 30 give work orders 1, 2 and 3.
  std::int64_t position = 0;
  for (const Row& step : steps) {
    auto centre_id = reference_id(cell(operations->table, step, "work_centre"));
    if (!centre_id) return std::unexpected(missing());
    auto centre = transaction.get_row(centres->number, *centre_id);
    if (!centre) return std::unexpected(missing());
    i128 efficiency = cell_decimal(cell(centres->table, *centre, "efficiency"));
    // Zero would make the divisor zero, so it is taken as full efficiency, which leaves the
    // operation time unslowed.
    if (efficiency == 0) efficiency = kOnePercentage;
    const i128 seconds = seconds_of(cell(operations->table, step, "duration"));
    // The operation's time for the bill quantity, scaled to the order and slowed by the
    // work centre's efficiency.
    const std::optional<i128> for_order = checked_mul(seconds, ordered);
    // Both products are formed before the single division, so rounding happens once, and the
    // scales of the two quantities and of the two percentages cancel out. For example, 600 seconds
    // for a bill of 10, an order of 25 and an efficiency of 50 % give 600 * 25 / 10 / 0.5 = 3000
    // seconds.
    const std::optional<i128> slowed_by = checked_mul(efficiency, batch);
    // An overflow in either product arrives here as an empty optional and ends in the same "too
    // large" error as a result that does not fit.
    auto time = count_or_too_large(
        for_order && slowed_by ? checked_mul_div(*for_order, kOnePercentage, *slowed_by) : std::nullopt, "expected_duration");
    if (!time) return std::unexpected(std::move(time.error()));
    // Set-up and clean-up are added once per work order; neither grows with the ordered quantity
    // nor is slowed by the efficiency.
    const std::optional<std::int64_t> with_setup = checked_count_add(seconds_of(cell(centres->table, *centre, "setup")), *time);
    auto expected = count_or_too_large(
        with_setup ? checked_count_add(*with_setup, seconds_of(cell(centres->table, *centre, "cleanup"))) : std::nullopt,
        "expected_duration");
    if (!expected) return std::unexpected(std::move(expected.error()));
    add_row(transaction, work_orders->number,
            make_row(work_orders->table, {{"production", Value::Reference{order}},
                                          {"position", Value::Integer{++position}},
                                          {"operation", Value::Reference{step.id}},
                                          {"work_centre", Value::Reference{*centre_id}},
                                          {"state", enum_value(work_orders->table, "state", "pending")},
                                          {"expected_duration", Value::Duration{*expected}}}));
  }
  return {};
}

std::expected<void, ApiError> confirm_production(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  return create_work_orders(call.transaction, *call.row);
}

std::expected<void, ApiError> plan_work(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  if (auto made = create_work_orders(call.transaction, *call.row); !made) return made;
  auto tables = order_tables(call.transaction);
  if (!tables) return std::unexpected(missing());
  // The list is in routing order, so its head becomes "ready" and the rest "waiting". With steps 1
  // done, 2 pending and 3 pending, step 2 is released and step 3 queued.
  bool first = true;
  for (std::uint64_t id : open_work_orders(call.transaction, tables->work_orders, *call.row)) {
    set_state(call.transaction, tables->work_orders, id, first ? "ready" : "waiting");
    first = false;
  }
  // A planned date that is already there is kept, so planning again does not move it.
  if (auto order = call.transaction.get_row(tables->orders.number, *call.row);
      order && cell(tables->orders.table, *order, "planned").is_null())
    set_row_column(call.transaction, tables->orders, *call.row, "planned", Value::Date{call.today});
  return {};
}

std::expected<void, ApiError> start_production(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  if (auto made = create_work_orders(call.transaction, *call.row); !made) return made;
  auto tables = order_tables(call.transaction);
  if (!tables) return std::unexpected(missing());
  // Stamped on every call, whereas start_work fills the order's time only when it is empty.
  set_row_column(call.transaction, tables->orders, *call.row, "started", now_value());
  const std::vector<std::uint64_t> open = open_work_orders(call.transaction, tables->work_orders, *call.row);
  // A step already released or running holds the turn, so nothing more is released and the call
  // still succeeds.
  for (const Row& row : work_orders_of_production(call.transaction, *call.row)) {
    if (is_choice(tables->work_orders.table, row.values, "state", "ready") ||
        is_choice(tables->work_orders.table, row.values, "state", "in_progress"))
      return {};
  }
  // The list is empty when the order names no bill or all its steps are past waiting; then there
  // is nothing to release.
  if (!open.empty()) set_state(call.transaction, tables->work_orders, open.front(), "ready");
  return {};
}

std::expected<void, ApiError> start_work(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto tables = order_tables(call.transaction);
  if (!tables) return std::unexpected(missing());
  auto work_order = call.transaction.get_row(tables->work_orders.number, *call.row);
  if (!work_order) return std::unexpected(missing());
  set_row_column(call.transaction, tables->work_orders, *call.row, "started", now_value());
  auto order = reference_id(cell(tables->work_orders.table, *work_order, "production"));
  // A work order that belongs to no production order can still be started; there is just no order
  // to update.
  if (!order) return {};
  auto order_row = call.transaction.get_row(tables->orders.number, *order);
  if (!order_row) return std::unexpected(missing());
  // Only a "confirmed" order is moved on. In any other state it keeps that state, so starting a
  // second step changes nothing here.
  if (is_choice(tables->orders.table, order_row->values, "state", "confirmed"))
    set_row_column(call.transaction, tables->orders, *order, "state",
                   enum_value(tables->orders.table, "state", "in_progress"));
  if (cell(tables->orders.table, *order_row, "started").is_null())
    set_row_column(call.transaction, tables->orders, *order, "started", now_value());
  return {};
}

std::expected<void, ApiError> finish_work(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto work_orders = find_table(call.transaction.catalogue().tables, "work_order");
  if (!work_orders) return std::unexpected(missing());
  auto stored = call.transaction.get_row(work_orders->number, *call.row);
  if (!stored) return std::unexpected(missing());
  // Changes are collected in a copy and written together below, while `stored` keeps the earlier
  // values for the tests on duration and start.
  std::vector<Value> values = stored->values;
  const Value now = now_value();
  // One clock reading serves both the finish time and the duration, so the two agree.
  const std::int64_t now_micros = now.get<Value::Timestamp>().micros;
  set_cell(work_orders->table, values, "finished", now);
  const auto* booked = cell(work_orders->table, *stored, "duration").get_if<Value::Duration>();
  // A duration above zero that was booked by hand or otherwise beforehand wins over the measured
  // one.
  if (booked == nullptr || booked->seconds == 0) {
    if (const auto* started = cell(work_orders->table, *stored, "started").get_if<Value::Timestamp>()) {
      // A start later than now gives zero instead of a negative duration. Fractions of a second
      // are dropped: 90,500,000 microseconds become 90 seconds.
      const std::int64_t micros = now_micros > started->micros ? now_micros - started->micros : 0;
      set_cell(work_orders->table, values, "duration", Value::Duration{micros / 1'000'000});
    }
  }
  write_row_if_changed(call.transaction, *work_orders, *call.row, std::move(values));
  auto order = reference_id(cell(work_orders->table, *stored, "production"));
  if (!order) return {};
  // The first open step in routing order gets the turn, then the loop stops. With 1 done, 2
  // cancelled and 3 waiting, step 3 becomes "ready".
  for (const Row& row : work_orders_of_production(call.transaction, *order)) {
    if (!waits_for_its_turn(work_orders->table, row)) continue;
    set_state(call.transaction, *work_orders, row.id, "ready");
    break;
  }
  return {};
}

std::expected<void, ApiError> cancel_production(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto work_orders = find_table(call.transaction.catalogue().tables, "work_order");
  if (!work_orders) return std::unexpected(missing());
  // Finished steps keep their state as a record of work done; open, released and running ones are
  // all cancelled.
  for (const Row& row : work_orders_of_production(call.transaction, *call.row))
    if (!is_choice(work_orders->table, row.values, "state", "done"))
      set_state(call.transaction, *work_orders, row.id, "cancelled");
  return {};
}

}  // namespace tarnivel
