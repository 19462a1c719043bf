/*
 * Works out a sickness rate per employee and a list of open reintegration steps, both from table
 * scans in one read transaction. For the rate, contracts must be read before absences: the
 * contract pass decides which employees are in the map, and the absence pass adds only to those.
 * Rows and a closing total are then built from the same counters. The list of steps is filtered
 * first, then sorted, and its rows are moved into the result.
 */
#include "logic/staff/hr_absence_reports.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Running sums for one employee, and also for the total row. Keeping days and weighted days apart
// until the end allows the total to be a ratio of sums.
struct AbsenceCounters {
  i128 contract_days = 0;
  i128 weighted_sick_days = 0;  // millionths of a day, the scale of a Percentage
};

// The days both spans share, both ends counted; 0 when they share none.
i128 shared_days(std::int32_t from, std::int32_t to, std::int32_t first, std::optional<std::int32_t> last) {
  // The arithmetic is done in 64 bits because the distance between two 32-bit days may not fit in
  // 32. Days 10 to 20 against 15 with an open end give 15 to 20, which is 6 days; a period whose
  // start lies after its end gives 0.
  const std::int64_t start = std::max(from, first);
  const std::int64_t end = last ? std::min(to, *last) : to;
  return end < start ? 0 : end - start + 1;
}

// 400 "invalid" "too large" on `sick_days` when they leave the range of a Quantity.
std::expected<std::vector<Value>, ApiError> absence_rate_row(Value employee, const AbsenceCounters& counters) {
  // The rate stays empty without contract days, which avoids a division by zero. Otherwise the
  // quotient is already a Percentage: 5 days at 50 % are 2,500,000, and over 100 contract days
  // that gives 25,000, or 2.5 %. The same 2,500,000 times 10,000 is 2.5 as a Quantity.
  Value rate;
  if (counters.contract_days != 0) rate = Value::Percentage{counters.weighted_sick_days / counters.contract_days};
  // Millionths of a day to a Quantity's ten decimals.
  auto sick_days = or_too_large(checked_mul(counters.weighted_sick_days, kOneQuantity / kOnePercentage), "sick_days");
  if (!sick_days) return std::unexpected(std::move(sick_days.error()));
  return std::vector<Value>{std::move(employee), Value::Integer{static_cast<std::int64_t>(counters.contract_days)},
                            Value::Quantity{*sick_days}, std::move(rate)};
}

bool sick_absences_only(const Table& absences, const Row& absence) {
  return is_choice(absences, absence.values, "kind", "sick");
}

}  // namespace

