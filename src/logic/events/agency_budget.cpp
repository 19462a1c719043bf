/*
 * Sets budget lines against written hours, phase by phase. For each phase the hours are summed per
 * kind into a map, each budget line takes its kind's sum out of that map, and what remains becomes
 * rows of its own. The row order therefore depends on the lines running before the leftovers. One
 * sum or amount out of range refuses the whole report.
 */
#include "logic/events/agency_budget.h"
#include "types/decimal.h"

#include <array>
#include <map>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/row_orderings.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Hours and rate each carry ten decimals, so their product has twenty; dividing by this leaves the
// two of cents. 1.5 hours at 80.00 is 15,000,000,000 times 800,000,000,000, which gives 12,000
// cents.
constexpr i128 kScale18 = 1'000'000'000'000'000'000;

// The amount of the seconds at the rate, in cents; 400 "invalid" "too large" on the column
// when it leaves the range.
std::expected<i128, ApiError> value_of_hours(std::int64_t seconds, const Value& rate, std::string_view column) {
  return or_too_large(checked_mul_div(hours_quantity(seconds), cell_decimal(rate), kScale18), column);
}

}  // namespace

ReportColumn make_reference_column(std::string_view key, std::string_view table, std::string_view label) {
  return report_column(key, ColumnType::reference(std::string(table)), label);
}

std::expected<ReportResult, ApiError> budget(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto tables = find_report_tables(read, {"phase", "budget_line", "hour"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  // The positions follow the order of the names asked for above; change both together.
  const FoundTable& phases = (*tables)[0];
  const FoundTable& lines = (*tables)[1];
  const FoundTable& hours = (*tables)[2];
  auto project = read_id_argument(call.arguments, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  // An absent project reads without error as an empty value, so it needs its own refusal.
  if (!*project) return std::unexpected(build_required_error("project"));

  std::vector<Row> ordered = rows_referring_to(read, phases, "project", **project);
  sort_rows_by_optional_position(ordered, phases.table);
  // Read once before the loop, because every phase goes through all the hours.
  const std::vector<Row> all_hours = read.rows_of_table(hours.number);

  ReportResult result;
  result.columns = {make_reference_column("phase", "phase", "tables.budget_line.phase"),
                    make_reference_column("hours_type", "product", "tables.budget_line.hours_type"),
                    report_column("budgeted", {Kind::Duration, {}}, "tables.budget_line.hours"),
                    report_column("budgeted_amount", {Kind::Amount, {}}, std::nullopt),
                    report_column("written", {Kind::Duration, {}}, std::nullopt),
                    report_column("written_amount", {Kind::Amount, {}}, std::nullopt),
                    report_column("left", {Kind::Duration, {}}, std::nullopt)};
  for (const Row& phase : ordered) {
    // Seconds per kind. Hours without a kind gather under the empty key, which sorts before every
    // id and so puts their leftover row first.
    std::map<std::optional<std::uint64_t>, std::int64_t> written;
    for (const Row& hour : all_hours) {
      if (!are_values_equal(cell(hours.table, hour, "phase"), Value::Reference{phase.id})) continue;
      // The lookup creates a missing kind at zero and the addition works on that entry in place.
      if (auto added = add_seconds_or_too_large(written[reference_id(cell(hours.table, hour, "hours_type"))],
                                                seconds_of(cell(hours.table, hour, "duration")), "written");
          !added)
        return std::unexpected(std::move(added.error()));
    }
    for (const Row& line : rows_referring_to(read, lines, "phase", phase.id)) {
      const auto kind = reference_id(cell(lines.table, line, "hours_type"));
      const Value& rate = cell(lines.table, line, "rate");
      const std::int64_t budgeted = seconds_of(cell(lines.table, line, "hours"));
      std::int64_t done = 0;
      // Erasing the sum keeps it from being shown twice. With 12 hours written and two lines of
      // the same kind, of 10 and 5 hours, the first line shows 12 written and -2 left, the second
      // 0 written and 5 left.
      if (auto found = written.find(kind); found != written.end()) {
        done = found->second;
        written.erase(found);
      }
      auto budgeted_amount = value_of_hours(budgeted, rate, "budgeted_amount");
      if (!budgeted_amount) return std::unexpected(std::move(budgeted_amount.error()));
      auto written_amount = value_of_hours(done, rate, "written_amount");
      if (!written_amount) return std::unexpected(std::move(written_amount.error()));
      result.rows.push_back({Value::Reference{phase.id}, reference_or_null(kind), Value::Duration{budgeted},
                             Value::Amount{*budgeted_amount}, Value::Duration{done}, Value::Amount{*written_amount},
                             Value::Duration{budgeted - done}});
    }
    // Without a budget line there is no rate, so the written amount is empty instead of zero, and
    // all the written time counts as overrun: 3 hours written give -3 left.
    for (const auto& [kind, seconds] : written) {
      result.rows.push_back({Value::Reference{phase.id}, reference_or_null(kind), Value::Duration{0}, Value::Amount{0},
                             Value::Duration{seconds}, Value(), Value::Duration{-seconds}});
    }
  }
  return result;
}

}  // namespace tarnivel
