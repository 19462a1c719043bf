// Taxi rides: one `ride` row per ride, numbered, priced from a tariff and, when paid on
// the spot, booked at commit.
//
// taxi_derive_on_commit, for the rides the transaction wrote:
//   1. numbers new rides "RIT" + the year of the local date of `start` + "-", width 4;
//   2. (with the columns fare, tariff, payment and state) a ride whose `fare` is empty or
//      zero and that has a `distance` or `duration` gets its fare from its `tariff`, or
//      from the first active `taxi_tariff` valid on the local start date (which then
//      becomes its tariff): start rate + per km x km + per minute x minutes, exact at 10
//      decimals, rounded half away from zero to cents;
//   3. a ride in state "driven", paid "cash" or "card", with a fare and a Timestamp start
//      and no entry whose `source` is the ride yet, is booked once on its local start
//      date in the first journal of type "cash" or "bank": the journal's account takes
//      the fare; revenue ("taxi.street_taxi", else the settings' revenue_account) and VAT
//      at the rate of the shipped "V9" on that date (the V9 row's payable_account, else
//      the settings' vat_payable_account) take it apart.
// Refusals (Invalid on the ride): "no journal with an account to receive the fare in"
// (payment), "no revenue account" (fare), "no account for the VAT" (fare).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> taxi_derive_on_commit(WriteTransaction& transaction);

// The fare in cents of a ride of `millimetres` and `seconds` at the three rates (Price
// payloads, 10 decimals); none when it leaves the range.
std::optional<i128> taxi_fare(i128 start_rate, i128 per_km, i128 per_minute, std::int64_t millimetres,
                              std::int64_t seconds);

// The fare without VAT, in cents, for a fare in cents that includes VAT at the
// percentage (scale 6; none: no VAT), rounded half away from zero; none when it leaves
// the range or the percentage is -100.
std::optional<i128> fare_without_vat(i128 fare, std::optional<i128> percentage);

}  // namespace tarnivel
