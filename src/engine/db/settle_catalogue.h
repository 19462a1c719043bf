// Settling the stored catalogue with the release's schema when an engine opens: a new
// engine logs the release's catalogue as its first transaction; an older catalogue is
// migrated step by step, one logged transaction per step; a newer one is refused, so an
// older program never writes newer data; then every table, column, type and enum value
// the release relies on must be in the stored catalogue.
#pragma once

#include <expected>

#include "engine/db/engine.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

// Errors: OlderSoftware (stored, release), Other with one of the texts
//   "<version> needs a data step the program lacks: <names joined by "; ">"
//   "the log lacks table <t>"
//   "the log lacks <t>.<c>"
//   "<t>.<c> is <stored type> in the log, <release type> in the program"
//   "<t>.<c> lacks <value> in the log"
// or a refusal of a migration's commit, as it came. Migration steps committed before a
// failure stay committed.
std::expected<void, EngineError> settle_catalogue(Engine& engine, const ReleaseSchema& schema);

}  // namespace tarnivel
