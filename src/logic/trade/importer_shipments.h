// The importer module's records and its commit hook.
//
// Tables as the release defines them:
//   import_shipment      number (SerialNumber "IMP" + year + "-", width 4; the year of
//                        `departed`, else of `expected`, else today's), departed, expected,
//                        transfer (the receipt), supplier, landed_cost (the sum of its
//                        landed costs); index `number`
//   customs_declaration  duty (the sum of its lines' duty)
//   customs_line         declaration, value, duty_rate (a fraction), duty (value * rate
//                        while the rate is a Percentage, else as entered); index
//                        `declaration`
//   landed_cost          shipment, amount, kind ("duty" or freight), split ("weight",
//                        "quantity", else by value), purchase_line, applied; index
//                        `shipment`
// A line or cost moved from one declaration or shipment to another recomputes both.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// Numbers the shipments, keeps the customs duties and the shipments' landed-cost totals.
// Refuses only a duty out of range: Invalid "too large" on the line's or the
// declaration's `duty`.
std::expected<void, EngineError> importer_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
