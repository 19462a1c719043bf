#include "logic/assets/fixed_asset_tables.h"

#include <array>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"

namespace tarnivel {

std::optional<AssetTables> load_asset_tables(const std::vector<Table>& tables) {
  auto assets = table_having_columns(tables, "asset", {"number", "group", "cost", "state", "start"});
  if (!assets) return std::nullopt;
  auto depreciation = table_having_columns(tables, "depreciation", {"asset", "book", "period", "amount", "state"});
  if (!depreciation) return std::nullopt;
  auto revaluations = find_table(tables, "asset_revaluation");
  auto groups = find_table(tables, "asset_group");
  if (!groups) return std::nullopt;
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
  if (!asset_account || !depreciation || !cost) return std::nullopt;
  return GroupAccounts{*asset_account, *depreciation, *cost, reference_id(cell(groups, *group, "disposal_account"))};
}

RevaluationTotals sum_asset_revaluations(const RowReader& source, const AssetTables& tables, std::uint64_t asset) {
  RevaluationTotals totals;
  if (!tables.revaluations) return totals;
  const FoundTable& revaluations = *tables.revaluations;
  const std::array<Value, 1> key{Value::Reference{asset}};
  for (std::uint64_t id : ids_by_index(source, revaluations, "asset", key)) {
    std::optional<Row> row = source.get_row(revaluations.number, id);
    if (!row) continue;
    i128 size = cell_decimal(cell(revaluations.table, *row, "amount"));
    if (size < 0) size = -size;
    if (is_choice(revaluations.table, row->values, "kind", "appreciation"))
      totals.appreciations += size;
    else
      totals.write_downs += size;
  }
  return totals;
}

Value asset_number_text(const Value& number) {
  auto text = serial_number_text(number);
  if (!text) return Value();
  return Value::Text{std::move(*text)};
}

}  // namespace tarnivel
