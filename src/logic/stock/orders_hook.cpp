/*
 * Completes the rows a transaction has touched just before it commits, and refuses the commit when
 * a figure or currency cannot stand. `orders_derive_on_commit` runs the steps in a fixed order and
 * stops at the first refusal. The steps hand nothing to each other directly: what one writes to
 * the transaction, the next reads back, as when the net of a purchase line is stored and then
 * summed into its order. Orders to total are gathered from touched orders and from touched lines,
 * both as they stand and as they were committed.
 */
#include "logic/stock/orders_hook.h"

#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/common/state_exits.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/numbering.h"
#include "logic/stock/orders_receipts.h"
#include "logic/stock/orders_shipping.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "logic/common/row_folds.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// The divisor that turns a stored percentage into a share of the net: a percentage stored as
// 200'000 takes one fifth, so a net of 50 gives 10.
constexpr i128 kWholePercentage = 1'000'000;

// Pairs a table with the prefix of its numbers. Both views point at string literals, so nothing
// has to keep the text alive.
struct NumberedTable {
  std::string_view table;
  std::string_view prefix;
};
// number_orders skips an entry whose table is absent or has no `number` column. A further table
// needs a `date` or `valid` column if its numbers are to follow a date of its own.
constexpr std::array<NumberedTable, 3> kNumberedTables = {
    {{"purchase_order", "IO"}, {"return", "RMA"}, {"blanket_order", "RAM"}}};

// The day that decides a row's number series: `date` when the table has it and it is filled, else
// the first day of `valid`, else nothing. The columns are asked for first because the numbered
// tables do not share them.
std::optional<std::int32_t> number_date(const Table& table, const Row& row) {
  if (has_column(table, "date"))
    if (const auto* date = cell(table, row, "date").get_if<Value::Date>()) return date->day;
  if (has_column(table, "valid"))
    if (const auto* valid = cell(table, row, "valid").get_if<Value::Validity>()) return valid->from;
  return std::nullopt;
}

// Hands touched rows of the numbered tables to number_row, without sorting out those that have a
// number already. A touched id whose row no longer exists is passed over.
void number_orders(WriteTransaction& transaction) {
  const TouchedRows touched = transaction.touched_rows();
  for (const NumberedTable& numbered : kNumberedTables) {
    auto table = table_having_columns(transaction.catalogue().tables, numbered.table, {"number"});
    if (!table) continue;
    for (std::uint64_t id : touched_ids_of_table(touched, table->number, transaction)) {
      auto row = transaction.get_row(table->number, id);
      if (!row) continue;
      number_row(transaction, *table, id, numbered.prefix, number_date(table->table, *row));
    }
  }
}

