#include "server/startup/status_route.h"

#include <utility>

namespace tarnivel {

HttpResponse status_answer(const ApiState& state, const std::string* authorization) {
  std::string body = state.has_accounts() ? R"({"code":"0.1.0","enrolled":true)" : R"({"code":"0.1.0","enrolled":false)";
  if (authorization != nullptr)
    if (std::optional<std::string> administrations = state.status_administrations(*authorization))
      body += ",\"administrations\":" + *administrations;
  return HttpResponse::json(200, body + "}");
}

void add_status_route(Router& router, std::shared_ptr<const ApiState> state) {
  // Authenticating the session may write the server database: the blocking pool. Without
  // a session the answer is one read of the accounts, made on the worker.
  RouteOptions options{kGeneralBodyLimit, RunOn::Blocking};
  options.worker_when = [](const HttpRequest& request) { return request.header("authorization") == nullptr; };
  router.add(
      "GET", "/status",
      [state = std::move(state)](RouteRequest& r) { return status_answer(*state, r.http.header("authorization")); },
      options);
}

}  // namespace tarnivel
