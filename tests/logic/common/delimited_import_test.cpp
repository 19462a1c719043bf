/*
 * Checks two steps of an import separately, each driven by a table of cases. The first step splits
 * a whole text into records of string fields and settles the separator, quoting, blank lines and
 * byte order marks. The second turns the text of one field into a cell of its column's type, with
 * the column looked up by name in a table built in memory, so no database is opened.
 */
#include "logic/common/delimited_import.h"

#include <gtest/gtest.h>

#include "types/time.h"

namespace tarnivel::delimited_import_test {
namespace {

using Records = std::vector<DelimitedRecord>;

TEST(ReadDelimitedRecords, Cases) {
  struct Case {
    const char* name;
    std::string_view text;
    Records records;
  };
  // The first line's counts pick the separator, and the ties are the cases to watch: one semicolon
  // against one comma gives semicolons, one tab against one semicolon gives tabs, and a line with
  // none of the three gives tabs too. A record whose fields are all blank drops out, so `;;` goes
  // while `c;` stays with an empty second field.
  const Case cases[] = {
      {"commas", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"one semicolon and one comma: semicolons", "a;b,c\nd;e", {{"a", "b,c"}, {"d", "e"}}},
      {"more commas than semicolons", "a,b,c;d", {{"a", "b", "c;d"}}},
      {"a single word: tabs", "word\nx\ty,z", {{"word"}, {"x", "y,z"}}},
      {"as many tabs as semicolons: tabs", "a\tb;c", {{"a", "b;c"}}},
      {"the separator is read in the first line only", "a;b\nc,d;e", {{"a", "b"}, {"c,d", "e"}}},
      {"quoted separator, line break and doubled quote", "\"x;\ny\"\"z\";w", {{"x;\ny\"z", "w"}}},
      {"a quote inside an unquoted field is kept", "ab\"c;d", {{"ab\"c", "d"}}},
      {"after the closing quote the field goes on", "\"ab\"cd;e", {{"abcd", "e"}}},
      {"only separators and blanks: no record", "a;b\n;;\n  ; \t\nc;", {{"a", "b"}, {"c", ""}}},
      {"one non-blank field keeps the empty ones", ";x;", {{"", "x", ""}}},
      {"windows line ends", "a;b\r\nc;d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a carriage return inside quotes is kept", "x;y\n\"a\r\nb\";c", {{"x", "y"}, {"a\r\nb", "c"}}},
      {"fields are not trimmed", " a ; b ", {{" a ", " b "}}},
      {"an unterminated quote takes the rest", "a;\"b;c\nd", {{"a", "b;c\nd"}}},
      {"empty text", "", {}},
      {"blank lines between records", "a\n\n\nb\n", {{"a"}, {"b"}}},
      // Byte order marks at the start, as office tools write them, are no part of a field.
      {"a byte order mark", "\xEF\xBB\xBF" "ATKODE;NAAM\n1;x", {{"ATKODE", "NAAM"}, {"1", "x"}}},
      {"a byte order mark before a quote", "\xEF\xBB\xBF\"a;b\";c", {{"a;b", "c"}}},
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" "a,b", {{"a", "b"}}},
      {"a byte order mark later on is text", "a\n\xEF\xBB\xBF" "b", {{"a"}, {"\xEF\xBB\xBF" "b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_delimited_records(c.text), c.records) << c.name;
}

Table import_table() {
  Table table;
  table.name = "subscriber";
  auto add = [&](std::string name, ColumnType type, std::vector<std::string> values = {}, bool hidden = false) {
    Column column;
    column.name = std::move(name);
    column.ty = std::move(type);
    column.values = std::move(values);
    column.hidden = hidden;
    table.columns.push_back(std::move(column));
  };
  add("since", {ColumnType::Kind::Date, {}});
  add("amount", {ColumnType::Kind::Amount, {}});
  // The order matters: an enum cell holds the position in this list, so `stopped` is 1.
  add("status", {ColumnType::Kind::Enum, {}}, {"active", "stopped"});
  add("email", ColumnType::checked("Email"));
  add("note", {ColumnType::Kind::Text, {}}, {}, true);
  add("secret", {ColumnType::Kind::Secret, {}});
  return table;
}

TEST(ParseImportField, CellsOfTheColumnsType) {
  const Table table = import_table();
  struct Case {
    const char* column;
    const char* text;
    Value cell;
  };
  // Text that does not fit and a column that is unknown, hidden or secret give the same empty
  // Value, so the result does not tell them apart. Amounts count hundredths and take a point:
  // `12.50` gives 1250. Blanks around the text are dropped here, since the record reader keeps
  // them.
  const Case cases[] = {
      {"since", "  2026-03-05 ", Value::Date{*parse_date("2026-03-05")}},
      {"since", "5 March", Value{}},
      {"amount", "12.50", Value::Amount{1250}},
      {"amount", "12,50", Value{}},
      {"status", " stopped", Value::Enum{1}},
      {"status", "paused", Value{}},
      {"email", " Someone@Example.com ", Value::Checked{"someone@example.com"}},
      {"note", "hidden columns count as absent", Value{}},
      {"nothing", "x", Value{}},
      {"secret", "a secret is nothing to import", Value{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_import_field(table, c.column, c.text), c.cell) << c.column << " " << c.text;
  }
}

}  // namespace
}  // namespace tarnivel
