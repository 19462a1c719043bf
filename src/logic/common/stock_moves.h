// Warehouses, their locations and the stock moves between them, as the modules that move
// goods share them. An administration that never set up a warehouse still gets a
// consistent structure: the first movement creates a main warehouse and the locations it
// needs, named in the administration's language ("tables.warehouse",
// "tables.location.usage." + usage).
//
// Tables as the release defines them: `warehouse` (code, name, main, active),
// `location` (warehouse, code, name, usage, active; index `code` on (warehouse, code)),
// `product` (stock), `stock_move` (transfer, kind, state, date, product, quantity,
// from, to, source). Every operation gives none or false when its table is missing; a
// refused insertion is kept by the transaction and fails its commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;
struct LogicState;

// The active warehouse (a Null `active` counts as active) whose `main` is true, first by
// id; else the active one with the lowest id; else the warehouse, active or not, that
// already holds the code a new one would get (index `code`); else a new main warehouse
// named by the word "tables.warehouse", its code that word in upper case.
std::optional<std::uint64_t> main_warehouse(const LogicState& server, WriteTransaction& transaction);

// The warehouse's first location, in the order of the index `code`, of that usage and
// not inactive; else its location, active or not, that already holds the code a new one
// would get, when it is of that usage (none when it is of another: goods of the usage
// cannot go there); else a new one named by the word "tables.location.usage." + usage
// (the usage itself without a word), its code that word in upper case with "_" for
// every space. A usage that is no choice of `usage` leaves the column's default.
std::optional<std::uint64_t> ensure_location(const LogicState& server, WriteTransaction& transaction,
                                             std::uint64_t warehouse, std::string_view usage);

// The main warehouse and its internal location, made when missing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> internal_transit_location(const LogicState& server,
                                                                                  WriteTransaction& transaction);

// The location's usage choice; none when the row, the column or a valid choice is missing.
std::optional<std::string> location_usage(const RowSource& source, std::uint64_t location);
// The warehouse the location's `warehouse` refers to.
std::optional<std::uint64_t> location_warehouse(const RowSource& source, std::uint64_t location);
// Whether the product's `stock` is the Boolean true.
bool is_stock_product(const RowSource& source, std::uint64_t product);

struct NewStockMove {
  std::string_view kind;   // a choice of `kind`; else Null, which the commit refuses
  std::string_view state;  // a choice of `state`; else Null, which takes the default
  std::int32_t date = 0;
  std::uint64_t product = 0;
  i128 quantity = 0;  // a Quantity payload
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  Value source;  // the row that caused the move, normally an AnyReference
  std::optional<std::uint64_t> transfer;
};
// Inserts the move; its id, none without the table (or when the insertion was refused).
std::optional<std::uint64_t> insert_stock_move(WriteTransaction& transaction, NewStockMove move);

}  // namespace tarnivel
