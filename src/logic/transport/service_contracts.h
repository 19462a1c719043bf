// Service contracts: periodic visits (maintenance, inspection) promised to a customer.
// A `service_contract` (number, valid, customer, object, next_visit, active, frequency,
// interval, kind, prepaid) is due by a date when it is `active` and its `next_visit` is
// on or before that date.
//
// Visit interval: the `frequency` Recurrence's every (0 as 1) and unit; else `interval`
// "monthly" 1 month, "quarterly" 3, "half_yearly" 6; anything else 12 months.
//
// plan_contract_visits, no targeted row, argument "until" (Date, default today): for each
// due contract (ascending id, collected before anything is written) whose `next_visit`
// lies within `valid` and that has a customer, one `job` (customer, the visit address,
// object, "<contract number> <kind>" as description, requested = next_visit, contract)
// and `next_visit` moved on by one interval (whole months on the day the visits keep to,
// clamped to each month's end on its own). The visit address is the object's `address`,
// else the customer's (relation_address).
//
// contract_visits_due, argument "until" (Date, default today): per due contract,
// earliest next visit first: contract, customer, object, next_visit, days_late.
//
// Refusals: a table or column the action or report needs is missing: 404 "missing";
// "until" not a date: the argument reader's 400; a due contract whose object and customer
// have no address: 400 "invalid", why "the contract's object and customer have no
// address to visit", column "address" (no job of the run is kept).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "engine/db/transactions.h"
#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> plan_contract_visits(ActionCall& call);
std::expected<ReportResult, ApiError> contract_visits_due(const ReportCall& call);


}  // namespace tarnivel
