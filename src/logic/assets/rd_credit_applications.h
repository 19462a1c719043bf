// Submitting and granting an R&D application (rd_application).
//
//   submit_rd_application  stamps `submitted` (an earlier day is kept) and, while
//                          `reduction` is empty, works it out from the planned hours H
//                          and the year's `rd_rate` row (none: the reduction stays
//                          empty):
//       self-employed   H below self_employed_hours: 0.00; else self_employed_deduction,
//                       plus starter_deduction for a starter
//       anyone else     wages = H x hourly wage / 3600 (the application's, else the
//                       rate's); costs: actual = costs_amount, forfait = the first
//                       forfait_hours at `forfait` and the rest at `forfait_above` per
//                       hour, else 0; T = wages + costs; the reduction is
//                       min(T, bracket) x (starter_rate or rate) + max(T - bracket, 0) x
//                       above_rate, each part rounded to the cent
//   grant_rd_application   (reduction: Amount, optional) stamps `granted_on` today and
//                          records the granted reduction when one is given.
//
// Refusals: 404 "missing" without a row, without `rd_application` (year, state,
// reduction) or when the row is gone; the reader's 400 for a reduction that is no amount.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> submit_rd_application(ActionCall& call);
std::expected<void, ApiError> grant_rd_application(ActionCall& call);

}  // namespace tarnivel
