/*
 * Fills the empty shipping cost of the sales documents touched in a write transaction. For each
 * document it tries the carrier's free threshold, then its rules or its fixed price, and writes
 * the result into the same transaction. The rule path first totals the document's lines, then
 * compares one of three measures with the limits. Two kinds of "nothing" are kept apart: a Null
 * value means no price was found and leaves the cost empty, while an empty optional means a total
 * overflowed and becomes an error.
 */
#include "logic/stock/orders_shipping.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

Value price_as_amount(const Value& price) { return Value::Amount{divide_decimal(cell_decimal(price), kAmountToPrice)}; }

struct Totals {
  i128 quantity = 0;  // Quantity payloads
  i128 weight = 0;
};

// None when a total leaves the range.
std::optional<Totals> line_totals(const WriteTransaction& transaction, const FoundTable& lines,
                                  const FoundTable& products, std::uint64_t document) {
  Totals totals;
  const Value key[] = {Value::Reference{document}};
  for (const Row& line : ordered_index_rows(transaction, lines, "document", key)) {
    const i128 quantity = cell_decimal(cell(lines.table, line, "quantity"));
    const std::optional<i128> quantities = checked_add(totals.quantity, quantity);
    if (!quantities) return std::nullopt;
    totals.quantity = *quantities;
    // The quantity is already counted here, so a line without a product adds to the quantity total
    // but not to the weight.
    auto product_id = reference_id(cell(lines.table, line, "product"));
    if (!product_id) continue;
    auto product = transaction.get_row(products.number, *product_id);
    if (!product) continue;
    // The weight is per piece and the quantity is a scaled payload, so dividing by kOnePiece keeps
    // the weight's own scale: weight 2.5 at 3 pieces adds 7.5.
    const std::optional<i128> weight = checked_mul_div(cell_decimal(cell(products.table, *product, "weight")), quantity, kOnePiece);
    const std::optional<i128> weights = weight ? checked_add(totals.weight, *weight) : std::nullopt;
    if (!weights) return std::nullopt;
    totals.weight = *weights;
  }
  return totals;
}

// The price of the first rule that fits, as an Amount; Null when none fits; none when a
// measured total leaves the range.
std::optional<Value> price_by_rules(const WriteTransaction& transaction, const Table& documents, const Row& document,
                                    std::uint64_t carrier) {
  const auto& tables = transaction.catalogue().tables;
  auto rules = find_table(tables, "carrier_rule");
  auto lines = find_table(tables, "sales_line");
  auto products = find_table(tables, "product");
  // A Null value, not an empty optional: lacking tables leave the cost empty and do not refuse the
  // commit.
  if (!rules || !lines || !products) return Value{};
  const std::optional<Totals> totals = line_totals(transaction, *lines, *products, document.id);
  // Brings the net to the finer scale on which `up_to` is compared. Net and totals are computed
  // before any rule is read, so an overflowing weight refuses the commit even when the rules
  // measure only the amount.
  const std::optional<i128> net = checked_mul(cell_decimal(cell(documents, document, "net")), kAmountToPrice);
  if (!totals || !net) return std::nullopt;

  const Value key[] = {Value::Reference{carrier}};
  std::vector<Row> ordered = ordered_index_rows(transaction, *rules, "carrier", key);
  // The stable sort keeps index order among rules with an equal `up_to`, so the choice between
  // them is repeatable.
  std::stable_sort(ordered.begin(), ordered.end(), [&](const Row& a, const Row& b) {
    return cell_decimal(cell(rules->table, a, "up_to")) < cell_decimal(cell(rules->table, b, "up_to"));
  });
  for (const Row& rule : ordered) {
    auto measure = enum_choice_of(rules->table, rule.values, "measure");
    // A measure other than "amount" or "quantity", an empty one included, is compared by weight.
    const i128 measured = measure == "amount" ? *net : measure == "quantity" ? totals->quantity : totals->weight;
    // With limits 5, 10 and 20 on one measure, a measured 10 takes the second rule and a measured
    // 21 takes none.
    if (cell_decimal(cell(rules->table, rule, "up_to")) >= measured)
      return price_as_amount(cell(rules->table, rule, "price"));
  }
  return Value{};
}

}  // namespace

std::expected<void, EngineError> derive_shipping_costs(WriteTransaction& transaction) {
  const auto& tables = transaction.catalogue().tables;
  auto documents = table_having_columns(tables, "sales_document", {"carrier", "shipping_cost", "net"});
  auto carriers = find_table(tables, "carrier");
  if (!documents || !carriers) return {};
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != documents->number) continue;
    const std::uint64_t id = pair.id;
    auto document = transaction.get_row(documents->number, id);
    if (!document || !cell(documents->table, *document, "shipping_cost").is_null()) continue;
    auto carrier_id = reference_id(cell(documents->table, *document, "carrier"));
    if (!carrier_id) continue;
    auto carrier = transaction.get_row(carriers->number, *carrier_id);
    if (!carrier) continue;

    Value cost;
    const i128 net = cell_decimal(cell(documents->table, *document, "net"));
    // An empty `free_over` sets no threshold at all, whereas one of 0.00 frees every net from zero
    // up.
    if (const auto* free_over = cell(carriers->table, *carrier, "free_over").get_if<Value::Amount>();
        free_over && net >= free_over->units) {
      cost = Value::Amount{0};
    } else if (is_choice(carriers->table, carrier->values, "pricing", "rules")) {
      // When no rule fits, the Null is kept: the fixed price below belongs to another branch and
      // is not tried.
      std::optional<Value> priced = price_by_rules(transaction, documents->table, *document, *carrier_id);
      if (!priced) return std::unexpected(invalid_cell(*documents, id, "shipping_cost", "too large"));
      cost = std::move(*priced);
    } else if (const Value& price = cell(carriers->table, *carrier, "price"); price.is<Value::Price>()) {
      cost = price_as_amount(price);
    }
    // A Null cost is not written, so the document is tried again at the next commit that touches
    // it.
    if (!cost.is_null()) set_row_column(transaction, *documents, id, "shipping_cost", std::move(cost));
  }
  return {};
}

}  // namespace tarnivel
