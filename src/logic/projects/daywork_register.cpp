/*
 * Sums the hours written on one project into a row per day and worker, and adds the worker's
 * identity data. Tables and arguments are checked first, so a refusal comes before any hour is
 * read. One pass over the hours then fills an ordered map, whose key order is the order of the
 * report. A second pass turns each entry into a row, reading the worker's relation for it. Cells
 * are matched to columns by position alone, so the column list and the row building have to change
 * together.
 */
#include "logic/projects/daywork_register.h"

#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/rounding.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

// These stand in the order of the matching columns in `register_columns`; reordering one without
// the other would put cells under the wrong heading.
constexpr std::array<std::string_view, 5> kIdentityColumns = {"employer", "birth_date", "nationality", "id_document",
                                                               "id_valid_until"};

std::vector<ReportColumn> register_columns(const Table& relations) {
  using Kind = ColumnType::Kind;
  ReportColumn id_document = report_column("id_document", {Kind::Enum, {}}, "kinds.external_worker.id_document");
  // The choices come from the relation's own column, so that the copied cells can be read against
  // them. When the column is not visible the list stays empty, and the cells are Null.
  if (auto position = visible_column_position(relations, "id_document")) {
    id_document.choices = relations.columns[*position].values;
  }
  std::vector<ReportColumn> columns;
  columns.push_back(report_column("date", {Kind::Date, {}}, "tables.hour.date"));
  columns.push_back(report_column("employee", ColumnType::reference("relation"), "tables.hour.employee"));
  columns.push_back(report_column("employer", ColumnType::reference("relation"), "kinds.external_worker.employer"));
  columns.push_back(report_column("birth_date", {Kind::Date, {}}, "kinds.external_worker.birth_date"));
  columns.push_back(report_column("nationality", ColumnType::checked("Country"), "kinds.external_worker.nationality"));
  columns.push_back(std::move(id_document));
  columns.push_back(report_column("id_valid_until", {Kind::Date, {}}, "kinds.external_worker.id_valid_until"));
  columns.push_back(report_column("duration", {Kind::Duration, {}}, "tables.hour.duration"));
  return columns;
}

}  // namespace

std::expected<ReportResult, ApiError> mandagenstaat(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  const std::vector<Table>& tables = read.catalogue().tables;
  // Asking for the columns here turns an hour table without them into a refusal, not an empty
  // report.
  auto hours = table_having_columns(tables, "hour", {"employee", "date", "project", "duration"});
  if (!hours) return std::unexpected(make_error(404, "missing"));
  auto relations = table_having_columns(tables, "relation");
  if (!relations) return std::unexpected(make_error(404, "missing"));
  auto project = read_id_argument(call.arguments, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  // Two layers: the outer one carries a malformed argument, refused above; the inner one is empty
  // when the argument was not given.
  if (!*project) return std::unexpected(build_required_error("project"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  // (day, worker) -> seconds; days order as signed numbers, workers by id.
  std::map<std::pair<std::int32_t, std::uint64_t>, std::int64_t> seconds;
  const Table& hour_table = hours->table;
  for (const Row& hour : read.rows_of_table(hours->number)) {
    // An hour without a project gives an empty id, which never equals the one asked for.
    if (reference_id(cell(hour_table, hour, "project")) != **project) continue;
    const auto* date = cell(hour_table, hour, "date").get_if<Value::Date>();
    // The null test comes first because the bounds read the day. Each bound applies only when
    // given, and a day equal to a bound is kept.
    if (date == nullptr || (*from && date->day < **from) || (*to && date->day > **to)) continue;
    auto employee = reference_id(cell(hour_table, hour, "employee"));
    if (!employee) continue;
    const auto* duration = cell(hour_table, hour, "duration").get_if<Value::Duration>();
    // Indexing creates the entry at 0, so a worker whose only hour that day has no Duration still
    // gets a row, with duration 0. Rows of 14,400 and 12,600 seconds on one day become a single
    // total of 27,000, or 7.5 hours.
    if (auto added = add_seconds_or_too_large(seconds[{date->day, *employee}], duration ? duration->seconds : 0,
                                              "duration");
        !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = register_columns(relations->table);
  for (const auto& [key, total] : seconds) {
    const auto& [day, employee] = key;
    std::vector<Value> row{Value::Date{day}, Value::Reference{employee}};
    // Read per row, so a worker with hours on several days is read again for each of them.
    auto worker = read.read_row(relations->number, employee);
    for (std::string_view column : kIdentityColumns) {
      // A Null is pushed when the relation cannot be read, so that the row keeps its eight cells
      // and the duration stays in the last column.
      row.push_back(worker ? cell(relations->table, *worker, column) : Value());
    }
    row.push_back(Value::Duration{total});
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace tarnivel
