/*
 * Holds what the R&D actions and reports share: the due date set at commit, the planned and
 * written hours of an application, and the way from a project back to its application. The helpers
 * only read, through a source that can be a report's or an action's transaction. In the two hour
 * counts an empty result means that the sum left its range, while absent data counts as zero, so
 * callers must keep the two apart.
 */
#include "logic/assets/rd_credit_tables.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

}  // namespace

// A due date is filled only while it is empty, so one entered by hand is kept and a later change
// of year does not move it. A report on 2025 is due on 31 March 2026. Rows removed in the same
// transaction are no longer found and are skipped.
std::expected<void, EngineError> rd_credit_derive_on_commit(WriteTransaction& transaction) {
  auto realisations = table_having_columns(transaction.catalogue().tables, "rd_realisation", {"year", "due"});
  if (!realisations) return {};
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != realisations->number) continue;
    std::optional<Row> row = transaction.get_row(touched.table, touched.id);
    if (!row || !cell(realisations->table, *row, "due").is_null()) continue;
    const auto* year = cell(realisations->table, *row, "year").get_if<Value::Integer>();
    if (year == nullptr) continue;
    const std::int32_t due = day_from_civil(static_cast<std::int32_t>(year->value + 1), 3, 31);
    set_row_column(transaction, *realisations, touched.id, "due", Value::Date{due});
  }
  return {};
}

std::optional<std::int64_t> rd_application_hours(const RowSource& source, const Table& applications,
                                                 const Row& application) {
  // Hours on the application itself win, even when they are zero; the allocations are added up
  // only when that cell is empty.
  if (const auto* hours = cell(applications, application, "hours").get_if<Value::Duration>()) return hours->seconds;
  auto allocations = source.table_by_name("rd_allocation");
  if (!allocations) return 0;
  const std::array<Value, 1> key{Value::Reference{application.id}};
  std::optional<std::int64_t> total = 0;
  for (const Row& allocation : source.find_by_index(allocations->number, "application", key)) {
    total = checked_count_add(*total, seconds_of(cell(allocations->table, allocation, "hours")));
    if (!total) return std::nullopt;
  }
  return total;
}

// Hours count from the first day of the period up to and including `up_to`, or the period's last
// day if that is earlier.
std::optional<std::int64_t> collect_rd_hours(const RowSource& source, const Table& applications,
                                             const Row& application, std::int32_t up_to) {
  const auto* period = cell(applications, application, "period").get_if<Value::Validity>();
  if (period == nullptr) return 0;
  auto hours = source.table_by_name("rd_hour");
  if (!hours) return 0;
  std::vector<std::uint64_t> projects;
  if (auto allocations = source.table_by_name("rd_allocation")) {
    const std::array<Value, 1> key{Value::Reference{application.id}};
    for (const Row& allocation : source.find_by_index(allocations->number, "application", key))
      if (auto project = reference_id(cell(allocations->table, allocation, "rd_project"))) projects.push_back(*project);
  }
  std::optional<std::int64_t> total = 0;
  for (const Row& hour : source.rows_of_table(hours->number)) {
    const auto* date = cell(hours->table, hour, "date").get_if<Value::Date>();
    if (date == nullptr || date->day < period->from || date->day > up_to) continue;
    if (period->to && date->day > *period->to) continue;
    // Without any allocated project, all hours within the period count, whatever their project. A
    // project listed twice does no harm, since each hour row is visited once.
    if (!projects.empty()) {
      auto project = reference_id(cell(hours->table, hour, "rd_project"));
      if (!project || std::find(projects.begin(), projects.end(), *project) == projects.end()) continue;
    }
    total = checked_count_add(*total, seconds_of(cell(hours->table, hour, "duration")));
    if (!total) return std::nullopt;
  }
  return total;
}

// The first allocation that names an application decides, and those without one are passed over. A
// project with none gives an empty value, which leaves the cell of the realisation line empty.
Value application_of_rd_project(const std::optional<FoundTable>& allocations, const RowSource& source,
                                std::uint64_t project) {
  if (!allocations) return Value();
  const std::array<Value, 1> key{Value::Reference{project}};
  for (const Row& allocation : source.find_by_index(allocations->number, "rd_project", key))
    if (auto application = reference_id(cell(allocations->table, allocation, "application")))
      return Value::Reference{*application};
  return Value();
}

}  // namespace tarnivel
