// Consignment goods: what consignors bring into the shop stays theirs until it is sold.
//
// Tables: `consignment` (number: SerialNumber "CON" + year of `date` + "-", width 4;
// date, consignor, commission: the shop's fraction of each sale price) and
// `consignment_item` (consignment, product, description, quantity, asking_price, state
// "in_shop" / "sold" / "settled", sale: the selling till or sales line, sale_price,
// sold, commission, payout, settlement; indexes `consignment` on (consignment, state)
// and `product`). The hook works only when `consignment` has `number` and `date`.
//
// At every commit the hook numbers new consignments, sells the oldest items in the shop
// of each product sold now (a till order going from "draft" to "paid", a sales document
// being posted), one item per whole unit sold, the sale's amount (net + VAT) divided
// evenly with the last unit taking the rest, and works out the commission and payout of
// every item written while it is "sold". An item written "in_shop" with a `sale` becomes
// "sold". Refuses only a figure out of range: Invalid "too large" on a sold item's
// `sale_price`, `commission` or `payout`, or on a selling line's `net` when its net + VAT
// leaves the range.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> consignment_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
