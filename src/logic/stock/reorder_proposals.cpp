/*
 * Works out what each reorder rule needs and turns the needs into draft purchase orders.
 * propose_reorders first sums the stock per warehouse and the incoming quantity per product, then
 * goes through the rules, looks up both sums and computes the order. replenish runs it on its own
 * write transaction, groups the useful proposals by supplier and adds one order with its lines for
 * each. Quantities stay raw payloads under checked arithmetic, and one overflow refuses the whole
 * call rather than a single rule.
 */
#include "logic/stock/reorder_proposals.h"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Sums over all levels of one product in one warehouse, whatever their location or lot. The
// reserved quantity is a claim on the held one, not stock beside it.
struct Held {
  i128 quantity = 0;
  i128 reserved = 0;
};

// (product, warehouse) -> what the warehouse's levels hold and have reserved.
std::expected<std::map<std::pair<std::uint64_t, std::uint64_t>, Held>, ApiError> stock_per_warehouse(
    const RowSource& source, const FoundTable& levels, const FoundTable& locations) {
  // Built first so that each level finds its warehouse without reading its location row again.
  // Levels at a location without a warehouse are skipped below.
  std::map<std::uint64_t, std::uint64_t> warehouse_of;
  for (const Row& location : source.rows_of_table(locations.number))
    if (auto warehouse = reference_id(cell(locations.table, location, "warehouse"))) warehouse_of[location.id] = *warehouse;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Held> held;
  for (const Row& level : source.rows_of_table(levels.number)) {
    auto product = reference_id(cell(levels.table, level, "product"));
    auto location = reference_id(cell(levels.table, level, "location"));
    if (!product || !location) continue;
    auto warehouse = warehouse_of.find(*location);
    if (warehouse == warehouse_of.end()) continue;
    // The first level of a pair creates its entry with zeros; later ones add to it.
    Held& sums = held[{*product, warehouse->second}];
    if (auto added = add_or_too_large(sums.quantity, cell_decimal(cell(levels.table, level, "quantity")), "held"); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(sums.reserved, cell_decimal(cell(levels.table, level, "reserved")), "reserved");
        !added)
      return std::unexpected(std::move(added.error()));
  }
  return held;
}

// Product -> the open quantity of the lines of sent and confirmed purchase orders.
std::expected<std::map<std::uint64_t, i128>, ApiError> incoming_per_product(const RowSource& source) {
  std::map<std::uint64_t, i128> incoming;
  auto orders = source.table_by_name("purchase_order");
  auto lines = source.table_by_name("purchase_order_line");
  // Without the purchase order tables nothing is incoming, and the proposals rest on stock alone.
  if (!orders || !lines) return incoming;
  // Many lines share one order, so its state is read once and remembered. An order that is gone is
  // remembered as not counting.
  std::map<std::uint64_t, bool> open_orders;  // order id -> whether it counts
  for (const Row& line : source.rows_of_table(lines->number)) {
    auto order = reference_id(cell(lines->table, line, "order"));
    auto product = reference_id(cell(lines->table, line, "product"));
    if (!order || !product) continue;
    auto known = open_orders.find(*order);
    if (known == open_orders.end()) {
      auto row = source.get_row(orders->number, *order);
      // Drafts do not count, so the orders made by replenish enter the incoming quantity only once
      // they are sent or confirmed.
      const bool counts = row && (is_choice(orders->table, row->values, "state", "sent") ||
                                  is_choice(orders->table, row->values, "state", "confirmed"));
      known = open_orders.emplace(*order, counts).first;
    }
    if (!known->second) continue;
    // 10 ordered and 4 received leave 6 open. 10 ordered and 12 received give -2, which counts as
    // 0 below, so an overdelivered line does not eat into the open quantity of other lines.
    auto open = or_too_large(
        checked_sub(cell_decimal(cell(lines->table, line, "quantity")), cell_decimal(cell(lines->table, line, "received"))),
        "incoming");
    if (!open) return std::unexpected(std::move(open.error()));
    if (auto added = add_or_too_large(incoming[*product], std::max<i128>(*open, 0), "incoming"); !added)
      return std::unexpected(std::move(added.error()));
  }
  return incoming;
}

