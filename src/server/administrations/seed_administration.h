// --seed <file>: one administration made at start from a seed file (release/seed_file.h),
// before anything is served. It is made like one created by POST /administrations, with
// every active administrator account as its owner; then its onboarding answers are
// applied and the seed's rows written over the product's. A seed that fails once the
// administration exists removes it again, directory included; rows written into the
// server's own tables stay.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "server/administrations/onboarding.h"

namespace tarnivel {

class ServerTables;

struct SeedResult {
  std::string name;
  std::uint64_t id = 0;
  std::uint64_t rows = 0;  // the server rows and the administration rows written
  bool there_already = false;  // an administration of the name was there: nothing written
};

// A seed makes its administration once: when the server holds an administration of the
// seed's name already (a unit that keeps --seed, started again), nothing is written and
// the result names that one. Faults: those of read_seed_file; path + ": " + those of
// check_seed, before anything is written; "server." + the writer's text; "the administration: "
// or "onboarding: " + code + " " + column + " " + params; the writer's text for the
// administration's rows. REQUIRES: run on the blocking pool, before serving.
std::expected<SeedResult, std::string> read_seed(ServerTables& state, const std::string& path);

// The seeded administration's pages made durable in its page file (a checkpoint), as
// the next commit or sweep would make them: a server stopped before then (stopping is an
// exit) leaves its next start to replay the whole seed from the log, in the seed's time
// and memory. A failure is left to them. REQUIRES: run on the blocking pool.
void make_seed_durable(const ServerTables& state, const SeedResult& result);

// "seeded administration " + id + ", " + name + ": " + rows + " rows", or, when it was
// there already, "the seed's administration " + id + ", " + name + " is there already;
// nothing seeded"
std::string seed_line(const SeedResult& result);

}  // namespace tarnivel
