/*
 * Advances table scans to the next row that meets a condition. The steps share one loop: pull rows
 * until one matches, answer, and leave the scan just behind that row. Calling a step again with
 * the same scan therefore gives the next match, and an empty answer means that the scan has run
 * out. Conditions on cells go through cell_by_name, so a column that cannot be found simply fails
 * to match instead of raising an error.
 */
#include "server/state/scan_steps.h"

namespace tarnivel {

namespace {

// Lives as long as the program, so that cell_by_name can return a reference even when there is no
// cell.
const Value kNullCell{};

bool refers_to(const Value& cell, std::uint64_t id) {
  const auto* r = cell.get_if<Value::Reference>();
  return r != nullptr && r->id == id;
}

}  // namespace

// The result refers into `row` or to kNullCell, so it must not be used after the row is gone. A
// row may hold fewer values than the table has columns: position 5 in a row of 5 values reads as
// Null.
const Value& cell_by_name(const Table& table, const Row& row, std::string_view column) {
  std::optional<std::size_t> p = visible_column_position(table, column);
  if (!p || *p >= row.values.size()) return kNullCell;
  return row.values[*p];
}

std::optional<Row> next_row_for_active_rows(MaskedRowScan& scan) {
  while (std::optional<Row> row = next_row_masked(scan))
    if (is_true(cell_by_name(*scan.scan.table, *row, "active"))) return row;
  return std::nullopt;
}

// Stops at the first match, so the rest of the table is not read; false comes only after the whole
// scan.
bool next_row_for_active_administrators(MaskedRowScan& scan) {
  const Table& table = *scan.scan.table;
  while (std::optional<Row> row = next_row_masked(scan))
    if (is_true(cell_by_name(table, *row, "administrator")) && is_true(cell_by_name(table, *row, "active")))
      return true;
  return false;
}

std::optional<std::uint64_t> next_row_for_enrol_access(RowScan& scan, const Value& role) {
  while (std::optional<Row> row = next_row(scan)) {
    if (!are_values_equal(cell_by_name(*scan.table, *row, "role"), role)) continue;
    // Answers the id referred to, not the row's own. A row of the right role without a reference
    // does not end the scan; the loop goes on.
    if (const auto* r = cell_by_name(*scan.table, *row, "administration").get_if<Value::Reference>()) return r->id;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> next_row_for_enrol_administrations(RowScan& scan, const std::set<std::uint64_t>& owned) {
  while (std::optional<Row> row = next_row(scan))
    if (!owned.contains(row->id)) return row->id;
  return std::nullopt;
}

std::optional<Row> next_row_for_device_sessions(RowScan& scan, std::uint64_t device) {
  while (std::optional<Row> row = next_row(scan))
    if (refers_to(cell_by_name(*scan.table, *row, "device"), device)) return row;
  return std::nullopt;
}

std::optional<Row> next_row_for_onboarding_answers(RowScan& scan, std::uint64_t administration) {
  while (std::optional<Row> row = next_row(scan))
    if (refers_to(cell_by_name(*scan.table, *row, "administration"), administration)) return row;
  return std::nullopt;
}

std::optional<Row> next_row_for_seed_administrators(MaskedRowScan& scan) {
  while (std::optional<Row> row = next_row_masked(scan))
    if (is_true(cell_by_name(*scan.scan.table, *row, "administrator"))) return row;
  return std::nullopt;
}

std::optional<Row> next_row_for_relist_administrators(RowScan& scan) {
  while (std::optional<Row> row = next_row(scan))
    if (is_true(cell_by_name(*scan.table, *row, "administrator"))) return row;
  return std::nullopt;
}

}  // namespace tarnivel
