/*
 * Gives touched rows that still lack a number the next serial of their year. Each row goes through
 * date, series text, highest number in use and write in turn, so the highest is looked up again
 * after the previous row was written.
 */
#include "logic/ledger/yearly_numbers.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/common/numbering.h"
#include "logic/core/accessors.h"
#include "logic/common/trading.h"
#include "types/time.h"

namespace tarnivel {

void number_touched_rows(WriteTransaction& transaction, std::string_view table_name, std::string_view number_column,
                         std::string_view date_column) {
  auto table = transaction.table_by_name(table_name);
  if (!table) return;
  auto column = visible_column_position(table->table, number_column);
  if (!column) return;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != table->number) continue;
    auto row = transaction.get_row(table->number, touched.id);
    // A number already present is kept, and a touched row that no longer exists is passed over.
    if (!row || !cell(table->table, *row, number_column).is_null()) continue;

    const Value& dated = cell(table->table, *row, date_column);
    std::int32_t day = 0;
    if (const auto* date = dated.get_if<Value::Date>()) {
      day = date->day;
    } else if (const auto* instant = dated.get_if<Value::Timestamp>()) {
      day = local_date_of(instant->micros, time_zone_of(transaction));
    } else {
      day = today_of(transaction);
    }
    const std::string series = format_year(civil_from_day(day).year) + "-";

    // Stays 0 when the series has no number yet, so the first row dated in 2026 gets 2026-0001. An
    // outer empty result means no index could answer and the rows are scanned.
    std::uint64_t highest = 0;
    if (auto top = highest_serial_by_index(transaction, *table, number_column, series)) {
      if (*top) highest = (*top)->number;
    } else {
      const SeriesCapture capture{column, series};
      for (const Row& other : transaction.rows_of_table(table->number)) {
        if (auto [matches, number] = row_text_matches(capture, other); matches) highest = std::max(highest, number);
      }
    }
    set_row_column(transaction, *table, touched.id, number_column, Value::SerialNumber{series, highest + 1, 4});
  }
}

}  // namespace tarnivel
