/*
 * Builds the asset register and the depreciation schedule of one asset, and supplies the table
 * loading, row ordering and enum choices that reports on assets share. Each report loads the
 * tables first, then reads its arguments, sets the columns and fills rows in the same column
 * order. The register works out each asset's book from its ordered depreciation rows, while the
 * schedule prints those rows as stored.
 */
#include "logic/assets/fixed_asset_reports.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// A cell without a period becomes year 0, number 0 and so sorts before real periods.
std::pair<std::int32_t, unsigned> period_order(const Value& value) {
  const auto* period = value.get_if<Value::Period>();
  return period ? std::pair<std::int32_t, unsigned>(period->year, period->number) : std::pair<std::int32_t, unsigned>{};
}

// An enum column also needs its list of choices, which the plain column builder is not given; they
// come from the stored table so that the report follows the catalogue.
ReportColumn enum_column(std::string_view key, const Table& table, std::string_view column, std::string_view label) {
  ReportColumn result = report_column(key, {Kind::Enum, {}}, label);
  result.choices = column_choices(table, column);
  return result;
}

}  // namespace

std::vector<std::string> column_choices(const Table& table, std::string_view column) {
  // A column that is absent or not visible yields an empty list rather than an error.
  if (auto at = visible_column_position(table, column)) return table.columns[*at].values;
  return {};
}

std::expected<AssetTables, ApiError> load_asset_report_tables(const ReadTransaction& transaction) {
  // Three tables are required, and the first one missing ends the load with a 404. Revaluations
  // are passed on as found, so a database without that table still gets its reports.
  auto assets = transaction.table_by_name("asset");
  if (!assets) return std::unexpected(make_error(404, "missing"));
  auto depreciation = transaction.table_by_name("depreciation");
  if (!depreciation) return std::unexpected(make_error(404, "missing"));
  auto groups = transaction.table_by_name("asset_group");
  if (!groups) return std::unexpected(make_error(404, "missing"));
  return AssetTables{std::move(*assets), std::move(*depreciation), std::move(*groups),
                     transaction.table_by_name("asset_revaluation")};
}

std::vector<Row> asset_depreciation_rows(const ReadTransaction& transaction, const FoundTable& depreciation,
                                         std::uint64_t asset) {
  const std::array<Value, 1> key{Value::Reference{asset}};
  std::vector<Row> rows;
  // The index supplies the ids of this asset's rows, which avoids a scan of the whole table. An id
  // whose row cannot be read is skipped.
  for (std::uint64_t id : ids_by_index(transaction, depreciation, "asset", key))
    if (auto row = transaction.read_row(depreciation.number, id)) rows.push_back(std::move(*row));
  const Table& table = depreciation.table;
  // Sorts by book first, then by period. The choices compare as text, so commercial comes before
  // fiscal. The sort is stable: rows of the same book and period keep the order in which the index
  // gave them.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const auto book_a = enum_choice_of(table, a.values, "book");
    const auto book_b = enum_choice_of(table, b.values, "book");
    if (book_a != book_b) return book_a < book_b;  // none before any choice
    return period_order(cell(table, a, "period")) < period_order(cell(table, b, "period"));
  });
  return rows;
}

bool is_asset_purchased_by(const Table& assets, std::int32_t day, const Row& row) {
  // Drafts are excluded whatever their date. An asset without a purchase date is excluded too,
  // since it cannot be placed before or after the day; a purchase on the day itself counts.
  if (is_choice(assets, row.values, "state", "draft")) return false;
  const auto* purchased = cell(assets, row, "purchased").get_if<Value::Date>();
  return purchased != nullptr && purchased->day <= day;
}

