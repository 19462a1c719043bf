// The register of second-hand purchases: one `secondhand_purchase` per article bought,
// with the seller's identity, the article, the purchase price and, later, its sale.
//
// The first hook, at every commit:
//   A. numbers touched purchases without a number (OPK + year of `date`, else of today,
//      + "-", width 4) and stamps an empty `registered` with the present instant;
//   B. for every touched sales document that gets its `entry` in this transaction (it had
//      none when last committed), each of its lines (ascending id) that sells a
//      margin-scheme article: records the sale on the article (while it is "in_stock" or
//      has no `sold` day: "sold", the document's date, net + VAT, the addressee, the
//      document), books its purchase value out of the margin stock on that date, and
//      splits the line's revenue ledger line (the first unused one with minus the line's
//      net, its description and a VAT code) into the margin (keeping the VAT code) and a
//      new line of the purchase value without VAT code, so the VAT return counts only the
//      margin as turnover. A credit note (negative `gross`) works with the signs turned.
// The one refusal is B's: Invalid on the sales line's `secondhand` with the text of the
// stock booking.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> secondhand_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
