// Closing an applicant's file.
//
//   hire              (applicant, offer -> hired; argument "start", a Date, default
//                     today) makes the employee's relation (kind employee, the
//                     applicant's name, a person, started on the start date, the
//                     vacancy's department and job title) unless the applicant names one
//                     already, links it in `employee`, adds an onboarding of kind
//                     onboarding from the start date, and marks the vacancy filled.
//   erase_applicants  (no row) erases every applicant whose `erase_after` is today or
//                     earlier, with the rows that belong to it (parent references,
//                     attachments) and every logged version; applicants still in the
//                     process (stage new, screening, interview or offer) are kept.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> hire(ActionCall& call);
std::expected<void, ApiError> erase_applicants(ActionCall& call);

}  // namespace tarnivel
