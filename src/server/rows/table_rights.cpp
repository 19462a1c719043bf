/*
 * Turns the table name of a read request into a position in a catalogue, or into an error when the
 * caller may not read it. A name without the server prefix is looked up in the catalogue passed in
 * and checked with may_read_table; a prefixed one is looked up in the server's own catalogue and
 * admitted by a fixed list of names. resolve_table takes both kinds, readable_administration_table
 * only the first.
 */
#include "server/rows/table_rights.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/role_rights.h"
#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

bool holds_role(const std::vector<std::string>& roles, std::string_view role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace

bool names_server_table(std::string_view name) { return name.starts_with(kServerTablePrefix); }

std::expected<ResolvedTable, ApiError> resolve_table(Engine& server, const RoleRights& rights, bool administrator,
                                                     const std::vector<std::string>& roles,
                                                     const Catalogue& catalogue, std::uint64_t administration,
                                                     std::string_view name) {
  if (!names_server_table(name)) {
    auto found = find_table(catalogue.tables, name);
    if (!found || !may_read_table(rights, roles, name)) return std::unexpected(missing());
    return ResolvedTable{false, found->number, std::string(name), std::nullopt};
  }

  std::string_view rest = name.substr(kServerTablePrefix.size());
  std::optional<FoundTable> found;
  {
    ReadTransaction reader = begin_read(server, TransactionContext{});
    found = find_table(reader.catalogue().tables, rest);
  }
  if (!found) return std::unexpected(missing());

  // `seen` starts false, so a table added to the server's catalogue is refused until it gets a
  // branch here.
  bool restricted = false;
  bool seen = false;
  if (rest == "access") {
    seen = administrator || holds_role(roles, "owner");
    restricted = true;
  } else if (rest == "invitation") {
    seen = administrator;
    restricted = true;
  } else if (rest == "account" || rest == "session" || rest == "device" || rest == "administration") {
    seen = administrator;
  }
  if (!seen) return std::unexpected(missing());

  // The number counts in the server's catalogue, so a caller must look at the `server` flag before
  // using it as an index.
  ResolvedTable resolved{true, found->number, std::string(rest), std::nullopt};
  if (restricted) {
    if (auto column = visible_column_position(found->table, "administration")) {
      resolved.restriction.emplace(*column, Value(Value::Reference{administration}));
    }
  }
  return resolved;
}

std::expected<FoundTable, ApiError> readable_administration_table(const RoleRights& rights,
                                                                  const std::vector<std::string>& roles,
                                                                  const Catalogue& catalogue, std::string_view name) {
  // Tested before any lookup, so a prefixed name gets the same 403 whether or not such a table
  // exists.
  if (names_server_table(name)) return std::unexpected(make_error(403, "role"));
  auto found = find_table(catalogue.tables, name);
  if (!found || !may_read_table(rights, roles, name)) return std::unexpected(make_error(404, "missing"));
  return *found;
}

}  // namespace tarnivel
