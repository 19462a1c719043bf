// Table, column and index definitions of the release document: the compact, hand-written
// JSON form of a table turned into the catalogue's records.
//
//   table   {"columns": {name: column...}, "indexes": {name: index...}, "single": true}
//   column  {"type": word, "table": referenced table (Reference), "values": names,
//            "default": value | {"by_kind": {kind: value}},
//            "restricted": role | {"by_kind": {kind: role}},
//            "required": true/false | {"by_kind": {kind: true/false}},
//            "kind": names, "carriers": names, "parent": true}
//   index   {"on": columns, "sum": column | "text": true | "unique": true}
//
// "Names" are a text or a list of texts. The per-kind lists follow the order of the
// values of the table's column "kind". Every refusal begins with the place of the
// definition: context + "." + table [+ "." + column], or "index " + name; the context
// is "administration" or "server".
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

std::expected<Table, std::string> read_table_def(std::string_view context, std::string_view table_name,
                                                 const boost::json::value& definition);

// `kinds`: the table's kinds, in the order of its "kind" column's values.
std::expected<Column, std::string> read_column_def(std::string_view context, std::string_view table_name,
                                                   std::string_view column_name,
                                                   const boost::json::value& definition,
                                                   const std::vector<std::string>& kinds);

std::expected<Index, std::string> read_index_def(std::string_view index_name, const boost::json::value& definition);

// The kinds of a table definition: the "values" of its column "kind" (none without one).
// Reads nothing else and never fails.
std::vector<std::string> table_def_kinds(const boost::json::value& definition);

}  // namespace tarnivel
