/*
 * Produces two read-only reports on R&D applications: how much of each reduction has been used,
 * and whether enough hours have been written for the time gone by. Both go through the
 * applications table, skip the rows out of scope and take planned and written hours from the same
 * shared helpers, so their figures agree with each other. A figure that leaves its range refuses
 * the whole report rather than dropping a row.
 */
#include "logic/assets/rd_credit_reports.h"

#include <limits>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/assets/rd_credit_tables.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

Value duration(std::int64_t seconds) { return Value::Duration{seconds}; }

// Both reports begin with this reference to the application, so it is built in one place.
ReportColumn application_column() {
  return report_column("application", ColumnType::reference("rd_application"), "tables.rd_reduction.application");
}

}  // namespace

std::expected<ReportResult, ApiError> rd_summary(const ReportCall& call) {
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  const std::int64_t year = *year_argument;
  const ReadTransaction& transaction = call.transaction;
  auto applications = transaction.table_by_name("rd_application");
  if (!applications) return std::unexpected(make_error(404, "missing"));
  auto reductions = transaction.table_by_name("rd_reduction");
  if (!reductions) return std::unexpected(make_error(404, "missing"));
  const Table& table = applications->table;

  ReportResult result;
  ReportColumn state = report_column("state", {Kind::Enum, {}}, "tables.rd_application.state");
  // The choices come from the table's own column, so the report follows the catalogue. When that
  // column is not visible, the report's column gets no choices from here.
  if (auto at = visible_column_position(table, "state")) state.choices = table.columns[*at].values;
  result.columns = {
      application_column(),
      std::move(state),
      report_column("hours", {Kind::Duration, {}}, "tables.rd_application.hours"),
      report_column("written", {Kind::Duration, {}}, std::nullopt),
      report_column("reduction", {Kind::Amount, {}}, "tables.rd_application.reduction"),
      report_column("applied", {Kind::Amount, {}}, std::nullopt),
      report_column("left", {Kind::Amount, {}}, std::nullopt),
  };
  // The reductions are read once and scanned again for each application, which avoids a new table
  // read per row.
  const std::vector<Row> booked = transaction.rows_of_table(reductions->number);
  for (const Row& application : transaction.rows_of_table(applications->number)) {
    if (cell(table, application, "year") != Value(Value::Integer{year})) continue;
    // Every figure is checked: 400 "invalid" "too large" on the column that shows it.
    i128 applied = 0;
    // Reductions of every period count. With a reduction of 10000.00 and rows of 4000.00 and
    // 2500.00, `applied` is 6500.00 and `left` is 3500.00.
    for (const Row& row : booked)
      if (reference_id(cell(reductions->table, row, "application")) == application.id)
        if (auto added = add_or_too_large(applied, cell_decimal(cell(reductions->table, row, "amount")), "applied");
            !added)
          return std::unexpected(std::move(added.error()));
    const i128 reduction = cell_decimal(cell(table, application, "reduction"));
    // There is no floor at zero here: when more was applied than the reduction now allows, `left`
    // shows as negative.
    auto left = or_too_large(checked_sub(reduction, applied), "left");
    if (!left) return std::unexpected(std::move(left.error()));
    auto hours = count_or_too_large(rd_application_hours(transaction, table, application), "hours");
    if (!hours) return std::unexpected(std::move(hours.error()));
    // The largest day number switches off the helper's date limit, so only the application's own
    // period bounds the hours, including days after today.
    auto written = count_or_too_large(
        collect_rd_hours(transaction, table, application, std::numeric_limits<std::int32_t>::max()), "written");
    if (!written) return std::unexpected(std::move(written.error()));
    // The values must stand in the same order as the columns declared above, since they are
    // matched by position.
    result.rows.push_back({Value::Reference{application.id}, clone_value(cell(table, application, "state")),
                           duration(*hours), duration(*written), Value::Amount{reduction}, Value::Amount{applied},
                           Value::Amount{*left}});
  }
  return result;
}

std::expected<ReportResult, ApiError> rd_hours_behind(const ReportCall& call) {
  auto date_argument = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date_argument) return std::unexpected(std::move(date_argument.error()));
  const auto* given = date_argument->get_if<Value::Date>();
  const std::int32_t day = given ? given->day : call.today;
  const ReadTransaction& transaction = call.transaction;
  auto applications = transaction.table_by_name("rd_application");
  if (!applications) return std::unexpected(make_error(404, "missing"));
  const Table& table = applications->table;

  ReportResult result;
  result.columns = {
      application_column(),
      report_column("expected", {Kind::Duration, {}}, std::nullopt),
      report_column("written", {Kind::Duration, {}}, std::nullopt),
      report_column("behind", {Kind::Duration, {}}, std::nullopt),
  };
  for (const Row& application : transaction.rows_of_table(applications->number)) {
    // Submitted applications count here although they are not yet granted, because hours have to
    // be written from the start of the period.
    if (!is_choice(table, application.values, "state", "granted") &&
        !is_choice(table, application.values, "state", "corrected") &&
        !is_choice(table, application.values, "state", "submitted"))
      continue;
    const auto* period = cell(table, application, "period").get_if<Value::Validity>();
    // A period without a last day has no length to spread the planned hours over. For the rows
    // that pass, the day lies within the period, so the divisor below is at least 1.
    if (period == nullptr || !period->to || day < period->from || day > *period->to) continue;
    auto planned = count_or_too_large(rd_application_hours(transaction, table, application), "expected");
    if (!planned) return std::unexpected(std::move(planned.error()));
    // The planned seconds times the days gone, over the period's days: within the planned
    // seconds, so a Duration holds it (days gone never exceed the period's days here).
    const i128 elapsed = static_cast<i128>(day) - period->from + 1;
    // For 900 planned hours from 1 January to 31 March 2025, a period of 90 days, 31 January is
    // day 31 and 900 x 31 / 90 = 310 hours are expected. A 64-bit count times a number of days
    // fits in 128 bits, so the product is read without a test.
    const std::int64_t expected = static_cast<std::int64_t>(
        *checked_mul(*planned, elapsed) / (static_cast<i128>(*period->to) - period->from + 1));
    auto written = count_or_too_large(collect_rd_hours(transaction, table, application, day), "written");
    if (!written) return std::unexpected(std::move(written.error()));
    // With 310 hours expected and 280 written, 30 are behind; an application that is ahead shows
    // 0.
    auto behind = count_or_too_large(expected > *written ? checked_sub(expected, *written) : 0, "behind");
    if (!behind) return std::unexpected(std::move(behind.error()));
    // Applications that are on schedule are listed as well, so the report is not limited to those
    // that are behind.
    result.rows.push_back({Value::Reference{application.id}, duration(expected), duration(*written),
                           duration(*behind)});
  }
  return result;
}

}  // namespace tarnivel
