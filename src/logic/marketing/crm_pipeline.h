// The sales pipeline: leads and opportunities that move through ordered pipeline stages,
// are won or lost, and carry follow-up activities.
//
// Tables, found by name at run time:
//   pipeline_stage  name, position (lower first), probability (Percentage), active
//   opportunity     kind [lead, opportunity], stage, state [open, won, lost],
//                   probability, created, stage_since, closed_on, lost_reason, quote, ...
//   stage_change    opportunity (parent), date, from, to, by
//   activity_type   name, kind, default_delay (Span), next -> activity_type, active
//   activity        about (AnyReference), type, summary, due, assignee, state [planned,
//                   done, cancelled], done_on (Timestamp)
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "engine/db/transactions.h"
#include "types/value.h"

namespace tarnivel {

// The stage's `probability` as a scaled Percentage (0 when empty or of another type);
// none without the table or the row.
std::optional<i128> stage_probability(const RowSource& source, std::uint64_t stage);

// Whether a touched row is a `stage_change` that still exists, belongs to the
// opportunity and leads to the stage (with none: whose `to` is no Reference).
bool stage_change_in_transaction(const TouchedRows& touched, const WriteTransaction& transaction,
                                 const FoundTable& stage_changes, std::uint64_t opportunity,
                                 std::optional<std::uint64_t> stage);

// The first active stage by (position, id), a stage without an Integer position last;
// none without the table, its columns or an active stage.
std::optional<std::uint64_t> first_active_stage(const RowSource& source);

// The module's first commit hook; it refuses nothing of its own. Every date it writes is
// today in the administration's zone.
//   opportunities  a new row gets `created`; an opportunity of kind opportunity without
//                  a stage gets the first active stage; a new stage sets `stage_since`,
//                  the stage's probability (unless this transaction set one) and logs a
//                  `stage_change` (not in an import, nor when the transaction logs it);
//                  won or lost sets `closed_on` when empty and probability 1 or 0;
//                  reopening empties `closed_on` and `lost_reason` and takes the
//                  stage's probability
//   activities     entering done stamps `done_on` when empty and plans the follow-up of
//                  the type's `next` type, due its `default_delay` after today
std::expected<void, EngineError> crm_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
