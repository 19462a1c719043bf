/*
 * Builds three read-only tables of figures from the call's snapshot: what one batch of a bill
 * costs, how much open work each work centre carries, and how a production order's plan compares
 * with what was booked. Each function resolves its tables first and then its arguments, so a
 * missing table is reported before a bad argument. Costs are multiplied, divided and summed on
 * stored integers through checked helpers, and the first figure out of range ends the report with
 * an error instead of a partial result. Nothing is shared between the reports except the two small
 * helpers for ids and product costs.
 */
#include "logic/trade/manufacturing_reports.h"
#include "types/decimal.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/trade/manufacturing_records.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;


// A required id argument: the reader's 400, or 400 "required" when absent.
std::expected<std::uint64_t, ApiError> required_id(const ReportCall& call, std::string_view name) {
  // The result has two layers: the outer one fails when the argument cannot be read, the inner one
  // is empty when it was not given. Both must be tested before the double dereference below.
  auto id = read_id_argument(call.arguments, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(build_required_error(name));
  return **id;
}

// The cost of a product row referenced by the cell; 0 when it is no reference or gone.
i128 product_cost(const ReadTransaction& source, const FoundTable& products, const Value& product) {
  auto id = reference_id(product);
  if (!id) return 0;
  auto row = source.get_row(products.number, *id);
  return row ? cost_of_row(products.table, *row) : 0;
}

}  // namespace

