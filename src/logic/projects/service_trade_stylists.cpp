/*
 * Sums net revenue per stylist over a span of days from two sources, sales documents and till
 * orders. Each source is filtered on its parent rows by state and day; the lines of an accepted
 * parent are then found through an index and added to one shared map, in the sum that the caller
 * selects. Rows are built from the map only at the end, and a sum that leaves the range ends the
 * report with an error instead of a partial result.
 */
#include "logic/projects/service_trade_stylists.h"

#include <array>
#include <map>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Both sums start at zero, so a stylist found in only one source shows 0 for the other.
struct Revenue {
  i128 invoiced = 0;
  i128 till = 0;
};

using RevenuePerStylist = std::map<std::uint64_t, Revenue>;

// Adds the `net` of each line under the index that names a stylist; 400 "invalid" "too
// large" on the column of the sum when it leaves the range.
std::expected<void, ApiError> add_lines(const ReadTransaction& read, const FoundTable& lines, std::string_view index,
                                        std::uint64_t parent, RevenuePerStylist& revenue, i128 Revenue::*sum,
                                        std::string_view column) {
  const std::array<Value, 1> key{Value::Reference{parent}};
  for (const Row& line : read.find_by_index(lines.number, index, key)) {
    auto stylist = reference_id(cell(lines.table, line, "stylist"));
    if (!stylist) continue;
    // The map creates the entry on first use, so a stylist whose lines add up to zero is still
    // listed. `sum` points to the member to add to, which lets one loop serve both sources.
    if (auto added = add_or_too_large(revenue[*stylist].*sum, cell_decimal(cell(lines.table, line, "net")), column);
        !added)
      return added;
  }
  return {};
}

bool is_any_choice(const Table& table, const Row& row, std::string_view column,
                   std::initializer_list<std::string_view> choices) {
  for (std::string_view choice : choices) {
    if (is_choice(table, row.values, column, choice)) return true;
  }
  return false;
}

}  // namespace

std::expected<ReportResult, ApiError> revenue_per_stylist(const ReportCall& call) {
  using Kind = ColumnType::Kind;
  const ReadTransaction& read = call.transaction;
  auto given_from = optional_date_argument(call, "from");
  if (!given_from) return std::unexpected(std::move(given_from.error()));
  auto given_to = optional_date_argument(call, "to");
  if (!given_to) return std::unexpected(std::move(given_to.error()));
  auto found = find_report_tables(read, {"sales_document", "sales_line"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& documents = (*found)[0];
  const FoundTable& lines = (*found)[1];
  const std::int32_t year = civil_from_day(call.today).year;
  // Each bound has its own default: with only `from` given, the span runs to 31 December of
  // today's year. A `from` after `to` matches no day and gives a report without rows.
  const std::int32_t from = given_from->value_or(day_from_civil(year, 1, 1));
  const std::int32_t to = given_to->value_or(day_from_civil(year, 12, 31));
  const auto within = [&](std::int32_t day) { return from <= day && day <= to; };

  RevenuePerStylist revenue;
  for (const Row& document : read.rows_of_table(documents.number)) {
    const auto* date = cell(documents.table, document, "date").get_if<Value::Date>();
    // The null test must stay before `within`, which reads the day. The nets of credit notes are
    // added as stored, with no change of sign here.
    if (!is_any_choice(documents.table, document, "type", {"invoice", "credit_note"}) ||
        !is_any_choice(documents.table, document, "state", {"sent", "paid"}) || date == nullptr || !within(date->day)) {
      continue;
    }
    if (auto added = add_lines(read, lines, "document", document.id, revenue, &Revenue::invoiced, "invoiced"); !added)
      return std::unexpected(std::move(added.error()));
  }

  const std::vector<Table>& tables = read.catalogue().tables;
  auto orders = table_having_columns(tables, "till_order");
  auto till_lines = table_having_columns(tables, "till_line");
  // The till is optional: without either table the report still runs, with 0 in the till column.
  if (orders && till_lines) {
    const Zone zone = time_zone_of(read);
    for (const Row& order : read.rows_of_table(orders->number)) {
      const auto* time = cell(orders->table, order, "time").get_if<Value::Timestamp>();
      // An order holds a moment, not a day, so the zone decides its date: 23:30 UTC on 31 December
      // is 1 January in a zone one hour ahead.
      if (!is_any_choice(orders->table, order, "state", {"paid", "posted", "invoiced"}) || time == nullptr ||
          !within(local_date_of(time->micros, zone))) {
        continue;
      }
      if (auto added = add_lines(read, *till_lines, "order", order.id, revenue, &Revenue::till, "till"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  ReportResult result;
  result.columns = {report_column("stylist", ColumnType::reference("relation"), "tables.sales_line.stylist"),
                    report_column("invoiced", {Kind::Amount, {}}, std::nullopt),
                    report_column("till", {Kind::Amount, {}}, std::nullopt),
                    report_column("total", {Kind::Amount, {}}, std::nullopt)};
  // The map is ordered by its key, so the rows come out in ascending stylist id.
  for (const auto& [stylist, sums] : revenue) {
    // Two sums that each fit can leave the range together, so the total needs its own check.
    auto total = or_too_large(checked_add(sums.invoiced, sums.till), "total");
    if (!total) return std::unexpected(std::move(total.error()));
    result.rows.push_back({Value::Reference{stylist}, Value::Amount{sums.invoiced}, Value::Amount{sums.till},
                           Value::Amount{*total}});
  }
  return result;
}

}  // namespace tarnivel
