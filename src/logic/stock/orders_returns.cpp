/*
 * Carries out a return in one write transaction. process_return loads the return and its lines
 * once, has the stock products booked as a finished transfer, then, when the outcome is "credit",
 * writes a credit note for the sales or the purchase side, and links both results back to the
 * return. Stock and credit take their quantities from the same returned_quantity, so they agree
 * with each other. An error can come after rows have been written and nothing here undoes them, so
 * the caller must not commit after one.
 */
#include "logic/stock/orders_returns.h"

#include <algorithm>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/stock/orders_fulfilment.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"

namespace tarnivel {
namespace {

// Loaded once so that booking and crediting walk the same lines in the same order. `row` is a copy
// taken before the `transfer` and `credit_note` columns are set, so it does not show them.
struct Return {
  FoundTable returns;
  FoundTable lines;
  Row row;
  std::vector<Row> line_rows;  // ascending id
};

// A credit line gets a price of zero rather than a null one when no price is known.
Value price_or_zero(Value price) { return price.is_null() ? Value(Value::Price{0}) : std::move(price); }

// Books the returned stock products as one done transfer; its id when one was made.
std::expected<std::optional<std::uint64_t>, ApiError> book_returned_stock(ActionCall& call, const Return& ret,
                                                                          bool sales) {
  // The warehouse and both locations are resolved before any line is looked at, so a return
  // without stock products needs them too.
  WriteTransaction& transaction = call.transaction;
  auto warehouse = main_warehouse(call.server, transaction);
  if (!warehouse) return std::unexpected(missing());
  auto internal = ensure_location(call.server, transaction, *warehouse, "internal");
  if (!internal) return std::unexpected(missing());
  auto outside = ensure_location(call.server, transaction, *warehouse, sales ? "shipping" : "receiving");
  if (!outside) return std::unexpected(missing());
  // Goods from a client come in from the shipping location, and goods for a supplier leave through
  // the receiving one. The direction lies in these two ids alone; the quantity keeps its sign on
  // both sides.
  const std::uint64_t from = sales ? *outside : *internal;
  const std::uint64_t to = sales ? *internal : *outside;

  // Opened at the first stock product and shared by the lines after it. It stays empty when there
  // is none, so no transfer without moves is made.
  std::optional<std::uint64_t> transfer;
  for (const Row& line : ret.line_rows) {
    auto product = reference_id(cell(ret.lines.table, line, "product"));
    if (!product || !is_stock_product(transaction, *product)) continue;
    if (!transfer) {
      auto opened = open_order_transfer(transaction, call.today, "return", from, to,
                                        cell(ret.returns.table, ret.row, "relation"),
                                        Value::AnyReference{ret.returns.number, ret.row.id});
      if (!opened) return std::unexpected(std::move(opened.error()));
      transfer = *opened;
      auto transfers = find_table(transaction.catalogue().tables, "stock_transfer");
      if (!transfers) return std::unexpected(missing());
      // The transfer is marked done right after it is opened, to match its moves, which are
      // inserted as done below.
      set_row_column(transaction, *transfers, *transfer, "state", enum_value(transfers->table, "state", "done"));
      set_row_column(transaction, *transfers, *transfer, "done_on", now_value());
    }
    // `source` names the return line and not an order line, so the hook that derives `received`
    // and `delivered` from order lines' moves passes these by.
    auto move = insert_stock_move(transaction, NewStockMove{.kind = "receipt",
                                                            .state = "done",
                                                            .date = call.today,
                                                            .product = *product,
                                                            .quantity = returned_quantity(ret.lines.table, line),
                                                            .from = from,
                                                            .to = to,
                                                            .source = Value::AnyReference{ret.lines.number, line.id},
                                                            .transfer = transfer});
    if (!move) return std::unexpected(missing());
    auto moves = find_table(transaction.catalogue().tables, "stock_move");
    if (!moves) return std::unexpected(missing());
    // The lot is not among the values given at insertion, so it is written to the new move in a
    // second step.
    set_row_column(transaction, *moves, *move, "lot", cell(ret.lines.table, line, "lot"));
  }
  return transfer;
}

std::expected<Value, ApiError> sales_credit_note(ActionCall& call, const Return& ret, const FoundTable& products) {
  WriteTransaction& transaction = call.transaction;
  auto documents = find_table(transaction.catalogue().tables, "sales_document");
  auto lines = find_table(transaction.catalogue().tables, "sales_line");
  if (!documents || !lines) return std::unexpected(missing());

  // `document` can refer to any table, so the id counts only when the table is the sales
  // documents'. Otherwise an id from another table would be looked up here and hit an unrelated
  // document.
  std::optional<std::uint64_t> origin;
  if (const auto* named = cell(ret.returns.table, ret.row, "document").get_if<Value::AnyReference>();
      named && named->table == documents->number)
    origin = named->id;
  std::vector<Row> origin_lines;
  // Stays null when the return names no sales document or that document's row is not found.
  Value client;
  if (origin) {
    origin_lines = document_lines(*lines, transaction, *origin);
    if (auto origin_row = transaction.get_row(documents->number, *origin))
      client = client_of_row(documents->table, *origin_row);
  }
  const std::uint64_t credit =
      add_row(transaction, documents->number,
              make_row(documents->table, {{"type", enum_value(documents->table, "type", "credit_note")},
                                          {"state", enum_value(documents->table, "state", "draft")},
                                          {"date", Value::Date{call.today}},
                                          {"client", std::move(client)},
                                          {"addressee", cell(ret.returns.table, ret.row, "relation")},
                                          {"origin", reference_or_null(origin)}}));
  for (const Row& line : ret.line_rows) {
    auto product = reference_id(cell(ret.lines.table, line, "product"));
    if (!product) continue;
    // Matching goes by product alone. If the origin has the product on two lines, at 10 and at 8,
    // each return line for it takes the first one, at 10.
    std::optional<Row> origin_line = first_line_with_product(origin_lines, lines->table, *product);
    // The invoiced price as the invoice holds it, so that the credit gives back what was
    // charged; the product's price, taken today, at today's precision.
    Value price = origin_line
                      ? cell(lines->table, *origin_line, "price")
                      : price_at_precision(transaction, cell_of_row_id(transaction, products, *product, "sales_price"));
    // The quantity is negated: 3 pieces returned become a line of -3 at a positive price.
    std::vector<Value> values =
        make_row(lines->table, {{"document", Value::Reference{credit}},
                                {"product", Value::Reference{*product}},
                                {"quantity", Value::Quantity{-returned_quantity(ret.lines.table, line)}},
                                {"price", price_or_zero(std::move(price))}});
    // Discount and VAT code must come along with the price, or the credit would differ from what
    // was charged. Without an origin line these columns keep what make_row gave them.
    if (origin_line)
      for (std::string_view column : {"description", "vat_code", "discount", "unit", "account"})
        set_cell(lines->table, values, column, cell(lines->table, *origin_line, column));
    add_row(transaction, lines->number, std::move(values));
  }
  // The table number travels with the id because the return's `credit_note` can point to a sales
  // or a purchase document.
  return Value::AnyReference{documents->number, credit};
}

// Unlike the sales side, this looks up no original document: each line takes the product's current
// `purchase_price`, and the note starts in state "new".
std::expected<Value, ApiError> purchase_credit_note(ActionCall& call, const Return& ret, const FoundTable& products) {
  WriteTransaction& transaction = call.transaction;
  auto documents = find_table(transaction.catalogue().tables, "purchase_document");
  auto lines = find_table(transaction.catalogue().tables, "purchase_line");
  if (!documents || !lines) return std::unexpected(missing());
  const std::uint64_t credit =
      add_row(transaction, documents->number,
              make_row(documents->table, {{"type", enum_value(documents->table, "type", "credit_note")},
                                          {"state", enum_value(documents->table, "state", "new")},
                                          {"source", enum_value(documents->table, "source", "manual")},
                                          {"supplier", cell(ret.returns.table, ret.row, "relation")},
                                          {"date", Value::Date{call.today}}}));
  for (const Row& line : ret.line_rows) {
    auto product = reference_id(cell(ret.lines.table, line, "product"));
    if (!product) continue;
    add_row(transaction, lines->number,
            make_row(lines->table,
                     {{"document", Value::Reference{credit}},
                      {"product", Value::Reference{*product}},
                      {"quantity", Value::Quantity{-returned_quantity(ret.lines.table, line)}},
                      {"price", price_or_zero(price_at_precision(
                          transaction, cell_of_row_id(transaction, products, *product, "purchase_price")))}}));
  }
  return Value::AnyReference{documents->number, credit};
}

}  // namespace

// The stock is booked whatever the outcome is; the credit note comes after it and only on
// "credit". Every lookup that finds nothing ends in the same missing() error.
std::expected<void, ApiError> process_return(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto returns = find_table(transaction.catalogue().tables, "return");
  auto lines = find_table(transaction.catalogue().tables, "return_line");
  if (!returns || !lines) return std::unexpected(missing());
  auto row = transaction.get_row(returns->number, *call.row);
  if (!row) return std::unexpected(missing());
  Return ret{std::move(*returns), std::move(*lines), std::move(*row), {}};
  // Any side other than "sales" is handled as a purchase return.
  const bool sales = is_choice(ret.returns.table, ret.row.values, "side", "sales");

  const Value key[] = {Value::Reference{ret.row.id}};
  std::vector<std::uint64_t> ids = ordered_index_ids(transaction, ret.lines, "return", key);
  // The index gives its own order, so the ids are sorted to get the ascending order that Return
  // promises. Sorting must come before unique, which drops only neighbouring duplicates: 7, 3, 7
  // becomes 3, 7. A line left in twice would be booked and credited twice.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::uint64_t id : ids)
    if (auto line = transaction.get_row(ret.lines.number, id)) ret.line_rows.push_back(std::move(*line));

  auto transfer = book_returned_stock(call, ret, sales);
  if (!transfer) return std::unexpected(std::move(transfer.error()));
  // The outer layer was the error, the inner one tells whether a transfer was made. Without one
  // the return's `transfer` is left as it was.
  if (*transfer) set_row_column(transaction, ret.returns, ret.row.id, "transfer", Value::Reference{**transfer});

  // Testing for lines here keeps a return without any from getting an empty credit note.
  if (!is_choice(ret.returns.table, ret.row.values, "outcome", "credit") || ret.line_rows.empty()) return {};
  auto products = find_table(transaction.catalogue().tables, "product");
  if (!products) return std::unexpected(missing());
  auto credit = sales ? sales_credit_note(call, ret, *products) : purchase_credit_note(call, ret, *products);
  if (!credit) return std::unexpected(std::move(credit.error()));
  set_row_column(transaction, ret.returns, ret.row.id, "credit_note", std::move(*credit));
  return {};
}

// What was received wins over what was announced: quantity 5 with received 3 gives 3. A received
// of 0 counts as not filled in and gives 5.
i128 returned_quantity(const Table& lines, const Row& line) {
  const i128 received = cell_decimal(cell(lines, line, "received"));
  if (received != 0) return received;
  return cell_decimal(cell(lines, line, "quantity"));
}

// A row that is not found gives the same null as an empty cell, so callers cannot tell the two
// apart.
Value cell_of_row_id(const RowReader& source, const FoundTable& table, std::uint64_t id, std::string_view column) {
  auto row = source.get_row(table.number, id);
  return row ? cell(table.table, *row, column) : Value{};
}

std::vector<Row> document_lines(const FoundTable& lines, const RowReader& source, std::uint64_t document) {
  const Value key[] = {Value::Reference{document}};
  return ordered_index_rows(source, lines, "document", key);
}

// The first match depends on the order of the rows passed in. A row without a product has an empty
// id, which never equals a product's, so it is passed over.
std::optional<Row> first_line_with_product(const std::vector<Row>& rows, const Table& table, std::uint64_t product) {
  for (const Row& row : rows)
    if (reference_id(cell(table, row, "product")) == product) return row;
  return std::nullopt;
}

Value client_of_row(const Table& table, const Row& row) { return cell(table, row, "client"); }

}  // namespace tarnivel
