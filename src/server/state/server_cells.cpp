/*
 * Wraps enum_value_by_name so that callers need not handle an empty result: a failed look-up
 * throws Stop naming what was missing.
 */
#include "server/state/server_cells.h"

#include "release/client_schema.h"
#include "types/stop.h"

namespace tarnivel {

Value choice_value(const Table& table, std::string_view column, std::string_view choice) {
  std::optional<Value> found = enum_value_by_name(table, column, choice);
  if (!found) throw Stop(table.name + "." + std::string(column) + " " + std::string(choice));
  return std::move(*found);
}


}  // namespace tarnivel
