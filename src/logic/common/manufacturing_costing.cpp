/*
 * Works out what a production order's output costs and books that cost on the order. The value of
 * an output is the material consumed for the order in the current transaction, plus a part of the
 * labour and extra cost, divided between the main product and the by-products by their shares.
 * Since the consumption is read from the rows the transaction has touched, its valuation layers
 * must be written before the output is valued. An empty optional from the cost sums means
 * overflow, while a missing table or row counts as zero there.
 */
#include "logic/common/manufacturing_costing.h"
#include "types/decimal.h"

#include <map>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {


// Both References to the same row, or neither a Reference.
bool same_reference(const Value& a, const Value& b) {
  // The ids alone are compared, so both values must come from columns that refer to the same
  // table.
  auto left = reference_id(a);
  auto right = reference_id(b);
  return left == right;
}

// The source can point into different tables, so the table number is compared as well as the id;
// row 7 of another table is not order 7.
bool names_order(const Table& moves, const Row& move, std::uint32_t orders, std::uint64_t order) {
  const auto* source = cell(moves, move, "source").get_if<Value::AnyReference>();
  return source != nullptr && source->table == orders && source->id == order;
}

}  // namespace

// Looks for rows with this product and true as the second part of the index key. Of several the
// lowest id is taken, so the choice does not depend on the order in which the index gives them.
std::optional<std::uint64_t> find_bom(const RowSource& source, std::uint64_t product) {
  auto boms = find_table(source.catalogue().tables, "bom");
  if (!boms) return std::nullopt;
  const Value key[] = {Value::Reference{product}, Value::Boolean{true}};
  std::optional<std::uint64_t> lowest;
  for (std::uint64_t id : ids_by_index(source, *boms, "product", key)) {
    if (!source.get_row(boms->number, id)) continue;
    if (!lowest || id < *lowest) lowest = id;
  }
  return lowest;
}

// Empty when the source is not a production order. The order row itself is not looked up, so
// callers must still check that it exists.
std::optional<std::uint64_t> production_order_of_move(const std::vector<Table>& tables, const Table& moves,
                                                      const Row& move) {
  auto orders = find_table(tables, "production_order");
  if (!orders) return std::nullopt;
  const auto* source = cell(moves, move, "source").get_if<Value::AnyReference>();
  if (source == nullptr || source->table != orders->number) return std::nullopt;
  return source->id;
}

// Adds up time multiplied by the hourly cost of the work centre over the order's work orders. The
// result is empty on overflow and 0 when either table is missing.
std::optional<i128> labour_cost_of_production(const RowSource& source, std::uint64_t order) {
  const auto& tables = source.catalogue().tables;
  auto work_orders = find_table(tables, "work_order");
  auto centres = find_table(tables, "work_centre");
  if (!work_orders || !centres) return 0;
  const Value key[] = {Value::Reference{order}};
  std::optional<i128> total = 0;
  for (std::uint64_t id : ids_by_index(source, *work_orders, "production", key)) {
    auto work_order = source.get_row(work_orders->number, id);
    if (!work_order) continue;
    if (is_choice(work_orders->table, work_order->values, "state", "cancelled")) continue;
    std::int64_t seconds = 0;
    const auto* logged = cell(work_orders->table, *work_order, "duration").get_if<Value::Duration>();
    const auto* expected = cell(work_orders->table, *work_order, "expected_duration").get_if<Value::Duration>();
    // A logged time of zero counts as not logged: with 0 logged and 1800 seconds expected, 1800
    // are charged.
    if (logged != nullptr && logged->seconds != 0)
      seconds = logged->seconds;
    else if (expected != nullptr)
      seconds = expected->seconds;
    // Without a work centre the rate stays 0 and the work order adds nothing.
    i128 rate = 0;
    if (auto centre_id = reference_id(cell(work_orders->table, *work_order, "work_centre")))
      if (auto centre = source.get_row(centres->number, *centre_id))
        rate = cell_decimal(cell(centres->table, *centre, "cost_per_hour"));
    const std::optional<i128> cost = checked_mul_div(rate, seconds, kHourPriceToCents);
    total = cost ? checked_add(*total, *cost) : std::nullopt;
    // Checked in each round, because the next one dereferences the total.
    if (!total) return std::nullopt;
  }
  return total;
}

