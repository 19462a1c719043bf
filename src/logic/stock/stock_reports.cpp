/*
 * Builds three reports from a read transaction: the value of stock per product at a date, the card
 * of one product with its running balance, and the reorder advice. Each checks its arguments and
 * tables, then fills a result whose cells follow the order of its columns. The first two add up
 * with checked sums, so a figure out of range becomes an error and not a wrong number. The third
 * only lays out what propose_reorders returns.
 */
#include "logic/stock/stock_reports.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/stock/reorder_proposals.h"
#include "logic/core/report_rows.h"
#include "logic/core/report_words.h"
#include "logic/common/trading.h"
#include "logic/core/row_orderings.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// An empty reference or a location that cannot be read counts as holding nothing, so that end of a
// move lies outside the stock.
bool holds_stock(const FoundTable& locations, const RowSource& source, const Value& reference) {
  auto id = reference_id(reference);
  if (!id) return false;
  auto location = source.get_row(locations.number, *id);
  if (!location) return false;
  auto usage = enum_choice_of(locations.table, location->values, "usage");
  return usage == "internal" || usage == "transit";
}

Value quantity_or_null(i128 units, bool shown) { return shown ? Value(Value::Quantity{units}) : Value{}; }

}  // namespace

// Signed effect of a move on the stock of all holding locations together. It reads `done_quantity`
// without looking at the state, so the caller must pass done moves.
std::optional<i128> held_quantity_change(const Table& moves, const Row& move, const FoundTable& locations,
                                         const RowSource& source) {
  const i128 q = cell_decimal(cell(moves, move, "done_quantity"));
  const bool in = holds_stock(locations, source, cell(moves, move, "to"));
  const bool out = holds_stock(locations, source, cell(moves, move, "from"));
  if (in == out) return 0;  // a move within stock, or one that never touches it
  // With 5 done, a move into stock gives 5 and one out of it -5. The result is none only when the
  // negation leaves the 128-bit range.
  return in ? std::optional<i128>(q) : checked_sub(0, q);
}

