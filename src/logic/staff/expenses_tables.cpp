/*
 * Gathers the three expense tables into one value, all or nothing, so that a caller tests once and
 * can then use each of them; a second helper builds on this to fetch the report an action names.
 */
#include "logic/staff/expenses_tables.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {

std::optional<ExpenseTables> load_expense_tables(const std::vector<Table>& tables) {
  auto reports = table_having_columns(tables, "expense_report", {"number", "employee", "state", "total"});
  if (!reports) return std::nullopt;
  auto lines = table_having_columns(tables, "expense", {"report", "category", "amount"});
  if (!lines) return std::nullopt;
  // Unlike the two tables above, this one is asked for by name only, with no list of required
  // columns.
  auto categories = find_table(tables, "expense_category");
  if (!categories) return std::nullopt;
  return ExpenseTables{std::move(*reports), std::move(*lines), std::move(*categories)};
}

ApiError expenses_invalid(std::string_view why, std::string_view column) {
  ApiError error = make_invalid_error(why);
  if (column.empty()) return error;
  return set_error_column(std::move(error), column);
}

std::expected<TablesAndReport, ApiError> tables_and_report(const RowSource& source, std::optional<std::uint64_t> report) {
  std::optional<ExpenseTables> tables = load_expense_tables(source.catalogue().tables);
  // Both optionals are dereferenced just below, so this test has to come before the row is read.
  if (!report || !tables) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> row = source.get_row(tables->reports.number, *report);
  if (!row) return std::unexpected(make_error(404, "missing"));
  return TablesAndReport{std::move(*tables), std::move(*row)};
}

}  // namespace tarnivel