// A touched purchase order line completed from its product, positioned and priced; 400
// "invalid" on `price` with more decimals than the price precision (price_beyond_precision),
// 400 "invalid" "too large" on `net` when its amount leaves the range.
std::expected<void, EngineError> derive_purchase_line(WriteTransaction& transaction, const FoundTable& lines, const std::optional<FoundTable>& products,
                 const Row& line) {
  const Table& table = lines.table;
  // New cells are gathered in this copy while the conditions go on reading `line` as it was, and
  // the row is written once at the end.
  std::vector<Value> values = line.values;
  // Only empty cells are filled, so a description or VAT code typed on the line stays. Without a
  // product, or when its row is gone, both are left empty.
  if (auto product_id = reference_id(cell(table, line, "product")); product_id && products) {
    if (auto product = transaction.get_row(products->number, *product_id)) {
      if (cell(table, line, "description").is_null())
        set_cell(table, values, "description", cell(products->table, *product, "name"));
      if (cell(table, line, "vat_code").is_null())
        set_cell(table, values, "vat_code", cell(products->table, *product, "vat_code"));
    }
  }
  if (cell(table, line, "position").is_null()) {
    std::int64_t position = 1;
    if (auto order = reference_id(cell(table, line, "order"))) {
      const Value key[] = {Value::Reference{*order}};
      // One above the highest position in the order: 1, 2 and 5 give 6, and an order with no
      // positions gives 0 + 1. Each line is written before the next one is derived, so two new
      // lines in one commit get different positions. A line without an order gets 1.
      position = max_position_of_rows(ordered_index_ids(transaction, lines, "order", key), 0, lines, transaction) + 1;
    }
    set_cell(table, values, "position", Value::Integer{position});
  }
  // The price as sent, within the price precision that a bill's line keeps too, so that
  // the receipt values the goods at what the bill of the same line charges.
  if (std::optional<EngineError> refused = price_beyond_precision(transaction, lines, line))
    return std::unexpected(std::move(*refused));
  const i128 price = cell_decimal(cell(table, line, "price"));
  const std::optional<i128> net = line_amount(cell_decimal(cell(table, line, "quantity")), price,
                                              cell(table, line, "discount"));
  if (!net) return std::unexpected(invalid_cell(lines, line.id, "net", "too large"));
  // Written whether or not the cell was filled, so a net sent along with the line does not
  // survive.
  set_cell(table, values, "net", Value::Amount{*net});
  write_row_if_changed(transaction, lines, line.id, std::move(values));
  return {};
}

// Works in two passes: first the touched lines are derived and their orders collected, then each
// order is summed from all its lines, touched or not. The passes cannot be merged, since an order
// may have several touched lines and its sum needs every net in place.
std::expected<void, EngineError> total_purchase_orders(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto orders = table_having_columns(tables, "purchase_order", {"net", "vat", "gross", "date"});
  auto lines = table_having_columns(tables, "purchase_order_line", {"order", "net", "vat_code"});
  if (!orders || !lines) return {};
  auto products = find_table(tables, "product");

  const TouchedRows touched = transaction.touched_rows();
  // A set, so an order reached through several lines is totalled once.
  std::set<std::uint64_t> to_total;
  for (std::uint64_t id : touched_ids_of_table(touched, orders->number, transaction)) to_total.insert(id);
  std::optional<ReadTransaction> committed;  // taken at the first touched line
  for (const TableRowId& pair : touched) {
    if (pair.table != lines->number) continue;
    if (auto now = transaction.get_row(lines->number, pair.id)) {
      if (auto order = reference_id(cell(lines->table, *now, "order"))) to_total.insert(*order);
      if (auto derived = derive_purchase_line(transaction, *lines, products, *now); !derived) return derived;
    }
    if (!committed) committed.emplace(transaction.committed_view());
    // The order the line belonged to before has to be totalled as well. When a line moves from
    // order 3 to order 5, the row as it stands leads only to 5, and 3 would keep the line's amount
    // in its totals. A deleted line is found only this way.
    if (auto before = committed->get_row(lines->number, pair.id))
      if (auto order = reference_id(cell(lines->table, *before, "order"))) to_total.insert(*order);
  }
  if (to_total.empty()) return {};

  Value currency;
  if (auto settings = settings_row_of(transaction)) currency = cell(settings->table.table, settings->row, "currency");
  for (std::uint64_t id : to_total) {
    auto order = transaction.get_row(orders->number, id);
    // An order deleted together with its lines still gets into the set through them, and has
    // nothing left to total.
    if (!order) continue;
    const auto* dated = cell(orders->table, *order, "date").get_if<Value::Date>();
    // VAT percentages depend on the day, so an order without a date is reckoned at today's.
    const std::int32_t date = dated ? dated->day : today_of(transaction);
    std::optional<i128> net = 0, vat = 0;
    const Value key[] = {Value::Reference{id}};
    for (const Row& line : ordered_index_rows(transaction, *lines, "order", key)) {
      const i128 line_net = cell_decimal(cell(lines->table, line, "net"));
      net = checked_add(*net, line_net);
      if (!net) return std::unexpected(invalid_cell(*orders, id, "net", "too large"));
      auto code = reference_id(cell(lines->table, line, "vat_code"));
      // A line without a VAT code counts in the net and adds nothing to the VAT.
      if (!code) continue;
      auto percentage = vat_percentage_on(transaction, *code, date);
      if (!percentage)
        return std::unexpected(invalid_cell(*lines, line.id, "vat_code", "no percentage valid on the order's date"));
      // VAT is taken line by line, as lines of one order can carry different codes.
      const std::optional<i128> line_vat = checked_mul_div(line_net, *percentage, kWholePercentage);
      if (line_vat) vat = checked_add(*vat, *line_vat);
      // Both have to be tested: when the line's own VAT fails, `vat` still holds the sum so far
      // and looks valid.
      if (!line_vat || !vat) return std::unexpected(invalid_cell(*orders, id, "vat", "too large"));
    }
    const std::optional<i128> gross = checked_add(*net, *vat);
    if (!gross) return std::unexpected(invalid_cell(*orders, id, "gross", "too large"));
    std::vector<Value> values = order->values;
    set_cell(orders->table, values, "net", Value::Amount{*net});
    set_cell(orders->table, values, "vat", Value::Amount{*vat});
    set_cell(orders->table, values, "gross", Value::Amount{*gross});
    // Only an empty currency is filled from the settings; one already on the order stays.
    if (cell(orders->table, *order, "currency").is_null()) set_cell(orders->table, values, "currency", currency);
    write_row_if_changed(transaction, *orders, id, std::move(values));
  }
  return {};
}