// Takes the first item marked main in index order, else the first item. Validity dates play no
// part here; they matter only when replenish looks for a price. The result is also empty when the
// chosen item names no supplier.
std::optional<std::uint64_t> supplier_of_product(const RowSource& source, std::uint64_t product) {
  auto items = source.table_by_name("supplier_item");
  if (!items) return std::nullopt;
  const Value key[] = {Value::Reference{product}};
  std::vector<Row> rows = ordered_index_rows(source, *items, "product", key);
  auto main = std::find_if(rows.begin(), rows.end(), [&](const Row& row) {
    return are_values_equal(cell(items->table, row, "main"), Value::Boolean{true});
  });
  if (main == rows.end()) main = rows.begin();
  if (main == rows.end()) return std::nullopt;
  return reference_id(cell(items->table, *main, "supplier"));
}

// None when the quantity to order leaves the range.
std::optional<i128> quantity_to_order(i128 available, const Value& minimum_cell, const Value& maximum_cell,
                                      const Value& multiple_cell) {
  // Traced with minimum 10, maximum 50, multiple 12 and 4 available: 4 is below 10, so the
  // shortfall is 50 - 4 = 46; 46 % 12 is 10, so 2 is added and 48 is ordered. With 10 available
  // the result is 0, as the minimum itself is enough.
  const i128 minimum = cell_decimal(minimum_cell);
  const i128 maximum = cell_decimal(maximum_cell);
  const i128 multiple = cell_decimal(multiple_cell);
  if (available >= minimum) return 0;
  // A maximum below the minimum would give a target that leaves the stock short, so the minimum
  // takes its place.
  const i128 target = maximum < minimum ? minimum : maximum;
  const std::optional<i128> short_of = checked_sub(target, available);
  if (!short_of) return std::nullopt;
  i128 order = std::max<i128>(*short_of, 0);
  // The test for a multiple above 0 also keeps the remainder from dividing by zero.
  if (multiple > 0 && order % multiple != 0) {
    // Up to the next whole multiple.
    const std::optional<i128> rounded_up = checked_add(order, multiple - order % multiple);
    if (!rounded_up) return std::nullopt;
    order = *rounded_up;
  }
  return order;
}

}  // namespace

std::expected<std::vector<ReorderProposal>, ApiError> propose_reorders(const RowSource& source,
                                                                       std::optional<std::uint64_t> warehouse) {
  auto rules = source.table_by_name("reorder_rule");
  auto levels = source.table_by_name("stock_level");
  auto locations = source.table_by_name("location");
  if (!rules || !levels || !locations) return std::vector<ReorderProposal>{};
  // Both sums cover all warehouses even when one is asked for, so an overflow in another warehouse
  // refuses the call too.
  auto held = stock_per_warehouse(source, *levels, *locations);
  if (!held) return std::unexpected(std::move(held.error()));
  auto incoming = incoming_per_product(source);
  if (!incoming) return std::unexpected(std::move(incoming.error()));

  std::vector<ReorderProposal> proposals;
  for (const Row& rule : source.rows_of_table(rules->number)) {
    auto product = reference_id(cell(rules->table, rule, "product"));
    auto rule_warehouse = reference_id(cell(rules->table, rule, "warehouse"));
    if (!product || !rule_warehouse) continue;
    if (warehouse && *warehouse != *rule_warehouse) continue;
    ReorderProposal proposal;
    proposal.product = *product;
    proposal.warehouse = *rule_warehouse;
    // A rule whose warehouse has no level of the product keeps the default zeros, so its shortfall
    // is still proposed.
    if (auto found = held->find({*product, *rule_warehouse}); found != held->end()) {
      proposal.held = found->second.quantity;
      proposal.reserved = found->second.reserved;
    }
    // Keyed by product alone: rules for the same product in two warehouses each see the full
    // incoming quantity.
    if (auto found = incoming->find(*product); found != incoming->end()) proposal.incoming = found->second;
    proposal.minimum = cell(rules->table, rule, "minimum");
    proposal.maximum = cell(rules->table, rule, "maximum");
    const std::optional<i128> free = checked_sub(proposal.held, proposal.reserved);
    // Held 20, reserved 8 and incoming 5 give 17 available. An empty optional from either step
    // passes through to or_too_large, which reports it on "order".
    const std::optional<i128> available = free ? checked_add(*free, proposal.incoming) : free;
    auto order = or_too_large(available ? quantity_to_order(*available, proposal.minimum, proposal.maximum,
                                                            cell(rules->table, rule, "multiple"))
                                        : available,
                              "order");
    if (!order) return std::unexpected(std::move(order.error()));
    proposal.order = *order;
    proposal.supplier = reference_id(cell(rules->table, rule, "supplier"));
    if (!proposal.supplier) proposal.supplier = supplier_of_product(source, *product);
    // Proposals that order 0 or have no supplier are returned as well; replenish filters them out
    // itself.
    proposals.push_back(std::move(proposal));
  }
  return proposals;
}

