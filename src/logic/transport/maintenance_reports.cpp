/*
 * Projects the plans' due dates into the future without writing anything. plan_occurrences walks
 * one plan from its next date with the same stepping that finishing a request uses, and both
 * reports are built on it. maintenance_calendar merges those dates with the open requests into one
 * list by date, while long_term_plan counts and prices them per object and year.
 */
#include "logic/transport/maintenance_reports.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/transport/maintenance_plans.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The cap counts from the plan's next, so dates before a report's window use it up as well. A
// daily plan reaches it in under three years.
constexpr std::size_t kMostOccurrences = 1000;
constexpr std::int64_t kMostYears = 50;

std::expected<Value, ApiError> date_argument(const boost::json::object& arguments, std::string_view name) {
  return read_argument(arguments, name, ColumnType{ColumnType::Kind::Date, {}});
}

}  // namespace

std::vector<std::int32_t> plan_occurrences(const ReadTransaction& transaction, const FoundTable& plans,
                                           const Row& plan, std::int32_t end) {
  std::vector<std::int32_t> dates;
  const auto* next = cell(plans.table, plan, "next").get_if<Value::Date>();
  if (next == nullptr) return dates;
  const Value& interval = cell(plans.table, plan, "interval");
  // Determined once, before the walk: the schedule's starting day stays the same while day moves
  // along it.
  const std::int32_t start = plan_schedule_start(transaction, plans, plan).value_or(next->day);
  std::int32_t day = next->day;
  while (day <= end && dates.size() < kMostOccurrences) {
    dates.push_back(day);
    const std::int32_t moved = after_plan_interval(interval, start, day);
    // An interval that does not lead forward, such as a negative one, ends the walk after the
    // current date; otherwise the loop would go on adding dates up to the cap.
    if (moved <= day) break;
    day = moved;
  }
  return dates;
}

std::expected<ReportResult, ApiError> maintenance_calendar(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto plans = transaction.table_by_name("maintenance_plan");
  auto requests = transaction.table_by_name("maintenance_request");
  if (!plans || !requests) return std::unexpected(make_error(404, "missing"));
  auto from_value = date_argument(call.arguments, "from");
  if (!from_value) return std::unexpected(std::move(from_value.error()));
  auto to_value = date_argument(call.arguments, "to");
  if (!to_value) return std::unexpected(std::move(to_value.error()));
  const std::int32_t from = from_value->is<Value::Date>() ? from_value->get<Value::Date>().day : call.today;
  // The default depends on from, so from has to be settled first: from 1 May 2025 the window runs
  // to 1 May 2026, both days included.
  const std::int32_t to =
      to_value->is<Value::Date>() ? to_value->get<Value::Date>().day : add_to_date(from, 1, TimeUnit::Year);

  ReportResult result;
  result.columns = {
      report_column("date", ColumnType{ColumnType::Kind::Date, {}}, "tables.maintenance_plan.next"),
      report_column("object", ColumnType::reference("object"), "tables.maintenance_plan.object"),
      report_column("description", ColumnType{ColumnType::Kind::Text, {}}, "tables.maintenance_plan.description"),
      report_column("cost", ColumnType{ColumnType::Kind::Amount, {}}, "tables.maintenance_plan.estimated_cost"),
      report_column("request", ColumnType::reference("maintenance_request"), "tables.maintenance_request.number"),
  };
  const Table& request_table = requests->table;
  std::set<std::uint64_t> planned;
  for (const Row& request : transaction.rows_of_table(requests->number)) {
    if (!is_open_request(request_table, request)) continue;
    // Noted before the window is checked, because an open request stands for its plan's next even
    // when it is scheduled outside the window or not at all.
    if (auto plan = reference_id(cell(request_table, request, "plan"))) planned.insert(*plan);
    const auto* scheduled = cell(request_table, request, "scheduled").get_if<Value::Date>();
    if (scheduled == nullptr || scheduled->day < from || scheduled->day > to) continue;
    result.rows.push_back({Value::Date{scheduled->day}, cell(request_table, request, "object"),
                           cell(request_table, request, "subject"), cell(request_table, request, "cost"),
                           Value::Reference{request.id}});
  }
  const Table& plan_table = plans->table;
  for (const Row& plan : transaction.rows_of_table(plans->number)) {
    if (cell(plan_table, plan, "active") != kTrue) continue;
    std::vector<std::int32_t> dates = plan_occurrences(transaction, *plans, plan, to);
    // The first date is the plan's next, which the open request already covers. It must go before
    // the window filter: with next on 10 March, monthly steps and a window from 1 April, removing
    // the first date after filtering would lose 10 April instead.
    if (planned.count(plan.id) != 0 && !dates.empty()) dates.erase(dates.begin());
    for (std::int32_t day : dates) {
      if (day < from) continue;
      result.rows.push_back({Value::Date{day}, cell(plan_table, plan, "object"), cell(plan_table, plan, "description"),
                             cell(plan_table, plan, "estimated_cost"), Value{}});
    }
  }
  // Requests were added before plan dates, and the stable sort keeps them first within a day. The
  // comparison relies on each row having a Date in its first cell, as both places that add rows
  // ensure.
  std::stable_sort(result.rows.begin(), result.rows.end(), [](const auto& a, const auto& b) {
    return a[0].template get<Value::Date>().day < b[0].template get<Value::Date>().day;
  });
  return result;
}

