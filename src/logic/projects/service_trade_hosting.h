// Renewals of hosted services bought in from a supplier: the action `renew_service` on a
// `hosted_service` moves `renews_on` one `term` on (a Span; a count of 0 is 1; 1 year
// without one), starting from the stored date or from today without one. When the
// service has a `supplier` and a Price `purchase_price`, the supplier's bill for the
// term is recorded: a `purchase_document` of the type "bill" dated at the term's start,
// with one line at the purchase price, on the shipped VAT code "I21" and ledger account
// "hosting.purchases" (empty when not shipped), described as the service's `name`, a
// space, the term's first day, an en dash and its last day ("YYYY-MM-DD").
//
// Refusals: no targeted row, no `hosted_service` or no such row: 404 "missing"; a bill
// to record without `purchase_document` or `purchase_line`: 404 "missing", and the
// renewal date stays.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> renew_service(ActionCall& call);

}  // namespace tarnivel
