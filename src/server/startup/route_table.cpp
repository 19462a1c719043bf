/*
 * Builds a router from the status route and a 404 fallback, then joins it with the same shared
 * state into one service.
 */
#include "server/startup/route_table.h"

#include <utility>

#include "server/http/error_response.h"
#include "server/startup/status_route.h"

namespace tarnivel {

std::shared_ptr<Router> build_route_table(std::shared_ptr<const ApiState> state) {
  auto router = std::make_shared<Router>();
  add_status_route(*router, state);
  // The fallback reads nothing of the request.
  router->set_fallback([](const HttpRequest&) { return error_response(make_error(404, "unknown")); });
  return router;
}

std::shared_ptr<const ApiService> build_router(std::shared_ptr<const ApiState> state) {
  // Passes a copy of the pointer, as the next line moves `state` away and leaves it null.
  std::shared_ptr<Router> table = build_route_table(state);
  return std::make_shared<const ApiService>(std::move(state), std::move(table));
}

}  // namespace tarnivel
