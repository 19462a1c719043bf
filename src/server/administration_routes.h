// The routes of administrations, onboarding and the release:
//   GET  /release                  the release for the client (any signed-in caller)
//   POST /administrations          a new administration (server administrators)
//   PUT  /a/{adm}/onboarding       the owner's answers, applied
//   GET  /a/{adm}/onboarding       the owner's stored answers
// Each authenticates the session first (which may write the server database), so all of
// them run on the blocking pool. The route table calls register_administration_routes.
#pragma once

#include <memory>

#include "server/onboarding.h"

namespace tarnivel {

class Router;
class ServerTables;

// `ensure_period`: the ledger's making of today's fiscal year and period when onboarding
// is stored; none until the ledger provides it.
void register_administration_routes(Router& router, std::shared_ptr<ServerTables> state,
                                    EnsurePeriod ensure_period = {});

}  // namespace tarnivel
