// The report `tourist_tax` of the lodging module: the reservations that arrive within a
// period, in order of arrival, with their nights, guest nights, amount and tourist tax as
// stored, and a last line of totals.
//
// Arguments `from` and `to` (Dates, each optional) bound the local day of arrival in the
// administration's zone, both included. Reservations whose `state` is requested,
// cancelled or no_show, and those without a Timestamp `from`, are left out. Rows with
// the same arrival keep ascending id order. The totals line reads Null, Null, then the
// sums (empty cells count 0); it is there also when nothing is listed.
//
// Refusals: no table `reservation`: 404 "missing"; a bound that is no date: the 400 of
// the argument reader; a total out of range (nights and guest nights: 64 bits): 400
// "invalid" "too large" on the column that shows it.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> tourist_tax(const ReportCall& call);

}  // namespace tarnivel
