/*
 * Answers the trace reports by collecting genealogy rows for one lot, or for each lot the carcass
 * index finds, under one fixed set of columns. Both entry points first insist on their id
 * argument, then let walk_lot_genealogy append to a local list that is moved into the answer at
 * the end. An error on the way becomes the whole answer, so rows gathered before it are dropped.
 */
#include "logic/trade/trace_reports.h"

#include <optional>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/trade/trace_genealogy.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The columns must keep the order in which walk_lot_genealogy fills its cells, because the rows
// are passed on here without a check.
ReportResult trace_answer(std::vector<std::vector<Value>> rows) {
  ReportResult result;
  result.columns = {report_column("step", {Kind::Text, {}}, std::nullopt),
                    report_column("date", {Kind::Date, {}}, "tables.stock_move.date"),
                    report_column("product", ColumnType::reference("product"), "tables.stock_move.product"),
                    report_column("lot", ColumnType::reference("lot"), "tables.stock_move.lot"),
                    report_column("quantity", {Kind::Quantity, {}}, "tables.stock_move.quantity"),
                    report_column("relation", ColumnType::reference("relation"), "tables.stock_transfer.relation"),
                    report_column("reference", {Kind::Text, {}}, std::nullopt)};
  result.rows = std::move(rows);
  return result;
}

// Two layers are unwrapped: the outer one fails when the argument cannot be read, the inner one is
// empty when it was not given.
std::expected<std::uint64_t, ApiError> required_id(const ReportCall& call, std::string_view name) {
  auto id = read_id_argument(call.arguments, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(build_required_error(name));
  return **id;
}

}  // namespace

std::expected<ReportResult, ApiError> trace(const ReportCall& call) {
  auto lot = required_id(call, "lot");
  if (!lot) return std::unexpected(std::move(lot.error()));
  std::vector<std::vector<Value>> rows;
  if (auto walked = walk_lot_genealogy(call, *lot, rows); !walked) return std::unexpected(std::move(walked.error()));
  return trace_answer(std::move(rows));
}

std::expected<ReportResult, ApiError> trace_carcass(const ReportCall& call) {
  auto carcass = required_id(call, "carcass");
  if (!carcass) return std::unexpected(std::move(carcass.error()));
  auto lots = find_table(call.transaction.catalogue().tables, "lot");
  if (!lots) return std::unexpected(make_error(404, "missing"));
  std::vector<std::vector<Value>> rows;
  const Value key[] = {Value::Reference{*carcass}};
  // The carcass itself is never looked up, so an id that no lot refers to gives an empty report,
  // not a 404.
  for (const Row& lot : find_rows_by_index(call.transaction, *lots, "carcass", key))
    if (auto walked = walk_lot_genealogy(call, lot.id, rows); !walked) return std::unexpected(std::move(walked.error()));
  return trace_answer(std::move(rows));
}

}  // namespace tarnivel
