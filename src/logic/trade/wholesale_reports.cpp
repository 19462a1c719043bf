/*
 * Builds two reports from a read transaction: the credit position of relations, and what has to be
 * loaded for a delivery run. The first scans the relations and asks relation_exposure for the sums
 * of each. The second goes from the run to its transfers and on to their moves through indexes,
 * ranks the lines by the route's stops and sorts them before they become rows. In both, the cells
 * of a row are listed in the same order as the result's columns.
 */
#include "logic/trade/wholesale_reports.h"

#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/core/row_orderings.h"
#include "logic/core/run_report.h"
#include "logic/trade/wholesale_credit.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Relation id -> its position on the route; the stop that comes last in the index counts.
std::map<std::uint64_t, std::int64_t> stop_positions(const ReadTransaction& source, const FoundTable& stops,
                                                     std::uint64_t route) {
  std::map<std::uint64_t, std::int64_t> positions;
  const Value key[] = {Value::Reference{route}};
  for (const Row& stop : find_rows_by_index(source, stops, "route", key)) {
    auto relation = reference_id(cell(stops.table, stop, "relation"));
    if (!relation) continue;
    const auto* position = cell(stops.table, stop, "position").get_if<Value::Integer>();
    // A stop without an Integer position gets 0 and so remains a stop; a relation that is no stop
    // has no entry in the map at all.
    positions[*relation] = position ? position->value : 0;
  }
  return positions;
}

}  // namespace

// Takes its sums from the same relation_exposure that the credit check on commit compares with the
// limit, so the report and a refusal count documents alike. The cost is one index walk per
// relation.
std::expected<ReportResult, ApiError> credit_exposure(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto relations = find_table(source.catalogue().tables, "relation");
  if (!relations) return std::unexpected(make_error(404, "missing"));
  ReportResult result;
  result.columns = {report_column("relation", ColumnType::reference("relation"), "tables.sales_document.addressee"),
                    report_column("receivables", {Kind::Amount, {}}, std::nullopt),
                    report_column("orders", {Kind::Amount, {}}, std::nullopt),
                    report_column("exposure", {Kind::Amount, {}}, std::nullopt),
                    report_column("credit_limit", {Kind::Amount, {}}, "tables.relation.credit_limit"),
                    report_column("available", {Kind::Amount, {}}, std::nullopt),
                    report_column("credit_hold", {Kind::Boolean, {}}, "tables.relation.credit_hold")};
  for (const Row& relation : source.rows_of_table(relations->number)) {
    const auto exposure = relation_exposure(source, relation.id);
    // Passing no value makes or_too_large produce its error, here with the name of the sum that
    // left the range. One such relation fails the whole report.
    if (!exposure) return std::unexpected(or_too_large(std::nullopt, exposure.error()).error());
    const Value& limit = cell(relations->table, relation, "credit_limit");
    // The two sums are tested apart because they can cancel out: receivables of -50 and orders of
    // 50 total 0, yet that relation has something to show.
    if (exposure->receivables == 0 && exposure->orders == 0 && limit.is_null()) continue;
    Value available;
    // Without an Amount limit the cell stays Null. The room left goes below zero once the limit is
    // passed: a limit of 1000 with an exposure of 1200 gives -200.
    if (const auto* amount = limit.get_if<Value::Amount>()) {
      auto left = or_too_large(checked_sub(amount->units, exposure->total), "available");
      if (!left) return std::unexpected(std::move(left.error()));
      available = Value::Amount{*left};
    }
    result.rows.push_back({Value::Reference{relation.id}, Value::Amount{exposure->receivables},
                           Value::Amount{exposure->orders}, Value::Amount{exposure->total}, limit, std::move(available),
                           cell(relations->table, relation, "credit_hold")});
  }
  return result;
}

std::expected<ReportResult, ApiError> loading_list(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto found = find_report_tables(source, {"delivery_run", "route_stop", "stock_transfer", "stock_move"});
  if (!found) return std::unexpected(std::move(found.error()));
  // These positions follow the order of the names passed to find_report_tables; a change to that
  // list has to be made here too.
  const FoundTable& runs = (*found)[0];
  const FoundTable& stops = (*found)[1];
  const FoundTable& transfers = (*found)[2];
  const FoundTable& moves = (*found)[3];
  auto run_id = read_id_argument(call.arguments, "run");
  if (!run_id) return std::unexpected(std::move(run_id.error()));
  if (!*run_id) return std::unexpected(build_required_error("run"));
  auto run = source.get_row(runs.number, **run_id);
  if (!run) return std::unexpected(make_error(404, "missing"));

  std::map<std::uint64_t, std::int64_t> positions;
  // A run without a route leaves the map empty, so its lines all count as belonging to no stop.
  if (auto route = reference_id(cell(runs.table, *run, "route"))) positions = stop_positions(source, stops, *route);
  std::vector<LoadingLine<std::vector<Value>>> lines;
  const Value by_run[] = {Value::Reference{**run_id}};
  for (const Row& transfer : find_rows_by_index(source, transfers, "run", by_run)) {
    std::optional<std::int64_t> position;
    if (auto relation = reference_id(cell(transfers.table, transfer, "relation"))) {
      if (auto found_position = positions.find(*relation); found_position != positions.end())
        position = found_position->second;
    }
    const Value by_transfer[] = {Value::Reference{transfer.id}};
    for (const Row& move : find_rows_by_index(source, moves, "transfer", by_transfer)) {
      if (is_choice(moves.table, move.values, "state", "cancelled")) continue;
      // For a relation that is no stop, the sort key and the shown cell differ: the key is the
      // largest int64, which puts the line last, while the cell is Null. Position 0 stays distinct
      // from this because the position is an optional.
      lines.push_back({position.value_or(std::numeric_limits<std::int64_t>::max()), move.id,
                       {position ? Value{Value::Integer{*position}} : Value{}, cell(transfers.table, transfer, "relation"),
                        cell(transfers.table, transfer, "number"), cell(moves.table, move, "product"),
                        cell(moves.table, move, "quantity")}});
    }
  }
  sort_loading_lines(lines);
  ReportResult result;
  result.columns = {report_column("position", {Kind::Integer, {}}, "tables.route_stop.position"),
                    report_column("relation", ColumnType::reference("relation"), "tables.route_stop.relation"),
                    report_column("transfer", {Kind::SerialNumber, {}}, "tables.stock_move.transfer"),
                    report_column("product", ColumnType::reference("product"), "tables.stock_move.product"),
                    report_column("quantity", {Kind::Quantity, {}}, "tables.stock_move.quantity")};
  // The sort keys end here; only the cells of each line go into the report.
  for (auto& line : lines) result.rows.push_back(std::move(line.line));
  return result;
}

}  // namespace tarnivel
