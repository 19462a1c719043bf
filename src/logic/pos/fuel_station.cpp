/*
 * Compares what fuel meters and tank gauges show with what the till and the stock moves account
 * for. read_pumps adds the raw pump readings of a session; fuel_station_derive_on_commit then
 * fills the calculated cells of touched pump and tank readings. Both derivations start from the
 * previous reading of the same pump or tank, and refuse the commit when a sum leaves the range.
 * pump_tank_location stands apart and follows a pump to the stock location of its tank.
 */
#include "logic/pos/fuel_station.h"

#include <array>
#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "types/checked_decimal.h"
#include "logic/common/row_filters.h"
#include "logic/pos/till_orders.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// A reading without a timestamp counts as time 0, the epoch, and so sorts before those of later
// dates.
std::int64_t time_of(const Table& table, const Row& reading) {
  const auto* time = cell(table, reading, "time").get_if<Value::Timestamp>();
  return time ? time->micros : 0;
}

// The reading of the same pump or tank with the latest time before this one's; of equal
// times the later in index order.
std::optional<Row> previous_reading(const WriteTransaction& transaction, const FoundTable& readings,
                                    std::string_view index, std::string_view column, const Row& reading) {
  const std::array<Value, 1> key{cell(readings.table, reading, column)};
  const std::int64_t before = time_of(readings.table, reading);
  std::optional<Row> previous;
  std::int64_t previous_time = 0;
  for (std::uint64_t id : ids_by_index(transaction, readings, index, key)) {
    if (id == reading.id) continue;
    auto row = transaction.get_row(readings.number, id);
    if (!row) continue;
    const std::int64_t time = time_of(readings.table, *row);
    // Only strictly earlier readings qualify, so two readings with the same time do not build on
    // each other.
    if (time >= before) continue;
    // The `>=` lets a later row win a tie. With readings at 08:00, 12:00 and 12:00 before one at
    // 18:00, the second of the 12:00 rows in index order is taken.
    if (!previous || time >= previous_time) {
      previous = std::move(row);
      previous_time = time;
    }
  }
  return previous;
}

// What the till sold through the pump in the session: the quantities of the pump's lines
// in the session's orders that are neither draft nor cancelled.
// None when the sum leaves the range.
std::optional<i128> sold_at_till(const WriteTransaction& transaction, const FoundTable& orders,
                                 const FoundTable& lines, std::uint64_t session, const Value& pump) {
  std::optional<i128> sum = 0;
  const std::array<Value, 1> key{Value::Reference{session}};
  for (std::uint64_t order_id : ids_by_index(transaction, orders, "session", key)) {
    auto order = transaction.get_row(orders.number, order_id);
    if (!order) continue;
    auto state = enum_choice_of(orders.table, order->values, "state");
    // An order whose state cannot be read is counted, since only the two named states are left
    // out.
    if (state && (*state == "draft" || *state == "cancelled")) continue;
    for (const Row& line : order_rows(transaction, lines, order_id)) {
      // Once a sum overflows, `sum` stays empty; the test in front keeps later lines from reading
      // it.
      if (sum && cell(lines.table, line, "pump") == pump)
        sum = checked_add(*sum, cell_decimal(cell(lines.table, line, "quantity")));
    }
  }
  return sum;
}

// A figure that leaves the range refuses the commit as too large on its column.
std::optional<EngineError> derive_pump_readings(WriteTransaction& transaction, const TouchedRows& touched) {
  auto readings = transaction.table_by_name("pump_reading");
  auto lines = transaction.table_by_name("till_line");
  auto orders = transaction.table_by_name("till_order");
  if (!readings || !lines || !orders || !has_column(lines->table, "pump")) return std::nullopt;
  const Table& table = readings->table;
  for (std::uint64_t id : touched_ids_of_table(touched, readings->number, transaction)) {
    auto reading = transaction.get_row(readings->number, id);
    if (!reading) continue;
    // The changes go into a copy, while the inputs are still read from the row as fetched.
    std::vector<Value> values = reading->values;
    auto previous = previous_reading(transaction, *readings, "pump", "pump", *reading);
    std::optional<i128> dispensed;
    if (previous) {
      // The totaliser is a running count, so the amount dispensed is the step since the previous
      // reading: 1500 after 1200 gives 300. A lower totaliser gives a negative figure, which is
      // stored as it is.
      dispensed = checked_sub(cell_decimal(cell(table, *reading, "totaliser")),
                              cell_decimal(cell(table, *previous, "totaliser")));
      if (!dispensed) return invalid_cell_text(*readings, id, "dispensed", "too large");
      set_cell(table, values, "dispensed", Value::Quantity{*dispensed});
    } else {
      // Without an earlier reading there is nothing to subtract from. The cell is emptied so that
      // a figure from a former derivation does not linger.
      set_cell(table, values, "dispensed", Value());
    }
    if (auto session = referenced_row(cell(table, *reading, "session"))) {
      const std::optional<i128> at_till =
          sold_at_till(transaction, *orders, *lines, *session, cell(table, *reading, "pump"));
      if (!at_till) return invalid_cell_text(*readings, id, "at_till", "too large");
      set_cell(table, values, "at_till", Value::Quantity{*at_till});
      if (dispensed) {
        // Till minus pump: 290 sold against 300 dispensed gives -10, so a negative figure means
        // more left the pump than the till sold.
        const std::optional<i128> difference = checked_sub(*at_till, *dispensed);
        if (!difference) return invalid_cell_text(*readings, id, "difference", "too large");
        set_cell(table, values, "difference", Value::Quantity{*difference});
      }
    }
    write_row_if_changed(transaction, *readings, id, std::move(values));
  }
  return std::nullopt;
}

