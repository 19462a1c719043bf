// Post-calculation: the action `post_calculate` on a `sales_document` fills in what the
// document actually cost, from the production orders made for it and for the document
// it came from (`origin`):
//   - per product, the material of their finished consumption moves: the quantity done
//     and the stock value taken out (the negated sum of the moves' valuation layers);
//   - per work centre, the time of their work orders.
// The first "material" line of each consumed product gets `actual_quantity` and
// `actual_amount`, the first line of each work centre `actual_hours` (0 for what was not
// consumed or worked). Consumption and work that no line planned are appended as new
// lines, products first, then work centres, each in ascending id, positions continuing
// after the highest. At commit the lines with a Price rate derive their
// `actual_amount` from the actual quantity (calculation_lines.h).
//
// Refusals: no targeted row; no `calculation_line`, `production_order`, `stock_move`,
// `valuation_layer`, `work_order`, `product` or `work_centre`; a work centre to append
// that is gone: 404 "missing", and nothing is written.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> post_calculate(ActionCall& call);

}  // namespace tarnivel
