/*
 * Applies the reserve, cancel and validate actions to a transfer's moves through the call's
 * transaction. Reserving and cancelling share one helper that rewrites the state of the open
 * moves. Validation closes the open moves while it collects what each fell short, then marks the
 * transfer done, and last builds the backorder from the collected remainders. Each refusal is
 * returned before the first write.
 */
#include "logic/stock/stock_transfers.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/stock/stock_booking.h"
#include "logic/common/stock_rows.h"

namespace tarnivel {
namespace {

// Sets the state of every open move of the call's transfer.
std::expected<void, ApiError> set_open_moves(ActionCall& call, std::string_view state) {
  if (!call.row) return std::unexpected(missing());
  auto moves = find_table(call.transaction.catalogue().tables, "stock_move");
  if (!moves) return std::unexpected(missing());
  const Value choice = enum_value(moves->table, "state", state);
  for (std::uint64_t id : open_transfer_moves(call.transaction, *call.row))
    set_row_column(call.transaction, *moves, id, "state", choice);
  return {};
}

// True only when the relation can be read and says so: a transfer without a relation, or whose
// relation row is not found, still gets a backorder, so its shortage stays on record.
bool refuses_backorders(const WriteTransaction& transaction, const Table& transfers, const Row& transfer) {
  auto relation = reference_id(cell(transfers, transfer, "relation"));
  auto relations = find_table(transaction.catalogue().tables, "relation");
  if (!relation || !relations) return false;
  auto row = transaction.get_row(relations->number, *relation);
  return row && is_choice(relations->table, row->values, "delivery_condition", "no_backorders");
}

// One short move. `quantity` is planned minus done and above zero, as only moves with less done
// than planned are collected.
struct Remainder {
  std::vector<Value> move;  // the move as it was read before validation
  i128 quantity = 0;
};

}  // namespace

std::expected<void, ApiError> reserve(ActionCall& call) { return set_open_moves(call, "reserved"); }

std::expected<void, ApiError> cancel_transfer(ActionCall& call) { return set_open_moves(call, "cancelled"); }

std::expected<void, ApiError> validate_transfer(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  return validate_stock_transfer(call, *call.row);
}

std::expected<void, ApiError> validate_stock_transfer(ActionCall& call, std::uint64_t transfer) {
  WriteTransaction& transaction = call.transaction;
  auto transfers = find_table(transaction.catalogue().tables, "stock_transfer");
  auto moves = find_table(transaction.catalogue().tables, "stock_move");
  if (!transfers || !moves) return std::unexpected(missing());
  // The ids are gathered before the loop writes, because closing a move takes it out of the open
  // ones.
  const std::vector<std::uint64_t> open = open_transfer_moves(transaction, transfer);
  if (open.empty()) return std::unexpected(state_conflict("empty"));
  auto transfer_row = transaction.get_row(transfers->number, transfer);
  if (!transfer_row) return std::unexpected(missing());
  const bool no_backorders = refuses_backorders(transaction, transfers->table, *transfer_row);

  std::vector<Remainder> remainders;
  for (std::uint64_t id : open) {
    auto move = transaction.get_row(moves->number, id);
    if (!move) continue;
    const i128 planned = cell_decimal(cell(moves->table, *move, "quantity"));
    // An empty done_quantity differs from a zero: with 10 planned, empty closes the move as 10
    // done, 4 closes it as 4 done and leaves 6, and 0 cancels it and leaves all 10. With 12 done
    // nothing is left over.
    const auto* given = cell(moves->table, *move, "done_quantity").get_if<Value::Quantity>();
    const i128 done = given ? given->units : planned;
    if (done < planned) remainders.push_back({move->values, planned - done});
    std::vector<Value> values = move->values;
    if (done != 0) {
      set_cell(moves->table, values, "state", enum_value(moves->table, "state", "done"));
      set_cell(moves->table, values, "done_quantity", Value::Quantity{done});
      set_cell(moves->table, values, "date", Value::Date{call.today});
    } else {
      set_cell(moves->table, values, "state", enum_value(moves->table, "state", "cancelled"));
    }
    write_row_if_changed(transaction, *moves, id, std::move(values));
  }
  set_row_column(transaction, *transfers, transfer, "done_on", now_value());
  set_row_column(transaction, *transfers, transfer, "state", enum_value(transfers->table, "state", "done"));
  // Under "no_backorders" the remainders are dropped here; the moves are already closed with what
  // was done.
  if (remainders.empty() || no_backorders) return {};

  // Columns not set below carry over from the transfer. `backorder_of` names this transfer, so
  // repeated backorders form a chain.
  std::vector<Value> backorder = transfer_row->values;
  set_cell(transfers->table, backorder, "number", Value{});
  set_cell(transfers->table, backorder, "done_on", Value{});
  set_cell(transfers->table, backorder, "state", enum_value(transfers->table, "state", "waiting"));
  set_cell(transfers->table, backorder, "backorder_of", Value::Reference{transfer});
  const std::uint64_t continued = add_row(transaction, transfers->number, std::move(backorder));
  // The 6 left of 10 become a draft move for 6; its emptied done_quantity makes a later validation
  // count the full 6 unless a figure is entered.
  for (Remainder& remainder : remainders) {
    set_cell(moves->table, remainder.move, "transfer", Value::Reference{continued});
    set_cell(moves->table, remainder.move, "state", enum_value(moves->table, "state", "draft"));
    set_cell(moves->table, remainder.move, "quantity", Value::Quantity{remainder.quantity});
    set_cell(moves->table, remainder.move, "done_quantity", Value{});
    add_row(transaction, moves->number, std::move(remainder.move));
  }
  return {};
}

}  // namespace tarnivel
