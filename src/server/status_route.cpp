/*
 * Answers from one of two fixed JSON bodies, asking the shared state anew on each request.
 */
#include "server/status_route.h"

#include <utility>

namespace tarnivel {

HttpResponse status_answer(const ApiState& state) {
  return HttpResponse::json(200, state.has_accounts() ? R"({"code":"0.1.0","enrolled":true})"
                                                      : R"({"code":"0.1.0","enrolled":false})");
}

void add_status_route(Router& router, std::shared_ptr<const ApiState> state) {
  // The handler's own share keeps the state alive while the handler exists.
  router.add("GET", "/status", [state = std::move(state)](RouteRequest&) { return status_answer(*state); });
}

}  // namespace tarnivel
