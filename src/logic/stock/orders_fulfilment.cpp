/*
 * Three action handlers that move an order forward inside the caller's transaction, plus the
 * helper that opens their transfers. `receive` and `deliver` take the same path: find the tables
 * and the document, fix the two warehouse locations, then walk the lines in id order and work out
 * what is still open on each. A line without a stock product is settled on the spot, while the
 * first stock line opens the one transfer that the moves of the run share. Stock lines keep their
 * `received` or `delivered` as it was, because derive_received_and_delivered raises it when a move
 * becomes done. `send_order` writes nothing and can only refuse.
 */
#include "logic/stock/orders_fulfilment.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/stock/orders_receipts.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Row ids of the two ends of a transfer. The zeros are placeholders: warehouse_locations returns
// the struct only with both ids filled in, and an error otherwise.
struct Locations {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// The two locations of the main warehouse, made when missing, in that order.
std::expected<Locations, ApiError> warehouse_locations(const ActionCall& call, std::string_view from,
                                                       std::string_view to) {
  // Each of the three lookups ends in the same "missing" error, so a caller that gets a result can
  // use both ids without testing them.
  auto warehouse = main_warehouse(call.server, call.transaction);
  if (!warehouse) return std::unexpected(missing());
  auto first = ensure_location(call.server, call.transaction, *warehouse, from);
  if (!first) return std::unexpected(missing());
  auto second = ensure_location(call.server, call.transaction, *warehouse, to);
  if (!second) return std::unexpected(missing());
  return Locations{*first, *second};
}

// Ids of the rows that the index holds under this parent, ascending and each once. The sort has to
// come first, as std::unique drops only neighbours that are equal: 7, 3, 7 becomes 3, 7, 7 and
// then 3, 7. The result is a list of its own, so callers can write to the lines while walking it.
std::vector<std::uint64_t> line_ids(const WriteTransaction& transaction, const FoundTable& lines,
                                    std::string_view index, std::uint64_t parent) {
  const Value key[] = {Value::Reference{parent}};
  std::vector<std::uint64_t> ids = ordered_index_ids(transaction, lines, index, key);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The product of a line when it is one that keeps stock.
std::optional<std::uint64_t> stock_product_of(const WriteTransaction& transaction, const Table& lines, const Row& line) {
  // A line with no product and a line whose product keeps no stock give the same empty result, so
  // callers treat a line of plain text like a service.
  auto product = reference_id(cell(lines, line, "product"));
  if (!product || !is_stock_product(transaction, *product)) return std::nullopt;
  return product;
}

}  // namespace

// A check only: it returns success or the conflict and leaves the order row as it is. The new
// state is set by the runner after success.
std::expected<void, ApiError> send_order(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto orders = find_table(call.transaction.catalogue().tables, "purchase_order");
  if (!orders) return std::unexpected(missing());
  auto order = call.transaction.get_row(orders->number, *call.row);
  if (!order) return {};
  if (is_choice(orders->table, order->values, "approval", "awaiting"))
    return std::unexpected(state_conflict("awaiting"));
  return {};
}

// Turns what is still open on a purchase order into draft receipt moves. The checks on tables,
// order, currency and locations all come before the first line is touched. Calling it again looks
// only at `received`, which a draft move has not raised yet, so moves still waiting from an
// earlier call are not taken off the open quantity.
std::expected<void, ApiError> receive(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto orders = find_table(tables, "purchase_order");
  auto lines = find_table(tables, "purchase_order_line");
  auto moves = find_table(tables, "stock_move");
  if (!orders || !lines || !moves) return std::unexpected(missing());
  auto order = transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(missing());
  // Tested before warehouse_locations, which may create locations, so that a refused order leaves
  // none behind. The line's net becomes the unit cost below without any conversion, which holds
  // only for an order in the books' currency.
  if (auto reason = foreign_currency_reason(transaction, "the order", cell(orders->table, *order, "currency")))
    return std::unexpected(set_error_column(make_invalid_error_from(std::move(*reason)), "currency"));
  auto locations = warehouse_locations(call, "receiving", "internal");
  if (!locations) return std::unexpected(std::move(locations.error()));

  // Kept in a variable because the same ids are needed after the loop, to see whether any line is
  // still short.
  const std::vector<std::uint64_t> ids = line_ids(transaction, *lines, "order", order->id);
  // Empty until the first stock line with something open. After the loop it also tells whether
  // there is anything to move at all.
  std::optional<std::uint64_t> transfer;
  for (std::uint64_t id : ids) {
    auto line = transaction.get_row(lines->number, id);
    if (!line) return std::unexpected(missing());
    const i128 quantity = cell_decimal(cell(lines->table, *line, "quantity"));
    // Ordered less received: 10 ordered with 4 received leaves 6 open. The subtraction is checked
    // because both cells are stored figures whose difference can leave the range.
    auto still_open =
        or_too_large(checked_sub(quantity, cell_decimal(cell(lines->table, *line, "received"))), "quantity");
    if (!still_open) return std::unexpected(std::move(still_open.error()));
    const i128 open = *still_open;
    // Passes over lines received in full or beyond it (10 ordered, 12 received gives -2), and also
    // lines with a negative quantity and nothing received.
    if (open <= 0) continue;
    auto product = stock_product_of(transaction, lines->table, *line);
    if (!product) {
      // The whole quantity is copied, not the open part added, so the line then compares as fully
      // received: 4 of 10 becomes 10 of 10.
      set_row_column(transaction, *lines, id, "received", cell(lines->table, *line, "quantity"));
      continue;
    }
    if (!transfer) {
      auto opened = open_order_transfer(transaction, call.today, "receipt", locations->from, locations->to,
                                        cell(orders->table, *order, "supplier"),
                                        Value::AnyReference{orders->number, order->id});
      if (!opened) return std::unexpected(std::move(opened.error()));
      transfer = *opened;
    }
    // The net is divided by the ordered quantity, not the open one, so a part still to come costs
    // the same per unit as the whole: net 60 over 4 ordered is 15 each, even when only 1 is open.
    // Working from `net` takes the discount in. The zero case avoids a division by zero; it is
    // reached when nothing is ordered but `received` is negative, as 0 less -2 leaves 2 open.
    auto unit_cost = or_too_large(
        quantity == 0 ? std::optional<i128>(0) : checked_mul_div(cell_decimal(cell(lines->table, *line, "net")), kPriceFactor, quantity), "net");
    if (!unit_cost) return std::unexpected(std::move(unit_cost.error()));
    // As a draft the move does not count as received yet. Its `source` names the order line, which
    // is how the commit hook finds the line to credit once the move is done.
    auto move = insert_stock_move(transaction, NewStockMove{.kind = "receipt",
                                                            .state = "draft",
                                                            .date = call.today,
                                                            .product = *product,
                                                            .quantity = open,
                                                            .from = locations->from,
                                                            .to = locations->to,
                                                            .source = Value::AnyReference{lines->number, id},
                                                            .transfer = transfer});
    if (!move) return std::unexpected(missing());
    // Written in a second step on the new row, since the cost is not among the fields given to
    // insert_stock_move above.
    set_row_column(transaction, *moves, *move, "unit_cost", Value::Price{*unit_cost});
  }
  // Reads the lines anew and so sees the `received` cells written in the loop. An order without
  // lines passes too and becomes received. Once a transfer exists the state has to wait for its
  // moves.
  if (!transfer && !has_unreceived_line(ids, transaction, *lines))
    set_row_column(transaction, *orders, order->id, "state", enum_value(orders->table, "state", "received"));
  return {};
}

// The sales counterpart of `receive`. Its moves are reserved at once and carry no unit cost, and
// finding nothing to move is an error here instead of a completed order.
std::expected<void, ApiError> deliver(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  const auto& tables = transaction.catalogue().tables;
  auto documents = find_table(tables, "sales_document");
  auto lines = find_table(tables, "sales_line");
  if (!documents || !lines) return std::unexpected(missing());
  auto document = transaction.get_row(documents->number, *call.row);
  if (!document) return std::unexpected(missing());
  auto locations = warehouse_locations(call, "internal", "shipping");
  if (!locations) return std::unexpected(std::move(locations.error()));

  std::optional<std::uint64_t> transfer;
  for (std::uint64_t id : line_ids(transaction, *lines, "document", document->id)) {
    auto line = transaction.get_row(lines->number, id);
    if (!line) return std::unexpected(missing());
    const i128 quantity = cell_decimal(cell(lines->table, *line, "quantity"));
    auto still_open =
        or_too_large(checked_sub(quantity, cell_decimal(cell(lines->table, *line, "delivered"))), "quantity");
    if (!still_open) return std::unexpected(std::move(still_open.error()));
    const i128 open = *still_open;
    // A line with a negative quantity and nothing delivered has a negative open quantity, so goods
    // coming back get no move here.
    if (open <= 0) continue;
    auto product = stock_product_of(transaction, lines->table, *line);
    if (!product) {
      set_row_column(transaction, *lines, id, "delivered", cell(lines->table, *line, "quantity"));
      continue;
    }
    if (!transfer) {
      // The goods go to `deliver_to` when it is filled, else to the addressee. `relation` is a
      // copy of the cell, so moving it into the call leaves the document row intact.
      const Value& deliver_to = cell(documents->table, *document, "deliver_to");
      Value relation = deliver_to.is_null() ? cell(documents->table, *document, "addressee") : deliver_to;
      auto opened = open_order_transfer(transaction, call.today, "delivery", locations->from, locations->to,
                                        std::move(relation), Value::AnyReference{documents->number, document->id});
      if (!opened) return std::unexpected(std::move(opened.error()));
      transfer = *opened;
    }
    auto move = insert_stock_move(transaction, NewStockMove{.kind = "delivery",
                                                            .state = "reserved",
                                                            .date = call.today,
                                                            .product = *product,
                                                            .quantity = open,
                                                            .from = locations->from,
                                                            .to = locations->to,
                                                            .source = Value::AnyReference{lines->number, id},
                                                            .transfer = transfer});
    if (!move) return std::unexpected(missing());
  }
  if (!transfer) return std::unexpected(state_conflict("delivered"));
  // Set directly because no move is done yet; as moves become done, the commit hook replaces it
  // with the status worked out from the lines.
  set_row_column(transaction, *documents, document->id, "delivery_status",
                 enum_value(documents->table, "delivery_status", "pending"));
  return {};
}

// Each call adds another transfer, with no search for one already open for the same source.
// Callers therefore keep the returned id and pass it to every move of the run.
std::expected<std::uint64_t, ApiError> open_order_transfer(WriteTransaction& transaction, std::int32_t date,
                                                           std::string_view kind, std::uint64_t from, std::uint64_t to,
                                                           Value relation, Value source) {
  auto transfers = find_table(transaction.catalogue().tables, "stock_transfer");
  if (!transfers) return std::unexpected(missing());
  return add_row(transaction, transfers->number,
                 make_row(transfers->table, {{"kind", enum_value(transfers->table, "kind", kind)},
                                             {"state", enum_value(transfers->table, "state", "ready")},
                                             {"date", Value::Date{date}},
                                             {"from", Value::Reference{from}},
                                             {"to", Value::Reference{to}},
                                             {"relation", std::move(relation)},
                                             {"source", std::move(source)}}));
}

}  // namespace tarnivel
