/*
 * Counts, for the first day of each month in a period, how many placements hold a place in each
 * group, and sets that against the group's capacity. Both tables are read once up front; every
 * month and group then walks all placements again, so the work grows with months times groups
 * times placements. The span is checked before any row is read.
 */
#include "logic/care/childcare_occupancy.h"

#include <limits>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Apart from the three states ruled out here, the dates alone decide. An `ended` placement
// therefore still counts for the days it covered: with start 100 and end 130 it holds its place on
// day 130 but not on 131. No end date means it runs on.
bool holds_place_on(const Table& placements, const Row& placement, std::uint64_t group, std::int32_t day) {
  if (reference_id(cell(placements, placement, "group")) != group) return false;
  for (std::string_view state : {"applied", "offered", "withdrawn"})
    if (is_choice(placements, placement.values, "state", state)) return false;
  const auto* start = cell(placements, placement, "start").get_if<Value::Date>();
  if (start == nullptr || start->day > day) return false;
  const auto* end = cell(placements, placement, "end").get_if<Value::Date>();
  return end == nullptr || end->day >= day;
}

}  // namespace

std::expected<ReportResult, ApiError> occupancy_over_time(const ReportCall& call) {
  const CivilDate today = civil_from_day(call.today);
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));
  // Each missing bound falls back on its own to the calendar year of today, so a lone `from` in a
  // later year can lie after the default `to`.
  const std::int32_t from = span->from.value_or(day_from_civil(today.year, 1, 1));
  const std::int32_t to = span->to.value_or(day_from_civil(today.year, 12, 31));
  // One row a month and group: the period bounds the answer.
  if (auto bounded = check_day_span(from, to, "to"); !bounded) return std::unexpected(std::move(bounded.error()));

  const ReadTransaction& reader = call.transaction;
  auto tables = find_report_tables(reader, {"placement", "group"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& placements = (*tables)[0];
  const FoundTable& groups = (*tables)[1];
  const std::vector<Row> placement_rows = reader.rows_of_table(placements.number);
  const std::vector<Row> group_rows = reader.rows_of_table(groups.number);

  ReportResult result;
  result.columns = {
      report_column("month", {Kind::Date, {}}, std::nullopt),
      report_column("group", ColumnType::reference("group"), "tables.placement.group"),
      report_column("children", {Kind::Integer, {}}, std::nullopt),
      report_column("capacity", {Kind::Integer, {}}, "tables.group.capacity"),
      report_column("occupancy", {Kind::Percentage, {}}, std::nullopt),
  };
  const CivilDate first = civil_from_day(from);
  std::int32_t month = day_from_civil(first.year, first.month, 1);
  // A month counts only if its first day lies in the period: from 15 March the first rows are for
  // 1 April, from 1 March they are for 1 March itself. A period without a first of the month gives
  // no rows.
  if (from > month) month = add_to_date(month, 1, TimeUnit::Month);
  for (; month <= to; month = add_to_date(month, 1, TimeUnit::Month)) {
    for (const Row& group : group_rows) {
      std::int64_t children = 0;
      for (const Row& placement : placement_rows)
        if (holds_place_on(placements.table, placement, group.id, month)) ++children;
      const auto* capacity_cell = cell(groups.table, group, "capacity").get_if<Value::Integer>();
      const std::int64_t capacity = capacity_cell ? capacity_cell->value : 0;
      Value occupancy;
      // With no capacity of at least 1 there is nothing to divide by, so the percentage stays null
      // while the children are still shown.
      if (capacity >= 1) occupancy = Value::Percentage{count_percentage(children, capacity)};
      result.rows.push_back({Value::Date{month}, Value::Reference{group.id}, Value::Integer{children},
                             Value::Integer{capacity}, std::move(occupancy)});
    }
    // The next step adds up to 31 days, which would overflow the day number this close to its
    // maximum, so the loop stops before taking it.
    if (month >= std::numeric_limits<std::int32_t>::max() - 31) break;
  }
  return result;
}

}  // namespace tarnivel
