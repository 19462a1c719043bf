/*
 * Carries finished stock moves and newly posted sales documents over to the order lines they
 * serve, and writes the delivery moves of posted documents where the `orders` domain is not
 * visible. The functions compare the row in the transaction with its committed version, so that
 * only the change to done or posted counts and a later save of the same row does not. Quantities
 * are added to the figure already on the line, not summed afresh. Each derive function must
 * therefore run once per commit, as a second run in the same transaction would add everything
 * again.
 */
#include "logic/stock/orders_receipts.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/row_filters.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Reads the committed state once, when first needed.
class Committed {
 public:
  // Keeps a reference, so the transaction has to outlive the object. One instance should serve a
  // whole loop, since each instance takes a view of its own.
  explicit Committed(const WriteTransaction& transaction) : transaction_(transaction) {}
  std::optional<Row> row(std::uint32_t table, std::uint64_t id) {
    if (!view_) view_.emplace(transaction_.committed_view());
    return view_->get_row(table, id);
  }

 private:
  const WriteTransaction& transaction_;
  std::optional<ReadTransaction> view_;
};

// Whether the document as it stands is posted and was not as committed.
bool newly_posted(const FoundTable& table, const Row& now, Committed& committed) {
  // Tested first because it needs no committed read, which spares opening the view for documents
  // that are not posted.
  if (cell(table.table, now, "entry").is_null()) return false;
  auto before = committed.row(table.number, now.id);
  // A document inserted with its entry already set counts as newly posted; one that had an entry
  // before does not.
  return !before || cell(table.table, *before, "entry").is_null();
}

// The same test starting from an id. A row that no longer exists is not newly posted.
bool newly_posted(const FoundTable& table, std::uint64_t id, const WriteTransaction& transaction, Committed& committed) {
  auto now = transaction.get_row(table.number, id);
  return now && newly_posted(table, *now, committed);
}

std::vector<std::uint64_t> touched_of(const WriteTransaction& transaction, const FoundTable& table) {
  return touched_ids_of_table(transaction.touched_rows(), table.number, transaction);
}

// Looks only at where the move ends, not where it starts. Callers use the answer to tell goods
// coming in from goods going out; a move without a destination counts as going out.
bool moves_into_stock(const WriteTransaction& transaction, const Table& moves, const Row& move) {
  auto to = reference_id(cell(moves, move, "to"));
  return to && is_stock_location(transaction, *to);
}

// True for the one commit in which the move reaches "done", including a move inserted as done.
// Saving a done move again gives false, which keeps its quantity from being added twice.
bool became_done(const FoundTable& moves, const Row& now, Committed& committed) {
  if (!is_choice(moves.table, now.values, "state", "done")) return false;
  auto before = committed.row(moves.number, now.id);
  return !before || !is_choice(moves.table, before->values, "state", "done");
}

// Adds the quantity to the line's decimal column (takes it off when `lowers`), written
// as a Quantity; Invalid "too large" on the column when the result leaves the range.
std::optional<EngineError> add_to_line(WriteTransaction& transaction, const FoundTable& lines, const Row& line,
                                       std::string_view column, i128 quantity, bool lowers) {
  // The starting figure comes from the row passed in, so callers must read the line anew before
  // each addition. With moves of 3 and 4 on one line the column goes from 0 to 3 to 7; with a row
  // read before both it would end at 4.
  const i128 held = cell_decimal(cell(lines.table, line, column));
  const std::optional<i128> now = lowers ? checked_sub(held, quantity) : checked_add(held, quantity);
  if (!now) return invalid_cell(lines, line.id, column, "too large");
  set_row_column(transaction, lines, line.id, column, Value::Quantity{*now});
  return std::nullopt;
}

bool keeps_stock(const WriteTransaction& transaction, const Table& lines, const Row& line) {
  auto product = reference_id(cell(lines, line, "product"));
  return product && is_stock_product(transaction, *product);
}

