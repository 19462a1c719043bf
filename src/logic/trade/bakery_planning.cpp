/*
 * Works out what each product needs on a day, sets that against the production orders planned for
 * the day, and writes the difference into draft production orders. `bake_demand` and
 * `planned_bakes` only read, and both key their results by product id. `plan_baking` runs both on
 * its own transaction before its first write, then visits the products in demand in ascending id.
 * Quantities stay in the i128 payloads of the cells, and the sums go through checked arithmetic
 * that ends the call with an error when they leave the range.
 */
#include "logic/trade/bakery_planning.h"

#include <optional>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/common/manufacturing_costing.h"
#include "logic/common/recurrence.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_moves.h"
#include "types/checked_decimal.h"

namespace tarnivel {

// Both sources add into the same map entry, so a product asked for by only one of them keeps 0 for
// the other. A missing table counts as no demand, not as an error.
std::expected<BakeDemand, ApiError> bake_demand(const RowSource& source, std::int32_t day) {
  BakeDemand demand;
  const auto& tables = source.catalogue().tables;
  if (auto standards = find_table(tables, "bake_standard")) {
    for (const Row& row : source.rows_of_table(standards->number)) {
      const auto* valid = cell(standards->table, row, "valid").get_if<Value::Validity>();
      auto product = reference_id(cell(standards->table, row, "product"));
      const auto* days = cell(standards->table, row, "days").get_if<Value::Recurrence>();
      if (valid == nullptr || !product || days == nullptr) continue;
      // Both ends are inclusive and a missing end leaves the period open: valid from day 100 to
      // 110, day 110 still counts and day 111 does not.
      if (day < valid->from || (valid->to && day > *valid->to)) continue;
      if (!recurs_on(days->recurrence, valid->from, day)) continue;
      // The first use of a product creates its entry at zero, so several standing orders for one
      // product add up.
      if (auto added = add_or_too_large(demand[*product].standing, cell_decimal(cell(standards->table, row, "quantity")),
                                        "standing");
          !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  auto documents = table_having_columns(tables, "sales_document", {"collect_on"});
  auto lines = find_table(tables, "sales_line");
  if (documents && lines) {
    for (const Row& document : source.rows_of_table(documents->number)) {
      if (!is_choice(documents->table, document.values, "type", "order")) continue;
      if (!is_choice(documents->table, document.values, "state", "sent") &&
          !is_choice(documents->table, document.values, "state", "accepted"))
        continue;
      const auto* collect_on = cell(documents->table, document, "collect_on").get_if<Value::Date>();
      // An order without a collection day belongs to no day's demand.
      if (collect_on == nullptr || collect_on->day != day) continue;
      const Value key[] = {Value::Reference{document.id}};
      for (const Row& line : find_rows_by_index(source, *lines, "document", key)) {
        auto product = reference_id(cell(lines->table, line, "product"));
        if (!product) continue;
        if (auto added = add_or_too_large(demand[*product].ordered, cell_decimal(cell(lines->table, line, "quantity")),
                                          "ordered");
            !added)
          return std::unexpected(std::move(added.error()));
      }
    }
  }
  // The totals wait until both sources are in. Two parts that each fit can still add up to a sum
  // that does not.
  for (auto& [product, need] : demand) {
    auto total = or_too_large(checked_add(need.standing, need.ordered), "bake");
    if (!total) return std::unexpected(std::move(total.error()));
    need.total = *total;
  }
  return demand;
}

PlannedBakes planned_bakes(const RowSource& source, std::int32_t day) {
  PlannedBakes planned;
  auto orders = find_table(source.catalogue().tables, "production_order");
  if (!orders) return planned;
  for (const Row& order : source.rows_of_table(orders->number)) {
    const auto* date = cell(orders->table, order, "planned").get_if<Value::Date>();
    if (date == nullptr || date->day != day) continue;
    // Cancelled orders bake nothing. Drafts are kept but flagged, because the planner may rewrite
    // them while it counts the others as fixed.
    if (is_choice(orders->table, order.values, "state", "cancelled")) continue;
    auto product = reference_id(cell(orders->table, order, "product"));
    if (!product) continue;
    planned[*product].push_back({cell_decimal(cell(orders->table, order, "quantity")), order.id,
                                 is_choice(orders->table, order.values, "state", "draft")});
  }
  return planned;
}

// Drafts are left out of the supply, so a second run finds the draft of the first and sets the
// same quantity again instead of adding to it. With a need of 50 and 30 in orders that are not
// drafts, the draft gets 20 on each run.
std::expected<void, ApiError> plan_baking(ActionCall& call) {
  auto date = read_argument(call.arguments, "date", {ColumnType::Kind::Date, {}});
  if (!date) return std::unexpected(std::move(date.error()));
  const auto* given = date->get_if<Value::Date>();
  const std::int32_t day = given ? given->day : call.today + 1;
  WriteTransaction& transaction = call.transaction;
  // `orders` is looked up in a copy of the tables, so it does not hang on the transaction's own
  // catalogue while the loop writes rows.
  const std::vector<Table> tables = clone_tables(transaction.catalogue().tables);
  auto orders = find_table(tables, "production_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));

  auto demand = bake_demand(transaction, day);
  if (!demand) return std::unexpected(std::move(demand.error()));
  const PlannedBakes planned = planned_bakes(transaction, day);
  for (const auto& [product, need_of] : *demand) {
    const i128 need = need_of.total;
    i128 fixed = 0;
    std::optional<std::uint64_t> draft;
    if (auto found = planned.find(product); found != planned.end()) {
      for (const PlannedBake& bake : found->second) {
        if (!bake.draft) {
          if (auto added = add_or_too_large(fixed, bake.quantity, "quantity"); !added)
            return std::unexpected(std::move(added.error()));
        } else if (!draft) {
          draft = bake.order;
        }
      }
    }
    // What is left to bake; none when the fixed bakes cover the need.
    auto missing_quantity = or_too_large(need > fixed ? checked_sub(need, fixed) : std::optional<i128>(0), "quantity");
    if (!missing_quantity) return std::unexpected(std::move(missing_quantity.error()));
    if (draft) {
      // A covered need writes 0 here: the draft stays in place and is not removed.
      set_row_column(transaction, *orders, *draft, "quantity", Value::Quantity{*missing_quantity});
      continue;
    }
    // The bill is asked for only when a new order is needed; an existing draft is topped up above
    // without one.
    if (fixed >= need || !find_bom(transaction, product)) continue;
    // Looked up only once an order must be made, so a day that needs no new order does not fail
    // for want of a warehouse.
    auto warehouse = main_warehouse(call.server, transaction);
    if (!warehouse) return std::unexpected(make_error(404, "missing"));
    auto location = ensure_location(call.server, transaction, *warehouse, "internal");
    if (!location) return std::unexpected(make_error(404, "missing"));
    add_row(transaction, orders->number,
            make_row(orders->table, {{"product", Value::Reference{product}},
                                     {"quantity", Value::Quantity{*missing_quantity}},
                                     {"state", enum_value(orders->table, "state", "draft")},
                                     {"planned", Value::Date{day}},
                                     {"components_from", Value::Reference{*location}},
                                     {"finished_to", Value::Reference{*location}}}));
  }
  return {};
}

}  // namespace tarnivel
