// The trace module's reports, all with the seven columns of a trace row (step, date,
// product, lot, quantity, relation, reference):
//
//   trace, trace_lot  (lot) the genealogy of one lot
//   trace_carcass     (carcass) the genealogy of every lot cut from the carcass, in
//                     ascending lot id, each starting with its carcass row
//
// The name of a referenced row that the server shows beside a Reference cell is
// referenced_row_name (logic/core/lookups.h), which other modules read too.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

std::expected<ReportResult, ApiError> trace(const ReportCall& call);
std::expected<ReportResult, ApiError> trace_carcass(const ReportCall& call);

}  // namespace tarnivel
