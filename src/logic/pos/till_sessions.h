// Till sessions and their cash counts: the point of sale's actions `open_session` and
// `close_session`, and how other till code reads a session.
//
// A `till_session` (till, number, state opening / open / closing / closed, opened_by,
// opened, closed, opening_cash, expected_cash, counted_cash, difference, deposited,
// entry, notes) is one shift at one till. Its `cash_count` rows (session, moment opening
// / closing, denomination, count) say how many of each coin or note (`denomination`:
// value, active) were counted. The release defines the actions on `till_session`:
// open_session opening -> open, close_session open -> closing; the runner has checked
// and set the state before the handlers run.
//
// open_session stamps `opened` (always) and takes `opening_cash` from the opening count
// when there is one. Refusals: 404 "missing" (no row, no `till_session`); 409 "state",
// field "state" "open", when another session of the same till is open or closing.
//
// close_session stamps `closed` and sets `expected_cash` = opening_cash + the cash
// payments of the sold orders (change rows included), and, when there is a closing
// count or else a `counted_cash` the client wrote, `counted_cash` and `difference` =
// counted - expected. Refusals: 404 "missing" (no row, no `till_session` or
// `till_order`, the session gone); 409 "state", field "state" "draft_orders", while an
// order of the session is draft; 400 "invalid" "too large" on `expected_cash` or
// `difference` when the sum leaves the range.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

struct ActionCall;
class WriteTransaction;

std::expected<void, ApiError> open_session(ActionCall& call);
std::expected<void, ApiError> close_session(ActionCall& call);

// The cash counted at the moment ("opening" or "closing") of the session: the sum of
// denomination value x count over its count rows; none when it has none, or the release
// lacks `cash_count` or `denomination`; 400 "invalid" "too large" on `count` when the sum
// leaves the range.
std::expected<std::optional<i128>, ApiError> count_cash(const WriteTransaction& transaction, std::uint64_t session,
                                                        std::string_view moment);

// The session's `till_order` rows as the transaction holds them, by ascending id; empty
// without the table.
std::vector<Row> session_orders(const WriteTransaction& transaction, std::uint64_t session);

// The sum of the `amount` of the existing `till_payment` rows among the ids whose method
// is of kind "cash"; none when it leaves the range.
std::optional<i128> sum_cash_payments(const WriteTransaction& transaction, std::span<const std::uint64_t> payments);

}  // namespace tarnivel
