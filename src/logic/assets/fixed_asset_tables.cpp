/*
 * Finds the fixed-assets tables in a catalogue and computes the figures that the module's actions
 * and reports have in common. A caller first builds the table set, then passes what is needed of
 * it to the other readers, which change nothing. The commercial book is put together from two
 * sums, the revaluations and the posted depreciation, both cut off at the same day when one is
 * given. A total out of range comes back as no result, not as a wrapped number.
 */
#include "logic/assets/fixed_asset_tables.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"
#include "types/checked_decimal.h"

namespace tarnivel {

std::optional<AssetTables> load_asset_tables(const std::vector<Table>& tables) {
  auto assets = table_having_columns(tables, "asset", {"number", "group", "cost", "state", "start"});
  if (!assets) return std::nullopt;
  auto depreciation = table_having_columns(tables, "depreciation", {"asset", "book", "period", "amount", "state"});
  if (!depreciation) return std::nullopt;
  auto revaluations = find_table(tables, "asset_revaluation");
  auto groups = find_table(tables, "asset_group");
  if (!groups) return std::nullopt;
  // The order here is that of the struct's fields, not that of the lookups above: groups come
  // before revaluations.
  return AssetTables{std::move(*assets), std::move(*depreciation), std::move(*groups), std::move(revaluations)};
}

std::optional<GroupAccounts> read_asset_group_accounts(const RowReader& source, const AssetTables& tables,
                                                       const std::vector<Value>& asset) {
  auto group_id = reference_id(cell(tables.assets.table, asset, "group"));
  if (!group_id) return std::nullopt;
  std::optional<Row> group = source.get_row(tables.groups.number, *group_id);
  if (!group) return std::nullopt;
  const Table& groups = tables.groups.table;
  auto asset_account = reference_id(cell(groups, *group, "asset_account"));
  auto depreciation = reference_id(cell(groups, *group, "depreciation_account"));
  auto cost = reference_id(cell(groups, *group, "depreciation_cost_account"));
  // A group without a disposal account is accepted, and the caller gets an empty `disposal`.
  if (!asset_account || !depreciation || !cost) return std::nullopt;
  return GroupAccounts{*asset_account, *depreciation, *cost, reference_id(cell(groups, *group, "disposal_account"))};
}

namespace {

// Whether a row's `date` is a day on or before `as_of`; every row is, without `as_of`.
bool dated_by(const Table& table, const Row& row, std::optional<std::int32_t> as_of) {
  // Without a cut-off even a row with no valid date counts; with one it is left out.
  if (!as_of) return true;
  const auto* date = cell(table, row, "date").get_if<Value::Date>();
  return date != nullptr && date->day <= *as_of;
}

}  // namespace

std::optional<RevaluationTotals> sum_asset_revaluations(const RowReader& source, const AssetTables& tables,
                                                        std::uint64_t asset, std::optional<std::int32_t> as_of) {
  RevaluationTotals totals;
  if (!tables.revaluations) return totals;
  const FoundTable& revaluations = *tables.revaluations;
  const std::array<Value, 1> key{Value::Reference{asset}};
  for (std::uint64_t id : ids_by_index(source, revaluations, "asset", key)) {
    std::optional<Row> row = source.get_row(revaluations.number, id);
    if (!row || !dated_by(revaluations.table, *row, as_of)) continue;
    const i128 amount = cell_decimal(cell(revaluations.table, *row, "amount"));
    // A negative amount counts by its size, as the kind gives the direction. An appreciation of
    // 200.00 with write-downs of 30.00 and -50.00 gives totals of 200.00 and 80.00.
    const std::optional<i128> size = checked_magnitude(amount);
    i128& total = is_choice(revaluations.table, row->values, "kind", "appreciation") ? totals.appreciations
                                                                                     : totals.write_downs;
    const std::optional<i128> sum = size ? checked_add(total, *size) : std::nullopt;
    if (!sum) return std::nullopt;
    total = *sum;
  }
  return totals;
}

// The rows are not checked for their asset, so a caller must pass those of one asset. Amounts keep
// their sign here: a negative posted row lowers the sum.
std::optional<i128> posted_depreciation(const Table& depreciation, std::span<const Row> rows, std::string_view book,
                                        std::optional<std::int32_t> as_of) {
  i128 sum = 0;
  for (const Row& row : rows) {
    if (!is_choice(depreciation, row.values, "book", book) || !is_choice(depreciation, row.values, "state", "posted") ||
        !dated_by(depreciation, row, as_of))
      continue;
    const std::optional<i128> added = checked_add(sum, cell_decimal(cell(depreciation, row, "amount")));
    if (!added) return std::nullopt;
    sum = *added;
  }
  return sum;
}

// A cost of 10,000.00, appreciations of 500.00, write-downs of 1,200.00 and posted depreciation of
// 2,000.00 give 3,200.00 depreciated and a book value of 7,300.00. Each step must stay in range:
// an intermediate sum that overflows gives none even if the final figure would fit.
std::optional<CommercialBook> commercial_book(const RowReader& source, const AssetTables& tables, std::uint64_t asset,
                                              i128 cost, std::span<const Row> rows, std::optional<std::int32_t> as_of) {
  const std::optional<RevaluationTotals> revaluations = sum_asset_revaluations(source, tables, asset, as_of);
  const std::optional<i128> posted = posted_depreciation(tables.depreciation.table, rows, "commercial", as_of);
  if (!revaluations || !posted) return std::nullopt;
  const std::optional<i128> depreciated = checked_add(*posted, revaluations->write_downs);
  const std::optional<i128> gross = checked_add(cost, revaluations->appreciations);
  const std::optional<i128> book_value = gross && depreciated ? checked_sub(*gross, *depreciated) : std::nullopt;
  if (!book_value) return std::nullopt;
  return CommercialBook{*depreciated, *book_value};
}

Value asset_number_text(const Value& number) {
  auto text = serial_number_text(number);
  if (!text) return Value();
  return Value::Text{std::move(*text)};
}

}  // namespace tarnivel
