/*
 * Binds the four routes to their request functions and turns each result into a response. The
 * handlers decide nothing themselves: they pass on the authorization header, the path's number and
 * the body where the route has them, and the called function authenticates and may refuse.
 */
#include "server/administrations/administration_routes.h"

#include <utility>

#include "server/administrations/administrations.h"
#include "server/http/error_response.h"
#include "server/http/http_message.h"
#include "server/administrations/onboarding.h"
#include "server/administrations/release_route.h"
#include "server/http/router.h"
#include "server/state/server_state.h"

namespace tarnivel {
namespace {

// `status` is used for success alone; a refused creation does not get the 201 its handler passes.
HttpResponse administration_answer(std::expected<std::string, ApiError> result, std::uint16_t status = 200) {
  if (!result) return error_response(std::move(result.error()));
  return HttpResponse::json(status, std::move(*result));
}


}  // namespace

// Every route is added with kBlocking, since each handler calls a function that authenticates and
// may write the server database. A route added here needs the same.
void register_administration_routes(Router& router, std::shared_ptr<ServerTables> state) {
  router.add(
      "GET", "/release",
      [state](RouteRequest& r) { return administration_answer(release_route(*state, r.http.header("authorization"))); }, kBlocking);
  router.add(
      "POST", "/administrations",
      [state](RouteRequest& r) {
        return administration_answer(post_administration_route(*state, r.http.header("authorization"), r.http.body), 201);
      },
      kBlocking);
  router.add(
      "PUT", "/a/{adm:u64}/onboarding",
      [state](RouteRequest& r) {
        return administration_answer(put_onboarding_route(*state, r.http.header("authorization"), r.number("adm"), r.http.body));
      },
      kBlocking);
  router.add(
      "GET", "/a/{adm:u64}/onboarding",
      [state](RouteRequest& r) {
        return administration_answer(get_onboarding_route(*state, r.http.header("authorization"), r.number("adm")));
      },
      kBlocking);
}

}  // namespace tarnivel
