/*
 * Turns a count of one location into stock adjustments, in two actions that share one lookup of
 * tables, count and location. Starting a count copies the quantity of each level into lines;
 * processing it hands each counted difference to post_count_adjustment. That function only inserts
 * a finished move: the levels change later, when the commit hook books it.
 */
#include "logic/stock/stock_counts.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/stock_moves.h"
#include "logic/common/stock_rows.h"

namespace tarnivel {
namespace {

// What both actions need, resolved before either writes; `count` is the row as it stood when the
// action began.
struct CountTables {
  FoundTable counts;
  FoundTable lines;
  FoundTable levels;
  Row count;
  std::uint64_t location = 0;
};

// The tables and the count of the call, with the location it counts.
std::expected<CountTables, ApiError> count_of_call(const ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  const auto& tables = call.transaction.catalogue().tables;
  auto counts = find_table(tables, "stock_count");
  auto lines = find_table(tables, "stock_count_line");
  auto levels = find_table(tables, "stock_level");
  if (!counts || !lines || !levels) return std::unexpected(missing());
  auto count = call.transaction.get_row(counts->number, *call.row);
  if (!count) return std::unexpected(missing());
  auto location = reference_id(cell(counts->table, *count, "location"));
  if (!location) return std::unexpected(missing());
  return CountTables{std::move(*counts), std::move(*lines), std::move(*levels), std::move(*count), *location};
}

// The levels of the location: through the index `per_location` when it yields rows,
// else by a scan of every level.
std::vector<Row> levels_of_location(const WriteTransaction& transaction, const FoundTable& levels,
                                    std::uint64_t location) {
  const Value key[] = {Value::Reference{location}};
  std::vector<Row> rows = ordered_index_rows(transaction, levels, "per_location", key);
  // An empty answer from the index does not prove that the location has no levels, so the scan
  // then decides.
  if (!rows.empty()) return rows;
  for (Row& row : transaction.rows_of_table(levels.number))
    if (reference_id(cell(levels.table, row, "location")) == location) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

std::expected<void, ApiError> start_count(ActionCall& call) {
  auto found = count_of_call(call);
  if (!found) return std::unexpected(std::move(found.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& lines = found->lines.table;
  const Value count_key[] = {Value::Reference{found->count.id}};
  // Read once before the loop: the lines added below need not be in it, since a location has one
  // level per product and lot.
  const std::vector<Row> existing = ordered_index_rows(transaction, found->lines, "count", count_key);

  for (const Row& level : levels_of_location(transaction, found->levels, found->location)) {
    const Value& product = cell(found->levels.table, level, "product");
    const Value& lot = cell(found->levels.table, level, "lot");
    const Value& quantity = cell(found->levels.table, level, "quantity");
    auto match = std::find_if(existing.begin(), existing.end(), [&](const Row& line) {
      return are_values_equal(cell(lines, line, "product"), product) && are_values_equal(cell(lines, line, "lot"), lot);
    });
    // Starting again on a count that has lines refreshes `expected` and leaves `counted` alone,
    // instead of adding a second line for the same stock.
    if (match != existing.end()) {
      set_row_column(transaction, found->lines, match->id, "expected", quantity);
    } else {
      add_row(transaction, found->lines.number,
              make_row(lines, {{"count", Value::Reference{found->count.id}},
                               {"product", product},
                               {"lot", lot},
                               {"expected", quantity}}));
    }
  }
  return {};
}

std::expected<void, ApiError> process_count(ActionCall& call) {
  auto found = count_of_call(call);
  if (!found) return std::unexpected(std::move(found.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& lines = found->lines.table;
  const Value count_key[] = {Value::Reference{found->count.id}};
  std::vector<std::uint64_t> ids = ordered_index_ids(transaction, found->lines, "count", count_key);
  std::sort(ids.begin(), ids.end());

  for (std::uint64_t id : ids) {
    auto line = transaction.get_row(found->lines.number, id);
    if (!line) continue;
    // An empty cell means not counted and leaves the stock as it is; a counted 0 is a real count
    // and takes out all that is on hand.
    const auto* counted = cell(lines, *line, "counted").get_if<Value::Quantity>();
    if (counted == nullptr) continue;
    auto product = reference_id(cell(lines, *line, "product"));
    if (!product) return std::unexpected(missing());
    const Value& lot = cell(lines, *line, "lot");
    const Value level_key[] = {Value::Reference{*product}, Value::Reference{found->location}, lot};
    std::vector<Row> levels = ordered_index_rows(transaction, found->levels, "key", level_key);
    // No level yet means nothing on hand, so 4 counted books 4 in.
    const i128 on_hand = levels.empty() ? 0 : cell_decimal(cell(found->levels.table, levels.front(), "quantity"));
    // Measured against the stock of now, not against `expected`: with 10 expected, 3 delivered
    // since and 7 counted, the difference is 7 - 7 = 0 and no move is made. Using `expected` would
    // take the 3 out twice.
    auto posted = post_count_adjustment(call, *product, found->location, lot, counted->units - on_hand,
                                        Value::AnyReference{found->counts.number, found->count.id});
    if (!posted) return posted;
  }

  // Reached only when no line was refused; a release without a `location` table skips it.
  if (auto locations = find_table(transaction.catalogue().tables, "location"))
    set_row_column(transaction, *locations, found->location, "last_count",
                   cell(found->counts.table, found->count, "date"));
  return {};
}

std::expected<void, ApiError> post_count_adjustment(ActionCall& call, std::uint64_t product, std::uint64_t location,
                                                    const Value& lot, i128 difference, Value source) {
  // Returning here also keeps a count without differences from creating the count-differences
  // location.
  if (difference == 0) return {};
  WriteTransaction& transaction = call.transaction;
  auto warehouse = location_warehouse(transaction, location);
  if (!warehouse) return std::unexpected(missing());
  auto differences = ensure_location(call.server, transaction, *warehouse, "inventory");
  if (!differences) return std::unexpected(missing());
  // The sign becomes the direction and the quantity stays positive: -3 books 3 out of the
  // location, +3 books 3 into it.
  const bool more = difference > 0;
  // Inserted as done, so that the commit books it; a draft would leave the levels unchanged.
  auto move = insert_stock_move(transaction, NewStockMove{.kind = "adjustment",
                                                          .state = "done",
                                                          .date = call.today,
                                                          .product = product,
                                                          .quantity = more ? difference : -difference,
                                                          .from = more ? *differences : location,
                                                          .to = more ? location : *differences,
                                                          .source = std::move(source),
                                                          .transfer = std::nullopt});
  if (!move) return std::unexpected(missing());
  auto moves = find_table(transaction.catalogue().tables, "stock_move");
  if (!moves) return std::unexpected(missing());
  // Set in the same transaction as the insert, so the booking at commit finds the lot on the move
  // and changes the level of that lot.
  set_row_column(transaction, *moves, *move, "lot", lot);
  return {};
}

}  // namespace tarnivel
