// The maintenance module's two look-ahead reports over its plans and requests.
//
// maintenance_calendar, arguments `from` (default today) and `to` (default `from` plus a
// year): date, object, description, cost and request of every open request scheduled in
// the window, and of every further due date that an active plan reaches in it (the plan's
// current `next` left out while an open request stands for it); by date, requests before
// plans on one date.
//
// long_term_plan, argument `years` (default 10, clamped to 1..50): per object and year up
// to the end of the horizon, the number of due dates of its active plans and their
// estimated cost; overdue dates count in the current year.
//
// A plan's due dates run from its `next` by its interval, at most 1000 of them.
//
// Refusals: a missing table (the calendar needs both, the plan only `maintenance_plan`):
// 404 "missing"; an argument that does not read: the reader's 400; long_term_plan's
// cost of an object's year out of range: 400 "invalid" "too large" on `cost`.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/db/transactions.h"
#include "logic/core/module.h"

namespace tarnivel {

// The plan's due dates from its `next` up to and including `end`, at most 1000, stepped
// as finishing a request steps them (after_plan_interval, on the plan's schedule).
std::vector<std::int32_t> plan_occurrences(const ReadTransaction& transaction, const FoundTable& plans,
                                           const Row& plan, std::int32_t end);

std::expected<ReportResult, ApiError> maintenance_calendar(const ReportCall& call);
std::expected<ReportResult, ApiError> long_term_plan(const ReportCall& call);

}  // namespace tarnivel
