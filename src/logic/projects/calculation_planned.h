// Pre-calculation: the action `pre_calculate` on a `sales_document` (of any type) throws
// away the document's calculation lines and writes its planned cost anew from its sales
// lines, in ascending line id, positions from 1:
//   - a product with a bill of materials (find_bom, when `bom`, `bom_line`, `operation`
//     and `work_centre` all exist): one "material" line per component, its quantity
//     scaled from the bill's batch to the quantity sold, at the component's unit cost,
//     then one time line per operation on a work centre that is there ("machine_hours"
//     when the work centre has a `machine`, else "hours"), its duration scaled likewise
//     to whole seconds, at the work centre's `cost_per_hour`;
//   - any other product: one "material" line of the quantity sold at its unit cost.
// Scaled figures round half away from zero; a batch that is not above zero counts as 1.
// Sales lines without a product, components without a product and operations without a
// work centre are passed over. The amounts follow at commit (calculation_lines.h).
//
// Refusals: no targeted row, or no `calculation_line`, `sales_line` or `product`: 404
// "missing", before anything is deleted; a scaled quantity or duration out of range: 400
// "invalid" "too large" on `quantity` or `hours`.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> pre_calculate(ActionCall& call);

}  // namespace tarnivel