// Walks the bill's lines and then its operations, adding each value to one running total as its
// row is pushed, and derives the closing rows from that total. Components are priced at the cost
// their product row holds in the snapshot, so the same bill gives other figures once a product's
// cost changes.
std::expected<ReportResult, ApiError> bom_cost(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto found = find_report_tables(source, {"bom", "bom_line", "operation", "work_centre", "product"});
  if (!found) return std::unexpected(std::move(found.error()));
  // The positions follow the order of the names in the lookup above; a name added or moved there
  // shifts these indexes.
  const FoundTable& boms = (*found)[0];
  const FoundTable& lines = (*found)[1];
  const FoundTable& operations = (*found)[2];
  const FoundTable& centres = (*found)[3];
  const FoundTable& products = (*found)[4];
  auto bom = required_id(call, "bom");
  if (!bom) return std::unexpected(std::move(bom.error()));
  auto bill = source.get_row(boms.number, *bom);
  if (!bill) return std::unexpected(missing());
  // Kept at one stored unit or more, because the unit cost at the end divides by it.
  const i128 batch = std::max<i128>(quantity_of_row(boms.table, *bill), 1);

  ReportResult result;
  result.columns = {report_column("product", ColumnType::reference("product"), "tables.bom_line.product"),
                    report_column("operation", {Kind::Text, {}}, "tables.operation.name"),
                    report_column("quantity", {Kind::Quantity, {}}, std::nullopt),
                    report_column("unit_cost", {Kind::Price, {}}, std::nullopt),
                    report_column("value", {Kind::Amount, {}}, std::nullopt)};
  // Every figure is checked: 400 "invalid" "too large" on the column that shows it.
  i128 total = 0;
  const Value key[] = {Value::Reference{*bom}};
  for (const Row& line : find_rows_by_index(source, lines, "bom", key)) {
    // Scrap is consumed on top of the line quantity: 200 with 5 percent scrap becomes 200 * 105 /
    // 100 = 210. A line without a percentage in `scrap` keeps its plain quantity.
    std::optional<i128> with_scrap = cell_decimal(cell(lines.table, line, "quantity"));
    if (const auto* scrap = cell(lines.table, line, "scrap").get_if<Value::Percentage>())
      with_scrap = checked_mul_div(*with_scrap, kOnePercentage + scrap->units, kOnePercentage);
    auto quantity = or_too_large(with_scrap, "quantity");
    if (!quantity) return std::unexpected(std::move(quantity.error()));
    const Value& product = cell(lines.table, line, "product");
    // A component whose product row is gone still gets its row and quantity, at a cost and value
    // of 0.
    const i128 unit_cost = product_cost(source, products, product);
    // The quantity here already includes the scrap, so the value and the total pay for the
    // scrapped share too.
    auto value = or_too_large(checked_mul_div(*quantity, unit_cost, kPriceFactor), "value");
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto added = add_or_too_large(total, *value, "value"); !added) return std::unexpected(std::move(added.error()));
    result.rows.push_back({product, Value{}, Value::Quantity{*quantity}, Value::Price{unit_cost}, Value::Amount{*value}});
  }
  for (const Row& operation : find_rows_by_index(source, operations, "bom", key)) {
    auto centre_id = reference_id(cell(operations.table, operation, "work_centre"));
    // An operation without a work centre has no hourly cost; it is left out of both the rows and
    // the total. The same goes for one whose centre row no longer exists, tested just below.
    if (!centre_id) continue;
    auto centre = source.get_row(centres.number, *centre_id);
    if (!centre) continue;
    // Set-up and clean-up come from the work centre and count once per operation, whatever the
    // batch size. A duration of 3600 s with 600 s set-up and 300 s clean-up gives 4500 s. The sum
    // is taken in 128 bits, which three durations cannot overflow.
    const i128 seconds = seconds_of(cell(operations.table, operation, "duration")) +
                         seconds_of(cell(centres.table, *centre, "setup")) +
                         seconds_of(cell(centres.table, *centre, "cleanup"));
    const i128 hourly = cell_decimal(cell(centres.table, *centre, "cost_per_hour"));
    // The cost is worked out from the seconds and not from the hours shown in the row, so rounding
    // of those hours does not reach it.
    auto cost = or_too_large(checked_mul_div(hourly, seconds, kHourPriceToCents), "value");
    if (!cost) return std::unexpected(std::move(cost.error()));
    if (auto added = add_or_too_large(total, *cost, "value"); !added) return std::unexpected(std::move(added.error()));
    // The quantity column shows hours for an operation: 4500 s * one piece / 3600 reads as 1.25.
    result.rows.push_back({Value{}, cell(operations.table, operation, "name"),
                           Value::Quantity{divide_decimal(seconds * kOnePiece, 3600)}, Value::Price{hourly},
                           Value::Amount{*cost}});
  }
  // The reverse of the line valuation: there value = quantity * cost / factor, so here cost =
  // total * factor / batch. A total of 25.00 for a batch of 10 gives 2.50 per unit.
  auto unit_cost = or_too_large(checked_mul_div(total, kPriceFactor, batch), "unit_cost");
  if (!unit_cost) return std::unexpected(std::move(unit_cost.error()));
  // The two closing rows name neither product nor operation. The first holds the batch with its
  // total and no unit cost, the second one piece with its unit cost and no value.
  result.rows.push_back({Value{}, Value{}, Value::Quantity{batch}, Value{}, Value::Amount{total}});
  result.rows.push_back({Value{}, Value{}, Value::Quantity{kOnePiece}, Value::Price{*unit_cost}, Value{}});
  return result;
}

