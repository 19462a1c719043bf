// The register of second-hand purchases: one `secondhand_purchase` per article bought,
// with the seller's identity, the article, the purchase price and, later, its sale.
//
// The first hook, at every commit:
//   A. numbers touched purchases without a number (OPK + year of `date`, else of today,
//      + "-", width 4) and stamps an empty `registered` with the present instant;
//   B. for every touched sales document that gets its `entry` in this transaction (it had
//      none when last committed), each of its lines (ascending id) that names a
//      margin-scheme article:
//      - a sale (net + VAT of 0 or more) records the sale on the article (while it is
//        "in_stock" or has no `sold` day: "sold", the document's date, net + VAT, the
//        addressee, the document) and books its purchase value out of the margin stock
//        on that date while it is in it;
//      - a credit (net + VAT below 0) of an article "sold" lowers its `sale_price` by
//        it; credited in full (nothing left), the article is "in_stock" again without
//        its sale, and what its sale took out of the margin stock goes back into it;
//      then splits the line's revenue ledger line (the first unused one with minus the
//      line's net, its description and a VAT code) into the margin part (keeping the VAT
//      code) and a new line without VAT code of the rest: what the change of the
//      article's margin, a loss counted as nil, does not take of the line. A sale above
//      the purchase price leaves the purchase price there, a sale at a loss its whole
//      price and a VAT-coded line of 0.00, so the VAT return counts the margin as the
//      margin VAT report does; a full credit turns the sale's lines round.
//   C. for every touched sales document voided in this transaction that was posted,
//      each of its lines that names a margin-scheme article undoes what B recorded: a
//      voided sale puts the article back "in_stock" without its sale and its purchase
//      value back into the margin stock; a voided credit gives its amount back to the
//      sale price, and a voided full credit makes the article "sold" again as the
//      credited invoice (its `origin`) sold it, its purchase value out of the margin
//      stock again; on the document's date or the first open day after it.
// The refusals are B's and C's: Invalid on the sales line's `secondhand` with the text of the
// stock booking ("the article was sold again" for a voided credit of an article sold
// again since), or on its `net` "too large".
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> secondhand_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