// Labour plus extra cost, in proportion to the quantity made: with a cost of 900.00 and 10
// ordered, a quantity of 3 carries 270.00.
std::optional<i128> conversion_cost_share(const RowSource& source, std::uint64_t order, i128 quantity) {
  auto orders = find_table(source.catalogue().tables, "production_order");
  if (!orders) return 0;
  auto row = source.get_row(orders->number, order);
  if (!row) return 0;
  const std::optional<i128> labour = labour_cost_of_production(source, order);
  const std::optional<i128> conversion =
      labour ? checked_add(*labour, cell_decimal(cell(orders->table, *row, "extra_cost"))) : std::nullopt;
  const i128 ordered = cell_decimal(cell(orders->table, *row, "quantity"));
  // An order for zero cannot be divided over, so it carries the whole cost.
  if (!conversion || ordered == 0) return conversion;
  return checked_mul_div(*conversion, quantity, ordered);
}

// Gives the cost share per by-product of the bill. When a product is listed twice, the row with
// the highest id counts: of rows 4 and 9 the share of 9 is kept, whichever the index gives first.
std::map<std::uint64_t, i128> byproduct_cost_shares(const RowSource& source, std::uint64_t bom) {
  std::map<std::uint64_t, std::pair<std::uint64_t, i128>> latest;  // product -> (row id, share)
  auto byproducts = find_table(source.catalogue().tables, "bom_byproduct");
  if (!byproducts) return {};
  const Value key[] = {Value::Reference{bom}};
  for (std::uint64_t id : ids_by_index(source, *byproducts, "bom", key)) {
    auto byproduct = source.get_row(byproducts->number, id);
    if (!byproduct) continue;
    auto product = reference_id(cell(byproducts->table, *byproduct, "product"));
    if (!product) continue;
    auto [entry, fresh] = latest.try_emplace(*product, id, 0);
    // The row id is kept beside the share for this comparison alone and is dropped from the
    // result.
    if (!fresh && entry->second.first > id) continue;
    entry->second = {id, cell_decimal(cell(byproducts->table, *byproduct, "cost_share"))};
  }
  std::map<std::uint64_t, i128> shares;
  for (const auto& [product, entry] : latest) shares.emplace(product, entry.second);
  return shares;
}

