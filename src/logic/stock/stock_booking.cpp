/*
 * Applies the stock moves touched by a transaction to the stock levels at commit. book_stock_move
 * compares each move's committed version with its present one, shifts the reservations accordingly
 * and collects the moves that have just become done. These are sorted, booked one by one into
 * their levels and valued, and the layers made go together into one call for the stock entry.
 * Levels are found or made by product, location and lot, for reserving and booking alike. The
 * first error ends the hook and is returned to the caller.
 */
#include "logic/stock/stock_booking.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"
#include "logic/stock/stock_valuation_layers.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// Lower ranks are booked first, so the consumption moves of a transaction are already booked and
// valued when its production moves have their turn.
int booking_rank(const Table& moves, const Row& move) {
  auto kind = enum_choice_of(moves, move.values, "kind");
  if (kind == "consumption") return 0;
  if (kind == "production") return 2;
  return 1;
}

// Whether two versions of a row hold the same cells; a cell one version lacks (a column
// added since) reads Null.
bool same_cells(const std::vector<Value>& a, const std::vector<Value>& b) {
  const Value null;
  // Runs to the longer of the two: a row {A, B} equals {A, B, Null} but not {A, B, C}.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const Value& x = i < a.size() ? a[i] : null;
    const Value& y = i < b.size() ? b[i] : null;
    if (!are_values_equal(x, y)) return false;
  }
  return true;
}

// Reserves the quantity, or releases it; false when the level's reserved quantity would
// leave the 128-bit range.
bool reserve(WriteTransaction& transaction, const std::optional<Reservation>& reservation, bool release) {
  // A reservation without a product or source location has no level to change and counts as
  // success; false is kept for overflow.
  if (!reservation || !reservation->product || !reservation->from) return true;
  return adjust_reserved(transaction, *reservation->product, *reservation->from, reservation->lot,
                         release ? -reservation->quantity : reservation->quantity);
}

// Names a column for errors that concern no particular cell; empty for a table without columns.
std::string first_column(const Table& table) { return table.columns.empty() ? "" : table.columns.front().name; }

