// The point of sale's commit hook: at every commit it fills what the till client never
// gives and guards a sale once it has left draft.
//
// Three passes over the rows the transaction touched:
//   1. sessions without a number get the next of the series "Z" + the till's code + the
//      year of today + "-" (width 4);
//   2. guards and lines, in order of first touch:
//      - a new order, or a draft order moved to another session, must go into a session
//        in state "open" (Invalid on `session`: "an order goes into an open session");
//      - an order whose committed state is not "draft" keeps its settled columns
//        (session, number, time, net, vat, gross, paid, rounding, tip, refund_of, table)
//        and is not deleted (the state refusal, word = that state);
//      - a line or payment whose committed or current version names an order whose
//        committed state is a choice other than "draft" is refused the same way;
//      - a line that exists takes description, vat_code and price from its product where
//        it has none (price_per_kilo for a weighed product that has one, else
//        sales_price), the next position in its order where it has none, and its net and
//        vat from quantity x price less discount: prices include VAT at the percentage of
//        its VAT code on the order's local day (Invalid on `vat_code`: "no percentage valid
//        on the order's day"; on `net`: "too large" when the amount leaves the decimal
//        range);
//      - a line that names the line it refunds (`refund_of`), in an order that is not
//        "cancelled", refunds no refund line (Invalid on `refund_of`: "a refund is not
//        refunded in its turn") and, with the other refunds of the sale, gives back at
//        most the sold quantity (Invalid on `quantity`: "more than the sale has left to
//        refund");
//   3. every order the passes touched that is draft, new or leaving draft now gets its
//      time (now, when empty), net, vat and gross from its lines, paid from its payments
//      (Invalid "too large" on the column whose sum leaves the decimal range), and, once,
//      its number: the next of its till's number series, else of the series
//      till code + year of the order's day + "-".
// It does nothing when the release lacks `till_order`, `till_line` or `till_session`.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> pos_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
