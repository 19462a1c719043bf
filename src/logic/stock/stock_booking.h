// The stock core: stock moves turned into stock on hand, at the commit of every write
// transaction.
//
// A location holds stock when its `usage` is "internal" or "transit"; only such
// locations have `stock_level` rows (one per product, location and lot, found through
// the unique index `key` on (product, location, lot), made at first need with quantity
// and reserved 0 and never deleted here). A level's quantity may go negative; only
// serial-tracked products are held to 0 or 1 piece per level.
//
// `stock_move.state`: "draft" (no effect), "reserved" (its quantity counts in the
// `reserved` of its from level), "done" (booked once, in the commit in which it becomes
// done, and final from then on), "cancelled" (no effect). The booking order of a commit:
// consumption moves first, production moves last, every other kind between; within a
// rank by id.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class WriteTransaction;

// Works on every stock move the transaction touched: refuses any change to a move that
// was done ("stock_move <id>: done, and not written again"), keeps the reservations in
// step, books the moves that became done into the levels of their locations (checking
// lots and serial numbers; a level out of range is Invalid "too large" on the move's
// `quantity`), values them and books the stock entry. The first refusal ends it. Nothing without a `stock_move` table with state, product, quantity, from,
// to and date.
std::expected<void, EngineError> book_stock_move(WriteTransaction& transaction);

// The moves of the transfer that are neither done nor cancelled (a row without a
// readable state counts as open), in ascending id; empty without a `stock_move` table.
std::vector<std::uint64_t> open_transfer_moves(const WriteTransaction& transaction, std::uint64_t transfer);

// What a version of a move holds reserved: none unless it is "reserved".
struct Reservation {
  std::optional<std::uint64_t> product;
  std::optional<std::uint64_t> from;
  Value lot;
  i128 quantity = 0;  // a Quantity payload; 0 when the cell holds no decimal
};
std::optional<Reservation> move_reservation(const Table& moves, const Row* row);

// The level of the product at the location with that lot cell (Null: stock without a
// lot), made when missing; none only without a `stock_level` table.
std::optional<std::uint64_t> find_or_create_level(WriteTransaction& transaction, std::uint64_t product,
                                                  std::uint64_t location, const Value& lot);

// Adds `delta` (a Quantity payload) to the level's `reserved`; nothing for a location
// that holds no stock. False, with nothing changed, when the sum leaves the 128-bit range.
bool adjust_reserved(WriteTransaction& transaction, std::uint64_t product, std::uint64_t location, const Value& lot,
                     i128 delta);

}  // namespace tarnivel
