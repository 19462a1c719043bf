// GET /release: the part of the release in force that the client draws its screens from
// (release_answer), the same for every signed-in caller.
#pragma once

#include <expected>
#include <string>

#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

// GET /release: the session's refusal (401 "session", 429 "pace"), or the answer.
std::expected<std::string, ApiError> release_route(const ServerTables& state, const std::string* authorization);

}  // namespace tarnivel
