// Running one named action of an administration (POST /a/{adm}/actions/{name}).
//
// The route has read the body ("id": the target row, "params": the arguments) and served
// the names the server handles itself; it calls run_action on the blocking pool. The
// action's definition comes from the release's client schema, its handler from the
// registry. In one write transaction the runner checks the row's state, sets the target
// state, runs the handler and commits (which runs the commit hooks); it answers every
// row that the transactions logged since its start changed, its own among them, in log
// order; the route sends the object as it is:
//
//   {"rows": [{"table": name, "id": n, "row": the row as the caller may see it, or null
//     when deleted, "made": whether the row did not exist when the action began}, ...],
//    ... the fields the handler added (ActionCall::answer)}
//
// Refusals, in the order they are tried:
//   400 "unknown" + "action"  the release defines no action of the name
//   501 "unknown" + "action"  no module handles it and it sets no state
//   403 "role"                the caller's role may not run it
//   404 "missing"             the definition's table is unknown; no such row; the role
//                             may not read the table; the target state is no choice
//   400 "required", "id"      the definition names a table and no id was given
//   409 "state" + "state"     the row's state or a "where" condition does not allow it
//   the handler's error; the commit's refusal (commit_error.h)
//   500 "unknown"             the commit or the read-back failed after the transaction
//                             reached the log: params "why" says the action was committed
// Nothing of a refused action is kept.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct LogicState;
struct TransactionContext;

std::expected<boost::json::object, ApiError> run_action(const LogicState& server, Engine& database,
                                                       const TransactionContext& caller, std::string_view name,
                                                       std::optional<std::uint64_t> id,
                                                       const boost::json::object& arguments);

// The reason given when an action's transaction reached the log but its answer cannot
// be built.
inline constexpr std::string_view kCommittedWhy = "the action was committed; its changes cannot be shown";

}  // namespace tarnivel
