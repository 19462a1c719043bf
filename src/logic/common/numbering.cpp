#include "logic/common/numbering.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/trading.h"
#include "types/index_key.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The ids whose entries in the index `number` on the column `number` carry the series
// (folded, as the index keeps it); none when the table has no such index.
std::optional<std::vector<std::uint64_t>> ids_of_series(const WriteTransaction& transaction,
                                                        const FoundTable& table, std::string_view series) {
  const auto& indexes = table.table.indexes;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].name != "number") continue;
    if (indexes[i].columns.empty() || indexes[i].columns.front() != "number") return std::nullopt;
    std::string prefix(1, '\x01');
    encode_key_text(series, prefix);
    return transaction.index_rows(table.number, static_cast<std::uint16_t>(i), prefix);
  }
  return std::nullopt;
}

}  // namespace

void number_row(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id, std::string_view prefix,
                std::optional<std::int32_t> date) {
  auto row = transaction.get_row(table.number, id);
  if (!row) return;
  auto column = visible_column_position(table.table, "number");
  if (!column || *column >= row->values.size() || !row->values[*column].is_null()) return;

  const std::int32_t day = date ? *date : today_of(transaction);
  const std::string series = std::string(prefix) + std::to_string(civil_from_day(day).year) + "-";

  std::uint64_t highest = 0;
  const SeriesCapture capture{column, series};
  auto fold = [&](const Row& candidate) {
    if (auto [matches, number] = row_text_matches(capture, candidate); matches) highest = std::max(highest, number);
  };
  if (auto ids = ids_of_series(transaction, table, series)) {
    for (std::uint64_t candidate : *ids) {
      if (auto found = transaction.get_row(table.number, candidate)) fold(*found);
    }
  } else {
    for (const Row& candidate : transaction.rows_of_table(table.number)) fold(candidate);
  }
  set_row_column(transaction, table, id, "number", Value::SerialNumber{series, highest + 1, 4});
}

Value next_serial_number(const RowReader& source, const FoundTable& table, std::string_view column,
                         std::string_view series) {
  auto at = visible_column_position(table.table, column);
  if (!at) return Value{};
  std::string text = std::string(series) + "-";
  std::uint64_t highest = 0;
  std::uint8_t width = 4;
  for (const Row& row : source.rows_of_table(table.number)) {
    if (*at >= row.values.size()) continue;
    const auto* serial = row.values[*at].get_if<Value::SerialNumber>();
    if (!serial || serial->series != text) continue;
    highest = std::max(highest, serial->number);
    width = std::max(width, serial->width);
  }
  return Value::SerialNumber{std::move(text), highest + 1, width};
}

std::optional<std::string> serial_number_text(const Value& value) {
  const auto* serial = value.get_if<Value::SerialNumber>();
  if (!serial) return std::nullopt;
  std::string digits = std::to_string(serial->number);
  std::string text = serial->series;
  if (digits.size() < serial->width) text.append(serial->width - digits.size(), '0');
  return text + digits;
}

}  // namespace tarnivel
