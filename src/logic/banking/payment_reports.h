// The payments module's reports, read in the caller's view (restricted columns read as
// Null) from one snapshot. Neither has marks.
//
// settlement_report {"settlement": id}: the make-up of one settlement's payout, with the
// columns kind (Text), reference (Code), relation (Reference to relation), document
// (AnyReference) and amount (Amount), and the rows
//   one per online payment of the settlement (its `settlement` index), ascending id
//   one per refund, then one per chargeback of the settlement, ascending id, with the
//     relation and document of its online payment and minus its amount
//   the fees, the VAT on the fees (both negated, also when 0.00) and the net payout
// Refusals: 404 "missing" (`settlement` or `online_payment` lacking, or no such
// settlement), 400 "required" or "invalid" (why "an id") on the column "settlement".
//
// payments_per_method {"from": date, "to": date, both optional and inclusive}: per
// payment method, in ascending byte order of its name, the number and the sum of the
// online payments that were "paid", "refunded" or "charged_back" on a local day of the
// span (their `paid_on`, else `created`, in the administration's zone), and the sum of
// all their refunds whatever the refunds' state. A payment without a method choice
// counts as "other". Columns: method (the word of "tables.online_payment.method." + the
// name), payments (Integer), amount and refunded (Amount). Refusals: 404 "missing"
// without `online_payment`; a malformed date as read_argument answers it.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> settlement_report(const ReportCall& call);
std::expected<ReportResult, ApiError> payments_per_method(const ReportCall& call);

}  // namespace tarnivel
