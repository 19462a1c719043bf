// The trace module's reports, all with the seven columns of a trace row (step, date,
// product, lot, quantity, relation, reference):
//
//   trace, trace_lot  (lot) the genealogy of one lot
//   trace_carcass     (carcass) the genealogy of every lot cut from the carcass, in
//                     ascending lot id, each starting with its carcass row
//
// and the name of a referenced row that the server shows beside a Reference cell.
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

// The `name` of the row in the named table with the Reference's id (whatever table the
// reference was made for), exactly as stored when it is a Text, Code or Checked cell;
// the empty text for a missing table, row or name, or a cell that is no Reference.
std::string referenced_row_name(const std::vector<Table>& tables, const RowSource& source, std::string_view table,
                                const Value& cell);

}  // namespace tarnivel