// A purchase order in another currency than the books' is refused when it is made, its
// currency changed or its state moved (confirmed, received): its prices would value the
// stock and meet the bill as the books' own. An order stored before is left as it is
// until it moves on.
std::expected<void, EngineError> refuse_foreign_orders(WriteTransaction& transaction) {
  auto orders = table_having_columns(transaction.catalogue().tables, "purchase_order", {"currency"});
  if (!orders) return {};
  for (std::uint64_t id : touched_ids_changed_in(transaction, *orders, {"currency", "state"})) {
    std::optional<Row> order = transaction.get_row(orders->number, id);
    // A deleted order counts as touched but has no currency left to judge.
    if (!order) continue;
    if (auto reason = foreign_currency_reason(transaction, "the order", cell(orders->table, *order, "currency")))
      return std::unexpected(invalid_cell(*orders, id, "currency", std::move(*reason)));
  }
  return {};
}

}  // namespace

// The order of the steps matters. The exit from "processed" is refused before anything is written,
// and foreign currencies before totalling, which fills empty currency cells.
std::expected<void, EngineError> orders_derive_on_commit(WriteTransaction& transaction) {
  // A processed return has booked its transfer and credit note; set back to confirmed it
  // would be processed again.
  if (auto refused =
          refuse_client_state_exit(transaction, "return", {"processed"}, "processed is set by process_return"))
    return std::unexpected(std::move(*refused));
  number_orders(transaction);
  if (auto refused = refuse_foreign_orders(transaction); !refused) return refused;
  if (auto totalled = total_purchase_orders(transaction); !totalled) return totalled;
  if (auto derived = derive_received_and_delivered(transaction); !derived) return derived;
  if (auto derived = derive_invoiced_quantities(transaction); !derived) return derived;
  // Comes after derive_received_and_delivered, so the done moves it inserts are not added to
  // `delivered` in this run.
  insert_posted_delivery_moves(transaction);
  return derive_shipping_costs(transaction);
}

// `start` is the floor and the answer when no row has a position, so a caller passing 0 and adding
// 1 numbers its first row 1.
std::int64_t max_position_of_rows(std::vector<std::uint64_t> ids, std::int64_t start, const FoundTable& table,
                                  const WriteTransaction& transaction) {
  return highest_position_of_ids(transaction, table, ids, start);
}

}  // namespace tarnivel
