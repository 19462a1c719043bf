// Lodging: spaces let by the night, and the lodging module's commit hook.
//
// Tables (found by name; a hidden column counts as absent; choices by name):
//   reservation        from, to (Timestamps), nights, guest_nights, tourist_tax (derived),
//                      persons, space -> space, amount, channel -> booking_channel,
//                      commission, state
//   stay_guest         reservation (index `reservation`), arrival, departure, birth_date
//   tourist_tax_rate   valid (Validity), exempt_under (Integer), amount (Price per guest
//                      night), percentage (of the amount)
//   space              product -> product
//   season             valid (Validity)
//   season_price       season, product (index `key` on both), price, per (night, week),
//                      minimum_nights
//   booking_channel    commission (Percentage)
//   settings           tourist_tax (per_person_night, percentage), time_zone
//
// lodging_derive_on_commit derives, in ascending id, every reservation the transaction
// touched or whose guest it touched (the guest's reservation before and after), when its
// `from` and `to` are Timestamps:
//   nights        local departure day - local arrival day (A), at least 0;
//   guest_nights  per guest the nights of the stay within the guest's own arrival and
//                 departure, 0 for a guest younger than the rate's `exempt_under` on the
//                 day of arrival; without guests `persons` (1 when empty) x nights;
//                 a count out of the 64-bit range refuses the commit (Invalid on
//                 `guest_nights`: "too large");
//   amount        while empty: the sum of the nights' prices (the first season holding
//                 the night, its first row per night, else its first row per week / 7),
//                 when every night has one; a season whose rows ask more nights than the
//                 stay has refuses the commit (Invalid on `to`: "the season asks at least
//                 N nights");
//   commission    while empty: amount x the channel's commission;
//   tourist_tax   by the settings' rule, with the first rate whose validity holds A:
//                 rate amount x guest nights, or amount x rate percentage; else empty.
// A touched reservation of fewer than zero `persons` refuses the commit (Invalid on
// `persons`: "a number of zero or more").
// Amounts are rounded once, half away from zero, to cents. Without a visible `amount`
// the amount counts as 0 for the commission and the tax. Nothing happens without
// `reservation` and `stay_guest` and the columns the derivation needs.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> lodging_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
