/*
 * Takes finished goods apart in stock: one action drafts an unbuild record from a production
 * order, the other books such a record. Booking moves the product into the production location and
 * the components back out of it, all as done stock moves with the unbuild row as their source. The
 * components come from what the named order consumed, or from the product's bill when there is no
 * order. Both ways of finding them fill the same map, which the booking loop then turns into
 * moves.
 */
#include "logic/trade/manufacturing_unbuild.h"

#include <map>
#include <optional>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/manufacturing_costing.h"
#include "logic/trade/manufacturing_records.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// The meaning of `quantity` depends on who filled it: consumed_by_order gives what the whole order
// used and still has to be scaled, held_by_bill gives the share of this unbuild already.
struct Unbuilt {
  i128 quantity = 0;   // Quantity payload
  i128 unit_cost = 0;  // Price payload
};
using Returns = std::map<std::uint64_t, Unbuilt>;  // by component product id

// What the order consumed, per component: the done consumption moves it names. 400
// "invalid" "too large" on `quantity` when a sum leaves the range.
std::expected<Returns, ApiError> consumed_by_order(const WriteTransaction& transaction, const FoundTable& moves,
                                                   std::uint32_t orders, std::uint64_t order) {
  Returns returns;
  const Value key[] = {Value::AnyReference{orders, order}};
  for (std::uint64_t id : ids_by_index(transaction, moves, "source", key)) {
    auto move = transaction.get_row(moves.number, id);
    // Only done consumptions count: a planned or cancelled one took nothing from stock that could
    // be given back.
    if (!move || !is_choice(moves.table, move->values, "kind", "consumption") ||
        !is_choice(moves.table, move->values, "state", "done"))
      continue;
    auto product = reference_id(cell(moves.table, *move, "product"));
    if (!product) continue;
    // A component may have several moves, for example one per lot or per partial production. The
    // entry starts at zero and their quantities add up: 30 and 20 give 50.
    Unbuilt& entry = returns[*product];
    if (auto added = add_or_too_large(entry.quantity, cell_decimal(cell(moves.table, *move, "done_quantity")), "quantity");
        !added)
      return std::unexpected(std::move(added.error()));
    entry.unit_cost = cell_decimal(cell(moves.table, *move, "unit_cost"));
  }
  return returns;
}

// What the product's bill holds for the unbuilt quantity, at the components' cost. 400
// "invalid" "too large" on `quantity` when a scaled quantity leaves the range.
std::expected<Returns, ApiError> held_by_bill(const WriteTransaction& transaction, std::uint64_t product,
                                              i128 quantity) {
  Returns returns;
  auto bom = find_bom(transaction, product);
  const auto& tables = transaction.catalogue().tables;
  auto boms = find_table(tables, "bom");
  auto lines = find_table(tables, "bom_line");
  auto products = find_table(tables, "product");
  // Without a bill or one of the tables the map stays empty, which is no error: the unbuild then
  // moves only the product.
  if (!bom || !boms || !lines || !products) return returns;
  // One piece is the divisor when the bill row is gone or its quantity is not above zero.
  i128 batch = kOnePiece;
  if (auto bom_row = transaction.get_row(boms->number, *bom)) {
    const i128 bill = quantity_of_row(boms->table, *bom_row);
    if (bill > 0) batch = bill;
  }
  const Value key[] = {Value::Reference{*bom}};
  for (std::uint64_t id : ids_by_index(transaction, *lines, "bom", key)) {
    auto line = transaction.get_row(lines->number, id);
    if (!line) continue;
    auto component = reference_id(cell(lines->table, *line, "product"));
    if (!component) continue;
    // A component whose product row is gone is still given back, at a cost of 0.
    i128 cost = 0;
    if (auto component_row = transaction.get_row(products->number, *component))
      cost = cost_of_row(products->table, *component_row);
    // Scales the line from the bill's batch to the unbuilt quantity: 4 per batch of 10 for 5
    // unbuilt gives 4 * 5 / 10 = 2. The line's `scrap` is not read, so nothing is given back for
    // it.
    auto held = or_too_large(checked_mul_div(quantity_of_row(lines->table, *line), quantity, batch), "quantity");
    if (!held) return std::unexpected(std::move(held.error()));
    returns[*component] = {*held, cost};
  }
  return returns;
}

}  // namespace

// Writes only the draft and moves no stock; process_unbuild does that in a call of its own. The
// product, lot and produced quantity are copied, so the draft can differ from the order
// afterwards.
std::expected<void, ApiError> unbuild_order(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  const auto& tables = call.transaction.catalogue().tables;
  auto orders = find_table(tables, "production_order");
  if (!orders) return std::unexpected(missing());
  auto unbuilds = find_table(tables, "unbuild");
  if (!unbuilds) return std::unexpected(missing());
  auto order = call.transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(missing());
  // The number is left out because the commit hook assigns it, using the date set here. An order
  // that has produced nothing gives a draft with no quantity, which process_unbuild refuses.
  add_row(call.transaction, unbuilds->number,
          make_row(unbuilds->table, {{"production", Value::Reference{*call.row}},
                                     {"product", cell(orders->table, *order, "product")},
                                     {"quantity", cell(orders->table, *order, "produced")},
                                     {"lot", cell(orders->table, *order, "lot")},
                                     {"date", Value::Date{call.today}},
                                     {"state", enum_value(unbuilds->table, "state", "draft")}}));
  return {};
}

