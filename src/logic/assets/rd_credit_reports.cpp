#include "logic/assets/rd_credit_reports.h"

#include <limits>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/assets/rd_credit_tables.h"
#include "logic/core/run_report.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

Value duration(i128 seconds) { return Value::Duration{static_cast<std::int64_t>(seconds)}; }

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
  const std::vector<Row> booked = transaction.rows_of_table(reductions->number);
  for (const Row& application : transaction.rows_of_table(applications->number)) {
    if (cell(table, application, "year") != Value(Value::Integer{year})) continue;
    i128 applied = 0;
    for (const Row& row : booked)
      if (reference_id(cell(reductions->table, row, "application")) == application.id)
        applied += cell_decimal(cell(reductions->table, row, "amount"));
    const i128 reduction = cell_decimal(cell(table, application, "reduction"));
    result.rows.push_back({Value::Reference{application.id}, clone_value(cell(table, application, "state")),
                           duration(rd_application_hours(transaction, table, application)),
                           duration(collect_rd_hours(transaction, table, application,
                                                     std::numeric_limits<std::int32_t>::max())),
                           Value::Amount{reduction}, Value::Amount{applied}, Value::Amount{reduction - applied}});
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
    if (!is_choice(table, application.values, "state", "granted") &&
        !is_choice(table, application.values, "state", "corrected") &&
        !is_choice(table, application.values, "state", "submitted"))
      continue;
    const auto* period = cell(table, application, "period").get_if<Value::Validity>();
    if (period == nullptr || !period->to || day < period->from || day > *period->to) continue;
    const i128 planned = rd_application_hours(transaction, table, application);
    const i128 expected = planned * (static_cast<i128>(day) - period->from + 1) /
                          (static_cast<i128>(*period->to) - period->from + 1);
    const i128 written = collect_rd_hours(transaction, table, application, day);
    const i128 behind = expected > written ? expected - written : 0;
    result.rows.push_back({Value::Reference{application.id}, duration(expected), duration(written), duration(behind)});
  }
  return result;
}

}  // namespace tarnivel
