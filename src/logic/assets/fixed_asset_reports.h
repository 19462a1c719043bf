// The asset register and one asset's depreciation schedule, and what all reports of the
// fixed-assets module share. Rows are read as the caller may see them: a column the
// caller may not see reads Null, which counts as an empty cell (an amount of 0.00).
//
//   asset_register         (date: Date, default today) per asset that is no draft and
//                          was bought on or before the date, ordered by its number's
//                          text: number, name, group, purchased, cost, depreciated and
//                          book value as the asset's own totals count them
//                          (commercial_book), from the revaluations and posted commercial
//                          rows dated on or before the date (a book value of 0.00 once
//                          disposed of by the date), disposed_on. A book beyond the
//                          range: 400 "invalid" "too large" on `book_value`.
//   depreciation_schedule  (asset: id, required) every depreciation row of the asset,
//                          commercial first, each book by period: book, period, date,
//                          amount, book value after, state. An unknown asset gives no rows.
//
// Every report of the module answers 404 "missing" without a visible asset,
// depreciation or asset_group table.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/assets/fixed_asset_tables.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class ReadTransaction;

// The module's tables as the caller sees them (asset_revaluation when there is one).
std::expected<AssetTables, ApiError> load_asset_report_tables(const ReadTransaction& transaction);

// The asset's rows of both books through the index `asset`, stably sorted by the book's
// choice name (a row without a valid choice first), then by period (a cell without a
// Period counting as year 0, month 0).
std::vector<Row> asset_depreciation_rows(const ReadTransaction& transaction, const FoundTable& depreciation,
                                         std::uint64_t asset);

// No draft, and bought on or before the day.
bool is_asset_purchased_by(const Table& assets, std::int32_t day, const Row& row);

std::expected<ReportResult, ApiError> asset_register(const ReportCall& call);
std::expected<ReportResult, ApiError> depreciation_schedule(const ReportCall& call);

// The choice names of the table's visible Enum column; empty without one.
std::vector<std::string> column_choices(const Table& table, std::string_view column);

}  // namespace tarnivel
