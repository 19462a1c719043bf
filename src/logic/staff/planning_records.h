// The planning module's commit hook, planning_derive_on_commit, over the touched rows of
// `shift` and then of `attendance`; the first refusal (Invalid on the row) ends it.
//
// A shift with a start and an end:
//   - "the shift ends before it starts" (column end) when it does;
//   - an empty `date` becomes the local day of `start` (and then stays);
//   - `hours` = the whole seconds from start to end less `break` (a break below zero
//     takes nothing off), at least 0;
//   - unless cancelled or without employee: "the employee has another shift at this
//     time" when another shift of the employee that is not cancelled overlaps it, and
//     "the employee is unavailable at this time" when one of the employee's
//     `unavailability` rows (or one of its recurrences) covers part of it (column
//     employee). Intervals that only touch do not overlap.
// An attendance record with a check-in:
//   - checked out: "the check-out is before the check-in" (column check_out) when it is;
//     `worked` = the whole seconds between; with a shift, `overtime` = worked beyond the
//     shift's hours (at least 0), and `overtime_state` none -> to_approve when there is;
//   - open: "the employee is checked in already" (column check_in) when the employee has
//     another open record.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "engine/catalogue/engine_error.h"
#include "types/time.h"

namespace tarnivel {

class WriteTransaction;
struct FoundTable;

std::expected<void, EngineError> planning_derive_on_commit(WriteTransaction& transaction);

// Whether one of the rows (of a table with `from` and `to` Timestamps and an optional
// `recurrence`) covers part of the interval from `start` to `end`, whose local days run
// from `first_day` to `last_day`: any_booking_overlaps, read through the transaction. A
// recurring row's occurrence on day d keeps its times of day: from S(d) + (from - S(F))
// to S(d) + (to - S(F)), F the local day of `from`, S the start of a local day in the
// administration's zone.
bool overlaps_unavailability(std::span<const std::uint64_t> ids, const FoundTable& table,
                             const WriteTransaction& transaction, std::int64_t start, std::int64_t end,
                             std::int32_t first_day, std::int32_t last_day);

}  // namespace tarnivel
