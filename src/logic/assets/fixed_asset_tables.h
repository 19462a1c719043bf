// The fixed-assets module's tables, found by name in the administration's catalogue, and
// the readers that its hooks, actions and reports share.
//
//   asset_group        code, name, asset_account, depreciation_account,
//                      depreciation_cost_account, disposal_account (ledger accounts),
//                      rate (Percentage), life (Span): the defaults of its assets
//   asset              number (SerialNumber "VA" + purchase year + "-"), name, group, state
//                      draft / active / fully_depreciated / disposed / sold, purchased,
//                      purchase_line, cost, residual, start, method straight_line /
//                      declining / none, rate, life, depreciated and book_value (the
//                      commercial book), fiscal_method same / straight_line / declining /
//                      arbitrary / none, fiscal_rate, fiscal_depreciated,
//                      fiscal_book_value, floor_value, investment_deduction, cost_centre,
//                      disposed_on, ...
//   depreciation       one row per asset, book (commercial / fiscal) and fiscal period
//                      (Period: fiscal year, period 1..12): date (the period's last day),
//                      amount, book_value_after, state planned / posted, entry; unique
//                      index `asset` on (asset, book, period)
//   asset_revaluation  asset, date, kind write_down / appreciation, amount (its size;
//                      the direction is the kind's), reason, entry; index `asset`
//
// Amounts are read as the raw scaled integer of a decimal cell (cell_decimal): the
// release's Amount columns give cents, its Percentage columns millionths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;

struct AssetTables {
  FoundTable assets;        // asset
  FoundTable depreciation;  // depreciation
  FoundTable groups;        // asset_group
  std::optional<FoundTable> revaluations;  // asset_revaluation, when the release has it
};

// None when `asset` lacks a visible number, group, cost, state or start, when
// `depreciation` lacks a visible asset, book, period, amount or state, or when
// `asset_group` is absent. A missing `asset_revaluation` leaves its slot empty.
std::optional<AssetTables> load_asset_tables(const std::vector<Table>& tables);

struct GroupAccounts {
  std::uint64_t asset = 0;              // where the assets' cost stands
  std::uint64_t depreciation = 0;       // accumulated depreciation
  std::uint64_t depreciation_cost = 0;  // the expense
  std::optional<std::uint64_t> disposal;
};

// The four accounts of the asset's group; none when `group` is no Reference, the group
// is gone, or it lacks one of its first three accounts.
std::optional<GroupAccounts> read_asset_group_accounts(const RowReader& source, const AssetTables& tables,
                                                       const std::vector<Value>& asset);

struct RevaluationTotals {
  i128 appreciations = 0;
  i128 write_downs = 0;
};

// The sizes of the asset's revaluations: an appreciation raises, anything else (a
// write-down, an empty or unknown kind) lowers. With `as_of`, only those dated on or
// before that day count. Zero without the table; none when a sum leaves the range.
std::optional<RevaluationTotals> sum_asset_revaluations(const RowReader& source, const AssetTables& tables,
                                                        std::uint64_t asset,
                                                        std::optional<std::int32_t> as_of = std::nullopt);

// The sum of the amounts of the posted rows of the book among `rows`, with `as_of` only
// of those dated on or before that day; none when it leaves the range.
std::optional<i128> posted_depreciation(const Table& depreciation, std::span<const Row> rows, std::string_view book,
                                        std::optional<std::int32_t> as_of = std::nullopt);

// The asset's commercial book, as the asset's own totals keep it: with P the posted
// commercial depreciation among `rows` and U and W its appreciations and write-downs,
//   depreciated = P + W        book_value = cost + U - W - P
// With `as_of`, only the revaluations and posted rows dated on or before that day count.
// None when a figure leaves the range.
struct CommercialBook {
  i128 depreciated = 0;
  i128 book_value = 0;
};
std::optional<CommercialBook> commercial_book(const RowReader& source, const AssetTables& tables, std::uint64_t asset,
                                              i128 cost, std::span<const Row> rows,
                                              std::optional<std::int32_t> as_of = std::nullopt);

// The asset's number as a Text cell for entry lines and descriptions; Null when the cell
// is no SerialNumber.
Value asset_number_text(const Value& number);

}  // namespace tarnivel
