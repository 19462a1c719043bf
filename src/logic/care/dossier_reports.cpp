#include "logic/care/dossier_reports.h"

#include <optional>
#include <string>

#include "engine/tables/table_trees.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/care/care_row_orders.h"
#include "logic/core/report_rows.h"
#include "logic/core/report_words.h"
#include "logic/core/row_orderings.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

std::expected<std::uint64_t, ApiError> dossier_argument(const ReportCall& call) {
  auto dossier = read_id_argument(call.arguments, "dossier");
  if (!dossier) return std::unexpected(std::move(dossier.error()));
  if (!*dossier) return std::unexpected(build_required_error("dossier"));
  return **dossier;
}

}  // namespace

std::vector<Row> entries_of_dossier(const ReadTransaction& reader, const FoundTable& entries, std::uint64_t dossier) {
  const Value key[] = {Value::Reference{dossier}};
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(reader, entries, "dossier", key))
    if (auto row = reader.read_row(entries.number, id)) rows.push_back(std::move(*row));
  sort_rows_by_named_column(rows, entries.table, "date");
  return rows;
}

std::expected<ReportResult, ApiError> dossier_timeline(const ReportCall& call) {
  auto entries = call.transaction.table_by_name("dossier_entry");
  if (!entries) return std::unexpected(make_error(404, "missing"));
  auto dossier = dossier_argument(call);
  if (!dossier) return std::unexpected(std::move(dossier.error()));

  ReportResult result;
  ReportColumn kind = report_column("kind", {Kind::Enum, {}}, "tables.dossier_entry.kind");
  if (auto position = visible_column_position(entries->table, "kind"))
    kind.choices = entries->table.columns[*position].values;
  result.columns = {
      report_column("date", {Kind::Date, {}}, "tables.dossier_entry.date"),
      std::move(kind),
      report_column("practitioner", ColumnType::reference("relation"), "tables.dossier_entry.practitioner"),
      report_column("text", {Kind::Text, {}}, "tables.dossier_entry.text"),
      report_column("duration", {Kind::Duration, {}}, "kinds.session.duration"),
      report_column("shared", {Kind::Boolean, {}}, "tables.dossier_entry.shared"),
  };
  for (const Row& entry : entries_of_dossier(call.transaction, *entries, *dossier)) {
    std::vector<Value> row;
    for (std::string_view column : {"date", "kind", "practitioner", "text", "duration", "shared"})
      row.push_back(cell(entries->table, entry, column));
    result.rows.push_back(std::move(row));
  }
  return result;
}

std::expected<ReportResult, ApiError> measurement_course(const ReportCall& call) {
  auto entries = call.transaction.table_by_name("dossier_entry");
  if (!entries) return std::unexpected(make_error(404, "missing"));
  auto dossier = dossier_argument(call);
  if (!dossier) return std::unexpected(std::move(dossier.error()));
  auto instrument = read_id_argument(call.arguments, "instrument");
  if (!instrument) return std::unexpected(std::move(instrument.error()));

  ReportResult result;
  result.columns = {
      report_column("date", {Kind::Date, {}}, "tables.dossier_entry.date"),
      report_column("instrument", ColumnType::reference("instrument"), "kinds.measurement.instrument"),
      report_column("value", {Kind::Quantity, {}}, "kinds.measurement.value"),
  };
  const std::vector<Row> rows = entries_of_dossier(call.transaction, *entries, *dossier);
  result.rows = measurement_rows(rows, entries->table, *instrument);
  return result;
}

std::expected<ReportResult, ApiError> retention_due(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto dossiers = reader.table_by_name("dossier");
  if (!dossiers) return std::unexpected(make_error(404, "missing"));
  auto until = read_argument(call.arguments, "until", {Kind::Date, {}});
  if (!until) return std::unexpected(std::move(until.error()));
  const auto* given = until->get_if<Value::Date>();
  const std::int32_t day = given ? given->day : call.today;

  std::vector<Row> due;
  for (Row& row : reader.rows_of_table(dossiers->number)) {
    if (read_erased_mark(reader.snapshot(), dossiers->number, row.id)) continue;
    if (!is_choice(dossiers->table, row.values, "state", "closed")) continue;
    const auto* retention = cell(dossiers->table, row, "retention_until").get_if<Value::Date>();
    if (retention == nullptr || retention->day > day) continue;
    due.push_back(std::move(row));
  }
  order_dossiers_by_retention_until(due, dossiers->table);

  ReportResult result;
  result.columns = {
      report_column("dossier", ColumnType::reference("dossier"), "tables.dossier_entry.dossier"),
      report_column("client", ColumnType::reference("relation"), "tables.dossier.client"),
      report_column("closed", {Kind::Date, {}}, "tables.dossier.closed"),
      report_column("retention_until", {Kind::Date, {}}, "tables.dossier.retention_until"),
  };
  result.rows = retention_due_rows(due, *dossiers);
  return result;
}

}  // namespace tarnivel
