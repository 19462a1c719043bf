/*
 * Defines register_event_routes with an empty body, so calling it adds no route.
 */
#include "server/event_stream.h"

#include "server/router.h"
#include "server/server_state.h"

namespace tarnivel {

void register_event_routes(Router&, std::shared_ptr<ServerTables>) {}

}  // namespace tarnivel
