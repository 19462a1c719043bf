// The typed parts of the release's client schema and the look-ups over them.
//
//   client.schema.roles          role -> {"includes": names}
//   client.schema.actions        action -> {"table", "column", "from", "to", "where"}
//   client.schema.kinds          kind -> {"table"}
//   client.schema.reports        report -> (the client's definition)
//   client.schema.server.tables  server table -> {"columns": {column: {"private": true}}}
//
// The readers take one entry each and never fail: a part of the wrong JSON form reads
// as empty. Everything else of the client object is the client's, kept whole as JSON.
#pragma once

#include <boost/json/fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "release/release_json.h"

namespace tarnivel {

struct Release;

// A value that a column of an action's row must hold (one of `values`).
struct WhereCondition {
  std::string column;
  std::vector<JsonRef> values;  // the elements of an array, or the one value written
};

struct ActionRule {
  std::string name;
  std::optional<std::string> table;  // the table of the row it works on; none: no row
  std::string column = "state";      // the column holding the row's state
  std::vector<std::string> from;     // states it may run in; empty: any
  std::optional<std::string> to;     // the state it gives the row
  std::vector<WhereCondition> where;
};

// Readers of one entry (name, JSON definition).
std::vector<std::string> read_role_includes(const boost::json::value& role);
ActionRule read_action_rule(std::string_view name, const boost::json::value& action);
std::vector<WhereCondition> read_where_conditions(const boost::json::value* where);
std::optional<std::string> read_kind_table(const boost::json::value& kind);
std::vector<std::string> read_private_columns(const boost::json::value& table);

// The role, then every role it includes directly or through others, breadth first, each
// once. A role the release does not define gives itself alone.
std::vector<std::string> expand_roles(const Release& release, std::string_view role);

// The Enum cell holding the position of `value` among the values of the table's first
// visible column named `column`; none when there is no such column or value.
std::optional<Value> enum_value_by_name(const Table& table, std::string_view column, std::string_view value);

// Removes the server table's private columns from a row object; other values and tables
// without private columns are left as they are.
void strip_private_columns(const Release& release, std::string_view table, boost::json::value& row);

}  // namespace tarnivel
