/*
 * Adds nothing to the router; the passed state is released on return.
 */
#include "server/mcp_routes.h"

#include "server/router.h"
#include "server/server_state.h"

namespace tarnivel {

void register_mcp_routes(Router&, std::shared_ptr<ServerTables>) {}

}  // namespace tarnivel
