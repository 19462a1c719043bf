/*
 * Leaves the router as it is: the function's body is empty.
 */
#include "server/action_routes.h"

#include "server/router.h"
#include "server/server_state.h"

namespace tarnivel {

void register_action_routes(Router&, std::shared_ptr<ServerTables>) {}

}  // namespace tarnivel
