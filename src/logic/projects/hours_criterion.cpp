/*
 * Adds up each person's hours in one calendar year and sets the sum against the fixed threshold.
 * The hours are read once into a map from person to seconds, and the result rows are derived from
 * that map afterwards, so the comparison is made on complete totals. People without a counted hour
 * in the year do not appear.
 */
#include "logic/projects/hours_criterion.h"

#include <map>
#include <optional>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> urencriterium(const ReportCall& call) {
  using Kind = ColumnType::Kind;
  const ReadTransaction& read = call.transaction;
  auto hours = table_having_columns(read.catalogue().tables, "hour", {"employee", "date", "duration"});
  if (!hours) return std::unexpected(make_error(404, "missing"));
  // The year of the call's day is only the fallback; a malformed argument is still refused.
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  const std::int64_t year = *year_argument;

  std::map<std::uint64_t, std::int64_t> seconds_per_person;
  for (const Row& hour : read.rows_of_table(hours->number)) {
    auto employee = reference_id(cell(hours->table, hour, "employee"));
    const auto* date = cell(hours->table, hour, "date").get_if<Value::Date>();
    // The null test has to precede the conversion of the day. The whole calendar year counts, so
    // 31 December is in and the next day is out.
    if (!employee || date == nullptr || civil_from_day(date->day).year != year) continue;
    const auto* duration = cell(hours->table, hour, "duration").get_if<Value::Duration>();
    // The entry is created even when 0 seconds are added, so such a person is listed as not having
    // met the threshold.
    if (auto added = add_seconds_or_too_large(seconds_per_person[*employee], duration ? duration->seconds : 0, "hours");
        !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {report_column("employee", ColumnType::reference("relation"), "tables.hour.employee"),
                    report_column("hours", {Kind::Duration, {}}, std::nullopt),
                    report_column("met", {Kind::Boolean, {}}, std::nullopt),
                    report_column("short", {Kind::Duration, {}}, std::nullopt)};
  for (const auto& [employee, seconds] : seconds_per_person) {
    // Reaching the threshold exactly is enough. With 4,000,000 seconds `met` is false and 410,000
    // are short; with 4,410,000 it is true and 0 are short.
    const bool met = seconds >= kHoursCriterionSeconds;
    // What is short of the threshold leaves 64 bits when the hours are far below zero.
    auto short_of = count_or_too_large(met ? std::optional<i128>(0) : checked_sub(kHoursCriterionSeconds, seconds),
                                       "short");
    if (!short_of) return std::unexpected(std::move(short_of.error()));
    result.rows.push_back({Value::Reference{employee}, Value::Duration{seconds}, Value::Boolean{met},
                           Value::Duration{*short_of}});
  }
  return result;
}

}  // namespace tarnivel