// Judges a document by its stock lines alone: "none" without any, "full" when no line is short,
// "partial" when something was delivered, else "pending". Lines at 5 of 5 and 0 of 2 give
// "partial", and 0 of 5 with 0 of 2 gives "pending". A line delivered beyond its quantity counts
// as full, and so does a negative quantity with nothing delivered.
std::string_view delivery_status(const WriteTransaction& transaction, const FoundTable& lines, std::uint64_t document) {
  const Value key[] = {Value::Reference{document}};
  bool any_line = false, all_full = true, any_delivered = false;
  for (const Row& line : ordered_index_rows(transaction, lines, "document", key)) {
    if (!keeps_stock(transaction, lines.table, line)) continue;
    any_line = true;
    const i128 delivered = cell_decimal(cell(lines.table, line, "delivered"));
    if (delivered < cell_decimal(cell(lines.table, line, "quantity"))) all_full = false;
    if (delivered > 0) any_delivered = true;
  }
  if (!any_line) return "none";
  if (all_full) return "full";
  return any_delivered ? "partial" : "pending";
}

// The main warehouse as the posting of a document finds it: the first marked main, else
// the first; none without any. A read of every warehouse, once per commit: the table
// holds the few places goods are kept, and no index orders it by `main`.
std::optional<std::uint64_t> first_main_warehouse(const WriteTransaction& transaction, const FoundTable& warehouses) {
  std::optional<std::uint64_t> first;
  for (const Row& row : transaction.rows_of_table(warehouses.number)) {
    if (are_values_equal(cell(warehouses.table, row, "main"), Value::Boolean{true})) return row.id;
    if (!first) first = row.id;
  }
  return first;
}

}  // namespace

// First adds the quantities of moves that have just become done to their lines, then updates the
// orders and documents behind those lines. The second part waits for the first because several
// moves of one commit can serve the same order, and its state depends on all of them.
std::expected<void, EngineError> derive_received_and_delivered(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto moves = table_having_columns(tables, "stock_move", {"state", "source"});
  if (!moves) return {};
  const std::vector<std::uint64_t> touched = touched_of(transaction, *moves);
  if (touched.empty()) return {};
  auto order_lines = find_table(tables, "purchase_order_line");
  auto sales_lines = table_having_columns(tables, "sales_line", {"delivered"});
  Committed committed(transaction);

  // Sets, so that an order or document served by several moves is worked out once.
  std::set<std::uint64_t> orders, documents;
  for (std::uint64_t id : touched) {
    auto move = transaction.get_row(moves->number, id);
    if (!move || !became_done(*moves, *move, committed)) continue;
    const auto* source = cell(moves->table, *move, "source").get_if<Value::AnyReference>();
    // A move without a source serves no line, so there is nothing to credit.
    if (source == nullptr) continue;
    const auto* done = cell(moves->table, *move, "done_quantity").get_if<Value::Quantity>();
    // What was really moved goes before what was planned: a move of 10 with 8 done adds 8. A done
    // quantity of 0 counts as 0; only a cell that holds no quantity falls back to the plan.
    const i128 quantity = done ? done->units : cell_decimal(cell(moves->table, *move, "quantity"));
    const bool into_stock = moves_into_stock(transaction, moves->table, *move);
    if (order_lines && source->table == order_lines->number) {
      // Read inside the loop because an earlier move may just have raised the same line.
      auto line = transaction.get_row(order_lines->number, source->id);
      if (!line) continue;
      // For a purchase, goods coming into stock raise `received` and goods leaving it lower it: 10
      // received and 3 sent back leaves 7.
      if (auto refused = add_to_line(transaction, *order_lines, *line, "received", quantity, !into_stock))
        return std::unexpected(std::move(*refused));
      if (auto order = reference_id(cell(order_lines->table, *line, "order"))) orders.insert(*order);
    } else if (sales_lines && source->table == sales_lines->number) {
      auto line = transaction.get_row(sales_lines->number, source->id);
      if (!line) continue;
      // The direction is the reverse of a purchase: goods leaving stock raise `delivered`, and
      // goods coming back in lower it.
      if (auto refused = add_to_line(transaction, *sales_lines, *line, "delivered", quantity, into_stock))
        return std::unexpected(std::move(*refused));
      if (auto document = reference_id(cell(sales_lines->table, *line, "document"))) documents.insert(*document);
    }
  }

  if (auto purchase_orders = find_table(tables, "purchase_order"); purchase_orders && order_lines) {
    for (std::uint64_t id : orders) {
      const Value key[] = {Value::Reference{id}};
      // A line still short keeps the order out of "received". The state only moves forward here:
      // an order that falls short again after goods went back is passed over, not reset.
      if (has_unreceived_line(ordered_index_ids(transaction, *order_lines, "order", key), transaction, *order_lines))
        continue;
      auto order = transaction.get_row(purchase_orders->number, id);
      // Only a confirmed order advances, so one in another state keeps it whatever its lines say.
      if (!order || !is_choice(purchase_orders->table, order->values, "state", "confirmed")) continue;
      set_row_column(transaction, *purchase_orders, id, "state",
                     enum_value(purchase_orders->table, "state", "received"));
    }
  }
  auto sales_documents = table_having_columns(tables, "sales_document", {"delivery_status"});
  if (!sales_documents || !sales_lines) return {};
  for (std::uint64_t id : documents) {
    // Worked out from the lines as raised above, so it has to come after the whole loop over the
    // moves.
    set_row_column(transaction, *sales_documents, id, "delivery_status",
                   enum_value(sales_documents->table, "delivery_status", delivery_status(transaction, *sales_lines, id)));
  }
  return {};
}

