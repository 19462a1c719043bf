// Steps 3 to 5 of the orders commit hook: the order lines follow what happens elsewhere
// in the same transaction.
//
//   3. A stock move that became done and whose `source` names a purchase order line
//      raises its `received` (lowers it when the move leaves the stock); one that names
//      a sales line lowers its `delivered` when the move enters the stock and raises it
//      otherwise. A confirmed purchase order with nothing left to receive becomes
//      "received"; a sales document gets its `delivery_status` ("none" without stock
//      lines, "full", "partial", "pending").
//   4. A sales document made from a sales order (`origin`) that is posted in this
//      transaction adds its lines' quantities to the `invoiced` of the order's line at
//      the same position for the same product.
//   5. While the business domain "orders" is hidden, a sales document posted in this
//      transaction moves its stock products out of the main warehouse at once (done
//      "delivery" moves, the other way for negative quantities); the stock hook books
//      them later in the same pass.
//
// Moves go into the stock when their `to` location is internal or transit. Steps 3 and 4
// refuse only a line's `received`, `delivered` or `invoiced` that would leave the range:
// Invalid "too large" on that column. Absent tables and columns skip what needs them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> derive_received_and_delivered(WriteTransaction& transaction);
std::expected<void, EngineError> derive_invoiced_quantities(WriteTransaction& transaction);
void insert_posted_delivery_moves(WriteTransaction& transaction);

// Whether one of the lines that exist holds a `received` below its `quantity`.
bool has_unreceived_line(std::vector<std::uint64_t> ids, const WriteTransaction& transaction, const FoundTable& lines);

// Whether the row exists with an `entry` and had none as last committed (or is new).
bool is_newly_posted(const WriteTransaction& transaction, const FoundTable& table, std::uint64_t id);

// The warehouse's first location by code whose usage is the word and that is not
// inactive.
std::optional<std::uint64_t> active_location_of_usage(const FoundTable& locations, const WriteTransaction& transaction,
                                                      std::uint64_t warehouse, std::string_view usage);

}  // namespace tarnivel
