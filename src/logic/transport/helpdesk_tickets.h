// Helpdesk tickets held to service levels. A `ticket` (number, opened, stage, priority,
// product, sla, respond_by, solve_by, first_response, solved, closed, escalated, team)
// gets its deadlines from the `sla` row (priority, plan, respond_within, solve_within,
// business_hours_only) that matches its priority and, where it names one, its product;
// `ticket_message` rows (ticket, direction, time, author, body) with direction "out" are
// the answers to the customer.
//
// helpdesk_derive_on_commit, over the rows the transaction touched; never refuses:
//   - an outgoing message moves its ticket's `first_response` earlier to its `time`;
//   - a ticket without `opened` is opened now;
//   - a new ticket without `sla`, or one whose priority changed, gets the first agreement
//     of its priority for its product, else the first general one of its priority;
//   - a new ticket, or one whose sla, opened or priority changed, gets `respond_by` and
//     `solve_by` = opened + the agreement's durations (counting Monday to Friday only in
//     the zone of the administration under `business_hours_only`);
//   - moving to "solved" stamps `solved`; to "closed" stamps `closed` (and `solved` when
//     empty); leaving "solved" or "closed" for another stage clears both;
//   - tickets are numbered per year of `opened`: "2026-" + four digits.
#pragma once

#include <cstdint>
#include <expected>

#include "engine/catalogue/engine_error.h"
#include "types/time.h"

namespace tarnivel {

class WriteTransaction;

// The instant `span` microseconds of Monday-to-Friday time after `t`, local days of the
// zone counted whole from midnight to midnight; a start in a weekend counts from the
// Monday's start.
std::int64_t add_business_time(std::int64_t t, std::int64_t span, const Zone& zone);

std::expected<void, EngineError> helpdesk_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
