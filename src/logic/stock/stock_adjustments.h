// Actions on one stock level or lot (no states are checked or set):
//
//   adjust     the level is set to the quantity a user entered in its `counted`: one
//              adjustment move against the warehouse's count-differences location, then
//              `counted` is cleared and `counted_on` set to today; a difference out of
//              range: 400 "invalid" "too large" on `counted`
//   scrap      the argument `quantity` (above zero) goes from the level's location to the
//              warehouse's scrap location (usage "scrap", made when there is none); what
//              the level holds is not compared
//   block_lot  the lot is blocked; the stock booking then refuses to move it into a
//              production or shipping location. Clearing the flag is a plain row write.
//
// The moves are inserted done; the stock commit hook books them.
#pragma once

#include <cstdint>
#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> adjust(ActionCall& call);
std::expected<void, ApiError> scrap(ActionCall& call);
std::expected<void, ApiError> block_lot(ActionCall& call);

// The warehouse's scrap location, made when it has none; 404 "missing" when none can be
// had.
std::expected<std::uint64_t, ApiError> scrap_location(ActionCall& call, std::uint64_t warehouse);

}  // namespace tarnivel
