/*
 * Works out, for each dossier that is not closed, which steps of a fixed table have no entry yet
 * and fall due by a limit date. Due dates are not read from the database but computed from the
 * first sick day. Rows are built during the scan, each beside its due date, so that they can be
 * sorted before they go into the result.
 */
#include "logic/care/occupational_health.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The name does double duty: it is compared with the kinds of the entries and completes the key of
// the word shown for the step.
struct Step {
  std::string_view name;
  std::int64_t weeks;
};
constexpr Step kSteps[] = {{"problem_analysis", 6},       {"plan_of_action", 8},    {"uwv_notification", 42},
                           {"first_year_evaluation", 52}, {"final_evaluation", 91}, {"reintegration_report", 93}};

}  // namespace

std::expected<ReportResult, ApiError> poortwachter_due(const ReportCall& call) {
  auto until_argument = read_argument(call.arguments, "until", {Kind::Date, {}});
  if (!until_argument) return std::unexpected(std::move(until_argument.error()));
  const auto* given = until_argument->get_if<Value::Date>();
  const std::int32_t until = given ? given->day : add_to_date(call.today, 28, TimeUnit::Day);
  const ReadTransaction& reader = call.transaction;
  auto dossiers = reader.table_by_name("dossier");
  auto entries = reader.table_by_name("dossier_entry");
  if (!dossiers || !entries) return std::unexpected(make_error(404, "missing"));

  // Holds the due date as a plain number beside the finished row, so sorting need not unpack
  // cells.
  struct Due {
    std::int32_t due = 0;
    std::vector<Value> row;
  };
  std::vector<Due> listed;
  for (const Row& dossier : reader.rows_of_table(dossiers->number)) {
    if (is_choice(dossiers->table, dossier.values, "state", "closed")) continue;
    const auto* first_sick_day = cell(dossiers->table, dossier, "first_sick_day").get_if<Value::Date>();
    // Without a first sick day there is nothing to count from, so the dossier lists no steps.
    if (first_sick_day == nullptr) continue;
    // The transparent comparison lets a step's string_view name be looked up without building a
    // string.
    std::set<std::string, std::less<>> recorded;
    const Value key[] = {Value::Reference{dossier.id}};
    for (const Row& entry : find_rows_by_index(reader, *entries, "dossier", key))
      if (auto kind = enum_choice_of(entries->table, entry.values, "kind")) recorded.emplace(*kind);
    for (const Step& step : kSteps) {
      if (recorded.contains(step.name)) continue;
      // With first sick day 1000, a step of 6 weeks is due on day 1042. If today is 1050 and the
      // limit 1078, it is listed as 8 days late; the step of 8 weeks, due on 1056, is listed with
      // 0. There is no lower limit, so an overdue step stays listed until it is recorded.
      const std::int32_t due = add_to_date(first_sick_day->day, step.weeks, TimeUnit::Week);
      if (due > until) continue;
      listed.push_back({due,
                        {Value::Reference{dossier.id}, cell(dossiers->table, dossier, "worker"),
                         Value::Text{report_word(call, "kinds." + std::string(step.name))}, Value::Date{due},
                         Value::Integer{std::max<std::int64_t>(std::int64_t{call.today} - due, 0)}}});
    }
  }
  // A plain sort could shuffle rows that share a due date; the stable one keeps them in scan
  // order.
  std::stable_sort(listed.begin(), listed.end(), [](const Due& a, const Due& b) { return a.due < b.due; });

  ReportResult result;
  result.columns = {
      report_column("dossier", ColumnType::reference("dossier"), "tables.dossier_entry.dossier"),
      report_column("worker", ColumnType::reference("relation"), "tables.dossier.worker"),
      report_column("step", {Kind::Text, {}}, std::nullopt),
      report_column("due", {Kind::Date, {}}, std::nullopt),
      report_column("days_late", {Kind::Integer, {}}, std::nullopt),
  };
  for (Due& due : listed) result.rows.push_back(std::move(due.row));
  return result;
}

}  // namespace tarnivel
