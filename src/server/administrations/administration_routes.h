// server/administrations holds the administrations: making one (its row, its owners'
// access and its engine directory), onboarding, seeding, opening the server's directory,
// and the release route. Invariant: an administration is one engine directory named by
// its row in the server table `administration`, opened once per server.
//
// The routes of administrations, onboarding and the release:
//   GET  /release                  the release for the client (any signed-in caller)
//   POST /administrations          a new administration (server administrators)
//   PUT  /a/{adm}/onboarding       the owner's answers, applied
//   GET  /a/{adm}/onboarding       the owner's stored answers
// Each authenticates the session first (which may write the server database), so all of
// them run on the blocking pool. The route table calls register_administration_routes.
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_administration_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
