/*
 * Numbers valuations at commit and shows one valuation as a two-column report of text. For the
 * report, the argument leads to the row, and each item name then serves twice: as the key of its
 * word and as the column whose cell is turned into text. The form of that text follows from the
 * type of the stored value.
 */
#include "logic/property/valuation_register.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/core/report_words.h"
#include "logic/common/row_filters.h"
#include "logic/core/run_report.h"
#include "logic/common/stock_rows.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// "€ 1250,00": two decimals, a decimal comma, no grouping.
std::string euros(i128 hundredths) {
  // 125000 comes back as "1250.00" and leaves as "€ 1250,00"; only the decimal point needs
  // replacing, as there is no grouping.
  std::string text = hundredths_text(hundredths);
  if (auto point = text.find('.'); point != std::string::npos) text[point] = ',';
  return "€ " + text;
}

// Tests the value's own type, not the column name, so an empty cell matches none of the cases and
// falls through to the plain text at the end.
std::string value_text(const ReportCall& call, const Table& valuations, const Row& row, std::string_view column) {
  const Value& value = cell(valuations, row, column);
  if (const auto* amount = value.get_if<Value::Amount>()) return euros(amount->units);
  if (const auto* date = value.get_if<Value::Date>()) return format_date(date->day);
  if (value.is<Value::SerialNumber>()) return serial_number_text(value).value_or("");
  if (value.is<Value::Enum>()) {
    auto choice = enum_choice_of(valuations, row.values, column);
    if (!choice) return "";
    // The word is looked up per column and choice, so a choice "x" of `purpose` needs the key
    // "tables.valuation.purpose.x".
    return report_word(call, "tables.valuation." + std::string(column) + "." + std::string(*choice));
  }
  if (value.is<Value::Reference>())
    return referenced_row_name(call.transaction.catalogue().tables, call.transaction,
                               column == "object" ? "object" : "relation", value);
  return std::string(cell_text(value));
}

}  // namespace

std::expected<void, EngineError> valuation_derive_on_commit(WriteTransaction& transaction) {
  auto valuations = table_having_columns(transaction.catalogue().tables, "valuation", {"number", "date"});
  if (!valuations) return {};
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), valuations->number, transaction)) {
    auto row = transaction.get_row(valuations->number, id);
    // Touched ids include deleted rows, which have nothing left to number.
    if (!row) continue;
    std::optional<std::int32_t> date;
    // An empty date is passed on as none, which leaves the choice of the year to number_row.
    if (const auto* day = cell(valuations->table, *row, "date").get_if<Value::Date>()) date = day->day;
    number_row(transaction, *valuations, id, "TAX", date);
  }
  return {};
}

std::expected<ReportResult, ApiError> valuation_report(const ReportCall& call) {
  auto valuations = call.transaction.table_by_name("valuation");
  if (!valuations) return std::unexpected(make_error(404, "missing"));
  auto id = read_id_argument(call.arguments, "valuation");
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(build_required_error("valuation"));
  auto row = call.transaction.read_row(valuations->number, **id);
  // An id that names no row is "missing", whereas an absent argument was refused as "required"
  // above.
  if (!row) return std::unexpected(make_error(404, "missing"));

  ReportResult result;
  result.columns = {report_column("item", ColumnType{ColumnType::Kind::Text, {}}, std::nullopt),
                    report_column("value", ColumnType{ColumnType::Kind::Text, {}}, std::nullopt)};
  result.rows = valuation_report_rows(call, valuations->table, *row);
  return result;
}

std::vector<std::vector<Value>> valuation_report_rows(const ReportCall& call, const Table& valuations, const Row& row) {
  std::vector<std::vector<Value>> rows;
  // The order of kValuationItems is the order of the rows. A name added there must be both a
  // column of the table and a word key.
  for (std::string_view column : kValuationItems)
    rows.push_back({Value::Text{report_word(call, "tables.valuation." + std::string(column))},
                    Value::Text{value_text(call, valuations, row, column)}});
  return rows;
}

}  // namespace tarnivel
