/*
 * Turns the sales made in a transaction into sold consignment items with their commission and
 * payout, as part of the commit. The lines of newly paid till orders and newly posted sales
 * documents are gathered into one list of sales, and each sale then marks items in the shop.
 * Marking only sets the sale, its price, date and state; the commission and payout come from a
 * last pass over the touched items. That pass must come after the marking, since it finds the
 * newly sold items by their being touched. A figure out of range ends the hook with an error.
 */
#include "logic/trade/consignment_sales.h"
#include "types/decimal.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/state_exits.h"
#include "logic/common/row_filters.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// One selling line reduced to what marking items needs, so that till orders and sales documents
// share the same path afterwards.
struct ConsignmentSale {
  Value source;        // the selling till_line or sales_line
  i128 quantity = 0;   // Quantity payload
  i128 amount = 0;     // Amount payload: net + VAT
  std::uint64_t product = 0;
  std::int32_t date = 0;
};

// The lines of a selling order or document, found through the line table's index;
// Invalid "too large" on a line's `net` when its net + VAT leaves the range.
std::optional<EngineError> collect_lines(const WriteTransaction& transaction, const FoundTable& lines,
                                         std::string_view index, std::uint64_t parent, std::int32_t date,
                                         std::vector<ConsignmentSale>& sales) {
  const Value key[] = {Value::Reference{parent}};
  for (std::uint64_t id : ids_by_index(transaction, lines, index, key)) {
    auto line = transaction.get_row(lines.number, id);
    if (!line) continue;
    auto product = reference_id(cell(lines.table, *line, "product"));
    // A line without a product cannot match an item, so it is passed over before its amount is
    // worked out.
    if (!product) continue;
    const std::optional<i128> amount =
        checked_add(cell_decimal(cell(lines.table, *line, "net")), cell_decimal(cell(lines.table, *line, "vat")));
    if (!amount) return invalid_cell(lines, id, "net", "too large");
    sales.push_back({Value::AnyReference{lines.number, id}, cell_decimal(cell(lines.table, *line, "quantity")),
                     *amount, *product, date});
  }
  return std::nullopt;
}

// Till orders paid in this transaction: committed as "draft", "paid" now.
std::optional<EngineError> collect_till_sales(const WriteTransaction& transaction, std::int32_t today,
                                              std::vector<ConsignmentSale>& sales) {
  const auto& tables = transaction.catalogue().tables;
  auto orders = find_table(tables, "till_order");
  auto lines = find_table(tables, "till_line");
  if (!orders || !lines) return std::nullopt;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), orders->number, transaction)) {
    auto order = transaction.get_row(orders->number, id);
    if (!order || !is_choice(orders->table, order->values, "state", "paid")) continue;
    auto committed = transaction.read_row_at_snapshot(orders->number, id);
    // The committed state tells a payment made now from a later write to an order that was already
    // paid; without this test such a write would sell further items for the same lines.
    if (!committed || !is_choice(orders->table, committed->values, "state", "draft")) continue;
    std::int32_t date = today;
    // The sale falls on the local day of its time, which near midnight can differ from the UTC
    // day. Today stands in only when the order has no time.
    if (const auto* time = cell(orders->table, *order, "time").get_if<Value::Timestamp>())
      date = local_date_of(time->micros, time_zone_of(transaction));
    if (auto refused = collect_lines(transaction, *lines, "order", id, date, sales)) return refused;
  }
  return std::nullopt;
}

// Sales documents posted in this transaction: an `entry` now, none committed.
std::optional<EngineError> collect_document_sales(const WriteTransaction& transaction, std::int32_t today,
                                                  std::vector<ConsignmentSale>& sales) {
  const auto& tables = transaction.catalogue().tables;
  auto documents = table_having_columns(tables, "sales_document", {"entry"});
  auto lines = find_table(tables, "sales_line");
  if (!documents || !lines) return std::nullopt;
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), documents->number, transaction)) {
    auto document = transaction.get_row(documents->number, id);
    if (!document || cell(documents->table, *document, "entry").is_null()) continue;
    auto committed = transaction.read_row_at_snapshot(documents->number, id);
    // A document with no committed row counts as posted now, while one whose entry was already
    // committed has had its items sold before.
    if (committed && !cell(documents->table, *committed, "entry").is_null()) continue;
    std::int32_t date = today;
    if (const auto* day = cell(documents->table, *document, "date").get_if<Value::Date>()) date = day->day;
    if (auto refused = collect_lines(transaction, *lines, "document", id, date, sales)) return refused;
  }
  return std::nullopt;
}

