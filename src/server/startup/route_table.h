// The whole HTTP interface: every route with its methods and handlers, the fallback for
// paths that no route has, the body limits, and the API middleware around all of it.
#pragma once

#include <memory>

#include "server/http/api_middleware.h"
#include "server/state/api_state.h"

namespace tarnivel {

// The routes in their order; a path that no route has answers 404 "unknown".
std::shared_ptr<Router> build_route_table(std::shared_ptr<const ApiState> state);
// The route table wrapped in the middleware: what every connection serves.
std::shared_ptr<const ApiService> build_router(std::shared_ptr<const ApiState> state);

}  // namespace tarnivel