// Books one done move into the levels of its stock locations and values it; the layer
// made, when one was.
std::expected<std::optional<ValuedMove>, EngineError> book_one(WriteTransaction& transaction,
                                                               const FoundTable& moves, std::uint64_t id) {
  auto move = transaction.get_row(moves.number, id);
  if (!move) return std::nullopt;
  const std::optional<std::uint64_t> product_id = reference_id(cell(moves.table, *move, "product"));
  const std::optional<std::uint64_t> from = reference_id(cell(moves.table, *move, "from"));
  const std::optional<std::uint64_t> to = reference_id(cell(moves.table, *move, "to"));
  // Such a move stays done but changes no level and gets no layer. The empty result is not an
  // error.
  if (!product_id || !from || !to) return std::nullopt;

  i128 q = 0;
  // A recorded done quantity wins over the planned one, 0 included: 10 planned and 8 done books 8.
  // When it is empty, the full quantity counts as done and is written to the move.
  if (const auto* done = cell(moves.table, *move, "done_quantity").get_if<Value::Quantity>()) {
    q = done->units;
  } else {
    q = cell_decimal(cell(moves.table, *move, "quantity"));
    set_row_column(transaction, moves, id, "done_quantity", Value::Quantity{q});
    // Read again so that the valuation below gets the row with its done quantity.
    move = transaction.get_row(moves.number, id);
    if (!move) return std::nullopt;
  }

  auto products = find_table(transaction.catalogue().tables, "product");
  if (!products) return std::unexpected(invalid_cell(moves, id, first_column(moves.table), "no product table"));
  auto product = transaction.get_row(products->number, *product_id);
  if (!product) return std::unexpected(invalid_cell(moves, id, "product", "no such product"));

  const Value lot = cell(moves.table, *move, "lot");
  const std::string tracking(enum_choice_of(products->table, product->values, "tracking").value_or("none"));
  // A product without a tracking choice counts as "none"; every other choice needs a lot.
  if (tracking != "none" && lot.is_null())
    return std::unexpected(invalid_cell(moves, id, "lot", "this product is tracked by " + tracking + ": name the lot"));

  const std::optional<std::string> from_usage = location_usage(transaction, *from);
  const std::optional<std::string> to_usage = location_usage(transaction, *to);
  // Only the destination is tested, so a blocked lot can still go to locations of other usages,
  // such as scrap.
  if (const auto lot_id = reference_id(lot); lot_id && (to_usage == "production" || to_usage == "shipping")) {
    if (auto lots = find_table(transaction.catalogue().tables, "lot")) {
      auto lot_row = transaction.get_row(lots->number, *lot_id);
      if (lot_row && are_values_equal(cell(lots->table, *lot_row, "blocked"), Value::Boolean{true}))
        return std::unexpected(invalid_cell(moves, id, "lot", "this lot is blocked"));
    }
  }

  auto levels = find_table(transaction.catalogue().tables, "stock_level");
  if (!levels) return std::unexpected(invalid_cell(moves, id, "from", "no stock levels"));
  // The move leaves its `from` and arrives at its `to`.
  const std::tuple<std::uint64_t, const std::optional<std::string>*, bool> sides[] = {{*from, &from_usage, true},
                                                                                       {*to, &to_usage, false}};
  for (const auto& [location, usage, leaving] : sides) {
    // A side that does not hold stock has no level, so a move between a stock location and another
    // kind changes one level only.
    if (!is_stock_usage(*usage)) continue;
    auto level = find_or_create_level(transaction, *product_id, location, lot);
    if (!level) continue;
    // Read anew for each side. Should both sides be the same location, the arrival builds on the
    // departure just written: 10 less 3 is 7, then 7 plus 3 is 10 again.
    auto row = transaction.get_row(levels->number, *level);
    const i128 held = row ? cell_decimal(cell(levels->table, *row, "quantity")) : 0;
    // Only the range is checked, not the sign: 5 leaving a level of 2 leaves -3.
    const std::optional<i128> level_now = leaving ? checked_sub(held, q) : checked_add(held, q);
    if (!level_now) return std::unexpected(invalid_cell(moves, id, "quantity", "too large"));
    const i128 now = *level_now;
    // A serial number's level may hold nothing or exactly one piece. This refuses a second arrival
    // at the same location as well as a departure from an empty level, which would give minus one
    // piece.
    if (tracking == "serial" && now != 0 && now != kOnePiece)
      return std::unexpected(invalid_cell(moves, id, "quantity", "a serial number is one piece"));
    set_row_column(transaction, *levels, *level, "quantity", Value::Quantity{now});
  }

  // Levels are kept for every product, but only those flagged `stock` go on to valuation.
  if (!are_values_equal(cell(products->table, *product, "stock"), Value::Boolean{true})) return std::nullopt;
  auto layer = value_stock_move(transaction, moves, *move, *products, *product, q, from_usage, to_usage);
  if (!layer) return std::nullopt;
  return ValuedMove{id, *layer};
}

}  // namespace

std::expected<void, EngineError> book_stock_move(WriteTransaction& transaction) {
  auto moves = find_table(transaction.catalogue().tables, "stock_move");
  if (!moves) return {};
  // Without one of these columns the hook does nothing, reservations included.
  for (std::string_view column : {"state", "product", "quantity", "from", "to", "date"})
    if (!has_column(moves->table, column)) return {};

  std::optional<ReadTransaction> committed;  // taken at the first touched move
  std::vector<std::pair<int, std::uint64_t>> booking;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != moves->number) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    // An absent `before` means the move is new in this transaction; an absent `now` means it was
    // deleted.
    const std::optional<Row> before = committed->get_row(moves->number, touched.id);
    const std::optional<Row> now = transaction.get_row(moves->number, touched.id);
    if (before && is_choice(moves->table, before->values, "state", "done")) {
      // A done move may be touched as long as no cell differs; changing or deleting it is refused,
      // since its quantities are already in the levels.
      if (now && same_cells(before->values, now->values)) continue;
      return std::unexpected(EngineError::Frozen{moves->number, touched.id, "done"});
    }
    // Releasing the old version and reserving the new one covers every change alike. A reservation
    // raised from 5 to 8 gives -5 and +8; one changed to another location is released there and
    // made here; a reserved move that becomes done is only released, and its booking then takes
    // the goods.
    if (!reserve(transaction, move_reservation(moves->table, before ? &*before : nullptr), true) ||
        !reserve(transaction, move_reservation(moves->table, now ? &*now : nullptr), false))
      return std::unexpected(invalid_cell(*moves, touched.id, "quantity", "too large"));
    // Moves done before this transaction never reach this point, so each is booked only once.
    if (now && is_choice(moves->table, now->values, "state", "done"))
      booking.emplace_back(booking_rank(moves->table, *now), touched.id);
  }
  if (booking.empty()) return {};
  // Sorts by rank and then by move id, which makes the booking order independent of the order in
  // which rows were touched.
  std::sort(booking.begin(), booking.end());

  std::vector<ValuedMove> valued;
  for (const auto& [rank, id] : booking) {
    auto booked = book_one(transaction, *moves, id);
    if (!booked) return std::unexpected(std::move(booked.error()));
    // The outer result carries an error, the inner optional says whether a layer was made; moves
    // without one are left out of the entry.
    if (*booked) valued.push_back(**booked);
  }
  return book_stock_entry(transaction, valued);
}