std::expected<ReportResult, ApiError> absence_rate(const ReportCall& call) {
  const CivilDate today = civil_from_day(call.today);
  // This default follows today's year and not `to`. When only a `to` in an earlier year is given,
  // the period is empty and the report has just its total row.
  auto from = date_argument_or(call, "from", day_from_civil(today.year, 1, 1));
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = date_argument_or(call, "to", call.today);
  if (!to) return std::unexpected(std::move(to.error()));
  const ReadTransaction& transaction = call.transaction;
  auto contracts = transaction.table_by_name("contract");
  auto absences = transaction.table_by_name("absence");
  if (!contracts || !absences) return std::unexpected(make_error(404, "missing"));

  std::map<std::uint64_t, AbsenceCounters> employees;
  for (const Row& contract : transaction.rows_of_table(contracts->number)) {
    const auto* relation = cell(contracts->table, contract, "relation").get_if<Value::Reference>();
    const auto* valid = cell(contracts->table, contract, "valid").get_if<Value::Validity>();
    if (relation == nullptr || valid == nullptr) continue;
    // Each contract adds its own days, so two contracts of one employee that overlap for 10 days
    // count those days twice.
    const i128 days = shared_days(*from, *to, valid->from, valid->to);
    // An entry is made only for a positive number of days, so no employee in the map has zero
    // contract days and only the total row can lack a rate.
    if (days > 0) employees[relation->id].contract_days += days;
  }
  for (const Row& absence : transaction.rows_of_table(absences->number)) {
    if (!sick_absences_only(absences->table, absence)) continue;
    const auto* first = cell(absences->table, absence, "from").get_if<Value::Date>();
    const auto* relation = cell(absences->table, absence, "relation").get_if<Value::Reference>();
    if (first == nullptr || relation == nullptr) continue;
    // Sick days of someone without contract days in the period are left out of the total as well,
    // since that is summed from this map.
    auto employee = employees.find(relation->id);
    if (employee == employees.end()) continue;
    const auto* last = cell(absences->table, absence, "to").get_if<Value::Date>();
    // An absence without an end date is taken as still running and counts up to the end of the
    // period. The days are cut to the period, not to the contract's span.
    const i128 days = shared_days(*from, *to, first->day, last ? std::optional(last->day) : std::nullopt);
    auto weighted = or_too_large(checked_mul(days, cell_decimal(cell(absences->table, absence, "percentage"))), "sick_days");
    if (!weighted) return std::unexpected(std::move(weighted.error()));
    if (auto added = add_or_too_large(employee->second.weighted_sick_days, *weighted, "sick_days"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {
      report_column("employee", ColumnType::reference("relation"), "tables.absence.relation"),
      report_column("days", {Kind::Integer, {}}, std::nullopt),
      report_column("sick_days", {Kind::Quantity, {}}, std::nullopt),
      report_column("rate", {Kind::Percentage, {}}, std::nullopt),
  };
  // The total divides summed days by summed days instead of averaging the rates: 10 sick days in
  // 100 and none in 300 give 2.5 %, not 5 %.
  AbsenceCounters total;
  for (const auto& [employee, counters] : employees) {
    auto row = absence_rate_row(Value::Reference{employee}, counters);
    if (!row) return std::unexpected(std::move(row.error()));
    result.rows.push_back(std::move(*row));
    total.contract_days += counters.contract_days;  // at most 2^32 days a contract: far inside the range
    if (auto added = add_or_too_large(total.weighted_sick_days, counters.weighted_sick_days, "sick_days"); !added)
      return std::unexpected(std::move(added.error()));
  }
  // The empty employee marks this row as the total; it is added even when there are no employees.
  auto total_row = absence_rate_row(Value(), total);
  if (!total_row) return std::unexpected(std::move(total_row.error()));
  result.rows.push_back(std::move(*total_row));
  return result;
}

std::expected<ReportResult, ApiError> reintegration_due(const ReportCall& call) {
  auto until = date_argument_or(call, "until", call.today);
  if (!until) return std::unexpected(std::move(until.error()));
  const ReadTransaction& transaction = call.transaction;
  auto steps = transaction.table_by_name("reintegration_step");
  auto cases = transaction.table_by_name("absence_case");
  if (!steps || !cases) return std::unexpected(make_error(404, "missing"));

  // Holds the due day next to the finished row, so the sort can compare plain numbers without
  // unpacking cells.
  struct Listed {
    std::int32_t due = 0;
    std::vector<Value> row;
  };
  std::vector<Listed> listed;
  for (const Row& step : transaction.rows_of_table(steps->number)) {
    const auto* due = cell(steps->table, step, "due").get_if<Value::Date>();
    if (due == nullptr || due->day > *until) continue;
    // A filled `done_on` removes the step whatever its date, even one later than `until`.
    if (!cell(steps->table, step, "done_on").is_null()) continue;
    const auto* case_ref = cell(steps->table, step, "case").get_if<Value::Reference>();
    if (case_ref == nullptr) continue;
    std::optional<Row> absence_case = transaction.read_row(cases->number, case_ref->id);
    if (!absence_case) continue;
    if (is_choice(cases->table, absence_case->values, "state", "closed") ||
        is_choice(cases->table, absence_case->values, "state", "recovered"))
      continue;
    // Lateness is measured against today, not `until`: a step due five days ago shows 5, and one
    // due in three days shows 0 instead of -3. The subtraction is widened to 64 bits first so that
    // it cannot overflow.
    listed.push_back({due->day,
                      {clone_value(cell(cases->table, *absence_case, "employee")), Value::Reference{case_ref->id},
                       clone_value(cell(steps->table, step, "step")), Value::Date{due->day},
                       Value::Integer{std::max<std::int64_t>(std::int64_t{call.today} - due->day, 0)}}});
  }
  // A stable sort leaves steps with the same due day in the order in which the scan found them.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.due < b.due; });

  ReportResult result;
  ReportColumn step_column = report_column("step", {Kind::Enum, {}}, "tables.reintegration_step.step");
  // The Enum column takes its choices from the step table, and they must be set before the column
  // is moved into the list below.
  step_column.choices = choices_of(steps->table, "step");
  result.columns = {
      report_column("employee", ColumnType::reference("relation"), "tables.absence_case.employee"),
      report_column("case", ColumnType::reference("absence_case"), "tables.reintegration_step.case"),
      std::move(step_column),
      report_column("due", {Kind::Date, {}}, "tables.reintegration_step.due"),
      report_column("days_late", {Kind::Integer, {}}, std::nullopt),
  };
  for (Listed& entry : listed) result.rows.push_back(std::move(entry.row));
  return result;
}

}  // namespace tarnivel
