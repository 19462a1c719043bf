// Making a new administration: its row in the server table `administration`, an `access`
// row with the role "owner" for each owner, its engine directory under `administrations`
// named by the row's id in decimal, the one row of each single table, the rows the
// product ships to every administration, and its entry among the open administrations.
//
// The server's write transaction is held from the first step to the last commit, so
// creations follow one another and the id foreseen for the directory is the row's. A
// creation that fails leaves nothing: no server row, no open entry, no directory.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "server/accounts/session_auth.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
class ServerTables;

struct NewAdministration {
  std::uint64_t id = 0;
  std::shared_ptr<Engine> engine;
};

// Refusals: 400 "invalid", column "language", why "not a language of this package"; the
// engine's refusal to open or to take the single rows (map_commit_error); 500 "invalid",
// why "the rows the product ships: " + the shipping's text; the server commit's refusal
// (409 "unique" for an owner named twice, 400 "invalid" for an account that does not
// exist). A release without the server tables `administration` or `access`, or without
// the role "owner", stops the work ("the server's " + table, "owner").
// With `requested_by`, the administrator who asked for it after authenticating: first of
// all it is checked again in the server's write (recheck_administrator), so that one whose
// session or account went, or who is no longer an administrator, since it authenticated
// creates nothing and gives no one access (401 "session", 403 "role").
// REQUIRES: run as blocking work.
std::expected<NewAdministration, ApiError> create_administration(
    ServerTables& state, std::string_view name, std::string_view language, const std::vector<std::uint64_t>& owners,
    const std::optional<SessionContext>& requested_by = std::nullopt);

// The tables of a new administration that get their one row: the visible single tables,
// with their positions in the list.
std::vector<std::pair<std::uint32_t, Table>> single_tables(const std::vector<Table>& tables);

// Takes the administration out of the open ones, removes its row in the server table
// `administration` with every row that refers to it (access rows, stored answers) and
// deletes its directory. Failures are ignored: what can be removed is.
void remove_administration(ServerTables& state, std::uint64_t id);

// POST /administrations for the authenticated caller and the body: 201
// {"id", "name", "language"} as the answer's JSON text, or the refusal. In order: 403
// "role" for a caller who is not an administrator; the body's JSON (400 "invalid", why
// the reader's text, or "a JSON object"); 400 "required" with column "name", "owner" or
// "language"; 400 "invalid", why "no such account", column "owner"; then
// create_administration's refusals (the caller's check again among them).
std::expected<std::string, ApiError> post_administration(ServerTables& state, const SessionContext& caller,
                                                         std::string_view body);
// The same after authenticating the session (401 "session", 429 "pace").
std::expected<std::string, ApiError> post_administration_route(ServerTables& state, const std::string* authorization,
                                                               std::string_view body);

}  // namespace tarnivel
