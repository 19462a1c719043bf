// The investment deductions of one year (report investment_deduction, year: Integer,
// default the current calendar year).
//
// Per asset that is no draft and was bought in the year, in id order, by the choice of
// its `investment_deduction`:
//   kia    cost at least 450.00: listed without an amount, its cost counted in the
//          year's total T
//   eia    cost at least 2,500.00: 40 % of the cost
//   mia    cost at least 2,500.00: 45 % of the cost
//   vamil  any cost: 75 % of the cost
// and a closing row "KIA" with T and the small-scale investment deduction over T:
//   T <= 2,900.00                 0.00
//   T <= 71,683.00                28 % of T
//   T <= 132,746.00               20,072.00
//   T <= 398,236.00               20,072.00 - 7.56 % of (T - 132,746.00), not below 0.00
//   above                         0.00
// Every product is rounded to the cent, half away from zero.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> investment_deduction(const ReportCall& call);

// The small-scale investment deduction over the year's total of qualifying costs (cents).
i128 small_scale_investment_deduction(i128 total);

}  // namespace tarnivel
