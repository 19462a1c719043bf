/*
 * Builds two reports for a dental practice by selecting rows, putting them in order and then
 * copying their cells under matching columns. The recall list filters relations by date, while the
 * chart looks up one dossier's elements through an index. Sorting is left to shared helpers and
 * must happen before the result rows are made, since those no longer carry the row ids or the full
 * set of cells.
 */
#include "logic/care/dental_reports.h"

#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/care/care_row_orders.h"
#include "logic/core/report_rows.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Fixes the order of the chart's columns as well as which ones the table must have. The cells that
// `dental_chart_rows` returns have to follow the same order.
constexpr std::string_view kChartColumns[] = {"element", "presence", "restoration", "surfaces",
                                              "root_canal", "caries", "mobility", "notes"};

// An empty date is never due, so a relation without either date stays off the list.
bool on_or_before(const Table& table, const Row& row, std::string_view column, std::int32_t limit) {
  const auto* date = cell(table, row, column).get_if<Value::Date>();
  return date != nullptr && date->day <= limit;
}

}  // namespace

std::expected<ReportResult, ApiError> recall_due(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto relations = table_having_columns(reader.catalogue().tables, "relation", {"next_recall", "next_hygiene"});
  if (!relations) return std::unexpected(make_error(404, "missing"));
  auto until = read_argument(call.arguments, "until", {Kind::Date, {}});
  if (!until) return std::unexpected(std::move(until.error()));
  const auto* given = until->get_if<Value::Date>();
  const std::int32_t limit = given ? given->day : call.today;

  const Table& table = relations->table;
  std::vector<Row> due;
  for (Row& row : reader.rows_of_table(relations->number)) {
    // Only a stored false excludes a relation; one whose `active` cell is empty is still listed.
    if (cell(table, row, "active") == Value(Value::Boolean{false})) continue;
    if (!on_or_before(table, row, "next_recall", limit) && !on_or_before(table, row, "next_hygiene", limit)) continue;
    due.push_back(std::move(row));
  }
  order_recall_rows(due, table);

  ReportResult result;
  result.columns = {report_column("client", ColumnType::reference("relation"), "tables.dossier.client")};
  // Used for the headings and again for the cells, so both stay aligned after the leading client
  // column.
  static constexpr std::string_view kDates[] = {"next_recall", "recall_invited", "next_hygiene", "hygiene_invited"};
  for (std::string_view column : kDates)
    result.columns.push_back(report_column(column, {Kind::Date, {}}, "kinds.client." + std::string(column)));
  for (const Row& row : due) {
    std::vector<Value> line{Value::Reference{row.id}};
    for (std::string_view column : kDates) line.push_back(cell(table, row, column));
    result.rows.push_back(std::move(line));
  }
  return result;
}

std::expected<ReportResult, ApiError> dental_chart(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto statuses = reader.table_by_name("element_status");
  if (!statuses) return std::unexpected(make_error(404, "missing"));
  auto dossier = read_id_argument(call.arguments, "dossier");
  if (!dossier) return std::unexpected(std::move(dossier.error()));
  // Two levels are tested: the outer one fails when the argument cannot be read, the inner one is
  // empty when it was not given.
  if (!*dossier) return std::unexpected(build_required_error("dossier"));

  ReportResult result;
  for (std::string_view key : kChartColumns) {
    auto position = visible_column_position(statuses->table, key);
    if (!position) return std::unexpected(set_error_column(make_error(404, "missing"), key));
    const Column& column = statuses->table.columns[*position];
    ReportColumn described = report_column(key, column.ty, "tables.element_status." + std::string(key));
    // The choice words travel with the column, because its type alone does not list them.
    described.choices = column.values;
    result.columns.push_back(std::move(described));
  }

  // The index is searched with the dossier alone, so it yields the rows of all its elements.
  const Value key[] = {Value::Reference{**dossier}};
  std::vector<Row> rows;
  // An id whose row this reader does not get back is skipped, not reported as an error.
  for (std::uint64_t id : ids_by_index(reader, *statuses, "key", key))
    if (auto row = reader.read_row(statuses->number, id)) rows.push_back(std::move(*row));
  order_chart_by_element(rows, statuses->table);
  result.rows = dental_chart_rows(rows, statuses->table);
  return result;
}

}  // namespace tarnivel
