/*
 * Turns rows and computed records into report lines, one function per report. The cells of a line
 * are matched to the report's columns by position alone, so the order in which each function
 * pushes them must stay equal to the definition's order. Input order is kept throughout; nothing
 * here sorts, and only the totals and the measurements are filtered.
 */
#include "logic/core/report_rows.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/time.h"

namespace tarnivel {
namespace {

}  // namespace

std::vector<ReportLine> icp_return_rows(std::span<const RelationTotal> totals, const RowSource& source) {
  auto relations = source.table_by_name("relation");
  std::vector<ReportLine> lines;
  for (const RelationTotal& pair : totals) {
    // Totals of 500, 0 and -200 give two lines: a correction below zero is still reported.
    if (pair.total == 0) continue;
    Value vat_number;
    // The number stays Null when the pair has no relation, the table is absent or the row is gone;
    // the line itself is kept, so its amount is not lost from the report.
    if (pair.relation && relations) {
      if (auto row = source.get_row(relations->number, *pair.relation)) {
        vat_number = cell(relations->table, *row, "vat_number");
      }
    }
    lines.push_back({reference_or_null(pair.relation), std::move(vat_number), Value::Amount{pair.total}});
  }
  return lines;
}

std::vector<ReportLine> reorder_advice_rows(std::span<const ReorderAdvice> advice) {
  std::vector<ReportLine> lines;
  for (const ReorderAdvice& record : advice) {
    // The minimum and maximum are passed on as the cells they already are, so a Null limit stays
    // Null, while the plain payloads are wrapped as quantities.
    lines.push_back({Value::Reference{record.product}, Value::Reference{record.warehouse},
                     Value::Quantity{record.held}, Value::Quantity{record.incoming}, Value::Quantity{record.reserved},
                     record.minimum, record.maximum, Value::Quantity{record.to_order},
                     reference_or_null(record.supplier)});
  }
  return lines;
}

std::vector<ReportLine> retention_due_rows(std::span<const Row> dossiers, const FoundTable& table) {
  std::vector<ReportLine> lines;
  for (const Row& row : dossiers) {
    // The first cell is built from the row's id, since the dossier itself is what the line refers
    // to.
    lines.push_back({Value::Reference{row.id}, cell(table.table, row, "client"), cell(table.table, row, "closed"),
                     cell(table.table, row, "retention_until")});
  }
  return lines;
}

std::vector<ReportLine> dental_chart_rows(std::span<const Row> statuses, const Table& table) {
  // This order is the order of the cells in a line; a column the table lacks still takes its place
  // as Null, so later cells do not shift.
  static constexpr std::string_view kColumns[] = {"element", "presence", "restoration", "surfaces",
                                                  "root_canal", "caries", "mobility", "notes"};
  std::vector<ReportLine> lines;
  for (const Row& row : statuses) {
    ReportLine line;
    for (std::string_view column : kColumns) line.push_back(cell(table, row, column));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<ReportLine> scores_over_time_rows(std::span<const Row> responses, const Table& table,
                                              const RowSource& source) {
  std::optional<Zone> zone;  // read once, and only when a response is done
  std::vector<ReportLine> lines;
  for (const Row& row : responses) {
    Value done;
    if (const auto* instant = cell(table, row, "done").get_if<Value::Timestamp>()) {
      if (!zone) zone = time_zone_of(source);
      // The day depends on the zone: an instant at 23:30 UTC falls on the next date where the
      // clock is an hour ahead.
      done = Value::Date{local_date_of(instant->micros, *zone)};
    }
    lines.push_back({cell(table, row, "respondent"), cell(table, row, "questionnaire"), std::move(done),
                     cell(table, row, "score")});
  }
  return lines;
}

std::vector<ReportLine> measurement_rows(std::span<const Row> entries, const Table& table,
                                         std::optional<std::uint64_t> instrument) {
  std::vector<ReportLine> lines;
  for (const Row& row : entries) {
    if (!is_choice(table, row.values, "kind", "measurement")) continue;
    // Without an instrument every measurement passes, also one whose own instrument is Null.
    if (instrument && !are_values_equal(cell(table, row, "instrument"), Value::Reference{*instrument})) continue;
    lines.push_back({cell(table, row, "date"), cell(table, row, "instrument"), cell(table, row, "value")});
  }
  return lines;
}

}  // namespace tarnivel
