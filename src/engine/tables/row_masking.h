// What a reader may see of a row: the cells of columns restricted to a role that the
// reader lacks are blanked (Null).
//
// A column's `restricted` names the role for every row (All) or per kind position of the
// row (an empty entry, a position beyond the list and an unknown kind: no restriction).
// A reader without roles sees every cell whose restriction applies blanked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/tables/row_fetch.h"

namespace tarnivel {

// Whether the roles see every cell of the column, whatever the row's kind: a column
// restricted per kind is seen only when the roles hold every role it names. Anything
// that gathers cells of many rows (an index's keys or totals) may show the column only
// then.
bool roles_see_column(const Column& column, const std::vector<std::string>& roles);

// Whether any column of the table is restricted: when none is, masking changes nothing.
bool restricts_any_column(const Table& table);
// Whether the roles see every cell of every column of the table (roles_see_column): then
// masking changes nothing for them either.
bool roles_see_every_column(const Table& table, const std::vector<std::string>& roles);

// A copy of the row, id and tx kept, with the cells the roles may not see set to Null.
Row mask_restricted_cells(const Table& table, const std::vector<std::string>& roles, Row row);

// A scan whose rows come masked for the reader's roles. It borrows the roles.
struct MaskedRowScan {
  RowScan scan;
  const std::vector<std::string>* roles;
};
std::optional<Row> next_row_masked(MaskedRowScan& scan);

}  // namespace tarnivel