std::expected<void, ApiError> replenish(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto orders = find_table(transaction.catalogue().tables, "purchase_order");
  auto lines = find_table(transaction.catalogue().tables, "purchase_order_line");
  if (!orders || !lines) return std::unexpected(state_conflict("no_purchase_orders"));

  // The map's ordering makes the orders come out by ascending supplier id, and each supplier's
  // lines keep the order of the rules.
  std::map<std::uint64_t, std::vector<ReorderProposal>> per_supplier;
  auto proposals = propose_reorders(transaction, std::nullopt);
  if (!proposals) return std::unexpected(std::move(proposals.error()));
  for (ReorderProposal& proposal : *proposals)
    if (proposal.supplier && proposal.order > 0) per_supplier[*proposal.supplier].push_back(std::move(proposal));
  // Nothing to order is a success and leaves no empty purchase order behind.
  if (per_supplier.empty()) return {};

  // Stays Null when there is no settings row, and the orders then carry no currency.
  Value currency;
  if (auto settings = settings_row_of(transaction)) currency = cell(settings->table.table, settings->row, "currency");
  auto products = find_table(transaction.catalogue().tables, "product");
  auto items = find_table(transaction.catalogue().tables, "supplier_item");

  // The inner `proposals` hides the outer one, whose selected elements were moved into this map
  // and must not be read again.
  for (const auto& [supplier, proposals] : per_supplier) {
    // The order row comes first because its lines refer to its id.
    const std::uint64_t order =
        add_row(transaction, orders->number,
                make_row(orders->table, {{"supplier", Value::Reference{supplier}},
                                         {"state", enum_value(orders->table, "state", "draft")},
                                         {"date", Value::Date{call.today}},
                                         {"currency", currency}}));
    std::int64_t position = 0;
    for (const ReorderProposal& proposal : proposals) {
      Value price = Value::Price{0};
      std::optional<Row> item =
          items ? valid_supplier_item(transaction, call.today, supplier, proposal.product) : std::nullopt;
      if (item) {
        // A valid item decides the price as its cell stands; the product's purchase price is read
        // only when no item is valid today.
        price = cell(items->table, *item, "price");
      } else if (products) {
        if (auto product = transaction.get_row(products->number, proposal.product))
          if (const auto* purchase = cell(products->table, *product, "purchase_price").get_if<Value::Price>())
            price = *purchase;
      }
      // Each proposal gets its own line, even when two warehouses need the same product. Positions
      // start again at 1 in each order.
      add_row(transaction, lines->number,
              make_row(lines->table, {{"order", Value::Reference{order}},
                                      {"position", Value::Integer{++position}},
                                      {"product", Value::Reference{proposal.product}},
                                      {"quantity", Value::Quantity{proposal.order}},
                                      {"price", price_at_precision(transaction, price)}}));
    }
  }
  return {};
}

std::optional<Row> valid_supplier_item(const WriteTransaction& transaction, std::int32_t today, std::uint64_t supplier,
                                       std::uint64_t product) {
  auto items = find_table(transaction.catalogue().tables, "supplier_item");
  if (!items) return std::nullopt;
  // The index `supplier` is searched by supplier and then product, so only the items of this pair
  // are visited.
  const Value key[] = {Value::Reference{supplier}, Value::Reference{product}};
  for (Row& row : ordered_index_rows(transaction, *items, "supplier", key)) {
    const auto* valid = cell(items->table, row, "valid").get_if<Value::Validity>();
    // An item whose `valid` cell is empty is passed over, not taken as valid without limit.
    if (valid != nullptr && validity_holds(*valid, today)) return std::move(row);
  }
  return std::nullopt;
}

}  // namespace tarnivel
