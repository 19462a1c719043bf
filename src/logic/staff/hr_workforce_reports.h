// The personnel module's workforce reports.
//
//   headcount      (date: Date, default today) per department of the employees with a
//                  contract in force on the date (no department first, then ascending
//                  ids): the number of employees and the sum of their contracts' weekly
//                  hours. An employee with two contracts in force counts once, with the
//                  hours of both.
//   skills_matrix  (department: an id, optional) the `employee_skill` rows, of the
//                  department's relations when one is given, ordered by employee and then
//                  skill id.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> headcount(const ReportCall& call);
std::expected<ReportResult, ApiError> skills_matrix(const ReportCall& call);

}  // namespace tarnivel
