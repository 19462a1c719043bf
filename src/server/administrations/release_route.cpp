#include "server/administrations/release_route.h"

#include <boost/json.hpp>

#include "release/release_document.h"
#include "release/release_json.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"

namespace tarnivel {

std::string release_answer(const Release& release) {
  boost::json::object answer;
  answer["version"] = version_text(release.version);
  answer["product"] = release.product;
  answer["catalogue"] = *release.client_catalogue;
  answer["client"] = *release.client;
  return compact_json(answer);
}

std::expected<std::string, ApiError> release_route(const ServerTables& state, const std::string* authorization) {
  auto session = authenticate_session(state, authorization);
  if (!session) return std::unexpected(std::move(session.error()));
  return release_answer(state.release);
}

}  // namespace tarnivel
