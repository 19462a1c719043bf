/*
 * Answers two read-only reports on the second-hand trade. The purchase register hands a fixed
 * column list to the shared dated register, which does the reading and filtering. The margin VAT
 * report first settles its tables and its two periods, then has margin_periods work out the
 * figures of the whole administration, and last keeps the periods asked for. No sums are made
 * here: the figures are wrapped as Amounts as they come.
 */
#include "logic/property/secondhand_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/dated_register.h"
#include "logic/common/rounding.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/report_words.h"
#include "logic/core/row_orderings.h"
#include "logic/core/run_report.h"
#include "logic/documents/secondhand_margin.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The order here is the order in which the register shows its columns. The array is built at the
// first call and lives until the program ends, so the reference handed out stays valid and does
// not depend on the start-up order of other sources.
const std::array<RegisterColumn, 14>& secondhand_register_columns() {
  static const std::array<RegisterColumn, 14> columns{{
      {"number", {Kind::SerialNumber, {}}, "tables.secondhand_purchase.number"},
      {"date", {Kind::Date, {}}, "tables.secondhand_purchase.date"},
      {"registered", {Kind::Timestamp, {}}, "tables.secondhand_purchase.registered"},
      {"description", {Kind::Text, {}}, "tables.secondhand_purchase.description"},
      {"serial", {Kind::Code, {}}, "tables.secondhand_purchase.serial"},
      {"marks", {Kind::Text, {}}, "tables.secondhand_purchase.marks"},
      {"seller_name", {Kind::Text, {}}, "tables.secondhand_purchase.seller_name"},
      {"seller_document", {Kind::Text, {}}, "tables.secondhand_purchase.seller_document", true},
      {"seller_document_number", {Kind::Text, {}}, "tables.secondhand_purchase.seller_document_number"},
      {"seller_address", {Kind::Address, {}}, "tables.secondhand_purchase.seller_address"},
      {"price", {Kind::Amount, {}}, "tables.secondhand_purchase.price"},
      {"sold", {Kind::Date, {}}, "tables.secondhand_purchase.sold"},
      {"buyer", ColumnType::reference("relation"), "tables.secondhand_purchase.buyer"},
      {"sale_price", {Kind::Amount, {}}, "tables.secondhand_purchase.sale_price"},
  }};
  return columns;
}

// Pairs compare by year first and then by number, so period 12 of 2023 comes before period 1 of
// 2024.
std::pair<std::int16_t, std::uint8_t> period_key(const Value::Period& period) { return {period.year, period.number}; }

// An argument that does not read keeps the reader's own error; one that reads as something other
// than a Period, such as an absent one, becomes "required".
std::expected<Value::Period, ApiError> required_period(const ReportCall& call, std::string_view name) {
  auto read = read_argument(call.arguments, name, ColumnType{Kind::Period, {}});
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* period = read->get_if<Value::Period>()) return *period;
  return std::unexpected(build_required_error(name));
}

}  // namespace

std::expected<ReportResult, ApiError> purchase_register(const ReportCall& call) {
  return dated_register(call, "secondhand_purchase", secondhand_register_columns());
}

std::expected<ReportResult, ApiError> margin_vat(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  for (std::string_view name : {"secondhand_purchase", "period", "settings"})
    if (!source.table_by_name(name)) return std::unexpected(make_error(404, "missing"));
  // The order of the checks decides which refusal the caller sees: a missing "settings" table wins
  // over a missing `from`, but a missing "vat_code" table is reported after both arguments have
  // been read.
  auto from = required_period(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = required_period(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  for (std::string_view name : {"vat_code", "vat_percentage"})
    if (!source.table_by_name(name)) return std::unexpected(make_error(404, "missing"));

  // Worked out over all periods before the range is applied, because under the global method a
  // negative margin carries forward: a February asked for alone must still take account of a loss
  // in January.
  auto periods = margin_periods(source);
  if (!periods) return std::unexpected(std::move(periods.error()));
  ReportResult result;
  result.columns = {report_column("period", {Kind::Period, {}}, std::nullopt),
                    report_column("sales", {Kind::Amount, {}}, "tables.secondhand_purchase.sale_price"),
                    report_column("purchases", {Kind::Amount, {}}, "tables.secondhand_purchase.price"),
                    report_column("margin", {Kind::Amount, {}}, std::nullopt),
                    report_column("turnover", {Kind::Amount, {}}, std::nullopt),
                    report_column("vat", {Kind::Amount, {}}, std::nullopt)};
  for (const MarginPeriod& period : *periods) {
    // Both ends belong to the range. When `from` lies after `to`, each period fails one of the two
    // tests and the report has no rows, without an error.
    if (period_key(period.period) < period_key(*from) || period_key(*to) < period_key(period.period)) continue;
    // The values must stay in the order of the columns set above, since they are matched by
    // position.
    result.rows.push_back({period.period, Value::Amount{period.sales}, Value::Amount{period.purchases},
                           Value::Amount{period.margin}, Value::Amount{period.turnover}, Value::Amount{period.vat}});
  }
  return result;
}

}  // namespace tarnivel
