/*
 * Sets the net of each sales document beside the planned and actual cost of its calculation lines.
 * One pass over the documents filters by date, finds each one's lines through the index
 * `document`, sums them and subtracts both sums from the net. The amounts are read as stored, so
 * the report relies on the commit hook having derived them. A sum or margin out of range refuses
 * the whole report, not just its row.
 */
#include "logic/projects/calculation_report.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> calculation_report(const ReportCall& call) {
  using Kind = ColumnType::Kind;
  const ReadTransaction& read = call.transaction;
  auto found = find_report_tables(read, {"sales_document", "calculation_line"});
  if (!found) return std::unexpected(std::move(found.error()));
  const FoundTable& documents = (*found)[0];
  const FoundTable& lines = (*found)[1];
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  ReportResult result;
  result.columns = {report_column("number", {Kind::SerialNumber, {}}, "tables.sales_document.number"),
                    report_column("addressee", ColumnType::reference("relation"), "tables.sales_document.addressee"),
                    report_column("net", {Kind::Amount, {}}, "tables.sales_document.net"),
                    report_column("planned", {Kind::Amount, {}}, "tables.calculation_line.amount"),
                    report_column("actual", {Kind::Amount, {}}, "tables.calculation_line.actual_amount"),
                    report_column("margin_planned", {Kind::Amount, {}}, std::nullopt),
                    report_column("margin_actual", {Kind::Amount, {}}, std::nullopt)};
  const Table& table = documents.table;
  for (const Row& document : read.rows_of_table(documents.number)) {
    if (const auto* date = cell(table, document, "date").get_if<Value::Date>()) {
      // Both ends are inclusive, and an end that was not given does not limit. A document without
      // a date skips this test and is listed whatever the period.
      if ((*from && date->day < **from) || (*to && date->day > **to)) continue;
    }
    const std::array<Value, 1> key{Value::Reference{document.id}};
    const std::vector<Row> calculated = find_rows_by_index(read, lines, "document", key);
    // A document that was never calculated is left out, since its margins would equal its full
    // net.
    if (calculated.empty()) continue;
    i128 planned = 0, actual = 0;
    for (const Row& line : calculated) {
      if (auto added = add_or_too_large(planned, cell_decimal(cell(lines.table, line, "amount")), "planned"); !added)
        return std::unexpected(std::move(added.error()));
      if (auto added = add_or_too_large(actual, cell_decimal(cell(lines.table, line, "actual_amount")), "actual");
          !added)
        return std::unexpected(std::move(added.error()));
    }
    const i128 net = cell_decimal(cell(table, document, "net"));
    // With a net of 1,000.00, 800.00 planned and 850.00 actual, the margins are 200.00 and 150.00;
    // a cost above the net gives a negative margin.
    auto margin_planned = or_too_large(checked_sub(net, planned), "margin_planned");
    if (!margin_planned) return std::unexpected(std::move(margin_planned.error()));
    auto margin_actual = or_too_large(checked_sub(net, actual), "margin_actual");
    if (!margin_actual) return std::unexpected(std::move(margin_actual.error()));
    // The cells have to follow the order of `result.columns` above.
    result.rows.push_back({cell(table, document, "number"), cell(table, document, "addressee"), Value::Amount{net},
                           Value::Amount{planned}, Value::Amount{actual}, Value::Amount{*margin_planned},
                           Value::Amount{*margin_actual}});
  }
  return result;
}

}  // namespace tarnivel
