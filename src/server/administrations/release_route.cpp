/*
 * Passes a request through authenticate_session first, returning its refusal unchanged, and then
 * answers with the release text that the state supplies.
 */
#include "server/administrations/release_route.h"

#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"

namespace tarnivel {

std::expected<std::string, ApiError> release_route(const ServerTables& state, const std::string* authorization) {
  auto session = authenticate_session(state, authorization);
  if (!session) return std::unexpected(std::move(session.error()));
  return state.release_text();
}

}  // namespace tarnivel
