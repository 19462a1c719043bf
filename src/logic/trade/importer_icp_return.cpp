#include "logic/trade/importer_icp_return.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_rows.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

std::expected<Value::Period, ApiError> required_period(const ReportCall& call, std::string_view name) {
  auto value = read_argument(call.arguments, name, {Kind::Period, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* period = value->get_if<Value::Period>();
  if (period == nullptr) return std::unexpected(build_required_error(name));
  return *period;
}

// Periods in order: by year, then by number.
std::pair<int, int> icp_month_order(const Value::Period& period) { return {period.year, period.number}; }

bool is_booked(const Table& entries, const Row& entry) {
  return is_choice(entries, entry.values, "state", "final") || is_choice(entries, entry.values, "state", "reversed");
}

}  // namespace

std::expected<ReportResult, ApiError> icp_return(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto found = find_report_tables(source, {"entry", "ledger_line", "vat_code", "relation"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& entries = (*found)[0];
  const FoundTable& lines = (*found)[1];
  const FoundTable& codes = (*found)[2];
  auto from = required_period(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = required_period(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  std::set<std::uint64_t> box_3b;
  for (const Row& code : source.rows_of_table(codes.number))
    if (is_choice(codes.table, code.values, "box", "3b")) box_3b.insert(code.id);

  std::map<std::optional<std::uint64_t>, i128> totals;  // no relation first
  for (const Row& entry : source.rows_of_table(entries.number)) {
    const auto* period = cell(entries.table, entry, "period").get_if<Value::Period>();
    if (period == nullptr || icp_month_order(*period) < icp_month_order(*from) || icp_month_order(*period) > icp_month_order(*to) ||
        !is_booked(entries.table, entry))
      continue;
    const Value key[] = {Value::Reference{entry.id}};
    for (const Row& line : find_rows_by_index(source, lines, "entry", key)) {
      auto code = reference_id(cell(lines.table, line, "vat_code"));
      if (!code || !box_3b.contains(*code)) continue;
      // Supplies are credited: they count with the sign turned.
      i128& total = totals[reference_id(cell(lines.table, line, "relation"))];
      auto supplied = or_too_large(checked_sub(total, cell_decimal(cell(lines.table, line, "amount"))), "supplies");
      if (!supplied) return std::unexpected(std::move(supplied.error()));
      total = *supplied;
    }
  }
  std::vector<RelationTotal> ordered;
  for (const auto& [relation, total] : totals) ordered.push_back({relation, total});

  ReportResult result;
  result.columns = {report_column("relation", ColumnType::reference("relation"), "tables.ledger_line.relation"),
                    report_column("vat_number", ColumnType::checked("VatNumber"), "tables.relation.vat_number"),
                    report_column("supplies", {Kind::Amount, {}}, std::nullopt)};
  result.rows = icp_return_rows(ordered, source);
  return result;
}

}  // namespace tarnivel