std::expected<ReportResult, ApiError> stock_valuation(const ReportCall& call) {
  auto tables = find_report_tables(call.transaction, {"valuation_layer"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& layers = tables->front();
  auto date = optional_date_argument(call, "date");
  if (!date) return std::unexpected(std::move(date.error()));
  const std::int32_t as_of = date->value_or(call.today);

  ValuationSums per_product;
  for (const Row& layer : call.transaction.rows_of_table(layers.number)) {
    const auto* day = cell(layers.table, layer, "date").get_if<Value::Date>();
    auto product = reference_id(cell(layers.table, layer, "product"));
    // A layer dated on the day itself counts; one without a date or product is left out of the
    // rows and of the total.
    if (day == nullptr || day->day > as_of || !product) continue;
    // The first layer of a product makes its pair with both sums at 0.
    auto& [quantity, value] = per_product[*product];
    if (auto added = add_or_too_large(quantity, cell_decimal(cell(layers.table, layer, "quantity")), "quantity");
        !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(value, cell_decimal(cell(layers.table, layer, "value")), "value"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {report_column("product", ColumnType::reference("product"), "tables.valuation_layer.product"),
                    report_column("quantity", ColumnType{Kind::Quantity, {}}, "tables.valuation_layer.quantity"),
                    report_column("unit_cost", ColumnType{Kind::Price, {}}, "tables.valuation_layer.unit_cost"),
                    report_column("value", ColumnType{Kind::Amount, {}}, "tables.valuation_layer.value")};
  i128 total = 0;
  for (const auto& [product, sums] : per_product) {
    if (auto added = add_or_too_large(total, sums.second, "value"); !added)
      return std::unexpected(std::move(added.error()));
  }
  ValuationWalk walk{per_product.begin(), per_product.end()};
  // An error enters the body to be returned, and an empty optional ends the walk. valuation_row
  // moves the walk on, so it must be called once per turn.
  for (auto row = valuation_row(walk); !row || *row; row = valuation_row(walk)) {
    if (!row) return std::unexpected(std::move(row.error()));
    result.rows.push_back(std::move(**row));
  }
  // Present even without layers, then with value 0. Quantity stays empty, as a sum over different
  // products would mean nothing.
  result.rows.push_back({Value{}, Value{}, Value{}, Value::Amount{total}});
  return result;
}

// Goes through the same sorted moves twice: first to sum what lies before `from` into the opening
// balance, then to carry that balance on row by row.
std::expected<ReportResult, ApiError> stock_card(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto tables = find_report_tables(source, {"stock_move", "location"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& moves = (*tables)[0];
  const FoundTable& locations = (*tables)[1];
  auto product = read_id_argument(call.arguments, "product");
  if (!product) return std::unexpected(std::move(product.error()));
  // An absent argument is no error to read_id_argument, hence this second check.
  if (!*product) return std::unexpected(build_required_error("product"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  const Value key[] = {Value::Reference{**product}};
  std::vector<Row> done;
  for (Row& move : ordered_index_rows(source, moves, "product", key))
    if (is_choice(moves.table, move.values, "state", "done")) done.push_back(std::move(move));
  // The running balance needs date order, since each row shows the stock after its move.
  sort_rows_by_named_column(done, moves.table, "date");
  auto date_of = [&](const Row& move) -> std::optional<std::int32_t> {
    if (const auto* day = cell(moves.table, move, "date").get_if<Value::Date>()) return day->day;
    return std::nullopt;
  };

  // With `from` on day 10, a +5 on day 8 opens the card at 5; a -2 on day 10 then gets its own row
  // and brings it to 3. Without `from` the card opens at 0.
  i128 balance = 0;
  if (*from)
    for (const Row& move : done)
      if (auto day = date_of(move); day && *day < **from) {
        auto change = or_too_large(held_quantity_change(moves.table, move, locations, source), "out");
        if (!change) return std::unexpected(std::move(change.error()));
        if (auto added = add_or_too_large(balance, *change, "balance"); !added)
          return std::unexpected(std::move(added.error()));
      }

  ReportResult result;
  result.columns = {report_column("date", ColumnType{Kind::Date, {}}, "tables.stock_move.date"),
                    report_column("transfer", ColumnType{Kind::SerialNumber, {}}, "tables.stock_move.transfer"),
                    report_column("kind", ColumnType{Kind::Text, {}}, "tables.stock_move.kind"),
                    report_column("in", ColumnType{Kind::Quantity, {}}, std::nullopt),
                    report_column("out", ColumnType{Kind::Quantity, {}}, std::nullopt),
                    report_column("balance", ColumnType{Kind::Quantity, {}}, std::nullopt)};
  // The opening row is there even when no move follows; its date is empty without `from`.
  result.rows.push_back({*from ? Value(Value::Date{**from}) : Value{}, Value{}, Value{}, Value{}, Value{},
                         Value::Quantity{balance}});

  auto transfers = source.table_by_name("stock_transfer");
  for (const Row& move : done) {
    // An undated move is not in the opening balance, so it passes both limits here and still
    // counts in the running balance.
    if (auto day = date_of(move)) {
      if (*from && *day < **from) continue;
      if (*to && *day > **to) continue;
    }
    auto held_change = or_too_large(held_quantity_change(moves.table, move, locations, source), "out");
    if (!held_change) return std::unexpected(std::move(held_change.error()));
    const i128 change = *held_change;
    // A move between two holding locations, or one with quantity 0, leaves the total unchanged and
    // gets no row.
    if (change == 0) continue;
    if (auto added = add_or_too_large(balance, change, "balance"); !added)
      return std::unexpected(std::move(added.error()));
    auto taken_out = or_too_large(change < 0 ? checked_sub(0, change) : std::optional<i128>(0), "out");
    if (!taken_out) return std::unexpected(std::move(taken_out.error()));
    // Stays empty when the move has no transfer or the transfer cannot be read; the row itself is
    // kept.
    Value transfer_number;
    if (auto transfer = reference_id(cell(moves.table, move, "transfer")); transfer && transfers)
      if (auto row = source.get_row(transfers->number, *transfer)) transfer_number = cell(transfers->table, *row, "number");
    auto kind = enum_choice_of(moves.table, move.values, "kind");
    Value kind_word = Value::Text{kind ? report_word(call, "tables.stock_move.kind." + std::string(*kind)) : ""};
    result.rows.push_back({cell(moves.table, move, "date"), std::move(transfer_number), std::move(kind_word),
                           quantity_or_null(change, change > 0), quantity_or_null(*taken_out, change < 0),
                           Value::Quantity{balance}});
  }
  return result;
}

// An absent warehouse is passed on to propose_reorders as empty and is not refused here.
std::expected<ReportResult, ApiError> reorder_advice(const ReportCall& call) {
  auto warehouse = read_id_argument(call.arguments, "warehouse");
  if (!warehouse) return std::unexpected(std::move(warehouse.error()));
  std::vector<ReorderAdvice> advice;
  auto proposals = propose_reorders(call.transaction, *warehouse);
  if (!proposals) return std::unexpected(std::move(proposals.error()));
  // The braces match by position, so this order must follow the fields of ReorderAdvice. The
  // limits are moved out, which leaves the proposals spent after the loop.
  for (ReorderProposal& proposal : *proposals)
    advice.push_back(ReorderAdvice{proposal.product, proposal.warehouse, proposal.held, proposal.incoming,
                                   proposal.reserved, std::move(proposal.minimum), std::move(proposal.maximum),
                                   proposal.order, proposal.supplier});
  ReportResult result;
  // These must stay in the order in which reorder_advice_rows fills its cells.
  result.columns = {report_column("product", ColumnType::reference("product"), "tables.reorder_rule.product"),
                    report_column("warehouse", ColumnType::reference("warehouse"), "tables.reorder_rule.warehouse"),
                    report_column("held", ColumnType{Kind::Quantity, {}}, std::nullopt),
                    report_column("incoming", ColumnType{Kind::Quantity, {}}, std::nullopt),
                    report_column("reserved", ColumnType{Kind::Quantity, {}}, std::nullopt),
                    report_column("minimum", ColumnType{Kind::Quantity, {}}, "tables.reorder_rule.minimum"),
                    report_column("maximum", ColumnType{Kind::Quantity, {}}, "tables.reorder_rule.maximum"),
                    report_column("order", ColumnType{Kind::Quantity, {}}, std::nullopt),
                    report_column("supplier", ColumnType::reference("relation"), "tables.reorder_rule.supplier")};
  result.rows = reorder_advice_rows(advice);
  return result;
}

}  // namespace tarnivel