// The done moves of the product into (plus) and out of (minus) the location dated after
// the first day and up to the last; none when the sum leaves the range.
std::optional<i128> stock_movement(const WriteTransaction& transaction, const FoundTable& moves,
                                   std::uint64_t product, std::uint64_t location, std::int32_t first_day,
                                   std::int32_t last_day) {
  const Table& table = moves.table;
  const std::array<Value, 1> key{Value::Reference{product}};
  std::optional<i128> movement = 0;
  for (std::uint64_t id : ids_by_index(transaction, moves, "product", key)) {
    auto move = transaction.get_row(moves.number, id);
    if (!move || !is_choice(table, move->values, "state", "done")) continue;
    const auto* date = cell(table, *move, "date").get_if<Value::Date>();
    if (date == nullptr || date->day <= first_day || date->day > last_day) continue;
    const Value& done = cell(table, *move, "done_quantity");
    // The quantity actually done goes before the `quantity` cell, which serves only when
    // `done_quantity` holds no quantity.
    const i128 quantity =
        done.is<Value::Quantity>() ? done.get<Value::Quantity>().units : cell_decimal(cell(table, *move, "quantity"));
    // These are two separate tests, not an either-or: a move from the location to itself is added
    // and subtracted, and nets to zero.
    if (movement && referenced_row(cell(table, *move, "to")) == location) movement = checked_add(*movement, quantity);
    if (movement && referenced_row(cell(table, *move, "from")) == location)
      movement = checked_sub(*movement, quantity);
  }
  return movement;
}

