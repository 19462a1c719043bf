// The statement of one service-cost settlement (report `settlement_statement`, argument
// `settlement`: an id, required): per party, in ascending id, its relation, share,
// percentage, amount, advance and result as stored. The settlement itself is not read:
// an id without parties gives the columns and no rows. No total row.
//
// Refusals: no `settlement_party`: 404 "missing"; `settlement` absent: 400 "required";
// not an id: 400 "invalid".
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> settlement_statement(const ReportCall& call);

}  // namespace tarnivel
