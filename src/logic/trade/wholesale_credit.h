// Credit control of a wholesaler's customers.
//
// Under the settings' `credit_check` "block", a change that raises what an order or
// invoice asks of its addressee's credit is refused when the addressee is on
// `credit_hold`, or when the addressee's exposure, this document included, would pass
// its `credit_limit` (an Amount; any other cell is no limit). Such a change: the document
// comes to count (sent, new or from "draft"; an order also when accepted), or, counting
// already, moves to this addressee or type or grows in `gross`. Quotes and credit notes
// are never refused; an invoice set back from "paid" to "sent" (a payment undone) and an
// order going from "sent" to "accepted" are not checked.
//
// A relation's exposure: the `open` of its sent invoices and credit notes (receivables)
// and the `gross` of its sent or accepted orders (orders), found through the
// `sales_document` index `addressee`.
#pragma once

#include <cstdint>
#include <expected>

#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

struct Exposure {
  i128 receivables = 0;  // Amount payloads
  i128 orders = 0;
  i128 total = 0;  // receivables and orders
};
// The error names the sum that left the range: "receivables", "orders" or "exposure".
std::expected<Exposure, std::string_view> relation_exposure(const RowSource& source, std::uint64_t relation);

// The refusals are invalid cells of `sales_document.addressee`: "the relation is on
// credit hold", "the relation's credit limit would be passed".
std::expected<void, EngineError> wholesale_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
