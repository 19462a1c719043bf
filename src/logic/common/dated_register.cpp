/*
 * Turns the rows of one table into report lines. The table and both bounds are settled before a
 * row is read, so a refusal costs no scan; the rows in range are then collected with their day and
 * id, sorted, and moved into the result under the report's columns.
 */
#include "logic/common/dated_register.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/report_words.h"
#include "logic/core/row_orderings.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> dated_register(const ReportCall& call, std::string_view table_name,
                                                     std::span<const RegisterColumn> columns) {
  auto found = call.transaction.table_by_name(table_name);
  if (!found) return std::unexpected(make_error(404, "missing"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  const Table& table = found->table;
  std::vector<DatedEntry<std::vector<Value>>> entries;
  for (const Row& row : call.transaction.rows_of_table(found->number)) {
    const auto* date = cell(table, row, "date").get_if<Value::Date>();
    // Both bounds are inclusive: from day 10 to day 20, days 10 and 20 stay and day 21 goes. The
    // double dereference passes first the read result, then the optional bound inside it.
    if (date && ((*from && date->day < **from) || (*to && date->day > **to))) continue;
    std::vector<Value> cells;
    for (const RegisterColumn& column : columns) {
      if (!column.worded) {
        cells.push_back(cell(table, row, column.key));
      } else if (std::optional<std::string_view> choice = enum_choice_of(table, row.values, column.key)) {
        cells.push_back(Value::Text{report_word(call, "tables." + std::string(table_name) + "." +
                                                          std::string(column.key) + "." + std::string(*choice))});
      } else {
        // The Null holds the place, so that later cells stay under their own columns.
        cells.push_back(Value());
      }
    }
    entries.push_back({date ? std::optional(date->day) : std::nullopt, row.id, std::move(cells)});
  }
  sort_dated_entries(entries);

  ReportResult result;
  for (const RegisterColumn& column : columns)
    result.columns.push_back(report_column(column.key, column.type, column.label));
  // The lines are moved out, so this has to follow the sort.
  for (auto& entry : entries) result.rows.push_back(std::move(entry.line));
  return result;
}

}  // namespace tarnivel
