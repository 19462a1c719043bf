/*
 * Turns user actions on a stock level into stock moves that are already done, and sets the blocked
 * flag of a lot. adjust and scrap both start from level_of_call, take product, location and lot
 * from that level and name it as the source of the move. Neither writes the level's `quantity`: it
 * changes when the commit hook books the move. The flag set by block_lot is read by that same
 * booking.
 */
#include "logic/stock/stock_adjustments.h"

#include <optional>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/stock/stock_counts.h"
#include "logic/common/stock_moves.h"
#include "logic/common/rounding.h"
#include "logic/common/stock_rows.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

ApiError required(std::string_view column) { return set_error_column(make_error(400, "required"), column); }

// The row is a copy from the start of the action and does not follow later writes in the
// transaction.
struct Level {
  FoundTable table;
  Row row;
};

// A call without a row, a catalogue without stock levels and a row that is gone all give the same
// "missing" error.
std::expected<Level, ApiError> level_of_call(const ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto levels = find_table(call.transaction.catalogue().tables, "stock_level");
  if (!levels) return std::unexpected(missing());
  auto row = call.transaction.get_row(levels->number, *call.row);
  if (!row) return std::unexpected(missing());
  return Level{std::move(*levels), std::move(*row)};
}

}  // namespace

std::expected<void, ApiError> adjust(ActionCall& call) {
  auto level = level_of_call(call);
  if (!level) return std::unexpected(std::move(level.error()));
  const Table& levels = level->table.table;
  // An empty `counted` is refused, but a counted 0 is a valid entry and means that the level is
  // empty.
  const auto* counted = cell(levels, level->row, "counted").get_if<Value::Quantity>();
  if (counted == nullptr) return std::unexpected(required("counted"));
  auto product = reference_id(cell(levels, level->row, "product"));
  auto location = reference_id(cell(levels, level->row, "location"));
  if (!product || !location) return std::unexpected(missing());

  // Signed, counted less held: 7 counted against 10 held gives -3, and 12 counted gives 2.
  auto difference =
      or_too_large(checked_sub(counted->units, cell_decimal(cell(levels, level->row, "quantity"))), "counted");
  if (!difference) return std::unexpected(std::move(difference.error()));
  auto posted = post_count_adjustment(call, *product, *location, cell(levels, level->row, "lot"), *difference,
                                      Value::AnyReference{level->table.number, level->row.id});
  // On failure `counted` is not cleared here.
  if (!posted) return posted;

  // Read again after the posting, so that writing the whole row back cannot undo a change the
  // posting made to it.
  auto now = call.transaction.get_row(level->table.number, level->row.id);
  if (!now) return std::unexpected(missing());
  std::vector<Value> values = now->values;
  // Clearing the entry keeps the same count from being posted twice: a second adjust without a new
  // entry ends in "required".
  set_cell(levels, values, "counted", Value{});
  set_cell(levels, values, "counted_on", Value::Date{call.today});
  write_row_if_changed(call.transaction, level->table, level->row.id, std::move(values));
  return {};
}

std::expected<void, ApiError> scrap(ActionCall& call) {
  auto level = level_of_call(call);
  if (!level) return std::unexpected(std::move(level.error()));
  const Table& levels = level->table.table;
  auto argument = read_argument(call.arguments, "quantity", ColumnType{ColumnType::Kind::Quantity, {}});
  if (!argument) return std::unexpected(std::move(argument.error()));
  const auto* quantity = argument->get_if<Value::Quantity>();
  // Zero and negative quantities get the same answer as an absent one. A negative quantity would
  // bring goods back out of the scrap location.
  if (quantity == nullptr || quantity->units <= 0) return std::unexpected(required("quantity"));
  auto product = reference_id(cell(levels, level->row, "product"));
  auto location = reference_id(cell(levels, level->row, "location"));
  if (!product || !location) return std::unexpected(missing());

  auto warehouse = location_warehouse(call.transaction, *location);
  if (!warehouse) return std::unexpected(missing());
  // May add the location to this transaction, so it runs only after the quantity, product and
  // warehouse are known to be usable.
  auto scrapped = scrap_location(call, *warehouse);
  if (!scrapped) return std::unexpected(std::move(scrapped.error()));
  // Inserted as done, the move is picked up by the booking at commit. It belongs to no transfer.
  auto move = insert_stock_move(call.transaction,
                                NewStockMove{.kind = "scrap",
                                             .state = "done",
                                             .date = call.today,
                                             .product = *product,
                                             .quantity = quantity->units,
                                             .from = *location,
                                             .to = *scrapped,
                                             .source = Value::AnyReference{level->table.number, level->row.id},
                                             .transfer = std::nullopt});
  if (!move) return std::unexpected(missing());
  auto moves = find_table(call.transaction.catalogue().tables, "stock_move");
  if (!moves) return std::unexpected(missing());
  // The lot is written afterwards, as the move above is filled without one. It must be set before
  // commit: booking refuses a tracked product without a lot, and otherwise would take the goods
  // from the level that has no lot instead of this one.
  set_row_column(call.transaction, *moves, *move, "lot", cell(levels, level->row, "lot"));
  return {};
}

std::expected<void, ApiError> block_lot(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto lots = find_table(call.transaction.catalogue().tables, "lot");
  if (!lots) return std::unexpected(missing());
  // Booking reads the flag at commit, so it also stops moves of this lot made done in the same
  // transaction. Stock that has already left is not touched.
  set_row_column(call.transaction, *lots, *call.row, "blocked", Value::Boolean{true});
  return {};
}

std::expected<std::uint64_t, ApiError> scrap_location(ActionCall& call, std::uint64_t warehouse) {
  auto location = ensure_location(call.server, call.transaction, warehouse, "scrap");
  if (!location) return std::unexpected(missing());
  return *location;
}

}  // namespace tarnivel
