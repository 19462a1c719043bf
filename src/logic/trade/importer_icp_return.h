// The figures of the return of intra-community supplies: per relation, the supplies
// booked under the VAT codes of box 3b in the booked entries of a range of periods.
//
// Report `icp_return` (from, to: required Periods, both included): columns relation,
// vat_number, supplies; the lines without a relation first, then by relation id; a
// relation whose supplies net to zero has no row. Sales are credits, so a line's amount
// is subtracted: credit notes lower the supplies.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<ReportResult, ApiError> icp_return(const ReportCall& call);

}  // namespace tarnivel
