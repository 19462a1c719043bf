/*
 * Builds two yearly farm reports, one of phosphate rights per kind and one of manure transports
 * per direction. Both take the year from the arguments, go through the whole table, add up the
 * matching rows in an ordered map and close with a row whose first cell is empty. For phosphate
 * that row is the sum of the kinds, for manure it is what came in less what went out. The maps are
 * keyed by the stored choice, and the words for the reader are looked up only when the rows are
 * written. Sums beyond the range end the report with an error naming the column.
 */
#include "logic/trade/farm_balances.h"
#include "types/decimal.h"

#include <map>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The fallback stands in for a cell without a choice, so such a row is still counted under a known
// key.
std::string choice_or(const Table& table, const Row& row, std::string_view column, std::string_view fallback) {
  auto choice = enum_choice_of(table, row.values, column);
  return std::string(choice ? *choice : fallback);
}

}  // namespace

// There is no default year: an argument that reads as empty is refused as required.
std::expected<std::int64_t, ApiError> farm_year_argument(const boost::json::object& arguments) {
  auto year = read_argument(arguments, "year", {Kind::Integer, {}});
  if (!year) return std::unexpected(std::move(year.error()));
  const auto* value = year->get_if<Value::Integer>();
  if (value == nullptr) return std::unexpected(build_required_error("year"));
  return value->value;
}

// Compares whole values, so a row with an empty year matches no year.
bool row_year_is(const Table& table, const Row& row, std::int64_t year) {
  return cell(table, row, "year") == Value{Value::Integer{year}};
}

// For tables that hold a date instead of a year: the calendar year of that date decides, and a row
// without a date belongs to no year.
bool row_date_in_year(const Table& table, const Row& row, std::int64_t year) {
  const auto* date = cell(table, row, "date").get_if<Value::Date>();
  return date != nullptr && civil_from_day(date->day).year == year;
}

std::expected<ReportResult, ApiError> phosphate_balance(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto rights = find_table(source.catalogue().tables, "phosphate_right");
  if (!rights) return std::unexpected(make_error(404, "missing"));
  auto year = farm_year_argument(call.arguments);
  if (!year) return std::unexpected(std::move(year.error()));
  std::map<std::string, i128> per_kind;
  for (const Row& row : source.rows_of_table(rights->number)) {
    if (!row_year_is(rights->table, row, *year)) continue;
    // A right without a kind counts as an allocation, and so as held.
    const std::string kind = choice_or(rights->table, row, "kind", "allocation");
    // Rights sold, skimmed or leased out count against the farm whatever their sign.
    const i128 held = cell_decimal(cell(rights->table, row, "quantity"));
    const bool leaves = kind == "sale" || kind == "skimming" || kind == "lease_out";
    // The stored sign is kept when it already fits the kind and turned round otherwise: a sale of
    // 50 or of -50 both count as -50, an allocation of -50 as 50. The negation is checked because
    // the lowest value has no positive counterpart.
    auto quantity = or_too_large((held < 0) == leaves ? std::optional<i128>(held) : checked_sub(0, held), "quantity");
    if (!quantity) return std::unexpected(std::move(quantity.error()));
    if (auto added = add_or_too_large(per_kind[kind], *quantity, "quantity"); !added)
      return std::unexpected(std::move(added.error()));
  }
  ReportResult result;
  result.columns = {report_column("kind", {Kind::Text, {}}, "tables.phosphate_right.kind"),
                    report_column("quantity", {Kind::Quantity, {}}, "tables.phosphate_right.quantity")};
  i128 total = 0;
  for (const auto& [kind, sum] : per_kind) {
    if (auto added = add_or_too_large(total, sum, "quantity"); !added) return std::unexpected(std::move(added.error()));
    result.rows.push_back({Value::Text{report_word(call, "tables.phosphate_right.kind." + kind)}, Value::Quantity{sum}});
  }
  // The signs are already settled per kind, so the total is a plain sum. The row is there even
  // when no right matches, with a total of 0.
  result.rows.push_back({Value{}, Value::Quantity{total}});
  return result;
}

std::expected<ReportResult, ApiError> manure_balance(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  auto transports = find_table(source.catalogue().tables, "manure_transport");
  if (!transports) return std::unexpected(make_error(404, "missing"));
  auto year = farm_year_argument(call.arguments);
  if (!year) return std::unexpected(std::move(year.error()));
  struct ManureTotals {
    std::uint64_t transports = 0;
    i128 quantity = 0;
    i128 nitrogen = 0;
    i128 phosphate = 0;
  };
  std::map<std::string, ManureTotals> per_direction;
  for (const Row& row : source.rows_of_table(transports->number)) {
    if (!row_date_in_year(transports->table, row, *year)) continue;
    // A transport without a direction counts as "out", which lowers the balance.
    ManureTotals& totals = per_direction[choice_or(transports->table, row, "direction", "out")];
    ++totals.transports;
    // The column name serves both to read the cell and to name the figure in the error, so the
    // three sums share one body.
    for (auto [total, column] : {std::pair{&totals.quantity, "quantity"}, std::pair{&totals.nitrogen, "nitrogen"},
                                 std::pair{&totals.phosphate, "phosphate"}}) {
      if (auto added = add_or_too_large(*total, cell_decimal(cell(transports->table, row, column)), column); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  ReportResult result;
  result.columns = {report_column("direction", {Kind::Text, {}}, "tables.manure_transport.direction"),
                    report_column("transports", {Kind::Integer, {}}, std::nullopt),
                    report_column("quantity", {Kind::Quantity, {}}, "tables.manure_transport.quantity"),
                    report_column("nitrogen", {Kind::Quantity, {}}, "tables.manure_transport.nitrogen"),
                    report_column("phosphate", {Kind::Quantity, {}}, "tables.manure_transport.phosphate")};
  for (const auto& [direction, totals] : per_direction)
    result.rows.push_back({Value::Text{report_word(call, "tables.manure_transport.direction." + direction)},
                           Value::Integer{static_cast<std::int64_t>(totals.transports)}, Value::Quantity{totals.quantity},
                           Value::Quantity{totals.nitrogen}, Value::Quantity{totals.phosphate}});
  // A direction without transports counts as zeros, so a farm that only sends manure away still
  // gets a balance. Only "in" and "out" enter it; another direction would show its own row and
  // leave the balance alone.
  const ManureTotals in = per_direction.contains("in") ? per_direction["in"] : ManureTotals{};
  const ManureTotals out = per_direction.contains("out") ? per_direction["out"] : ManureTotals{};
  // Incoming less outgoing: 100 in and 140 out gives -40, so a negative figure means more left
  // than arrived.
  auto quantity = or_too_large(checked_sub(in.quantity, out.quantity), "quantity");
  if (!quantity) return std::unexpected(std::move(quantity.error()));
  auto nitrogen = or_too_large(checked_sub(in.nitrogen, out.nitrogen), "nitrogen");
  if (!nitrogen) return std::unexpected(std::move(nitrogen.error()));
  auto phosphate = or_too_large(checked_sub(in.phosphate, out.phosphate), "phosphate");
  if (!phosphate) return std::unexpected(std::move(phosphate.error()));
  // The number of transports stays empty here, since the row is a difference and not a count.
  result.rows.push_back({Value{}, Value{}, Value::Quantity{*quantity}, Value::Quantity{*nitrogen},
                         Value::Quantity{*phosphate}});
  return result;
}

}  // namespace tarnivel
