// The routes of administrations, onboarding and the release:
//   GET  /release                  the release for the client (any signed-in caller)
//   POST /administrations          a new administration (server administrators)
//   PUT  /a/{adm}/onboarding       the owner's answers, applied
//   GET  /a/{adm}/onboarding       the owner's stored answers
// Session authentication and the caller's access to an administration are the accounts
// routes' own; the route table hands them in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "server/onboarding.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct HttpRequest;
class Router;
class ServerTables;

// The authenticated caller of a request.
struct RouteCaller {
  std::uint64_t session = 0;
  std::uint64_t account = 0;
  bool administrator = false;
};

// The caller's access to one administration: its open engine and who the caller is there.
struct AdministrationGrant {
  std::shared_ptr<Engine> engine;
  AccessCaller caller;
};

struct AdministrationRouteHooks {
  // 401 "session" / 429 "pace", or the caller.
  std::function<std::expected<RouteCaller, ApiError>(const HttpRequest&)> authenticate;
  // 404 "missing", or the grant.
  std::function<std::expected<AdministrationGrant, ApiError>(const RouteCaller&, std::uint64_t administration)>
      resolve_access;
  // Optional: the fiscal year and period of today, made when onboarding is stored.
  EnsurePeriod ensure_period;
};

void register_administration_routes(Router& router, std::shared_ptr<ServerTables> state,
                                    AdministrationRouteHooks hooks);

}  // namespace tarnivel
