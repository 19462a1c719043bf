// The actions on one opportunity: a draft quote for the prospect, a move to a given or
// the next stage of the pipeline, and the merge of a duplicate into another open
// opportunity. The commit hook (crm_pipeline.h) derives the stage's date, probability
// and history when the action's transaction commits.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The order of stages: the Integer `position` (the largest int64 without one), then id.
std::pair<std::int64_t, std::uint64_t> stage_position(const Table& stages, const Row& stage);

// `make_quote`: a draft quote (type quote, state draft) for the opportunity's relation,
// dated today, referenced by the opportunity's `quote`. No lines.
//   404 "missing"  no row, no `opportunity` or `sales_document`, row gone
//   400 "invalid"  "an opportunity without a relation has no one to quote", relation
std::expected<void, ApiError> make_quote(ActionCall& call);

// `move_stage`, argument `stage` (optional id): to that stage, whatever it is; without
// one to the next active stage after the current one (the first without one).
//   400 "invalid"  "an id" / "no such stage", column stage
//   409 "state"    "last_stage": no further active stage
std::expected<void, ApiError> move_stage(ActionCall& call);

// `merge`, argument `into` (required id of another open opportunity): the survivor's
// empty cells (but `stage_since`) take the merged row's, every row that refers to the
// merged opportunity is pointed at the survivor (its stage history among them), and the
// merged row is removed.
//   400 "required" / "invalid" ("an id", "another open opportunity"), column into
std::expected<void, ApiError> merge(ActionCall& call);

}  // namespace tarnivel
