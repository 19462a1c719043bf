/*
 * Completes the rows a write transaction touched before it commits: gives out numbers, derives
 * count differences and then has the stock moves booked. The numbering and the differences run
 * only when their table has the columns they need, and work from one shared list of touched rows.
 * A refusal returns at once, so no later step runs.
 */
#include "logic/stock/stock_hook.h"

#include <optional>
#include <string_view>

#include "engine/db/transactions.h"
#include "logic/common/state_exits.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"
#include "logic/common/row_filters.h"
#include "logic/stock/stock_booking.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// An empty or unlisted kind falls through to the last return, so each transfer has a series.
std::string_view transfer_prefix(const Table& transfers, const Row& row) {
  auto kind = enum_choice_of(transfers, row.values, "kind");
  if (kind == "receipt") return "ONT";
  if (kind == "delivery") return "LEV";
  if (kind == "return") return "RET";
  return "VPL";
}

// An absent date is passed on as none, which leaves the choice of the year to number_row.
std::optional<std::int32_t> date_of(const Table& table, const Row& row) {
  if (const auto* date = cell(table, row, "date").get_if<Value::Date>()) return date->day;
  return std::nullopt;
}

// Numbers the touched rows of the table that have none yet; the prefix is chosen per row.
template <class Prefix>
void number_touched_rows(WriteTransaction& transaction, const TouchedRows& touched,
                         const FoundTable& table, Prefix prefix) {
  for (std::uint64_t id : touched_ids_of_table(touched, table.number, transaction)) {
    auto row = transaction.get_row(table.number, id);
    if (!row) continue;
    // Called for rows numbered earlier too; it relies on number_row to keep a number once given.
    number_row(transaction, table, id, prefix(*row), date_of(table.table, *row));
  }
}

// Invalid "too large" on a line's `counted` when its difference leaves the range.
std::optional<EngineError> derive_count_differences(WriteTransaction& transaction, const TouchedRows& touched,
                                                    const FoundTable& lines) {
  for (std::uint64_t id : touched_ids_of_table(touched, lines.number, transaction)) {
    auto row = transaction.get_row(lines.number, id);
    if (!row) continue;
    // Starts empty and is written in either case, so clearing `counted` also clears a difference
    // derived earlier.
    Value difference;
    if (const auto* counted = cell(lines.table, *row, "counted").get_if<Value::Quantity>()) {
      // A shortage is negative: 8 counted against 10 expected gives -2.
      const std::optional<i128> counted_less_expected =
          checked_sub(counted->units, cell_decimal(cell(lines.table, *row, "expected")));
      if (!counted_less_expected) return invalid_cell(lines, id, "counted", "too large");
      difference = Value::Quantity{*counted_less_expected};
    }
    set_row_column(transaction, lines, id, "difference", std::move(difference));
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> stock_derive_on_commit(WriteTransaction& transaction) {
  // A processed count has booked its adjustments; set back to counting it would book
  // them again.
  if (auto refused =
          refuse_client_state_exit(transaction, "stock_count", {"processed"}, "processed is set by process_count"))
    return std::unexpected(std::move(*refused));
  const std::vector<Table>& tables = transaction.catalogue().tables;
  const TouchedRows touched = transaction.touched_rows();
  if (auto transfers = table_having_columns(tables, "stock_transfer", {"number", "kind", "date"})) {
    number_touched_rows(transaction, touched, *transfers,
                        [&](const Row& row) { return transfer_prefix(transfers->table, row); });
  }
  if (auto counts = table_having_columns(tables, "stock_count", {"number", "date"})) {
    number_touched_rows(transaction, touched, *counts, [](const Row&) { return std::string_view("INV"); });
  }
  if (auto lines = table_having_columns(tables, "stock_count_line", {"counted", "expected", "difference"})) {
    if (auto refused = derive_count_differences(transaction, touched, *lines))
      return std::unexpected(std::move(*refused));
  }
  // Comes last, so a refused count line stops the commit before any move is booked.
  return book_stock_move(transaction);
}

}  // namespace tarnivel
