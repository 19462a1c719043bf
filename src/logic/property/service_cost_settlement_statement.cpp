/*
 * Lists the stored cells of a settlement's parties as a report, calculating nothing itself. The
 * table and the argument are checked first, then the party ids are taken from the index, sorted,
 * and turned into one row of cells each.
 */
#include "logic/property/service_cost_settlement_statement.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Cells are matched to the report's columns by position, so this list and `result.columns` below
// must name the same columns in the same order. A change to one alone puts values under the wrong
// heading.
constexpr std::array<std::string_view, 6> kPartyColumns = {"relation", "share", "percentage",
                                                           "amount", "advance", "result"};

}  // namespace

std::expected<ReportResult, ApiError> settlement_statement(const ReportCall& call) {
  auto parties = call.transaction.table_by_name("settlement_party");
  if (!parties) return std::unexpected(make_error(404, "missing"));
  // The outer result fails on a malformed id, the inner one is empty when the argument is absent;
  // hence two checks here and the double dereference below.
  auto settlement = read_id_argument(call.arguments, "settlement");
  if (!settlement) return std::unexpected(std::move(settlement.error()));
  if (!*settlement) return std::unexpected(build_required_error("settlement"));

  ReportResult result;
  result.columns = {report_column("relation", ColumnType::reference("relation"), "tables.settlement_party.relation"),
                    report_column("share", {Kind::Quantity, {}}, "tables.settlement_party.share"),
                    report_column("percentage", {Kind::Percentage, {}}, "tables.settlement_party.percentage"),
                    report_column("amount", {Kind::Amount, {}}, "tables.settlement_party.amount"),
                    report_column("advance", {Kind::Amount, {}}, "tables.settlement_party.advance"),
                    report_column("result", {Kind::Amount, {}}, "tables.settlement_party.result")};
  const std::array<Value, 1> key{Value::Reference{**settlement}};
  std::vector<std::uint64_t> ids = ids_by_index(call.transaction, *parties, "settlement", key);
  // Fixes the order of the rows as ascending id, whatever order the index gives.
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t id : ids) {
    std::optional<Row> party = call.transaction.get_row(parties->number, id);
    if (!party) continue;
    std::vector<Value> cells;
    for (std::string_view column : kPartyColumns) cells.push_back(cell(parties->table, *party, column));
    result.rows.push_back(std::move(cells));
  }
  return result;
}

}  // namespace tarnivel