// When a document made from an order is posted, adds its line quantities to `invoiced` on the
// matching order lines. Order and invoice are both rows of `sales_document`, linked by `origin`,
// and their lines share one table, so the same column names serve both sides.
std::expected<void, EngineError> derive_invoiced_quantities(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto documents = table_having_columns(tables, "sales_document", {"origin", "entry"});
  auto lines = table_having_columns(tables, "sales_line", {"invoiced", "position"});
  if (!documents || !lines) return {};
  Committed committed(transaction);
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != documents->number) continue;
    const std::uint64_t id = pair.id;
    // Only a posted document that comes from an order invoices anything: the document is
    // read once, and its committed version only when it has an origin.
    auto document = transaction.get_row(documents->number, id);
    if (!document) continue;
    auto origin_id = reference_id(cell(documents->table, *document, "origin"));
    if (!origin_id || !newly_posted(*documents, *document, committed)) continue;
    auto origin = transaction.get_row(documents->number, *origin_id);
    // An origin of another type, such as an invoice that a later document was made from, has no
    // ordered quantities to fill.
    if (!origin || !is_choice(documents->table, origin->values, "type", "order")) continue;

    const Value origin_key[] = {Value::Reference{*origin_id}};
    // Loaded once per document and used only to find the match. The quantities in these copies go
    // stale as soon as a line is credited.
    const std::vector<Row> order_lines = ordered_index_rows(transaction, *lines, "document", origin_key);
    const Value key[] = {Value::Reference{id}};
    for (const Row& line : ordered_index_rows(transaction, *lines, "document", key)) {
      auto match = std::find_if(order_lines.begin(), order_lines.end(), [&](const Row& order_line) {
        // Position and product must both agree. Position alone would credit the wrong line after a
        // product was exchanged, and product alone could not tell two lines of the same product
        // apart.
        return are_values_equal(cell(lines->table, order_line, "position"), cell(lines->table, line, "position")) &&
               are_values_equal(cell(lines->table, order_line, "product"), cell(lines->table, line, "product"));
      });
      // A line that was added on the invoice has no counterpart in the order and is left out.
      if (match == order_lines.end()) continue;
      // Read again because two invoice lines can match the same order line; the second must add to
      // what the first has written.
      auto current = transaction.get_row(lines->number, match->id);
      if (!current) continue;
      const i128 invoiced = cell_decimal(cell(lines->table, line, "quantity"));
      // Always an addition, so the sign of the quantity decides: a line of -2 takes an `invoiced`
      // of 10 down to 8.
      if (auto refused = add_to_line(transaction, *lines, *current, "invoiced", invoiced, false))
        return std::unexpected(std::move(*refused));
    }
  }
  return {};
}

