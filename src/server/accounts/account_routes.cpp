/*
 * Binds the HTTP routes for pairing, enrolment, sign-in, accounts, invites, sessions and devices
 * to the functions that do the work. Each handler passes on the parts of the request its function
 * needs, and account_answer turns the outcome into a response. Routes without a session receive
 * the peer's address and the body under a body limit; the others receive the authorization header.
 */
#include "server/accounts/account_routes.h"

#include <boost/json.hpp>

#include <expected>
#include <utility>

#include "release/release_json.h"
#include "server/accounts/device_routes.h"
#include "server/accounts/enrol_route.h"
#include "server/http/error_response.h"
#include "server/http/transport_limits.h"
#include "server/accounts/invites.h"
#include "server/accounts/login.h"
#include "server/accounts/pairing_route.h"
#include "server/accounts/sessions_routes.h"

namespace tarnivel {

namespace {

// Gives the routes one form of answer: a failure becomes the error response, a result without a
// value 204 with no body, and any other result 200 with compact JSON.
template <class T>
HttpResponse account_answer(std::expected<T, ApiError> result) {
  if (!result) return error_response(std::move(result.error()));
  // Must be decided at compile time: for void there is no value to build JSON from, and the other
  // branch would not compile.
  if constexpr (std::is_void_v<T>) {
    return HttpResponse::empty(204);
  } else {
    return HttpResponse::json(200, compact_json(boost::json::value(std::move(*result))));
  }
}


}  // namespace

void register_account_routes(Router& router, std::shared_ptr<const ServerTables> state) {
  auto add = [&](std::string_view method, std::string_view pattern, auto handler, RouteOptions options = kBlocking) {
    // The stored handler holds its own copy of the shared pointer, which keeps the tables alive as
    // long as the route exists. Only the outer lambda captures by reference, and it is not used
    // after this function returns.
    router.add(method, pattern, [state, handler](RouteRequest& r) { return handler(*state, r); }, options);
  };
  // The routes that take no session read no more body than their largest valid request.
  const RouteOptions pair_options{kPairBodyLimit, RunOn::Blocking};
  const RouteOptions credential_options{kCredentialBodyLimit, RunOn::Blocking};
  add("POST", "/pair", [](const ServerTables& s, RouteRequest& r) {
    // Takes the body before the address, the reverse of the three credential routes below.
    return account_answer(pair_spake2(s, r.http.body, r.http.peer.address));
  }, pair_options);
  add("POST", "/enrol", [](const ServerTables& s, RouteRequest& r) { return account_answer(enrol_route(s, r.http.peer.address, r.http.body));
  },
      credential_options);
  add("POST", "/accept", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(accept_route(s, r.http.peer.address, r.http.body));
  }, credential_options);
  add("POST", "/session", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(login_route(s, r.http.peer.address, r.http.body));
  }, credential_options);
  // Ends the session that the header itself names, so it needs no id, unlike the route under
  // /sessions.
  add("DELETE", "/session", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(logout_route(s, r.http.header("authorization")));
  });
  add("POST", "/pairings", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(pairings_route(s, r.http.header("authorization")));
  });
  add("GET", "/accounts", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(list_accounts_route(s, r.http.header("authorization")));
  });
  // The name in the pattern and the one given to number() must agree; u64 restricts the segment to
  // an unsigned number.
  add("DELETE", "/accounts/{id:u64}", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(remove_account_route(s, r.http.header("authorization"), r.number("id")));
  });
  // Needs a session as well as a body, and is registered with the default options instead of the
  // credential limit.
  add("POST", "/invites", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(invite_route(s, r.http.header("authorization"), r.http.body));
  });
  add("GET", "/sessions", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(list_sessions_route(s, r.http.header("authorization")));
  });
  add("DELETE", "/sessions/{id:u64}", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(remove_session_route(s, r.http.header("authorization"), r.number("id")));
  });
  add("DELETE", "/devices/{id:u64}", [](const ServerTables& s, RouteRequest& r) {
    return account_answer(remove_device_route(s, r.http.header("authorization"), r.number("id")));
  });
}

}  // namespace tarnivel
