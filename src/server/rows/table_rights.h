// Which table a read request names, and whether the caller may read it.
//
// A name is an administration table (visible, and readable by the caller's first role),
// or "server." followed by one of the server's own tables, which only some callers see:
//
//   server.access          server administrators, and callers with the role "owner"
//                          anywhere in their roles; only this administration's rows
//   server.invitation      server administrators; only this administration's rows
//   server.account, server.session, server.device, server.administration
//                          server administrators
//   any other server table nobody
//
// Every refusal is 404 "missing": an absent, hidden, unreadable or unseen table are not
// told apart.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

struct Engine;
struct RoleRights;

inline constexpr std::string_view kServerTablePrefix = "server.";

// Whether the name is written with the server tables' prefix.
bool names_server_table(std::string_view name);

struct ResolvedTable {
  bool server = false;       // a table of the server's own catalogue
  std::uint32_t number = 0;  // its position in its catalogue
  std::string name;          // its name in that catalogue (without the prefix)
  // Server tables shown per administration: only rows whose cell at this column equals
  // the value (a Reference to the administration in the path).
  std::optional<std::pair<std::size_t, Value>> restriction;
};

// The administration table of that name that the caller's roles may read, in the
// reader's catalogue: 403 "role" for a name with the server tables' prefix, else 404
// "missing" for an absent, hidden or unreadable table.
std::expected<FoundTable, ApiError> readable_administration_table(const RoleRights& rights,
                                                                  const std::vector<std::string>& roles,
                                                                  const Catalogue& catalogue, std::string_view name);

// `catalogue` is the one of the caller's read transaction on the administration, so the
// name resolves against the snapshot that is then read. A server table's catalogue is
// read through a snapshot of `server` of its own.
std::expected<ResolvedTable, ApiError> resolve_table(Engine& server, const RoleRights& rights, bool administrator,
                                                     const std::vector<std::string>& roles,
                                                     const Catalogue& catalogue, std::uint64_t administration,
                                                     std::string_view name);

}  // namespace tarnivel