std::vector<std::uint64_t> open_transfer_moves(const WriteTransaction& transaction, std::uint64_t transfer) {
  auto moves = find_table(transaction.catalogue().tables, "stock_move");
  if (!moves) return {};
  const Value key[] = {Value::Reference{transfer}};
  std::vector<std::uint64_t> open;
  for (std::uint64_t id : ordered_index_ids(transaction, *moves, "transfer", key)) {
    auto row = transaction.get_row(moves->number, id);
    if (!row) continue;
    auto state = enum_choice_of(moves->table, row->values, "state");
    // Any other state counts as open, an empty one included.
    if (state == "done" || state == "cancelled") continue;
    open.push_back(id);
  }
  // Callers get ascending ids without repeats, whatever the order of the index.
  std::sort(open.begin(), open.end());
  open.erase(std::unique(open.begin(), open.end()), open.end());
  return open;
}

// Only the state "reserved" claims stock. The quantity is the planned one, not `done_quantity`, so
// releasing the committed version takes back the same figure that was reserved for it.
std::optional<Reservation> move_reservation(const Table& moves, const Row* row) {
  if (row == nullptr || !is_choice(moves, row->values, "state", "reserved")) return std::nullopt;
  return Reservation{reference_id(cell(moves, *row, "product")), reference_id(cell(moves, *row, "from")),
                     cell(moves, *row, "lot"), cell_decimal(cell(moves, *row, "quantity"))};
}

std::optional<std::uint64_t> find_or_create_level(WriteTransaction& transaction, std::uint64_t product,
                                                  std::uint64_t location, const Value& lot) {
  auto levels = find_table(transaction.catalogue().tables, "stock_level");
  if (!levels) return std::nullopt;
  const Value key[] = {Value::Reference{product}, Value::Reference{location}, lot};
  // The lot is part of the key even when Null, so goods without a lot have a level of their own.
  // Looking here before adding keeps one level per product, location and lot.
  for (std::uint64_t id : ordered_index_ids(transaction, *levels, "key", key))
    if (transaction.get_row(levels->number, id)) return id;
  // Starts at zero in both quantities, because either a reservation or a booking may be the first
  // to need the level; the caller then writes its own column.
  return add_row(transaction, levels->number,
                 make_row(levels->table, {{"product", Value::Reference{product}},
                                          {"location", Value::Reference{location}},
                                          {"lot", lot},
                                          {"quantity", Value::Quantity{0}},
                                          {"reserved", Value::Quantity{0}}}));
}

bool adjust_reserved(WriteTransaction& transaction, std::uint64_t product, std::uint64_t location, const Value& lot,
                     i128 delta) {
  // Locations that hold no stock keep no reservations, so there is nothing to do and no level is
  // made.
  if (!is_stock_location(transaction, location)) return true;
  auto levels = find_table(transaction.catalogue().tables, "stock_level");
  if (!levels) return true;
  auto level = find_or_create_level(transaction, product, location, lot);
  if (!level) return true;
  auto row = transaction.get_row(levels->number, *level);
  const i128 reserved = row ? cell_decimal(cell(levels->table, *row, "reserved")) : 0;
  const std::optional<i128> sum = checked_add(reserved, delta);
  // The only failure. The sum is not compared with the quantity held, so more can be reserved than
  // is there.
  if (!sum) return false;
  set_row_column(transaction, *levels, *level, "reserved", Value::Quantity{*sum});
  return true;
}

}  // namespace tarnivel
