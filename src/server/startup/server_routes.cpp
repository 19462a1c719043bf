/*
 * Assembles the one table that answers requests: a base table is made first, each area then adds
 * its routes to it, and the finished table is moved into the service that is returned. The same
 * state is shared by them all.
 */
#include "server/startup/server_routes.h"

#include "server/accounts/account_routes.h"
#include "server/actions/action_routes.h"
#include "server/administrations/administration_routes.h"
#include "server/rows/attachment_routes.h"
#include "server/rows/event_stream.h"
#include "server/mcp/mcp_routes.h"
#include "server/startup/route_table.h"
#include "server/http/router.h"
#include "server/rows/rows_routes.h"
#include "server/state/server_state.h"

namespace tarnivel {

// The tools' table is handed over as a callable, because that table registers the tool routes too
// and building it here would recurse without end.
std::shared_ptr<const ApiService> build_server_router(std::shared_ptr<ServerTables> state) {
  std::shared_ptr<Router> table = build_route_table(state);
  register_account_routes(*table, state);
  register_administration_routes(*table, state);
  register_rows_routes(*table, state);
  register_event_routes(*table, state);
  register_attachment_routes(*table, state);
  register_action_routes(*table, state);
  // The tools answer through a route table of their own, built like this one.
  register_mcp_routes(*table, state, [state] { return build_server_router(state); });
  return std::make_shared<const ApiService>(std::shared_ptr<const ApiState>(state), std::move(table));
}

}  // namespace tarnivel