// Scans all work orders once and groups them by work centre in a map, whose key order gives the
// ascending ids of the result. A centre with no work order left after the filters has no row.
std::expected<ReportResult, ApiError> work_centre_load(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto found = find_report_tables(source, {"work_order", "production_order"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& work_orders = (*found)[0];
  const FoundTable& orders = (*found)[1];
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));
  const std::optional<std::int32_t> first = span->from;
  const std::optional<std::int32_t> last = span->to;

  // The two sums are 64-bit seconds because that is what a Duration cell holds; they are added
  // with a check for that range.
  struct Load {
    std::uint64_t work_orders = 0;
    std::int64_t expected = 0;
    std::int64_t logged = 0;
  };
  std::map<std::uint64_t, Load> loads;
  for (const Row& row : source.rows_of_table(work_orders.number)) {
    if (is_choice(work_orders.table, row.values, "state", "done") ||
        is_choice(work_orders.table, row.values, "state", "cancelled"))
      continue;
    // The dates filter on the production order, not on the work order. A work order whose
    // production order is gone or has no `planned` date passes both bounds and is counted even
    // when a span is given.
    if (auto order_id = reference_id(cell(work_orders.table, row, "production"))) {
      if (auto order = source.get_row(orders.number, *order_id)) {
        if (const auto* planned = cell(orders.table, *order, "planned").get_if<Value::Date>()) {
          // Both bounds are inclusive: an order planned on the first or the last day counts. The
          // `continue` skips the whole work order, before it can touch any load.
          if (first && planned->day < *first) continue;
          if (last && planned->day > *last) continue;
        }
      }
    }
    auto centre = reference_id(cell(work_orders.table, row, "work_centre"));
    if (!centre) continue;
    // The first work order of a centre creates its entry with all sums at zero.
    Load& load = loads[*centre];
    ++load.work_orders;
    if (auto added = add_seconds_or_too_large(load.expected, seconds_of(cell(work_orders.table, row, "expected_duration")),
                                              "expected");
        !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_seconds_or_too_large(load.logged, seconds_of(cell(work_orders.table, row, "duration")), "logged");
        !added)
      return std::unexpected(std::move(added.error()));
  }
  ReportResult result;
  result.columns = {
      report_column("work_centre", ColumnType::reference("work_centre"), "tables.work_order.work_centre"),
      report_column("work_orders", {Kind::Integer, {}}, std::nullopt),
      report_column("expected", {Kind::Duration, {}}, "tables.work_order.expected_duration"),
      report_column("logged", {Kind::Duration, {}}, "tables.work_order.duration")};
  for (const auto& [centre, load] : loads)
    result.rows.push_back({Value::Reference{centre}, Value::Integer{static_cast<std::int64_t>(load.work_orders)},
                           Value::Duration{load.expected}, Value::Duration{load.logged}});
  return result;
}

