// The plan of one asset's depreciation in one book: `depreciation` rows in state
// planned, one per fiscal period (a Period holding the fiscal year and the period number
// 1..12), each with the period's amount and the book's value after it.
//
// Posted rows are history and are never touched here. Planned rows are thrown away and
// made again at every run, from the asset as it stands: cost (with its revaluations in
// the commercial book), the posted depreciation, method, rate and life.
//
//   book        method                    rate                     life    from      down to
//   commercial  method (no Enum: none)    rate                     life    cost+U-W  residual
//   fiscal      fiscal_method when        fiscal_rate, else rate   none    cost      max(residual,
//               straight_line/declining;                           when a            floor_value)
//               anything else: no plan                             fiscal
//                                                                  rate
// The fiscal book never takes more than cost x 20 % / 12 a period (at least a cent).
//
// A plan starts in the fiscal period of `start` (its first period when the asset's
// `prorata` cell is false), or after the latest posted period. A life in months or years
// counts periods from that first period: straight line then divides what is left above
// the bottom by the periods left, so that earlier roundings are absorbed and the last
// period takes the rest. Without such a life the monthly amount is the yearly
// (cost - residual) x rate, rounded to the cent, divided by 12 and truncated. Declining
// takes rate x the value left a year, rounded, divided by 12 and truncated (the life's
// last period takes the rest). One run plans at most 1200 periods.
//
// Refusals (what the run removed or added before one stays in the caller's transaction,
// which the caller drops):
//   404 "missing"                          the asset is gone
//   400 "invalid", why "a start date"      `start` holds no Date      column start
//   400 "required"                         no life in months or years
//                                          and no Percentage rate     column life
//   400 "required"                         declining without a
//                                          Percentage rate, when a
//                                          period is due              column rate
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/assets/fixed_asset_tables.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class WriteTransaction;

// The asset's rows of the book ("commercial" or "fiscal"), each with its id and the tx
// that wrote it, through the index `asset`, stably sorted by period: rows without a
// Period first, then by year and month.
std::vector<Row> depreciation_rows_of_book(const RowReader& source, const AssetTables& tables, std::uint64_t asset,
                                           std::string_view book);

// The greatest period among the posted rows (a cell that holds no Period counts as year
// 0, month 0); none when no row is posted.
std::optional<Value::Period> latest_posted_period(const Table& depreciation, std::span<const Row> rows);

// Any book name but "commercial" plans the fiscal book.
std::expected<void, ApiError> build_depreciation_schedule(WriteTransaction& transaction, const AssetTables& tables,
                                                          std::uint64_t asset, std::string_view book);

// The commercial book, then, when that succeeded, the fiscal book.
std::expected<void, ApiError> plan_both_books(WriteTransaction& transaction, const AssetTables& tables,
                                              std::uint64_t asset);

}  // namespace tarnivel
