/*
 * Binds the two POST routes to action_request and report_request, handing over the authorization
 * header, the path's number and name, and the body.
 */
#include "server/actions/action_routes.h"

#include <utility>

#include "server/actions/action_requests.h"
#include "server/http/error_response.h"
#include "server/http/http_message.h"
#include "server/http/router.h"
#include "server/state/server_state.h"

namespace tarnivel {
namespace {


// The shared end of both handlers: the text is already serialized JSON and is moved into the 200,
// while a refusal is left to error_response.
HttpResponse action_answer(std::expected<std::string, ApiError> result) {
  if (!result) return error_response(std::move(result.error()));
  return HttpResponse::json(200, std::move(*result));
}

}  // namespace

// Each handler captures its own copy of the shared pointer, so the tables outlive the
// registration.
void register_action_routes(Router& router, std::shared_ptr<ServerTables> state) {
  router.add(
      "POST", "/a/{adm:u64}/actions/{name}",
      [state](RouteRequest& r) {
        return action_answer(
            action_request(*state, r.http.header("authorization"), r.number("adm"), r.param("name"), r.http.body));
      },
      kBlocking);
  router.add(
      "POST", "/a/{adm:u64}/reports/{name}",
      [state](RouteRequest& r) {
        return action_answer(
            report_request(*state, r.http.header("authorization"), r.number("adm"), r.param("name"), r.http.body));
      },
      kBlocking);
}

}  // namespace tarnivel