// Sums materials and labour in a planned and an actual version, then writes one row per kind of
// cost and a total row. The plan covers the whole ordered quantity while the actual side holds
// what was booked so far, so a partly produced order shows a full plan beside partial costs.
std::expected<ReportResult, ApiError> production_cost(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto found =
      find_report_tables(source, {"production_order", "bom", "bom_line", "product", "stock_move", "valuation_layer"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& orders = (*found)[0];
  const FoundTable& boms = (*found)[1];
  const FoundTable& lines = (*found)[2];
  const FoundTable& products = (*found)[3];
  const FoundTable& moves = (*found)[4];
  const FoundTable& layers = (*found)[5];
  auto order_id = required_id(call, "production");
  if (!order_id) return std::unexpected(std::move(order_id.error()));
  auto order = source.get_row(orders.number, *order_id);
  if (!order) return std::unexpected(missing());
  const i128 ordered = cell_decimal(cell(orders.table, *order, "quantity"));

  i128 planned_material = 0;
  if (auto bom = reference_id(cell(orders.table, *order, "bom"))) {
    // One piece stands in when the bill row is gone or its quantity is not above zero, which keeps
    // the division below valid.
    i128 batch = kOnePiece;
    if (auto bill = source.get_row(boms.number, *bom)) {
      const i128 quantity = quantity_of_row(boms.table, *bill);
      if (quantity > 0) batch = quantity;
    }
    const Value key[] = {Value::Reference{*bom}};
    for (const Row& line : find_rows_by_index(source, lines, "bom", key)) {
      // The line is scaled from the bill's batch to the order: 3 per batch of 10 for 20 ordered
      // gives 3 * 20 / 10 = 6. An overflow here leaves `needed` empty, and the next check reports
      // it as too large on `planned`.
      const std::optional<i128> needed = checked_mul_div(cell_decimal(cell(lines.table, line, "quantity")), ordered, batch);
      const i128 unit_cost = product_cost(source, products, cell(lines.table, line, "product"));
      auto material = or_too_large(needed ? checked_mul_div(*needed, unit_cost, kPriceFactor) : std::nullopt, "planned");
      if (!material) return std::unexpected(std::move(material.error()));
      if (auto added = add_or_too_large(planned_material, *material, "planned"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  i128 actual_material = 0;
  // A move's `source` can point into different tables, so the key carries the table number along
  // with the order's id.
  const Value by_order[] = {Value::AnyReference{orders.number, *order_id}};
  for (const Row& move : find_rows_by_index(source, moves, "source", by_order)) {
    // The order is also the source of the moves that bring its product and by-products; only the
    // consumed ones are material cost.
    if (!is_choice(moves.table, move.values, "kind", "consumption")) continue;
    const Value by_move[] = {Value::Reference{move.id}};
    for (const Row& layer : find_rows_by_index(source, layers, "move", by_move)) {
      // Layer values are subtracted, so goods leaving stock at -1250 raise the cost by 1250. A
      // move may have several layers and each counts; a move without layers adds nothing.
      auto consumed = or_too_large(checked_sub(actual_material, cell_decimal(cell(layers.table, layer, "value"))), "actual");
      if (!consumed) return std::unexpected(std::move(consumed.error()));
      actual_material = *consumed;
    }
  }

  auto labour_tables = find_report_tables(source, {"work_order", "work_centre"});
  if (!labour_tables) return std::unexpected(std::move(labour_tables.error()));
  const FoundTable& work_orders = (*labour_tables)[0];
  const FoundTable& centres = (*labour_tables)[1];
  i128 planned_labour = 0;
  i128 actual_labour = 0;
  const Value by_production[] = {Value::Reference{*order_id}};
  for (const Row& work_order : find_rows_by_index(source, work_orders, "production", by_production)) {
    // Stays 0 without a work centre, so such a work order adds nothing to either side.
    i128 hourly = 0;
    if (auto centre_id = reference_id(cell(work_orders.table, work_order, "work_centre")))
      if (auto centre = source.get_row(centres.number, *centre_id))
        hourly = cell_decimal(cell(centres.table, *centre, "cost_per_hour"));
    // Runs the same formula twice, for the expected and for the logged time, at one hourly cost.
    // The pointer picks the sum to add to, and the last element names the column an error is
    // reported on.
    for (auto [total, duration, column] : {std::tuple{&planned_labour, "expected_duration", "planned"},
                                            std::tuple{&actual_labour, "duration", "actual"}}) {
      auto cost = or_too_large(
          checked_mul_div(hourly, seconds_of(cell(work_orders.table, work_order, duration)), kHourPriceToCents), column);
      if (!cost) return std::unexpected(std::move(cost.error()));
      if (auto added = add_or_too_large(*total, *cost, column); !added) return std::unexpected(std::move(added.error()));
    }
  }
  // The order stores a single extra cost, so it stands on both sides and never makes a difference
  // between them.
  const i128 extra = cell_decimal(cell(orders.table, *order, "extra_cost"));

  ReportResult result;
  result.columns = {report_column("cost", {Kind::Text, {}}, std::nullopt),
                    report_column("planned", {Kind::Amount, {}}, std::nullopt),
                    report_column("actual", {Kind::Amount, {}}, std::nullopt)};
  auto row = [&](std::string_view key, i128 planned, i128 actual) {
    result.rows.push_back({Value::Text{report_word(call, key)}, Value::Amount{planned}, Value::Amount{actual}});
  };
  row("tables.bom_line", planned_material, actual_material);
  row("tables.settings.labour_account", planned_labour, actual_labour);
  row("tables.production_order.extra_cost", extra, extra);
  const std::array<i128, 3> planned{planned_material, planned_labour, extra};
  const std::array<i128, 3> actual{actual_material, actual_labour, extra};
  // Each part fits by itself, but their sum may still leave the range, hence a checked sum for
  // each column.
  auto planned_cost = or_too_large(checked_sum(planned), "planned");
  if (!planned_cost) return std::unexpected(std::move(planned_cost.error()));
  auto actual_cost = or_too_large(checked_sum(actual), "actual");
  if (!actual_cost) return std::unexpected(std::move(actual_cost.error()));
  row("tables.production_order.cost", *planned_cost, *actual_cost);
  return result;
}

}  // namespace tarnivel