// Makes posting a sales document stand for its delivery: each stock line gets a move that is done
// from the start and belongs to no transfer. Missing tables, warehouse or locations end the
// function without moves and without an error, so they do not hold up the posting.
void insert_posted_delivery_moves(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto documents = table_having_columns(tables, "sales_document", {"entry"});
  auto lines = find_table(tables, "sales_line");
  if (!documents || !lines) return;
  // With the `orders` domain visible, the `deliver` action prepares the moves, and a second set at
  // posting would take the goods out of stock twice.
  if (is_domain_visible(transaction, "orders")) return;
  const std::vector<std::uint64_t> touched = touched_of(transaction, *documents);
  if (touched.empty()) return;
  Committed committed(transaction);
  // The locations goods leave from and go to, found at the first newly posted document:
  // the moves written here change no warehouse or location.
  std::optional<std::uint64_t> internal;
  std::optional<std::uint64_t> shipping;
  for (std::uint64_t id : touched) {
    auto document = transaction.get_row(documents->number, id);
    if (!document || !newly_posted(*documents, *document, committed)) continue;
    // Filled together with `shipping` or the function returns, so testing this one is enough to
    // know both are there. Unlike the order actions, this path looks locations up and does not
    // create them.
    if (!internal) {
      auto warehouses = find_table(tables, "warehouse");
      auto locations = find_table(tables, "location");
      if (!warehouses || !locations) return;
      auto warehouse = first_main_warehouse(transaction, *warehouses);
      if (!warehouse) return;
      internal = active_location_of_usage(*locations, transaction, *warehouse, "internal");
      shipping = active_location_of_usage(*locations, transaction, *warehouse, "shipping");
      if (!internal || !shipping) return;
    }

    const auto* dated = cell(documents->table, *document, "date").get_if<Value::Date>();
    // The move carries the document's own date, which may lie before the day of posting; today
    // stands in only when there is none.
    const std::int32_t date = dated ? dated->day : today_of(transaction);
    const Value key[] = {Value::Reference{id}};
    std::vector<std::uint64_t> line_ids = ordered_index_ids(transaction, *lines, "document", key);
    std::sort(line_ids.begin(), line_ids.end());
    for (std::uint64_t line_id : line_ids) {
      auto line = transaction.get_row(lines->number, line_id);
      // keeps_stock is true only for a line with a product reference, which the dereference of
      // that reference below relies on.
      if (!line || !keeps_stock(transaction, lines->table, *line)) continue;
      const i128 q = cell_decimal(cell(lines->table, *line, "quantity"));
      // The sign becomes a direction, so that the move's quantity is not negative: a line of -3
      // gives a move of 3 from shipping back to internal, and a line of 3 goes from internal to
      // shipping.
      const bool back = q < 0;
      insert_stock_move(transaction, NewStockMove{.kind = "delivery",
                                                  .state = "done",
                                                  .date = date,
                                                  .product = *reference_id(cell(lines->table, *line, "product")),
                                                  .quantity = back ? -q : q,
                                                  .from = back ? *shipping : *internal,
                                                  .to = back ? *internal : *shipping,
                                                  .source = Value::AnyReference{lines->number, line_id},
                                                  .transfer = std::nullopt});
    }
  }
}

// Whether any of the rows has received less than its quantity: 9 of 10 is short, 10 of 10 and 12
// of 10 are not. Ids without a row are ignored and an empty list gives false, so an order without
// lines counts as complete. Rows are read from the transaction, including what was written earlier
// in it.
bool has_unreceived_line(std::vector<std::uint64_t> ids, const WriteTransaction& transaction, const FoundTable& lines) {
  for (std::uint64_t id : ids) {
    auto line = transaction.get_row(lines.number, id);
    if (!line) continue;
    if (cell_decimal(cell(lines.table, *line, "received")) < cell_decimal(cell(lines.table, *line, "quantity")))
      return true;
  }
  return false;
}

// For a single question from outside. Each call has its own committed view, so a loop over many
// documents does better to share one, as the functions above do.
bool is_newly_posted(const WriteTransaction& transaction, const FoundTable& table, std::uint64_t id) {
  Committed committed(transaction);
  return newly_posted(table, id, transaction, committed);
}

std::optional<std::uint64_t> active_location_of_usage(const FoundTable& locations, const WriteTransaction& transaction,
                                                      std::uint64_t warehouse, std::string_view usage) {
  const Value key[] = {Value::Reference{warehouse}};
  // The key holds the warehouse alone, so the index yields all its locations, whatever their code.
  // The first one that fits the usage wins, and none gives an empty result.
  auto ids = ids_by_index(transaction, locations, "code", key);
  if (auto found = first_location_of_usage(ids, locations, usage, transaction)) return found->id;
  return std::nullopt;
}

}  // namespace tarnivel