// Sets `expected` to the previous level plus the stock movement since, and `difference` to the
// measured level minus that. A level of 8000, 5000 delivered and 6200 moved out give 6800
// expected; a measured 6750 then gives -50. A reading is passed over, its cells unchanged, when it
// has no tank, no earlier reading, or a tank without location or product.
std::optional<EngineError> derive_tank_readings(WriteTransaction& transaction, const TouchedRows& touched) {
  auto readings = transaction.table_by_name("tank_reading");
  auto tanks = transaction.table_by_name("fuel_tank");
  auto moves = transaction.table_by_name("stock_move");
  if (!readings || !tanks || !moves) return std::nullopt;
  const Table& table = readings->table;
  for (std::uint64_t id : touched_ids_of_table(touched, readings->number, transaction)) {
    auto reading = transaction.get_row(readings->number, id);
    if (!reading) continue;
    auto tank_id = referenced_row(cell(table, *reading, "tank"));
    auto tank = tank_id ? transaction.get_row(tanks->number, *tank_id) : std::nullopt;
    if (!tank) continue;
    auto previous = previous_reading(transaction, *readings, "tank", "tank", *reading);
    if (!previous) continue;
    auto location = referenced_row(cell(tanks->table, *tank, "location"));
    auto product = referenced_row(cell(tanks->table, *tank, "product"));
    if (!location || !product) continue;
    // Readings carry a timestamp but moves only a date, so both times become local dates first.
    // Near midnight the zone decides which day's moves count.
    const Zone zone = time_zone_of(transaction);
    const std::int32_t first_day = local_date_of(time_of(table, *previous), zone);
    const std::int32_t last_day = local_date_of(time_of(table, *reading), zone);
    const std::optional<i128> movement =
        stock_movement(transaction, *moves, *product, *location, first_day, last_day);
    const std::optional<i128> expected =
        movement ? checked_add(cell_decimal(cell(table, *previous, "level")), *movement) : std::nullopt;
    // Empty both when the movement itself overflowed and when adding it to the level did, so one
    // refusal covers the two.
    if (!expected) return invalid_cell_text(*readings, id, "expected", "too large");
    const std::optional<i128> difference = checked_sub(cell_decimal(cell(table, *reading, "level")), *expected);
    if (!difference) return invalid_cell_text(*readings, id, "difference", "too large");
    std::vector<Value> values = reading->values;
    set_cell(table, values, "expected", Value::Quantity{*expected});
    set_cell(table, values, "difference", Value::Quantity{*difference});
    write_row_if_changed(transaction, *readings, id, std::move(values));
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> fuel_station_derive_on_commit(WriteTransaction& transaction) {
  if (!transaction.table_by_name("pump_reading") && !transaction.table_by_name("tank_reading")) return {};
  // Taken once, before either derivation writes, so both work from the same set of touched rows.
  const TouchedRows touched = transaction.touched_rows();
  if (auto refused = derive_pump_readings(transaction, touched)) return std::unexpected(std::move(*refused));
  if (auto refused = derive_tank_readings(transaction, touched)) return std::unexpected(std::move(*refused));
  return {};
}

// Adds a reading for each pump not marked inactive, tied to the session in call.row. The loop
// checks and writes pump by pump, so a refusal at the third pump comes after two rows were added;
// only dropping the transaction removes them.
std::expected<void, ApiError> read_pumps(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto pumps = transaction.table_by_name("fuel_pump");
  auto readings = transaction.table_by_name("pump_reading");
  if (!pumps || !readings) return std::unexpected(missing());

  // Stands in when `totalisers` is absent or not an object, so the pointer is never null and the
  // first active pump is reported as required.
  static const boost::json::object kNone;
  const boost::json::object* totalisers = &kNone;
  if (const boost::json::value* given = call.arguments.if_contains("totalisers"); given && given->is_object()) {
    totalisers = &given->get_object();
  }
  // Taken once before the loop, so all readings of one call share the same time.
  const Value now = now_value();
  const ColumnType quantity{ColumnType::Kind::Quantity, {}};
  for (const Row& pump : transaction.rows_of_table(pumps->number)) {
    // Only an explicit false leaves a pump out; one with an empty `active` cell still needs a
    // totaliser.
    if (cell(pumps->table, pump, "active") == Value(Value::Boolean{false})) continue;
    // The members are named by pump id in decimal, so {"7": ...} is for pump 7. Members that match
    // no active pump are ignored.
    const boost::json::value* member = totalisers->if_contains(std::to_string(pump.id));
    if (member == nullptr) {
      return std::unexpected(add_error_field(set_error_column(make_error(400, "required"), "totalisers"), "pump",
                                             boost::json::value(pump.id)));
    }
    // read_argument looks a value up by name, so the member is wrapped in an object of its own
    // under "totaliser".
    boost::json::object argument;
    argument["totaliser"] = *member;
    auto totaliser = read_argument(argument, "totaliser", quantity);
    if (!totaliser) return std::unexpected(std::move(totaliser.error()));
    // Only the measured cells are set here; the calculated ones are the work of
    // derive_pump_readings.
    add_row(transaction, readings->number,
            make_row(readings->table, {{"pump", Value::Reference{pump.id}},
                                       {"time", now},
                                       {"session", Value::Reference{*call.row}},
                                       {"totaliser", std::move(*totaliser)}}));
  }
  return {};
}

// Takes any RowSource, so it needs no write transaction. A gap anywhere on the way from pump to
// tank to location gives none, without saying which link was absent.
std::optional<std::uint64_t> pump_tank_location(const RowSource& source, std::uint64_t pump) {
  auto pumps = source.table_by_name("fuel_pump");
  auto tanks = source.table_by_name("fuel_tank");
  if (!pumps || !tanks) return std::nullopt;
  auto pump_row = source.get_row(pumps->number, pump);
  if (!pump_row) return std::nullopt;
  auto tank_id = referenced_row(cell(pumps->table, *pump_row, "tank"));
  if (!tank_id) return std::nullopt;
  auto tank = source.get_row(tanks->number, *tank_id);
  if (!tank) return std::nullopt;
  return referenced_row(cell(tanks->table, *tank, "location"));
}

}  // namespace tarnivel
