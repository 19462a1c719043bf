/*
 * Binds the release, creation and onboarding routes to the functions that do the work. A handler
 * first authenticates through the hooks; the two onboarding routes do so inside owner_grant, which
 * also resolves the access and demands the owner role. Only then is the body or a stored answer
 * touched. Results become JSON responses, refusals go through error_response.
 */
#include "server/administration_routes.h"

#include <utility>

#include "server/administrations.h"
#include "server/error_response.h"
#include "server/http_message.h"
#include "server/onboarding.h"
#include "server/release_route.h"
#include "server/router.h"
#include "server/server_state.h"

namespace tarnivel {
namespace {

// `status` applies to success only: a creation passes 201, yet its refusal is still answered by
// error_response from the error itself.
HttpResponse answer(std::expected<std::string, ApiError> result, std::uint16_t status = 200) {
  if (!result) return error_response(std::move(result.error()));
  return HttpResponse::json(status, std::move(*result));
}

// The caller's grant for the administration of the path when its roles hold "owner".
std::expected<AdministrationGrant, ApiError> owner_grant(const AdministrationRouteHooks& hooks,
                                                         const HttpRequest& request, std::uint64_t administration) {
  auto caller = hooks.authenticate(request);
  // The steps build on each other: resolve_access needs the authenticated caller, and the role
  // check reads the roles from the grant, not from the session, so neither can move up.
  if (!caller) return std::unexpected(std::move(caller.error()));
  auto grant = hooks.resolve_access(*caller, administration);
  if (!grant) return std::unexpected(std::move(grant.error()));
  if (auto owner = require_owner_role(grant->caller.roles); !owner) return std::unexpected(std::move(owner.error()));
  return grant;
}

}  // namespace

void register_administration_routes(Router& router, std::shared_ptr<ServerTables> state,
                                    AdministrationRouteHooks hooks) {
  // The hooks are moved into one const object that the handlers share; each lambda holds a pointer
  // to it, so it lives on after this function returns.
  auto shared_hooks = std::make_shared<const AdministrationRouteHooks>(std::move(hooks));

  router.add("GET", "/release", [state, shared_hooks](RouteRequest& request) {
    auto caller = shared_hooks->authenticate(request.http);
    if (!caller) return error_response(std::move(caller.error()));
    return HttpResponse::json(200, release_answer(state->release));
  });

  router.add(
      "POST", "/administrations",
      [state, shared_hooks](RouteRequest& request) {
        auto caller = shared_hooks->authenticate(request.http);
        if (!caller) return error_response(std::move(caller.error()));
        // Only the caller's administrator flag is handed over; this handler does not test it
        // itself.
        return answer(post_administration(*state, caller->administrator, request.http.body), 201);
      },
      RouteOptions{.run_on = RunOn::Blocking});

  router.add(
      "PUT", "/a/{adm:u64}/onboarding",
      [state, shared_hooks](RouteRequest& request) {
        const std::uint64_t administration = request.number("adm");
        auto grant = owner_grant(*shared_hooks, request.http, administration);
        if (!grant) return error_response(std::move(grant.error()));
        // Works on the engine and the caller that the grant carries, so the write goes to the
        // administration whose owner role was just checked.
        return answer(put_onboarding(*state, *grant->engine, administration, grant->caller,
                                     request.http.body, shared_hooks->ensure_period));
      },
      RouteOptions{.run_on = RunOn::Blocking});

  router.add("GET", "/a/{adm:u64}/onboarding", [state, shared_hooks](RouteRequest& request) {
    const std::uint64_t administration = request.number("adm");
    auto grant = owner_grant(*shared_hooks, request.http, administration);
    if (!grant) return error_response(std::move(grant.error()));
    // get_onboarding gives its text without a refusal to unwrap, so this goes straight into a 200
    // and not through answer.
    return HttpResponse::json(200, get_onboarding(*state, administration));
  });
}

}  // namespace tarnivel
