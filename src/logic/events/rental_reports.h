// The reports of the rental module, read as the caller may see the rows.
//
// availability (arguments `product` (an id; else every product whose `rental` is true),
// `from` (Date; today) and `to` (Date; from + 13)): per product and day, from local
// midnight to local midnight in the administration's zone, its units (`object` rows that
// are `rental` and not inactive), the units rented out at the busiest moment of the day by
// lines of reserved or started orders (a line with a unit counts 1, else its quantity),
// and what is left (negative when more is out than there are units). Counts are Quantity.
//
// rental_revenue (arguments `from`, `to`: Dates, optional): per product, in id order, the
// number and the summed `amount` of the lines that begin (local day of `from`) within the
// bounds, whose order exists and is neither draft nor cancelled.
//
// Refusals: the rental tables missing: 404 "missing"; a bad argument: the 400 of its
// reader.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> availability(const ReportCall& call);
std::expected<ReportResult, ApiError> rental_revenue(const ReportCall& call);

}  // namespace tarnivel