std::expected<ReportResult, ApiError> long_term_plan(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto plans = transaction.table_by_name("maintenance_plan");
  if (!plans) return std::unexpected(make_error(404, "missing"));
  auto years_value = read_argument(call.arguments, "years", ColumnType{ColumnType::Kind::Integer, {}});
  if (!years_value) return std::unexpected(std::move(years_value.error()));
  // The clamp turns 0 or a negative number into 1 and also keeps the value small enough for the
  // 32-bit cast below.
  const std::int64_t years = std::clamp<std::int64_t>(
      years_value->is<Value::Integer>() ? years_value->get<Value::Integer>().value : 10, 1, kMostYears);
  const std::int32_t current = civil_from_day(call.today).year;
  // The current year is the first of the horizon, hence the minus one: 10 years from 2025 end on
  // 31 December 2034.
  const std::int32_t end = day_from_civil(current + static_cast<std::int32_t>(years) - 1, 12, 31);

  struct Tally {
    std::int64_t occurrences = 0;
    i128 cost = 0;
  };
  // Ordered by object and then year, which is also the order of the report's rows. A pair without
  // due dates gets no entry and so no row.
  std::map<std::pair<std::uint64_t, std::int32_t>, Tally> tallies;
  const Table& table = plans->table;
  for (const Row& plan : transaction.rows_of_table(plans->number)) {
    const auto object = reference_id(cell(table, plan, "object"));
    if (!object || cell(table, plan, "active") != kTrue) continue;
    const i128 cost = cell_decimal(cell(table, plan, "estimated_cost"));
    for (std::int32_t day : plan_occurrences(transaction, *plans, plan, end)) {
      // An overdue date is lifted to the current year: in 2025, a date in 2023 is tallied under
      // 2025.
      Tally& tally = tallies[{*object, std::max(civil_from_day(day).year, current)}];
      ++tally.occurrences;
      // Checked at each addition, so one total out of range refuses the whole report rather than
      // showing a wrong sum.
      if (auto added = add_or_too_large(tally.cost, cost, "cost"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  ReportResult result;
  result.columns = {
      report_column("object", ColumnType::reference("object"), "tables.maintenance_plan.object"),
      report_column("year", ColumnType{ColumnType::Kind::Integer, {}}, std::nullopt),
      report_column("occurrences", ColumnType{ColumnType::Kind::Integer, {}}, std::nullopt),
      report_column("cost", ColumnType{ColumnType::Kind::Amount, {}}, "tables.maintenance_plan.estimated_cost"),
  };
  for (const auto& [key, tally] : tallies)
    result.rows.push_back({Value::Reference{key.first}, Value::Integer{key.second}, Value::Integer{tally.occurrences},
                           Value::Amount{tally.cost}});
  return result;
}

}  // namespace tarnivel
