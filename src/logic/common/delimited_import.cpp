/*
 * Splits delimited text into records of raw fields and reads a single field as the value of a
 * column. The splitter picks its separator from the first line and then goes through the text
 * once, with one flag telling whether it is inside quotes. Trimming and typing are left to the
 * second step, which callers apply to the fields they want.
 */
#include "logic/common/delimited_import.h"

#include <boost/json.hpp>

#include <algorithm>

#include "logic/core/row_json.h"
#include "types/client_json.h"
#include "types/identifiers.h"

namespace tarnivel {
namespace {

char choose_separator(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const auto commas = std::count(first.begin(), first.end(), ',');
  const auto semicolons = std::count(first.begin(), first.end(), ';');
  const auto tabs = std::count(first.begin(), first.end(), '\t');
  char separator = ',';
  auto most = commas;
  // The comparison with >= lets the later candidate win a tie: "a,b;c" has one comma and one
  // semicolon, so the semicolon is taken.
  if (semicolons >= most) separator = ';', most = semicolons;
  if (tabs >= most) separator = '\t';
  return separator;
}

bool has_content(const DelimitedRecord& record) {
  return std::any_of(record.begin(), record.end(),
                     [](const std::string& field) { return !trim_white_space(field).empty(); });
}

}  // namespace

std::vector<DelimitedRecord> read_delimited_records(std::string_view text) {
  text = skip_byte_order_marks(text);
  const char separator = choose_separator(text);
  std::vector<DelimitedRecord> records;
  DelimitedRecord record;
  std::string field;
  bool quoted = false;
  // Closes the field and the record together. Both are cleared after the move, because a
  // moved-from string or vector has no guaranteed content and is filled again for the next record.
  auto end_record = [&] {
    record.push_back(std::move(field));
    field.clear();
    if (has_content(record)) records.push_back(std::move(record));
    record.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty()) {
      // A quote opens quoting only while the field is empty; in 5"x it is kept as an ordinary
      // character.
      quoted = true;
    } else if (c == separator) {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      end_record();
    } else if (c != '\r') {
      field += c;
    }
  }
  // Takes in a last line without a line feed. After a closing line feed it makes a record of one
  // empty field, which is dropped as blank.
  end_record();
  return records;
}

// Null also covers the failures, so a caller cannot tell an unknown column from a text that did
// not parse.
Value parse_import_field(const Table& table, std::string_view column, std::string_view text) {
  auto at = visible_column_position(table, column);
  if (!at) return Value{};
  const Column& def = table.columns[*at];
  static const std::vector<Table> no_tables;
  static const TablesValueContext context(no_tables);
  // A field names no table, and a secret or a password is nothing to import.
  if (def.ty.kind == ColumnType::Kind::Secret || def.ty.kind == ColumnType::Kind::Password) return Value{};
  const std::string_view trimmed = trim_white_space(text);
  auto parsed = parse_value(def.ty, def.values, boost::json::string(trimmed.data(), trimmed.size()), context);
  return parsed ? std::move(*parsed) : Value{};
}

}  // namespace tarnivel
