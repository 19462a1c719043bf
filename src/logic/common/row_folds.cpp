/*
 * Folds rows, read one by one through the caller's source, into a sum, a maximum or a list. The
 * caller's `start` seeds the sum and the maxima, so a fold can continue from an earlier result,
 * and an empty id list gives `start` back.
 */
#include "logic/common/row_folds.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/trading.h"
#include "types/checked_decimal.h"

namespace tarnivel {

std::optional<i128> sum_amount_by_ids(const RowReader& source, const FoundTable& table,
                                      std::span<const std::uint64_t> ids, i128 start) {
  std::optional<i128> sum = start;
  for (std::uint64_t id : ids) {
    auto row = source.get_row(table.number, id);
    if (row) sum = checked_add(*sum, cell_decimal(cell(table.table, *row, "amount")));
    // Returning at the first overflow keeps `*sum` valid on the next pass. It also means that
    // later amounts of the opposite sign cannot bring the sum back into range.
    if (!sum) return std::nullopt;
  }
  return sum;
}

std::int64_t highest_position_of_ids(const RowReader& source, const FoundTable& table,
                                     std::span<const std::uint64_t> ids, std::int64_t start) {
  std::int64_t highest = start;
  for (std::uint64_t id : ids) {
    auto row = source.get_row(table.number, id);
    if (!row) continue;
    if (auto position = position_of_row(table.table, *row)) highest = std::max(highest, *position);
  }
  return highest;
}

std::uint64_t highest_series_number(const RowReader& source, std::uint32_t table, std::span<const std::uint64_t> ids,
                                    std::optional<std::size_t> column, std::string_view series, std::uint64_t start) {
  if (!column) return start;
  std::uint64_t highest = start;
  const SeriesCapture capture{column, std::string(series)};
  for (std::uint64_t id : ids) {
    auto row = source.get_row(table, id);
    if (!row) continue;
    // The number counts only when the series matched; otherwise a higher number from another
    // series would raise the result.
    if (auto [matches, number] = row_text_matches(capture, *row); matches) highest = std::max(highest, number);
  }
  return highest;
}

std::vector<i128> ledger_line_amounts(const RowReader& source, const FoundTable& table,
                                      std::span<const std::uint64_t> ids) {
  // A missing row leaves no placeholder, so the list can be shorter than `ids` and must not be
  // paired with it by index.
  std::vector<i128> amounts;
  for (std::uint64_t id : ids) {
    if (auto row = source.get_row(table.number, id)) amounts.push_back(cell_decimal(cell(table.table, *row, "amount")));
  }
  return amounts;
}

}  // namespace tarnivel
