// The value of the stock: one valuation layer per booked move of a stocked product that
// takes goods into or out of the stock locations, and, when the administration values
// its stock automatically, the journal entry of those values.
//
// `valuation_layer` (product, move, date, quantity, unit_cost, value, remaining_quantity,
// remaining_value, entry): quantity and value are positive for goods in and negative for
// goods out. An incoming layer keeps what is left of it in its remaining quantity and
// value, which later outgoing moves consume oldest first (by date, rows without one
// first, then by id); an outgoing layer is born with nothing remaining.
//
// The cost price (`product.cost`) follows the product's `costing` ("standard", "fifo",
// "average"; "average" when unreadable): under "average" every receipt moves it to the
// weighted mean of what was valued so far and the receipt; under "standard" and "fifo"
// the first receipt sets it while it is empty. Only "fifo" takes the value of goods out
// from the layers; the others value them at the cost price, except that under
// "average" goods out that bring the quantity valued so far to exactly zero take out
// the value still held. Short stock is never refused: what no layer holds is valued at
// the cost price.
//
// The stock entry: per date, one entry in the first general journal, the stock account
// taking +value and the counter account of the move's other side -value:
//   receiving -> stock_input_account, shipping -> cost_of_goods_account,
//   production -> work_in_progress_account when the settings name one, else
//   stock_difference_account; anything else -> stock_difference_account.
// An account comes from the product's group when the group names one, else from the
// settings. Moves of kind "opening" get layers but no entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// Values one booked move of `q` (a Quantity payload) whose locations have the given
// usages, and answers the new layer's id; none when the move neither enters nor leaves
// the stock locations, or the release has no `valuation_layer`. Updates the product's
// cost, the move's unit cost and the layers it consumes.
// REQUIRES: `move` and `product` are the rows as the transaction holds them now.
std::optional<std::uint64_t> value_stock_move(WriteTransaction& transaction, const FoundTable& moves, const Row& move,
                                              const FoundTable& products, const Row& product, i128 q,
                                              const std::optional<std::string>& from_usage,
                                              const std::optional<std::string>& to_usage);

struct ValuedMove {
  std::uint64_t move = 0;
  std::uint64_t layer = 0;
};
// Books the stock entry of the layers made in one commit, in booking order, when the
// settings' `stock_valuation` is "automatic"; sets each booked layer's `entry`.
// Refusals, each an invalid `product` of the move concerned: "the settings name no
// stock_account", "the settings name no " + the counter account's column, "no general
// journal to post the stock in" (on the first valued move).
std::expected<void, EngineError> book_stock_entry(WriteTransaction& transaction, std::span<const ValuedMove> valued);

// The counter account that the stock entry will book the move's value against once the
// move is done, when that value will be the move's own unit cost times its quantity: a
// move of a stocked product, not an opening, from a location outside the stock into one
// inside it, of a product not held at a standard cost price, under automatic valuation.
// None otherwise, or when no account is named.
std::optional<std::uint64_t> counter_account_at_unit_cost(const RowSource& source, const Table& moves, const Row& move);

// The ledger account of that purpose (a column name such as "stock_account") for the
// product: its group's when the group names one, else the settings'.
std::optional<std::uint64_t> product_account(const RowSource& source, std::uint64_t product, std::string_view column);

// The settings' `stock_input_account` for a stocked product under automatic valuation;
// none otherwise. Purchase lines of such products are booked on it, where their receipt
// meets them.
std::optional<std::uint64_t> automatic_stock_input_account(const RowSource& source, std::uint64_t product);

}  // namespace tarnivel
