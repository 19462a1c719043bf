// Service-cost settlements: the costs (or, of `kind` "proceeds", the proceeds) of one
// period booked under one cost centre, divided over the parties of a building and set
// against the advances each party paid.
//
//   period_settlement  number (AR + year of `start` + "-", width 4), name, start, end,
//                      kind, key (share / percentage / metered), rate, total (sum of
//                      its lines' `amount`), advances (sum of its parties' `advance`),
//                      entry
//   settlement_line    settlement, position, description, account, cost_centre, amount,
//                      source (the ledger_line it was taken from)
//   settlement_party   settlement, relation, lease, share, percentage, advance, amount,
//                      result, document
// Lines and parties are found through their index `settlement` only, in ascending id.
// The table named `settlement` is the payment providers' and is never touched here.
//
// The first hook numbers new settlements, positions new lines, and writes `total` and
// `advances` of every settlement the transaction touched directly or through a line or
// party (its current and its last committed settlement both). Only numbering can refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// The account holding the parties' advances on service costs: the settings'
// `settlement_advance_account`, else the ledger account shipped as "settlement.advances".
std::optional<std::uint64_t> find_advance_account(const RowSource& source);

std::expected<void, EngineError> settlement_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
