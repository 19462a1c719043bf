#include "logic/documents/documents_yearly_numbers.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/common/numbering.h"
#include "logic/core/accessors.h"
#include "types/time.h"

namespace tarnivel {
namespace {

std::int32_t row_day(const WriteTransaction& transaction, const Table& table, const Row& row,
                     std::string_view date_column) {
  const Value& dated = cell(table, row, date_column);
  if (const auto* date = dated.get_if<Value::Date>()) return date->day;
  if (const auto* validity = dated.get_if<Value::Validity>()) return validity->from;
  if (const auto* timestamp = dated.get_if<Value::Timestamp>())
    return local_date_of(timestamp->micros, time_zone_of(transaction));
  return today_of(transaction);
}

// The series of the year after the pattern of the latest series: its year (the four
// digits before its trailing "-") replaced, or the series itself when it holds none.
std::string series_of_year(const std::string& latest, std::int32_t year) {
  std::size_t end = latest.size();
  while (end > 0 && latest[end - 1] == '-') --end;
  std::size_t digits = 0;
  while (digits < end && latest[end - 1 - digits] >= '0' && latest[end - 1 - digits] <= '9') ++digits;
  if (digits != 4) return latest;
  return latest.substr(0, end - 4) + format_year(year) + latest.substr(end);
}

}  // namespace

std::expected<void, EngineError> assign_yearly_numbers(WriteTransaction& transaction, std::string_view table_name,
                                                       std::string_view prefix, std::string_view date_column) {
  std::optional<FoundTable> table = table_having_columns(transaction.catalogue().tables, table_name, {"number"});
  if (!table) return {};
  const Table& definition = table->table;

  std::vector<std::uint64_t> ids;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table != table->number) continue;
    std::optional<Row> row = transaction.get_row(pair.table, pair.id);
    if (row && cell(definition, *row, "number").is_null()) ids.push_back(pair.id);
  }
  std::sort(ids.begin(), ids.end());

  // The latest numbered row other than the one in hand, by id. It is walked back to once,
  // from the highest id past the rows still waiting for a number (those of this
  // transaction, mostly); after that only the rows numbered here can be later, and as
  // they are numbered in ascending id, the last of them is the latest of them.
  struct Numbered {
    std::uint64_t id = 0;
    Value::SerialNumber number;
  };
  std::optional<Numbered> found_before;
  bool walked = false;
  std::optional<Numbered> numbered_here;
  for (std::uint64_t id : ids) {
    std::optional<Row> row = transaction.get_row(table->number, id);
    if (!row || !cell(definition, *row, "number").is_null()) continue;
    const std::int32_t year = civil_from_day(row_day(transaction, definition, *row, date_column)).year;

    if (!walked) {
      std::optional<Row> other = transaction.last_row_below(table->number, std::numeric_limits<std::uint64_t>::max());
      while (other && !found_before) {
        const auto* number = cell(definition, *other, "number").get_if<Value::SerialNumber>();
        if (number && other->id != id) found_before = Numbered{other->id, *number};
        else other = transaction.last_row_below(table->number, other->id);
      }
      walked = true;
    }
    std::optional<Value::SerialNumber> latest;
    if (found_before) latest = found_before->number;
    if (numbered_here && (!found_before || numbered_here->id > found_before->id)) latest = numbered_here->number;
    std::string series = std::string(prefix) + format_year(year) + "-";
    std::uint8_t width = 4;
    if (latest) {
      series = series_of_year(latest->series, year);
      width = latest->width;
    }

    std::uint64_t number = 1;
    if (auto top = highest_serial_by_index(transaction, *table, "number", series)) {
      if (*top) number = std::max(number, (*top)->number + 1);
    } else {
      for (const Row& held_row : transaction.rows_of_table(table->number)) {
        const auto* held = cell(definition, held_row, "number").get_if<Value::SerialNumber>();
        if (held && held->series == series) number = std::max(number, held->number + 1);
      }
    }
    width = std::max<std::uint8_t>(width, static_cast<std::uint8_t>(std::to_string(number).size()));
    Value::SerialNumber given{std::move(series), number, width};
    set_row_column(transaction, *table, id, "number", given);
    numbered_here = Numbered{id, std::move(given)};
  }
  return {};
}

}  // namespace tarnivel
