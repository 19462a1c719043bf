// Producing: a production order consumes its components from `components_from` into the
// production location of that location's warehouse, brings its by-products and its
// product from there to `finished_to`, counts the quantity as produced and, under
// automatic stock valuation, moves the share of its labour and extra cost from the
// labour account to work in progress. Every move is written "done" with the order as
// its `source`; the stock ledger books and values them at commit.
//
//   produce           (production_order) posts the argument `quantity`, or what is left
//   close_production  (production_order) posts everything when nothing was produced yet;
//                     hands what is left of a partly produced order to a new "draft"
//                     order (`backorder_of` the closed one); stamps `finished` now
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// Posts `quantity` (a Quantity payload; none: the order's quantity - produced) of the
// order, dated the call's day. Component needs are line quantity * quantity / bill
// quantity, plus the line's `scrap` fraction; only stocked components are consumed.
// 404 "missing" for missing tables, the order, its product or locations, no warehouse
// or production location; 409 "state" "produced" when nothing is left to post; 400
// "invalid" (column: the missing account) when a share is to be booked and the settings
// name no work_in_progress_account or labour_account; a quantity left to post, a
// produced total, or a component or by-product quantity out of range: 400 "invalid"
// "too large" on `quantity`.
std::expected<void, ApiError> post_production(ActionCall& call, std::uint64_t order, std::optional<i128> quantity);

// What the moves of one posting took from each lot of a product at a location, keyed by
// (product, location, lot). The stock ledger books the moves only at commit, so the
// levels the posting reads do not show them yet.
using LotsTaken = std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, i128>;

// Writes done moves of the product for the quantity. A consumption of a product tracked
// by lot (any `tracking` but "none") without a given lot takes the lots at `from`: the
// levels above zero of lots not blocked, less what `taken` holds of them, earliest
// expiry first (lots without one last), then lowest lot id; what it takes is added to
// `taken`. What no lot holds moves without a lot, unless the product's tracking is a
// choice other than "none" (the stock ledger then wants a lot on every move): 400
// "invalid" on `quantity`, why "not enough of <name> in its lots here: <n> short".
// Otherwise one move with the given lot cell. 404 "missing" without `stock_move` or
// `product`.
std::expected<void, ApiError> insert_moves_by_lot(WriteTransaction& transaction, std::int32_t day,
                                                  std::string_view kind, std::uint64_t product, i128 quantity,
                                                  std::uint64_t from, std::uint64_t to, const Value& source,
                                                  const Value& lot, LotsTaken& taken);

// Whether the settings' `stock_valuation` is the choice "automatic".
bool is_stock_valuation_automatic(const Table& settings, const Row& row);

std::expected<void, ApiError> produce(ActionCall& call);
std::expected<void, ApiError> close_production(ActionCall& call);

}  // namespace tarnivel