std::expected<ReportResult, ApiError> asset_register(const ReportCall& call) {
  auto tables = load_asset_report_tables(call.transaction);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto date = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date) return std::unexpected(std::move(date.error()));
  const auto* given = date->get_if<Value::Date>();
  // The date argument may be left out; the register then shows today.
  const std::int32_t day = given ? given->day : call.today;

  const Table& assets = tables->assets.table;
  std::vector<std::pair<std::string, Row>> listed;
  for (Row& row : call.transaction.rows_of_table(tables->assets.number)) {
    if (!is_asset_purchased_by(assets, day, row)) continue;
    // Must be taken before the row is moved into the list on the next line. An asset without a
    // number gets an empty text and so comes first.
    std::string number = serial_number_text(cell(assets, row, "number")).value_or("");
    listed.emplace_back(std::move(number), std::move(row));
  }
  // Numbers compare as text, and assets with equal texts keep the order of the table.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  ReportResult result;
  result.columns = {
      report_column("number", {Kind::SerialNumber, {}}, "tables.asset.number"),
      report_column("name", {Kind::Text, {}}, "tables.asset.name"),
      report_column("group", ColumnType::reference("asset_group"), "tables.asset.group"),
      report_column("purchased", {Kind::Date, {}}, "tables.asset.purchased"),
      report_column("cost", {Kind::Amount, {}}, "tables.asset.cost"),
      report_column("depreciated", {Kind::Amount, {}}, "tables.asset.depreciated"),
      report_column("book_value", {Kind::Amount, {}}, "tables.asset.book_value"),
      report_column("disposed_on", {Kind::Date, {}}, "tables.asset.disposed_on"),
  };
  for (const auto& [number, asset] : listed) {
    const i128 cost = cell_decimal(cell(assets, asset, "cost"));
    // The book is worked out anew with the chosen day instead of being read from the asset's
    // stored totals, which know no date.
    const std::optional<CommercialBook> book = commercial_book(
        call.transaction, *tables, asset.id, cost, asset_depreciation_rows(call.transaction, tables->depreciation, asset.id),
        day);
    // Turns a missing book into an error on the book value column. Past this check the book is
    // known to exist, which the row below relies on when it reads the depreciated amount.
    auto kept = or_too_large(book ? std::optional(book->book_value) : std::nullopt, "book_value");
    if (!kept) return std::unexpected(std::move(kept.error()));
    const auto* disposed_on = cell(assets, asset, "disposed_on").get_if<Value::Date>();
    // From the day of disposal on, the asset is worth nothing in the register. Disposed on 30
    // June, it shows 0.00 on that date but its full book value on 29 June. The depreciated amount
    // is not cleared, and the disposal date is shown even when it lies after the chosen day.
    const i128 book_value = disposed_on != nullptr && disposed_on->day <= day ? 0 : *kept;
    result.rows.push_back({clone_value(cell(assets, asset, "number")), clone_value(cell(assets, asset, "name")),
                           clone_value(cell(assets, asset, "group")), clone_value(cell(assets, asset, "purchased")),
                           Value::Amount{cost}, Value::Amount{book->depreciated}, Value::Amount{book_value},
                           clone_value(cell(assets, asset, "disposed_on"))});
  }
  return result;
}

std::expected<ReportResult, ApiError> depreciation_schedule(const ReportCall& call) {
  auto tables = load_asset_report_tables(call.transaction);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto asset = read_id_argument(call.arguments, "asset");
  if (!asset) return std::unexpected(std::move(asset.error()));
  // Two separate failures: the check above catches an argument that cannot be read, this one an
  // argument that was not given.
  if (!*asset) return std::unexpected(set_error_column(make_error(400, "required"), "asset"));

  const Table& depreciation = tables->depreciation.table;
  ReportResult result;
  result.columns = {
      enum_column("book", depreciation, "book", "tables.depreciation.book"),
      report_column("period", {Kind::Period, {}}, "tables.depreciation.period"),
      report_column("date", {Kind::Date, {}}, "tables.depreciation.date"),
      report_column("amount", {Kind::Amount, {}}, "tables.depreciation.amount"),
      report_column("book_value_after", {Kind::Amount, {}}, "tables.depreciation.book_value_after"),
      enum_column("state", depreciation, "state", "tables.depreciation.state"),
  };
  // Both books appear, commercial first, with planned and posted rows together. An id without
  // depreciation rows gives the columns and no rows, not an error.
  for (const Row& row : asset_depreciation_rows(call.transaction, tables->depreciation, **asset)) {
    std::vector<Value> cells;
    // These names must keep the order of the columns above, because cells are matched to columns
    // by position.
    for (std::string_view column : {"book", "period", "date", "amount", "book_value_after", "state"})
      cells.push_back(clone_value(cell(depreciation, row, column)));
    result.rows.push_back(std::move(cells));
  }
  return result;
}

}  // namespace tarnivel
