// The wholesale module's reports.
//
//   credit_exposure  per relation, ascending id, with documents or a credit limit: its
//                    receivables, orders, exposure (their sum), credit limit, the room
//                    left (limit - exposure; Null without an Amount limit) and credit hold
//   loading_list     (run) every move of the run's transfers that is not cancelled, in the
//                    order of the route's stops (relations that are no stop last), then by
//                    move id: position, relation, transfer number, product, quantity
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> credit_exposure(const ReportCall& call);
std::expected<ReportResult, ApiError> loading_list(const ReportCall& call);

}  // namespace tarnivel
