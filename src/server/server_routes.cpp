/*
 * Builds the request router in steps that share one state object: a base route table is made
 * first, the areas of the API add their routes to that same table, and the filled table is then
 * handed over for good.
 */
#include "server/server_routes.h"

#include "server/account_routes.h"
#include "server/action_routes.h"
#include "server/administration_routes.h"
#include "server/attachment_routes.h"
#include "server/event_stream.h"
#include "server/mcp_routes.h"
#include "server/route_table.h"
#include "server/router.h"
#include "server/rows_routes.h"
#include "server/server_state.h"

namespace tarnivel {

std::shared_ptr<const ApiService> build_server_router(std::shared_ptr<ServerTables> state) {
  std::shared_ptr<Router> table = build_route_table(state);
  register_account_routes(*table, state);
  register_administration_routes(*table, state);
  register_rows_routes(*table, state);
  register_event_routes(*table, state);
  register_attachment_routes(*table, state);
  register_action_routes(*table, state);
  register_mcp_routes(*table, state);
  // The table is moved in after the last registration, so nothing here can add routes once the
  // service exists; the service sees the state as const.
  return std::make_shared<const ApiService>(std::shared_ptr<const ApiState>(state), std::move(table));
}

}  // namespace tarnivel
