// The orders module's commit hook (first hook, registry entry 59): after the documents
// and ledger hooks, before the valuation and stock hooks. It derives the module's own
// columns of the rows the transaction touched, in this order, each step reading the
// touched rows anew:
//
//   1. numbers: purchase orders "IO", returns "RMA" (by the year of their `date`),
//      blanket orders "RAM" (by the first day of their `valid`);
//   2. purchase order lines (description and VAT code from the product while empty,
//      position, net) and the totals of their orders (net, VAT, gross, currency);
//   3. to 5. received, delivered and invoiced quantities and delivery moves
//      (orders_receipts.h);
//   6. shipping costs (orders_shipping.h).
//
// Before step 2 it refuses a purchase order in another currency than the books' that is
// new, or whose currency or state changed (Invalid on `currency`, foreign_currency_reason).
//
// Its refusals: a purchase order line whose VAT code has no percentage on the order's
// date ("no percentage valid on the order's date" on the line's `vat_code`); a figure
// out of range ("too large": an order's totals, a line's received, delivered or
// invoiced quantity, orders_receipts.h).
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> orders_derive_on_commit(WriteTransaction& transaction);

// The largest of `start` and the Integer `position` cells of those rows that exist.
std::int64_t max_position_of_rows(std::vector<std::uint64_t> ids, std::int64_t start, const FoundTable& table,
                                  const WriteTransaction& transaction);

}  // namespace tarnivel