// Marks the oldest items of the product in the shop as sold, one per whole unit.
void sell_items(WriteTransaction& transaction, const FoundTable& items, const ConsignmentSale& sale) {
  // A line of zero or negative quantity, such as a return, marks nothing and does not put an item
  // back in the shop.
  if (sale.quantity <= 0) return;
  const Value key[] = {Value::Reference{sale.product}};
  std::vector<Row> candidates;
  for (std::uint64_t id : ids_by_index(transaction, items, "product", key)) {
    auto item = transaction.get_row(items.number, id);
    if (item && is_choice(items.table, item->values, "state", "in_shop")) candidates.push_back(std::move(*item));
  }
  // The lowest id counts as the oldest; the order in which the index yields the ids is not relied
  // on.
  std::sort(candidates.begin(), candidates.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  // Fractions of a piece are dropped, but a sale marks at least one item: 2.5 pieces give 2 units
  // and 0.4 gives 1.
  const i128 units = std::max<i128>(sale.quantity / kOnePiece, 1);
  const i128 unit_price = sale.amount / units;
  // Division truncates, so the remainder is added back to keep the parts equal to the whole: 10.00
  // over 3 units is 1000 / 3 = 333 with 1 left, giving 3.33, 3.33 and 3.34.
  const i128 last_price = unit_price + sale.amount % units;  // the last unit takes the rest
  i128 unit = 0;
  for (Row& item : candidates) {
    // With fewer items than units the loop ends early: if 3 units are sold and 2 items are in the
    // shop, both get the plain unit price and the third part lands on no item.
    if (++unit > units) break;
    std::vector<Value> values = std::move(item.values);
    set_cell(items.table, values, "sale", sale.source);
    set_cell(items.table, values, "sale_price", Value::Amount{unit == units ? last_price : unit_price});
    set_cell(items.table, values, "sold", Value::Date{sale.date});
    set_cell(items.table, values, "state", enum_value(items.table, "state", "sold"));
    // This write also makes the item touched, which is how the last pass of the hook comes to work
    // out its commission and payout.
    write_row_if_changed(transaction, items, item.id, std::move(values));
  }
}

// The sale price, commission and payout of a sold item; Invalid "too large" on the column
// whose figure leaves the range.
std::optional<EngineError> work_out_figures(WriteTransaction& transaction, const FoundTable& consignments,
                                            const FoundTable& items, std::uint64_t id, std::int32_t today) {
  auto item = transaction.get_row(items.number, id);
  if (!item) return std::nullopt;
  if (is_choice(items.table, item->values, "state", "in_shop") && !cell(items.table, *item, "sale").is_null()) {
    // The state is written first and the row read again, so that the values copied below already
    // hold "sold"; a copy of the old row would put "in_shop" back.
    set_row_column(transaction, items, id, "state", enum_value(items.table, "state", "sold"));
    item = transaction.get_row(items.number, id);
    if (!item) return std::nullopt;
  }
  // Items in the shop or already settled keep their figures as they are.
  if (!is_choice(items.table, item->values, "state", "sold")) return std::nullopt;
  std::vector<Value> values = item->values;
  // A date already there is kept, so editing a sold item later does not move its day of sale.
  if (cell(items.table, *item, "sold").is_null()) set_cell(items.table, values, "sold", Value::Date{today});
  std::optional<i128> price;
  // A sale price on the item wins over the asking price times the quantity. The price worked out
  // here is stored below, so from then on it counts as given and a later change of the asking
  // price does not alter it.
  if (const auto* sold_for = cell(items.table, *item, "sale_price").get_if<Value::Amount>())
    price = sold_for->units;
  else
    price = checked_mul_div(cell_decimal(cell(items.table, *item, "asking_price")),
                            cell_decimal(cell(items.table, *item, "quantity")), kPriceFactor);
  if (!price) return invalid_cell(items, id, "sale_price", "too large");
  // Without a consignment to read, the rate stays 0 and the whole price is paid out.
  i128 rate = 0;
  if (auto consignment = reference_id(cell(items.table, *item, "consignment")))
    if (auto row = transaction.get_row(consignments.number, *consignment))
      rate = cell_decimal(cell(consignments.table, *row, "commission"));
  const std::optional<i128> commission = checked_mul_div(*price, rate, kOnePercentage);
  if (!commission) return invalid_cell(items, id, "commission", "too large");
  // The payout is the difference and not a second multiplication, so commission and payout add up
  // to the price however the commission was rounded: 100.00 at 0.30 gives 30.00 and 70.00.
  const std::optional<i128> payout = checked_sub(*price, *commission);
  if (!payout) return invalid_cell(items, id, "payout", "too large");
  set_cell(items.table, values, "sale_price", Value::Amount{*price});
  set_cell(items.table, values, "commission", Value::Amount{*commission});
  set_cell(items.table, values, "payout", Value::Amount{*payout});
  write_row_if_changed(transaction, items, id, std::move(values));
  return std::nullopt;
}

}  // namespace

// The order of the steps matters: the state check runs before the hook writes anything, and items
// are marked sold before their figures are worked out.
std::expected<void, EngineError> consignment_derive_on_commit(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto consignments = table_having_columns(tables, "consignment", {"number", "date"});
  auto items = find_table(tables, "consignment_item");
  if (!consignments || !items) return {};
  // A settled item has been paid out to its consignor: set back to sold or in the shop it
  // would be worked out, and sold, again under the settlement already made.
  if (auto refused = refuse_client_state_exit(transaction, "consignment_item", {"settled"},
                                              "settled is set by settle_consignment"))
    return std::unexpected(std::move(*refused));
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), consignments->number, transaction)) {
    auto row = transaction.get_row(consignments->number, id);
    if (!row) continue;
    std::optional<std::int32_t> date;
    if (const auto* day = cell(consignments->table, *row, "date").get_if<Value::Date>()) date = day->day;
    number_row(transaction, *consignments, id, "CON", date);
  }
  const std::int32_t today = today_of(transaction);
  // A sale can only mark items sold, and only when there are items: without any, the
  // lines of the transaction's orders and documents need not be read.
  if (table_holds_rows(transaction, items->number)) {
    std::vector<ConsignmentSale> sales;
    if (auto refused = collect_till_sales(transaction, today, sales)) return std::unexpected(std::move(*refused));
    if (auto refused = collect_document_sales(transaction, today, sales)) return std::unexpected(std::move(*refused));
    // Sales are handled one after another, each reading the states the previous one wrote, so two
    // lines for the same product mark different items.
    for (const ConsignmentSale& sale : sales) sell_items(transaction, *items, sale);
  }
  // The touched ids are asked for only now, so they cover the items written by clients as well as
  // those just marked.
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), items->number, transaction)) {
    if (auto refused = work_out_figures(transaction, *consignments, *items, id, today))
      return std::unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace tarnivel
