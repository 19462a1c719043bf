/*
 * Turns the lines of a till order into finished stock moves. post_order finds the day and hands
 * over to book_till_moves, which settles for each stock line where the goods leave, where they go
 * and, for a return, swaps the two. Lines that have a move are passed over, so a repeated call
 * books just what is still lacking. Moves are inserted while the loop runs, so a refusal on a
 * later line comes with the earlier ones already in the transaction.
 */
#include "logic/pos/till_stock_moves.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/pos/fuel_station.h"
#include "logic/core/module.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "logic/common/stock_moves.h"
#include "logic/pos/till_orders.h"

namespace tarnivel {
namespace {

// The source names both table and row, which makes this a check per order line. It keeps an order
// that was posted on its own from being booked twice when its session is posted.
bool has_move(const WriteTransaction& transaction, const FoundTable& moves, const Value& source) {
  const std::array<Value, 1> key{source};
  return !ids_by_index(transaction, moves, "source", key).empty();
}

}  // namespace

std::expected<void, ApiError> book_till_moves(const LogicState& server, WriteTransaction& transaction,
                                              std::uint64_t order, std::int32_t day) {
  auto lines = transaction.table_by_name("till_line");
  if (!lines) return std::unexpected(missing());
  auto moves = transaction.table_by_name("stock_move");
  if (!moves) return {};
  const Table& table = lines->table;
  const bool pumps = has_column(table, "pump");

  std::vector<Row> order_lines = order_rows(transaction, *lines, order);
  std::stable_sort(order_lines.begin(), order_lines.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  // Filled at the first line that needs a move and reused after that, so an order without stock
  // products creates no warehouse or location.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> main;  // warehouse, internal location
  for (const Row& line : order_lines) {
    auto product = referenced_row(cell(table, line, "product"));
    if (!product || !is_stock_product(transaction, *product)) continue;
    const Value source = Value::AnyReference{lines->number, line.id};
    if (has_move(transaction, *moves, source)) continue;
    if (!main) {
      auto warehouse = main_warehouse(server, transaction);
      if (!warehouse) return std::unexpected(missing());
      auto internal = ensure_location(server, transaction, *warehouse, "internal");
      if (!internal) return std::unexpected(missing());
      main.emplace(*warehouse, *internal);
    }
    // The internal location is the fallback, also for a line whose pump has no tank location.
    std::uint64_t from = main->second;
    if (pumps) {
      if (auto pump = referenced_row(cell(table, line, "pump"))) {
        if (auto tank = pump_tank_location(transaction, *pump)) from = *tank;
      }
    }
    // The shipping location has to belong to the warehouse the goods leave, which for a tank may
    // differ from the main one.
    const std::uint64_t warehouse = location_warehouse(transaction, from).value_or(main->first);
    auto shipping = ensure_location(server, transaction, warehouse, "shipping");
    if (!shipping) return std::unexpected(missing());
    std::uint64_t to = *shipping;
    i128 quantity = cell_decimal(cell(table, line, "quantity"));
    // A line of -3 becomes a move of 3 from shipping back to the internal location or tank. The
    // negation is checked because the lowest value has no positive counterpart.
    if (quantity < 0) {
      std::swap(from, to);
      auto back = or_too_large(checked_sub(0, quantity), "quantity");
      if (!back) return std::unexpected(std::move(back.error()));
      quantity = *back;
    }
    NewStockMove move;
    move.kind = "delivery";
    move.state = "done";
    move.date = day;
    move.product = *product;
    move.quantity = quantity;
    move.from = from;
    move.to = to;
    move.source = source;
    if (!insert_stock_move(transaction, std::move(move))) return std::unexpected(missing());
  }
  return {};
}

std::expected<void, ApiError> post_order(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("till_order");
  if (!orders) return std::unexpected(missing());
  std::optional<std::int32_t> day;
  // A missing order row or a `time` that yields no date leaves the day empty, and today is used
  // below.
  if (auto order = transaction.get_row(orders->number, *call.row)) {
    day = local_date_of_timestamp(transaction, cell(orders->table, *order, "time"));
  }
  return book_till_moves(call.server, transaction, *call.row, day.value_or(call.today));
}

}  // namespace tarnivel
