// Applying one SchemaChange to a catalogue's table list.
//
// Tables and columns are found by name among the visible ones only (first match in
// list order, names byte for byte); indexes by name. Every check of a change runs
// before its first edit, so a refused change leaves the list exactly as it was.
//
// Refusal texts:
//   "no table " + table                       no visible table of that name
//   name + " exists"                          a visible table already bears the name
//   table + "." + column + " exists"          a visible column already bears the name
//   "no column " + table + "." + column       no visible column of that name
//   table + "." + column + ": a type is never changed"
//   table + "." + column + " is under an index; drop it first"
//   "index " + table + "." + index + " exists"
//   table + "." + column + " is not summable"
//   "no index " + table + "." + index
//   table + "." + column + " has " + value
//   table + "." + column + " has no " + value
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

// Changes `tables` in place, or answers the refusal text and leaves them alone. Touches
// nothing else (not the version, not the pages).
std::expected<void, std::string> apply_schema_change(std::vector<Table>& tables, const SchemaChange& change);

// The column types a Sum index can total: Integer, Amount, Price, Quantity, Percentage,
// Duration and Distance.
bool is_summable(const ColumnType& type);

}  // namespace tarnivel
