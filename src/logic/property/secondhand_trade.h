// Bringing second-hand articles into and out of the books (actions on a
// `secondhand_purchase`; today is the call's).
//
// register_purchase (no arguments): once per purchase, a receipt (purchase document
// "receipt", "open", "manual") from the seller, numbered by the register number, of one
// line: the purchase price on the margin stock account ("secondhand.stock") without VAT
// (the shipped "I0"). A purchase without `seller` gets a new supplier relation (a person)
// from the seller's name and address first.
//
// sell_article (arguments `price`, an Amount, else the `sale_price` recorded before,
// else `asking_price`; `buyer`, an id, else
// the purchase's `buyer`): records `sold`, `sale_price` and `buyer`. With a buyer and a
// price and no invoice yet, a draft invoice of today to the buyer (the client too when
// the buyer is a customer) with one line for the article: under the margin scheme at the
// price with the code "VMA" on "secondhand.sales" (the margin VAT is worked out when it is
// posted); otherwise at the price less the "V21" VAT it holds, with "V21". Without
// invoice (no buyer, no price, or one made before) the purchase value leaves the stock.
//
// scrap_article (no arguments): the purchase value leaves the stock.
//
// Refusals: no row, a table missing, the purchase gone: 404 "missing"; registered before:
// 409 "state", state "registered"; no "secondhand.stock": 400 "invalid", why "the margin
// stock account is not there"; no "I0": why "the VAT code I0 is not there"; no "VMA" or
// "V21": why "the VAT code is not there"; a bad `price` or `buyer`: the readers' 400; the
// texts of the stock booking: 400 "invalid" with the text; a price too large to hold as
// a line's price: 400 "invalid" "too large" on `price` (registering) or `sale_price`.
#pragma once

#include <expected>

#include "logic/core/module.h"

namespace tarnivel {

std::expected<void, ApiError> register_purchase(ActionCall& call);
std::expected<void, ApiError> sell_article(ActionCall& call);
std::expected<void, ApiError> scrap_article(ActionCall& call);

}  // namespace tarnivel
