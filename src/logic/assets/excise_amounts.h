// The excise returns module's commit hook: the duty of every excise_return_line written
// in the transaction, and the total of every return concerned (touched, or holding a
// touched line now or before the transaction).
//
// A line's duty is its own rate x its volume, times its alcohol in percent when the
// applicable rate row (excise_rates.h: the line's category and alcohol, the return's
// small-brewery flag, the end of the return's month, else today) has the basis
// hectolitre_alcohol; rounded once to the cent, and raised to that row's minimum x the
// volume when it is lower. A return's amount is the sum of its lines'.
//
// A return that was filed before the transaction (`filed` set) is what the customs
// office has and what its entry booked: a change of any of its cells but `notes`, its
// deletion, or a line written into it, out of it or of it refuses the commit with 409
// "state" "filed".
#pragma once

#include <expected>
#include <optional>

#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> excise_derive_on_commit(WriteTransaction& transaction);

// The duty (cents) of `volume` hectolitres (a Quantity payload) at `rate` (a Price
// payload), per percent of alcohol (`alcohol` a Percentage payload) when so based, with
// an optional minimum per hectolitre (a Price payload; 0 for none). None when the duty
// leaves the range (the caller refuses it as "too large").
std::optional<i128> excise_duty(i128 rate, i128 volume, i128 alcohol, bool per_alcohol, i128 minimum);

}  // namespace tarnivel
