// Planned maintenance of the objects a business looks after. Each `maintenance_plan`
// (object, description, interval as a Span, next, last_done, active, estimated_cost) is
// one recurring task; `maintenance_request` rows (number, object, plan, kind, subject,
// requested, scheduled, done_on, state, cost) are the work orders made for it. A request
// is open while its state is "new", "planned" or "in_progress".
//
// maintenance_derive_on_commit: numbers new requests "OH" + the year of `requested` +
// "-" (width 4), then sets the `next_maintenance` of every object whose plans the
// transaction touched (before and after the change) to the earliest `next` of its active
// plans, or Null (the plans through the index `object`).
//
// generate_requests, no targeted row, argument `until` (Date, default today): one
// "preventive" request (object, plan, subject, requested and scheduled = the plan's
// next) per active plan due on or before `until` that has no open request yet.
// start_request, on a request: `scheduled` = today when empty.
// finish_request, on a request: `done_on` = today when empty; its plan's `last_done` =
// that day and its `next` moved on by one interval (from the day of completion when the
// plan had no `next`).
//
// Refusals: no targeted row (start, finish), a missing table, or a request that is gone
// (finish): 404 "missing"; an `until` that is not a date: the reader's 400.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "engine/db/transactions.h"
#include "logic/core/module.h"
#include "types/time.h"

namespace tarnivel {

// The day one interval after `day`: the plan's `interval` Span (every 0 as 1), or one
// year when the cell holds no Span. Steps of whole months keep the day of the month of
// `start`, the day the plan's schedule runs from, when `day` lies on that schedule, and
// clamp it to each month's end on its own (monthly from 31 January: 28 February, then
// 31 March, not 28 March).
std::int32_t after_plan_interval(const Value& interval, std::int32_t start, std::int32_t day);

// The day the plan's schedule runs from: its `next`, or when a month step clamped that to
// its month's end, the day it came from, found in the plan's committed versions. None
// when `next` holds no date.
std::optional<std::int32_t> plan_schedule_start(const ReadTransaction& committed, const FoundTable& plans,
                                                const Row& plan);

// Whether the request's `state` is one of the open choices.
bool is_open_request(const Table& requests, const Row& request);

std::expected<void, EngineError> maintenance_derive_on_commit(WriteTransaction& transaction);

std::expected<void, ApiError> generate_requests(ActionCall& call);
std::expected<void, ApiError> start_request(ActionCall& call);
std::expected<void, ApiError> finish_request(ActionCall& call);

}  // namespace tarnivel
