/*
 * Compares, for one year, the depreciation of assets in the commercial and the fiscal book. For
 * each asset past draft it sums the depreciation rows per book, then derives the difference and
 * both book values from those sums and the cost. The sums are range-checked as they grow, and the
 * first one to leave the range refuses the whole report, not just that asset's row.
 */
#include "logic/assets/fixed_asset_fiscal_comparison.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/assets/fixed_asset_reports.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The year's depreciation is part of the running total as well: with 2000 in each of three years,
// the third year gives in_year 2000 and to_year_end 6000.
struct BookSums {
  i128 in_year = 0;
  i128 to_year_end = 0;
};

// The book's sums; 400 "invalid" "too large" on the book's column (its name) when one
// leaves the range.
std::expected<BookSums, ApiError> sums_of_book(const Table& depreciation, const std::vector<Row>& rows,
                                               std::string_view book, std::int64_t year) {
  BookSums sums;
  for (const Row& row : rows) {
    if (!is_choice(depreciation, row.values, "book", book)) continue;
    const auto* period = cell(depreciation, row, "period").get_if<Value::Period>();
    // A row without a period gets year 0: for a later year it lowers the book value but is not
    // shown as that year's depreciation.
    const std::int64_t row_year = period ? period->year : 0;
    const i128 amount = cell_decimal(cell(depreciation, row, "amount"));
    if (row_year == year)
      if (auto added = add_or_too_large(sums.in_year, amount, book); !added)
        return std::unexpected(std::move(added.error()));
    if (row_year <= year)
      if (auto added = add_or_too_large(sums.to_year_end, amount, book); !added)
        return std::unexpected(std::move(added.error()));
  }
  return sums;
}

}  // namespace

std::expected<ReportResult, ApiError> fiscal_versus_commercial(const ReportCall& call) {
  auto tables = load_asset_report_tables(call.transaction);
  if (!tables) return std::unexpected(std::move(tables.error()));
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  const std::int64_t year = *year_argument;

  const Table& assets = tables->assets.table;
  const Table& depreciation = tables->depreciation.table;
  ReportResult result;
  result.columns = {
      report_column("number", {Kind::SerialNumber, {}}, "tables.asset.number"),
      report_column("name", {Kind::Text, {}}, "tables.asset.name"),
      report_column("commercial", {Kind::Amount, {}}, std::nullopt),
      report_column("fiscal", {Kind::Amount, {}}, std::nullopt),
      report_column("difference", {Kind::Amount, {}}, std::nullopt),
      report_column("book_value", {Kind::Amount, {}}, "tables.asset.book_value"),
      report_column("fiscal_book_value", {Kind::Amount, {}}, "tables.asset.fiscal_book_value"),
  };
  for (const Row& asset : call.transaction.rows_of_table(tables->assets.number)) {
    if (is_choice(assets, asset.values, "state", "draft")) continue;
    const std::vector<Row> rows = asset_depreciation_rows(call.transaction, tables->depreciation, asset.id);
    auto fiscal_method = enum_choice_of(assets, asset.values, "fiscal_method");
    // An asset with no fiscal method, or with `same`, takes over the commercial sums. Rows of its
    // fiscal book are then not summed, and its difference is 0.
    const bool follows = !fiscal_method || *fiscal_method == "same";
    auto commercial = sums_of_book(depreciation, rows, "commercial", year);
    if (!commercial) return std::unexpected(std::move(commercial.error()));
    auto fiscal = follows ? std::expected<BookSums, ApiError>(*commercial)
                          : sums_of_book(depreciation, rows, "fiscal", year);
    if (!fiscal) return std::unexpected(std::move(fiscal.error()));
    const i128 cost = cell_decimal(cell(assets, asset, "cost"));
    // Positive when the fiscal book depreciates more: fiscal 2500 against commercial 2000 gives
    // 500. At cost 10000, with 4000 commercial and 5000 fiscal written off by year end, the book
    // values are 6000 and 5000.
    auto difference = or_too_large(checked_sub(fiscal->in_year, commercial->in_year), "difference");
    if (!difference) return std::unexpected(std::move(difference.error()));
    auto book_value = or_too_large(checked_sub(cost, commercial->to_year_end), "book_value");
    if (!book_value) return std::unexpected(std::move(book_value.error()));
    auto fiscal_book_value = or_too_large(checked_sub(cost, fiscal->to_year_end), "fiscal_book_value");
    if (!fiscal_book_value) return std::unexpected(std::move(fiscal_book_value.error()));
    // Cells carry no column name, so they have to stand in the order of the columns declared
    // above.
    result.rows.push_back({clone_value(cell(assets, asset, "number")), clone_value(cell(assets, asset, "name")),
                           Value::Amount{commercial->in_year}, Value::Amount{fiscal->in_year},
                           Value::Amount{*difference}, Value::Amount{*book_value}, Value::Amount{*fiscal_book_value}});
  }
  return result;
}

}  // namespace tarnivel