// Works in a fixed order: settle the locations, move the product into production, find the
// components, move each of them back. `call.row` is the unbuild record here, whereas unbuild_order
// takes a production order.
std::expected<void, ApiError> process_unbuild(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto unbuilds = find_table(tables, "unbuild");
  if (!unbuilds) return std::unexpected(missing());
  auto orders = find_table(tables, "production_order");
  if (!orders) return std::unexpected(missing());
  auto moves = find_table(tables, "stock_move");
  if (!moves) return std::unexpected(missing());
  auto unbuild = transaction.get_row(unbuilds->number, *call.row);
  if (!unbuild) return std::unexpected(missing());
  auto product = reference_id(cell(unbuilds->table, *unbuild, "product"));
  if (!product) return std::unexpected(missing());
  const i128 quantity = cell_decimal(cell(unbuilds->table, *unbuild, "quantity"));
  // An empty quantity cell reads as 0 and is refused here as well, so the moves below have a
  // positive quantity.
  if (quantity < 1) return std::unexpected(set_error_column(make_error(400, "required"), "quantity"));

  std::uint64_t components_from = 0;
  std::uint64_t finished_to = 0;
  i128 produced = 0;
  // Set only once the order's row has been found. An unbuild that names no order, or one that no
  // longer exists, is handled from the bill.
  std::optional<std::uint64_t> order;
  if (auto named = reference_id(cell(unbuilds->table, *unbuild, "production"))) {
    if (auto order_row = transaction.get_row(orders->number, *named)) {
      auto from = reference_id(cell(orders->table, *order_row, "components_from"));
      // An order that does exist must name both of its locations; the call does not fall back to
      // the internal location for a missing one.
      if (!from) return std::unexpected(missing());
      auto to = reference_id(cell(orders->table, *order_row, "finished_to"));
      if (!to) return std::unexpected(missing());
      components_from = *from;
      finished_to = *to;
      produced = cell_decimal(cell(orders->table, *order_row, "produced"));
      order = *named;
    }
  }
  // With no order to name them, one internal location serves both as the place the product leaves
  // and the place the components return to.
  if (!order) {
    auto internal = internal_transit_location(call.server, transaction);
    if (!internal) return std::unexpected(missing());
    components_from = finished_to = internal->second;
  }
  // The warehouse is that of the components' location, and its production location is the far side
  // of both kinds of move.
  auto warehouse = location_warehouse(transaction, components_from);
  if (!warehouse) return std::unexpected(missing());
  auto production = ensure_location(call.server, transaction, *warehouse, "production");
  if (!production) return std::unexpected(missing());
  // The unbuild is the source, not the order. Otherwise these consumptions would be found by
  // consumed_by_order and by the order's cost report as if the order had used them.
  const Value source = Value::AnyReference{unbuilds->number, *call.row};

  // The roles are turned round compared with producing: the finished product is what gets
  // consumed, out of the location it was delivered to.
  auto taken = insert_stock_move(transaction, NewStockMove{.kind = "consumption",
                                                           .state = "done",
                                                           .date = call.today,
                                                           .product = *product,
                                                           .quantity = quantity,
                                                           .from = finished_to,
                                                           .to = *production,
                                                           .source = source,
                                                           .transfer = std::nullopt});
  if (!taken) return std::unexpected(missing());
  // The move is created without a lot, so the unbuild's lot is written onto it afterwards.
  set_row_column(transaction, *moves, *taken, "lot", cell(unbuilds->table, *unbuild, "lot"));

  auto returns = order ? consumed_by_order(transaction, *moves, orders->number, *order)
                       : held_by_bill(transaction, *product, quantity);
  // The product's move is already in the transaction at this point, so the action relies on a
  // returned error keeping that transaction from being committed.
  if (!returns) return std::unexpected(std::move(returns.error()));
  for (const auto& [component, entry] : *returns) {
    // An order's consumption is cut to the unbuilt share: 50 consumed for 20 produced, with 8
    // unbuilt, gives 50 * 8 / 20 = 20. On the bill's path `produced` is still 0 and the quantity
    // is taken as it is, which also avoids a division by zero.
    auto given_back =
        or_too_large(produced != 0 ? checked_mul_div(entry.quantity, quantity, produced) : entry.quantity, "quantity");
    if (!given_back) return std::unexpected(std::move(given_back.error()));
    const i128 back = *given_back;
    // A share that comes to nothing, for instance after rounding, gets no move.
    if (back <= 0) continue;
    auto moved = insert_stock_move(transaction, NewStockMove{.kind = "production",
                                                             .state = "done",
                                                             .date = call.today,
                                                             .product = component,
                                                             .quantity = back,
                                                             .from = *production,
                                                             .to = components_from,
                                                             .source = source,
                                                             .transfer = std::nullopt});
    if (!moved) return std::unexpected(missing());
    // Gives the component back at the cost found with it: the one on its consumption move, or the
    // product's present cost when the bill was used.
    set_row_column(transaction, *moves, *moved, "unit_cost", Value::Price{entry.unit_cost});
  }
  return {};
}

}  // namespace tarnivel