// Returns the unit cost of the move's product. An empty optional means that there is nothing to
// value here, such as a move that is not a production, has no order or moves a product the order
// does not yield; the error is kept for overflow.
std::expected<std::optional<i128>, std::string> production_output_value(WriteTransaction& transaction,
                                                                        std::uint64_t move, i128 quantity) {
  const std::unexpected<std::string> too_large("too large");
  const auto& tables = transaction.catalogue().tables;
  auto moves = find_table(tables, "stock_move");
  auto layers = find_table(tables, "valuation_layer");
  auto orders = find_table(tables, "production_order");
  if (!moves || !layers || !orders) return std::nullopt;
  auto move_row = transaction.get_row(moves->number, move);
  if (!move_row || !is_choice(moves->table, move_row->values, "kind", "production")) return std::nullopt;
  auto order = production_order_of_move(tables, moves->table, *move_row);
  if (!order) return std::nullopt;
  auto order_row = transaction.get_row(orders->number, *order);
  if (!order_row) return std::nullopt;
  const Value& made = cell(orders->table, *order_row, "product");

  // What this transaction consumed and produced for the order.
  std::optional<i128> consumed = 0;
  std::optional<i128> produced = 0;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == layers->number) {
      auto layer = transaction.get_row(layers->number, touched.id);
      if (!layer) continue;
      auto layer_move = reference_id(cell(layers->table, *layer, "move"));
      if (!layer_move) continue;
      auto consumption = transaction.get_row(moves->number, *layer_move);
      if (!consumption || !is_choice(moves->table, consumption->values, "kind", "consumption") ||
          !names_order(moves->table, *consumption, orders->number, *order))
        continue;
      // The layer's value is subtracted, so a consumption layer of -500 raises the consumed total
      // by 500.
      consumed = checked_sub(*consumed, cell_decimal(cell(layers->table, *layer, "value")));
      if (!consumed) return too_large;
    } else if (touched.table == moves->number) {
      auto output = transaction.get_row(moves->number, touched.id);
      if (!output || !is_choice(moves->table, output->values, "kind", "production") ||
          !is_choice(moves->table, output->values, "state", "done") ||
          !names_order(moves->table, *output, orders->number, *order) ||
          !same_reference(cell(moves->table, *output, "product"), made))
        continue;
      const Value& done = cell(moves->table, *output, "done_quantity");
      // A done quantity is used even when it is zero; the planned quantity serves only when no
      // done quantity is filled in. By-products were filtered out above, so they do not enlarge
      // the order's part of the conversion cost.
      produced =
          checked_add(*produced, done.is<Value::Quantity>() ? done.get<Value::Quantity>().units
                                                            : cell_decimal(cell(moves->table, *output, "quantity")));
      if (!produced) return too_large;
    }
  }
  // The part follows all of the main product done in this transaction, not the quantity passed in,
  // which serves as the divisor at the end. Both sums hold a value here, as the loop returns on
  // overflow.
  const std::optional<i128> conversion = conversion_cost_share(transaction, *order, *produced);
  const std::optional<i128> total = conversion ? checked_add(*consumed, *conversion) : std::nullopt;
  if (!total) return too_large;

  // The by-products' shares; the main product carries the rest of the whole.
  std::map<std::uint64_t, i128> shares;
  if (auto bom = reference_id(cell(orders->table, *order_row, "bom"))) shares = byproduct_cost_shares(transaction, *bom);
  const Value& moved = cell(moves->table, *move_row, "product");
  auto product = reference_id(moved);
  if (!product) return std::nullopt;
  std::optional<i128> share = 0;
  if (same_reference(moved, made)) {
    // The main product starts from the whole and gives up the by-products' shares: with shares of
    // 10% and 5% it keeps 85%.
    share = kOnePercentage;
    for (const auto& [id, byproduct_share] : shares)
      if (share) share = checked_sub(*share, byproduct_share);
  } else {
    auto found = shares.find(*product);
    if (found == shares.end()) return std::nullopt;
    share = found->second;
  }
  // The quantity is the divisor of the unit cost, so zero has to leave before the division.
  if (quantity == 0) return std::nullopt;
  // Amount x Percentage is at scale 8; the value is an Amount, its unit cost a Price.
  const std::optional<i128> value = share ? checked_mul_div(*total, *share, kOnePercentage) : std::nullopt;
  const std::optional<i128> unit_cost = value ? checked_mul_div(*value, kPriceFactor, quantity) : std::nullopt;
  if (!unit_cost) return too_large;
  return unit_cost;
}

// Adds the value to the order's cost, so a second call for the same move counts it twice. Moves
// that are not a production of the order's own product are passed over silently, which keeps
// by-products out of that cost.
void book_production_cost(WriteTransaction& transaction, std::uint64_t move, i128 value) {
  const auto& tables = transaction.catalogue().tables;
  auto moves = find_table(tables, "stock_move");
  auto orders = find_table(tables, "production_order");
  if (!moves || !orders) return;
  auto move_row = transaction.get_row(moves->number, move);
  if (!move_row) return;
  auto order = production_order_of_move(tables, moves->table, *move_row);
  if (!order) return;
  auto order_row = transaction.get_row(orders->number, *order);
  if (!order_row || !is_choice(moves->table, move_row->values, "kind", "production")) return;
  if (!same_reference(cell(moves->table, *move_row, "product"), cell(orders->table, *order_row, "product"))) return;
  set_row_column(transaction, *orders, *order, "cost",
                 Value::Amount{cell_decimal(cell(orders->table, *order_row, "cost")) + value});
}

}  // namespace tarnivel
