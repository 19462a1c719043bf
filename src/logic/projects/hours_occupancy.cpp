/*
 * Compares, per person, the time available in a span of days with the time written and the part of
 * it that is billable. Three passes fill one tally keyed by relation id: contracts, then
 * freelancers' own weekly hours, then the hour rows. The freelancer pass must follow the contracts
 * because it replaces what they set. Anyone met in one of the passes gets a row, so a person can
 * show availability without hours, or hours without availability. The shares are worked out last,
 * from the finished sums.
 */
#include "logic/projects/hours_occupancy.h"

#include <map>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// One person's figures, in seconds. `billable` grows only together with `written`, while
// `available` is set and not summed.
struct Tally {
  std::int64_t available = 0;  // seconds
  std::int64_t written = 0;
  std::int64_t billable = 0;
};

// Anything but a Duration, Null included, counts as 0 seconds.
std::int64_t duration_of(const Value& value) {
  const auto* duration = value.get_if<Value::Duration>();
  return duration ? duration->seconds : 0;
}

// The hours of a week's Duration over the span's days; 400 "invalid" "too large" on
// `available` when they leave the range.
std::expected<std::int64_t, ApiError> available_in_span(const Value& weekly, std::int64_t days) {
  auto seconds = count_or_too_large(checked_count_mul(duration_of(weekly), days), "available");
  if (!seconds) return seconds;
  // Multiplying before dividing keeps the loss below one second for the whole span. A week of 40
  // hours is 144,000 seconds; over 30 days that is 4,320,000, and a seventh of it is 617,142 with
  // the fraction cut.
  return *seconds / 7;
}

}  // namespace

std::expected<ReportResult, ApiError> compute_hours_occupancy(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto hours = reader.table_by_name("hour");
  if (!hours) return std::unexpected(make_error(404, "missing"));
  auto relations = reader.table_by_name("relation");
  if (!relations) return std::unexpected(make_error(404, "missing"));
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));
  // Each end has its own default, both taken from today and not from the other end. With neither
  // given, the span runs from 29 days back through today, 30 days in all.
  const std::int32_t from = span->from.value_or(call.today - 29);
  const std::int32_t to = span->to.value_or(call.today);
  // Both ends count, hence the 1. Widening `to` first keeps the subtraction in 64 bits.
  const std::int64_t days = std::int64_t{to} - from + 1;

  std::map<std::uint64_t, Tally> tally;
  if (auto contracts = table_having_columns(reader.catalogue().tables, "contract",
                                            {"relation", "valid", "hours_per_week"})) {
    for (const Row& contract : reader.rows_of_table(contracts->number)) {
      const auto* valid = cell(contracts->table, contract, "valid").get_if<Value::Validity>();
      // Keeps a contract that overlaps the span in at least one day; one without an end date runs
      // on.
      if (valid == nullptr || valid->from > to || (valid->to && *valid->to < from)) continue;
      const auto* relation = cell(contracts->table, contract, "relation").get_if<Value::Reference>();
      if (relation == nullptr) continue;
      auto available = available_in_span(cell(contracts->table, contract, "hours_per_week"), days);
      if (!available) return std::unexpected(std::move(available.error()));
      tally[relation->id].available = *available;
    }
  }
  // Availability is optional: without this column, as without a suitable contract table, the
  // report still lists the written hours.
  if (has_column(relations->table, "hours_per_week")) {
    for (const Row& relation : reader.rows_of_table(relations->number)) {
      if (!is_choice(relations->table, relation.values, "kind", "freelancer")) continue;
      const Value& weekly = cell(relations->table, relation, "hours_per_week");
      // An empty cell must not touch the tally, or it would set a contract's figure to 0 or add a
      // person without any hours.
      if (weekly.is_null()) continue;
      auto available = available_in_span(weekly, days);
      if (!available) return std::unexpected(std::move(available.error()));
      // Assigned, so a freelancer's own weekly hours take the place of a contract's figure.
      tally[relation.id].available = *available;
    }
  }
  for (const Row& hour : reader.rows_of_table(hours->number)) {
    const auto* date = cell(hours->table, hour, "date").get_if<Value::Date>();
    if (date == nullptr || date->day < from || date->day > to) continue;
    const auto* employee = cell(hours->table, hour, "employee").get_if<Value::Reference>();
    if (employee == nullptr) continue;
    const std::int64_t seconds = duration_of(cell(hours->table, hour, "duration"));
    // Creates the tally of a person not met in the earlier passes, who then shows 0 available.
    Tally& counts = tally[employee->id];
    if (auto added = add_seconds_or_too_large(counts.written, seconds, "written"); !added)
      return std::unexpected(std::move(added.error()));
    // Stands between the two sums on purpose: such hours count as written but not as billable.
    // Every other `billing` value counts as billable, hours already billed included.
    if (is_choice(hours->table, hour.values, "billing", "not_billable")) continue;
    if (auto added = add_seconds_or_too_large(counts.billable, seconds, "billable"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {
      report_column("employee", ColumnType::reference("relation"), "tables.hour.employee"),
      report_column("available", {Kind::Duration, {}}, std::nullopt),
      report_column("written", {Kind::Duration, {}}, std::nullopt),
      report_column("billable", {Kind::Duration, {}}, std::nullopt),
      report_column("billable_share", {Kind::Percentage, {}}, std::nullopt),
      report_column("target", {Kind::Percentage, {}}, std::nullopt),
  };
  for (const auto& [relation, counts] : tally) {
    // Avoids a division by 0 for someone with availability but no written time. With 8 hours
    // written and 6 of them billable the share is 75 percent.
    const i128 share = counts.written > 0 ? count_percentage(counts.billable, counts.written) : 0;
    Value target;
    // Stays Null when the relation cannot be read, and the person's row is kept.
    if (auto row = reader.read_row(relations->number, relation)) target = cell(relations->table, *row, "billable_target");
    result.rows.push_back({Value::Reference{relation}, Value::Duration{counts.available},
                           Value::Duration{counts.written}, Value::Duration{counts.billable},
                           Value::Percentage{share}, std::move(target)});
  }
  return result;
}

}  // namespace tarnivel
