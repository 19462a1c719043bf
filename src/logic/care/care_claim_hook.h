// Claims of a care practice on health insurers and care offices. A `claim` is made out
// to one payer under one claim standard; its `claim_line` rows name a treatment code,
// the insured client and the treatment date, and are priced from the payer's contracted
// tariff for the code valid on that date, else from the code's own tariff.
//
// The claims module's first hook numbers claims ("DC" + the year of their date + "-"),
// gives new lines their position within the claim, prices lines that have no tariff,
// derives every touched line's amount (quantity times tariff, to the cent, halves away
// from zero) and keeps each affected claim's amount equal to the sum of its lines. It
// refuses nothing itself: a line that stays without a tariff is refused by the commit as
// a required column.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> claims_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
