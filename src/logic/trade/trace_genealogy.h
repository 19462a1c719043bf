// Where a lot came from and where it went: one level of its genealogy.
//
// A trace row has seven cells: step (the report's word), date, product, lot, quantity,
// relation, reference. For the lot: its carcass (when the release traces carcasses and
// the lot names one); then, per done move of the lot in move order, the first that fits
// of: a receipt (out of a "receiving" location), a shipment (into a "shipping"
// location), the consumptions of the production order that produced it (out of a
// "production" location), the productions of the order that consumed it (into one).
// Receipts and shipments show the lot's own product and the transfer's relation and
// number; production links show the other move's product, lot and done quantity, and
// the order's number.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

// Appends the lot's trace rows. 404 "missing" without `lot` or `stock_move`, or when the
// lot does not exist; the rows appended before an error stay in the list.
std::expected<void, ApiError> walk_lot_genealogy(const ReportCall& call, std::uint64_t lot,
                                                 std::vector<std::vector<Value>>& rows);

}  // namespace tarnivel
