// The register of pawn loans (report `pawn_register`, arguments `from` and `to`, Dates,
// optional, both included): per loan, by `date` (undated loans first, always listed) and
// id, its number, date, customer, identity document (the word of its choice), document
// number, description, principal, interest, due, state (the word of its choice),
// redeemed and interest paid. No totals.
//
// Refusals: no `pawn_loan`: 404 "missing"; `from` or `to` not a date: the reader's 400.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> pawn_register(const ReportCall& call);

}  // namespace tarnivel
