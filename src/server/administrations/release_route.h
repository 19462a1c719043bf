// GET /release: the part of the release in force that the client draws its screens from,
// the same for every signed-in caller.
//
//   {"version": "major.minor", "product": text,
//    "catalogue": {"tables": ..., "server": ...}, "client": the document's "client" or null}
//
// The parts are copied as the document holds them (private server columns keep their
// definitions); the shipped rows and the migrations are never sent.
#pragma once

#include <expected>
#include <string>

#include "types/api_error.h"

namespace tarnivel {

struct Release;
class ServerTables;

// The answer's JSON text.
std::string release_answer(const Release& release);

// GET /release: the session's refusal (401 "session", 429 "pace"), or the answer.
std::expected<std::string, ApiError> release_route(const ServerTables& state, const std::string* authorization);

}  // namespace tarnivel
