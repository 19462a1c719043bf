/*
 * Joins a client's prescriptions to their lines through two index lookups, both within the
 * transaction of the call. Tables, argument and columns are checked before rows are read, so a
 * failed call gives an error and no partial result. The joined pairs are gathered first, ordered
 * as a whole, and only then turned into cells.
 */
#include "logic/care/general_practice_medication.h"

#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/care/care_row_orders.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

// Drives both the headings and the cells, so a name added here appears in both at the same place.
constexpr std::string_view kLineColumns[] = {"medication", "code", "dosage", "quantity", "start", "end"};

}  // namespace

std::expected<ReportResult, ApiError> medication_overview(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto prescriptions = reader.table_by_name("prescription");
  auto lines = reader.table_by_name("prescription_line");
  if (!prescriptions || !lines) return std::unexpected(make_error(404, "missing"));
  auto client = read_id_argument(call.arguments, "client");
  if (!client) return std::unexpected(std::move(client.error()));
  // An absent argument arrives as an empty optional, not as an error, so it needs its own refusal.
  if (!*client) return std::unexpected(build_required_error("client"));

  ReportResult result;
  for (std::string_view key : kLineColumns) {
    auto position = visible_column_position(lines->table, key);
    if (!position) return std::unexpected(set_error_column(make_error(404, "missing"), key));
    result.columns.push_back(
        report_column(key, lines->table.columns[*position].ty, "tables.prescription_line." + std::string(key)));
  }
  result.columns.push_back(report_column("prescriber", ColumnType::reference("relation"), "tables.prescription.prescriber"));
  result.columns.push_back(report_column("date", {ColumnType::Kind::Date, {}}, "tables.prescription.date"));

  // Without a state column there is nothing to filter on, and all lines that can be read are
  // listed.
  const bool has_state = has_column(lines->table, "state");
  std::vector<MedicationEntry> entries;
  const Value key[] = {Value::Reference{**client}};
  for (std::uint64_t id : ids_by_index(reader, *prescriptions, "client", key)) {
    auto prescription = reader.read_row(prescriptions->number, id);
    if (!prescription) continue;
    const Value line_key[] = {Value::Reference{prescription->id}};
    for (std::uint64_t line_id : ids_by_index(reader, *lines, "prescription", line_key)) {
      auto line = reader.read_row(lines->number, line_id);
      if (!line) continue;
      if (has_state && !is_choice(lines->table, line->values, "state", "active")) continue;
      // The prescription is copied because further lines may need it; the line is used once and
      // can be moved.
      entries.push_back({*prescription, std::move(*line)});
    }
  }
  order_medication_by_date(entries, prescriptions->table);
  for (const MedicationEntry& entry : entries) {
    std::vector<Value> row;
    // Cells must follow the order in which the headings were pushed: the line's columns, then
    // prescriber, then date.
    for (std::string_view column : kLineColumns) row.push_back(cell(lines->table, entry.line, column));
    row.push_back(cell(prescriptions->table, entry.prescription, "prescriber"));
    row.push_back(cell(prescriptions->table, entry.prescription, "date"));
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace tarnivel
