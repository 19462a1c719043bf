// GET /release: the part of the release in force that the client draws its screens from,
// the same for every signed-in caller.
//
//   {"version": "major.minor", "product": text,
//    "catalogue": {"tables": ..., "server": ...}, "client": the document's "client" or null}
//
// The parts are copied as the document holds them (private server columns keep their
// definitions); the shipped rows and the migrations are never sent.
#pragma once

#include <string>

namespace tarnivel {

struct Release;

// The answer's JSON text.
std::string release_answer(const Release& release);

}  // namespace tarnivel
