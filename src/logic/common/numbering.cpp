/*
 * Finds the highest number stored in a document series and builds the one after it, either writing
 * it into a row (number_row) or only returning it (next_serial_number). No counter is kept
 * anywhere: the stored cells are the only state, so each call looks again. Within a write
 * transaction the search walks an Ordered index down from its top, and the table is scanned where
 * no such index exists. Readers that are not write transactions always scan.
 */
#include "logic/common/numbering.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/trading.h"
#include "types/index_key.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The position of the table's first Ordered index whose first column is the column.
std::optional<std::uint16_t> ordered_index_on(const Table& table, std::string_view column) {
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    const Index& index = table.indexes[i];
    if (!std::holds_alternative<IndexKind::Ordered>(index.kind.v)) continue;
    if (!index.columns.empty() && index.columns.front() == column) return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::optional<Value::SerialNumber>> highest_serial_by_index(const WriteTransaction& transaction,
                                                                          const FoundTable& table,
                                                                          std::string_view column,
                                                                          std::string_view series) {
  std::optional<std::uint16_t> index = ordered_index_on(table.table, column);
  if (!index) return std::nullopt;
  // The prefix holds the series without a number, so the last entry under it is the highest number
  // of that series.
  std::string prefix(1, '\x01');
  encode_key_text(series, prefix);
  std::optional<WriteTransaction::IndexEntry> entry = transaction.last_index_entry(table.number, *index, prefix);
  // Passing the entry's own key as the bound steps to the one below it. Entries whose row is gone
  // or whose series differs only in folding are passed over: with con2026-0009 above CON2026-0007,
  // a search for "CON2026-" returns 7.
  while (entry) {
    if (std::optional<Row> row = transaction.get_row(table.number, entry->id)) {
      const auto* held = cell(table.table, *row, column).get_if<Value::SerialNumber>();
      if (held && held->series == series) return std::optional<Value::SerialNumber>(*held);
    }
    entry = transaction.last_index_entry(table.number, *index, prefix, entry->key);
  }
  // The index exists but the series is empty, which callers must tell apart from the outer none
  // above: here numbering starts at 1 without a scan.
  return std::optional<Value::SerialNumber>();
}

void number_row(WriteTransaction& transaction, const FoundTable& table, std::uint64_t id, std::string_view prefix,
                std::optional<std::int32_t> date) {
  auto row = transaction.get_row(table.number, id);
  if (!row) return;
  auto column = visible_column_position(table.table, "number");
  // Only a Null cell is filled, so a second call for the same row changes nothing.
  if (!column || *column >= row->values.size() || !row->values[*column].is_null()) return;

  const std::int32_t day = date ? *date : today_of(transaction);
  const std::string series = std::string(prefix) + format_year(civil_from_day(day).year) + "-";

  std::uint64_t highest = 0;
  if (auto top = highest_serial_by_index(transaction, table, "number", series)) {
    if (*top) highest = (*top)->number;
  } else {
    const SeriesCapture capture{column, series};
    for (const Row& candidate : transaction.rows_of_table(table.number)) {
      if (auto [matches, number] = row_text_matches(capture, candidate); matches) highest = std::max(highest, number);
    }
  }
  // With 7 as the highest this stores 8, shown as 0008; the width is a minimum, so 9999 is
  // followed by 10000.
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
    // Width and number are tracked apart and may come from different rows: 40 at width 4 and 12 at
    // width 6 give 41 at width 6.
    width = std::max(width, serial->width);
  }
  return Value::SerialNumber{std::move(text), highest + 1, width};
}

Value next_serial_number(const WriteTransaction& transaction, const FoundTable& table, std::string_view column,
                         std::string_view series) {
  if (!visible_column_position(table.table, column)) return Value{};
  std::string text = std::string(series) + "-";
  auto top = highest_serial_by_index(transaction, table, column, text);
  // The cast selects the scanning overload; without it this function would call itself without
  // end.
  if (!top) return next_serial_number(static_cast<const RowReader&>(transaction), table, column, series);
  if (!*top) return Value::SerialNumber{std::move(text), 1, 4};
  return Value::SerialNumber{std::move(text), (*top)->number + 1, std::max<std::uint8_t>(4, (*top)->width)};
}

std::optional<std::string> serial_number_text(const Value& value) {
  const auto* serial = value.get_if<Value::SerialNumber>();
  if (!serial) return std::nullopt;
  std::string digits = std::to_string(serial->number);
  std::string text = serial->series;
  // The comparison keeps the unsigned subtraction from wrapping when the number is longer than its
  // width.
  if (digits.size() < serial->width) text.append(serial->width - digits.size(), '0');
  return text + digits;
}

}  // namespace tarnivel
