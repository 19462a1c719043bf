// Repair orders of a workshop: the customer's item taken in (`repair_order`: number,
// received, customer, complaint, estimate, warranty, quote, invoice, finished, state),
// the parts used (`repair_part`: order, position, kind, billable, product, description,
// quantity, price) and the work done (`repair_work`: order, billable, description,
// duration, rate), both found through their index `order`.
//
// repair_derive_on_commit: numbers new orders "RP" + the year of `received` + "-" (width
// 4), then gives new parts the next `position` within their order.
//
// quote_repair and invoice_repair, on an order, no arguments: a draft quote or invoice,
// dated today, for the customer: one line per billable part of kind "add" (product,
// description, quantity, price) and per billable piece of work (its hours, truncated at
// 10 decimals, at the `rate`); without any such line, the `estimate` as one line with the
// complaint as its text. Under warranty every price is 0. The document's `reference` is
// the order's number; the order's `quote` or `invoice` refers to the newest document.
// invoice_repair is refused while `invoice` is set (409 "state", state "invoiced");
// clearing it allows a new invoice. A quote may be made again.
// finish_repair, on an order: `finished` = today when empty.
//
// Refusals: no targeted row, no table `repair_order`, no such order (quote, invoice), an
// order without customer, or no sales tables: 404 "missing"; an estimate too large to
// hold as a price: 400 "invalid" "too large" on `estimate`.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"

namespace tarnivel {

// The hours of a Duration cell as a Quantity payload (10 decimals, truncated); 0 for any
// other cell.
i128 hours_of_duration(const Value& duration);

std::expected<void, EngineError> repair_derive_on_commit(WriteTransaction& transaction);

std::expected<void, ApiError> quote_repair(ActionCall& call);
std::expected<void, ApiError> invoice_repair(ActionCall& call);
std::expected<void, ApiError> finish_repair(ActionCall& call);

}  // namespace tarnivel
