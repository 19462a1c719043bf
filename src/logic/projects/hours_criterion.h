// The hours criterion for entrepreneurs: the report `urencriterium` tells per person
// whether the hours written in `hour` in one calendar year reach 1,225 hours.
//
// Argument `year` (Integer, optional): the year counted; the year of today in the
// administration's zone without one. Every hour row counts whatever its approval or
// billing, read as the caller may see it: a row whose `employee` is no Reference or
// whose `date` is no Date is passed over, a `duration` that is no Duration counts 0
// seconds. One row per person with a counted row, in ascending relation id:
//   employee  Reference to relation
//   hours     Duration, the person's seconds in the year
//   met       Boolean, at least 4,410,000 seconds
//   short     Duration, what is missing to 4,410,000 seconds (0 once met)
//
// Refusals: no `hour` with visible `employee`, `date` and `duration`: 404 "missing"; a
// `year` that is no integer: the argument reader's 400.
#pragma once

#include <cstdint>
#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// 1,225 hours of 3,600 seconds.
inline constexpr std::int64_t kHoursCriterionSeconds = 4'410'000;

std::expected<ReportResult, ApiError> urencriterium(const ReportCall& call);

}  // namespace tarnivel
