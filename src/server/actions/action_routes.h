// server/actions holds the routes of the modules' actions and reports. Invariant: a
// request is authenticated and bound to the administration before the name is handed to
// the runners of logic/core; the routes add no rule of their own.
//
// POST /a/{adm}/actions/{name} and POST /a/{adm}/reports/{name} (action_requests.h).
// {adm} is a decimal number (an optional "+", leading zeros allowed); a segment that is
// not one is the router's plain-text 400. Both run on the blocking pool: an action holds
// the administration's write transaction, and either may compute at length.
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_action_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
