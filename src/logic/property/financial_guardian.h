// Financial guardianship: the money of clients under guardianship and the periods for
// which account is rendered.
//
//   client_fund_entry  client (index `client`), date, amount (its sign ignored),
//                      direction ("payout" pays out; anything else receives), category
//   accountability     client, from, to, opening, closing, submitted_on, approved_on
//
// submit_accountability (on an `accountability`): `opening` := the client's balance at
// the end of the day before `from`, `closing` := at the end of `to`, `submitted_on` :=
// today. approve_accountability: `approved_on` := today. The states are the action
// definitions'.
//
// Refusals: no row, the table (with `client`, `from`, `to` for submitting) or the row
// missing, or no client, `from` or `to`: 404 "missing"; a balance out of range: 400
// "invalid" "too large" on `opening` or `closing`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "logic/core/module.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

// The client's fund balance at the end of the day: received less paid out, over the
// entries dated on or before it; 0 without the table. None when the balance, or an
// amount on the way, leaves the range (the caller refuses it as "too large").
std::optional<i128> sum_client_fund(const RowSource& source, std::uint64_t client, std::int32_t day);

std::expected<void, ApiError> submit_accountability(ActionCall& call);
std::expected<void, ApiError> approve_accountability(ActionCall& call);

}  // namespace tarnivel
