#include "logic/staff/expenses_tables.h"

#include "logic/core/accessors.h"

namespace tarnivel {

std::optional<ExpenseTables> load_expense_tables(const std::vector<Table>& tables) {
  auto reports = table_having_columns(tables, "expense_report", {"number", "employee", "state", "total"});
  if (!reports) return std::nullopt;
  auto lines = table_having_columns(tables, "expense", {"report", "category", "amount"});
  if (!lines) return std::nullopt;
  auto categories = find_table(tables, "expense_category");
  if (!categories) return std::nullopt;
  return ExpenseTables{std::move(*reports), std::move(*lines), std::move(*categories)};
}

ApiError expenses_invalid(std::string_view why, std::string_view column) {
  ApiError error = make_invalid_error(why);
  if (column.empty()) return error;
  return set_error_column(std::move(error), column);
}

}  // namespace tarnivel
