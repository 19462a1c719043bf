// The stock module's commit hook, the last first hook of the registry: it runs after the
// orders and valuation hooks and before every second hook (the ledger's among them,
// which numbers the stock entry it books).
//
// In order: new stock transfers get their number (series by kind: "ONT" receipt, "LEV"
// delivery, "RET" return, "VPL" any other kind; the year of the row's `date`, else of
// today), new stock counts theirs ("INV"), every touched count line gets `difference` =
// counted - expected (empty while nothing is counted; Invalid "too large" on `counted`
// out of range), and the stock moves are booked (stock_booking.h), which may refuse the
// commit. A number once given is kept.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> stock_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
