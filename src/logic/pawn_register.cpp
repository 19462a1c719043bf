/*
 * Builds the pawn loan register as a report with one line per `pawn_loan` row that passes the
 * optional date range. One static list of columns drives both the cells of a line and the headers
 * of the result, so the two keep the same order and length. Loans are gathered with their day and
 * id, sorted, and only then reduced to their cells. A missing table or a refused `from` or `to`
 * ends the call before a loan is read.
 */
#include "logic/pawn_register.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/transactions.h"
#include "logic/accessors.h"
#include "logic/report_words.h"
#include "logic/row_orderings.h"
#include "logic/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

struct RegisterColumn {
  std::string_view key;
  ColumnType type;
  std::string_view label;
};

// A key serves twice: as the column key of the report and as the name of the `pawn_loan` column
// its cell is read from. Changing a key therefore changes the lookup too.
const std::array<RegisterColumn, 12>& register_columns() {
  static const std::array<RegisterColumn, 12> columns{{
      {"number", {Kind::SerialNumber, {}}, "tables.pawn_loan.number"},
      {"date", {Kind::Date, {}}, "tables.pawn_loan.date"},
      {"customer", ColumnType::reference("relation"), "tables.pawn_loan.customer"},
      {"id_document", {Kind::Text, {}}, "tables.pawn_loan.id_document"},
      {"id_document_number", {Kind::Text, {}}, "tables.pawn_loan.id_document_number"},
      {"description", {Kind::Text, {}}, "tables.pawn_loan.description"},
      {"principal", {Kind::Amount, {}}, "tables.pawn_loan.principal"},
      {"interest", {Kind::Percentage, {}}, "tables.pawn_loan.interest"},
      {"due", {Kind::Date, {}}, "tables.pawn_loan.due"},
      {"state", {Kind::Text, {}}, "tables.pawn_loan.state"},
      {"redeemed", {Kind::Date, {}}, "tables.pawn_loan.redeemed"},
      {"interest_paid", {Kind::Amount, {}}, "tables.pawn_loan.interest_paid"},
  }};
  return columns;
}

// The word of the choice the cell holds, as Text; Null for a cell that names none.
Value choice_word(const ReportCall& call, const Table& loans, const Row& loan, std::string_view column) {
  std::optional<std::string_view> choice = enum_choice_of(loans, loan.values, column);
  if (!choice) return Value();
  return Value::Text{report_word(call, "tables.pawn_loan." + std::string(column) + "." + std::string(*choice))};
}

}  // namespace

std::expected<ReportResult, ApiError> pawn_register(const ReportCall& call) {
  auto loans = call.transaction.table_by_name("pawn_loan");
  if (!loans) return std::unexpected(make_error(404, "missing"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  const Table& table = loans->table;
  std::vector<DatedEntry<std::vector<Value>>> entries;
  for (const Row& loan : call.transaction.rows_of_table(loans->number)) {
    const auto* date = cell(table, loan, "date").get_if<Value::Date>();
    // Both bounds are inclusive: a range of day 10 to day 20 keeps loans of day 10 and of day 20.
    // A loan without a Date is kept whatever the range, as there is nothing to compare.
    if (date && ((*from && date->day < **from) || (*to && date->day > **to))) continue;
    std::vector<Value> cells;
    for (const RegisterColumn& column : register_columns()) {
      // These two columns hold choices, while the list above declares them as Text, so the cell is
      // replaced by the word of its choice.
      if (column.key == "id_document" || column.key == "state") {
        cells.push_back(choice_word(call, table, loan, column.key));
      } else {
        cells.push_back(cell(table, loan, column.key));
      }
    }
    // The day and id stand beside the cells for the sort and do not reach the result.
    entries.push_back({date ? std::optional(date->day) : std::nullopt, loan.id, std::move(cells)});
  }
  sort_dated_entries(entries);

  ReportResult result;
  for (const RegisterColumn& column : register_columns())
    result.columns.push_back(report_column(column.key, column.type, column.label));
  for (auto& entry : entries) result.rows.push_back(std::move(entry.line));
  return result;
}

}  // namespace tarnivel
