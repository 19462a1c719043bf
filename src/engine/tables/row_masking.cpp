/*
 * Blanks the cells that a reader's roles do not cover. The column questions need only the table
 * definition, while masking a row depends on that row's kind. A masked scan takes one decoded row
 * at a time and masks it before handing it on.
 */
#include "engine/tables/row_masking.h"

#include <algorithm>

namespace tarnivel {

bool roles_see_column(const Column& column, const std::vector<std::string>& roles) {
  if (!column.restricted) return true;
  auto has = [&roles](const std::string& role) { return std::find(roles.begin(), roles.end(), role) != roles.end(); };
  if (const auto* all = std::get_if<Kinds<std::string>::All>(&column.restricted->v)) return has(all->item);
  // One missing role hides the column: for entries A, empty, B, a reader holding only A passes the
  // first two and fails at B.
  for (const auto& item : std::get<Kinds<std::string>::PerKind>(column.restricted->v).items) {
    if (item && !has(*item)) return false;
  }
  return true;
}

bool restricts_any_column(const Table& table) {
  return std::any_of(table.columns.begin(), table.columns.end(), [](const Column& c) { return c.restricted.has_value(); });
}

bool roles_see_every_column(const Table& table, const std::vector<std::string>& roles) {
  return std::all_of(table.columns.begin(), table.columns.end(),
                     [&roles](const Column& c) { return roles_see_column(c, roles); });
}

Row mask_restricted_cells(const Table& table, const std::vector<std::string>& roles, Row row) {
  // The kind is looked up at the first restricted column, before any cell is blanked:
  // most tables restrict nothing and pay nothing.
  std::optional<std::optional<std::uint16_t>> kind;
  std::size_t n = std::min(table.columns.size(), row.values.size());
  for (std::size_t p = 0; p < n; ++p) {
    const auto& restricted = table.columns[p].restricted;
    if (!restricted) continue;
    // The outer optional tells "not looked up yet" from "looked up, no kind". The kept answer
    // stays right even after the kind cell itself has been blanked.
    if (!kind) kind.emplace(row_kind(table, row.values));
    const std::string* role = restricted->item_for(*kind);
    if (role && std::find(roles.begin(), roles.end(), *role) == roles.end()) row.values[p] = Value::Null{};
  }
  return row;
}

std::optional<Row> next_row_masked(MaskedRowScan& scan) {
  std::optional<Row> row = next_row(scan.scan);
  if (!row) return std::nullopt;
  return mask_restricted_cells(*scan.scan.table, *scan.roles, std::move(*row));
}

}  // namespace tarnivel
