/*
 * Defines the registration function with an empty body, so calling it adds no routes.
 */
#include "server/attachment_routes.h"

#include "server/router.h"
#include "server/server_state.h"

namespace tarnivel {

void register_attachment_routes(Router&, std::shared_ptr<ServerTables>) {}

}  // namespace tarnivel
