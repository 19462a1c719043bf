/*
 * Turns stored bytes into a Row that has at least a cell for each of the table's columns. Bytes
 * that do not decode stop with a message naming the row and the way to rebuild.
 */
#include "engine/tables/stored_rows.h"

#include "engine/tables/row_codec.h"
#include "types/stop.h"

namespace tarnivel {

void panic_damaged_page_file(std::string_view reason) {
  std::string message = "the page file is damaged (";
  message += reason;
  message +=
      "): stop the server, delete `pages` in the engine's directory and start again; it is rebuilt from the log";
  throw Stop(std::move(message));
}

std::vector<Value> fill_missing_columns(const Table& table, std::vector<Value> values) {
  std::size_t n = values.size(), c = table.columns.size();
  if (n >= c) return values;
  // The kind comes from the stored values alone, before anything is added.
  std::optional<std::uint16_t> kind = row_kind(table, values);
  values.reserve(c);
  // With three stored cells and five columns, positions 3 and 4 get their default for the row's
  // kind, or Null without one. A stored Null is not replaced.
  for (std::size_t p = n; p < c; ++p) {
    const Value* d = column_default_for_kind(table.columns, p, kind);
    values.push_back(d ? clone_value(*d) : Value(Value::Null{}));
  }
  return values;
}

Row decode_stored_row(const Table& table, std::uint64_t id, std::string_view bytes) {
  auto decoded = decode_row(bytes);
  if (!decoded) panic_damaged_page_file("row " + std::to_string(id) + " of " + table.name);
  return Row{fill_missing_columns(table, std::move(decoded->values)), id, decoded->tx};
}

}  // namespace tarnivel
