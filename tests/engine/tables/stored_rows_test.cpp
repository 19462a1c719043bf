/*
 * Covers rows written under an older form of their table. fill_missing_columns lengthens a short
 * list of values to the current columns, taking defaults where they apply, and decode_stored_row
 * returns a row of full length from its stored bytes while keeping its tx. The cases start from
 * one five-column table and extend it, so the stored values are the older, shorter row. Bytes that
 * cannot be decoded stop the engine with a message that names the row and the table.
 */
#include <gtest/gtest.h>

#include "engine/tables/row_codec.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/tables_test_support.h"

namespace tarnivel::stored_rows_test {
namespace {

using namespace tables_test;
using K = ColumnType::Kind;

Table five_columns() {
  Table t;
  t.name = "sales_document";
  for (const char* n : {"a", "b", "c", "d", "e"}) t.columns.push_back(column(n));
  return t;
}

TEST(StoredRows, FillMissingColumns) {
  std::vector<Value> five(5, Value::Text{"x"});
  struct Case {
    std::string what;
    std::function<void(Table&)> extend;
    std::vector<Value> stored;
    std::vector<Value> expected_tail;
  };
  // kind goes in front of the five columns, so the stored lists of these cases have six values and
  // the new column is the seventh.
  auto kind_first = [](Table& t) {
    Column kind = column("kind", K::Enum);
    kind.values = {"a", "b", "c"};
    t.columns.insert(t.columns.begin(), kind);
  };
  std::vector<Value> with_kind1 = {Value::Enum{1}, Value::Null{}, Value::Null{}, Value::Null{}, Value::Null{},
                                   Value::Null{}};
  std::vector<Value> with_kind0 = with_kind1;
  with_kind0[0] = Value::Enum{0};
  std::vector<Value> with_null_kind = with_kind1;
  with_null_kind[0] = Value::Null{};
  Case cases[] = {
      {"two new columns without default", [](Table& t) { t.columns.push_back(column("f")); t.columns.push_back(column("g")); },
       five, {Value::Null{}, Value::Null{}}},
      {"a default for all", [](Table& t) {
         Column f = column("f", K::Boolean);
         f.default_value = Kinds<Value>::all(Value::Boolean{false});
         t.columns.push_back(f);
       }, five, {Value::Boolean{false}}},
      {"a hidden column with a default", [](Table& t) {
         Column f = column("f");
         f.default_value = Kinds<Value>::all(Value::Text{"d"});
         // Being hidden outweighs the default: the cell is filled with Null, not "d".
         f.hidden = true;
         t.columns.push_back(f);
       }, five, {Value::Null{}}},
      {"per kind, kind 1", [&](Table& t) {
         kind_first(t);
         Column f = column("f", K::Integer);
         // The list is indexed by kind: kind 1 gets 10, while kind 0 has an empty place and a Null
         // kind has none to look up.
         f.default_value = Kinds<Value>::per_kind({std::nullopt, Value(Value::Integer{10})});
         t.columns.push_back(f);
       }, with_kind1, {Value::Integer{10}}},
      {"per kind, kind 0", [&](Table& t) {
         kind_first(t);
         Column f = column("f", K::Integer);
         f.default_value = Kinds<Value>::per_kind({std::nullopt, Value(Value::Integer{10})});
         t.columns.push_back(f);
       }, with_kind0, {Value::Null{}}},
      {"per kind, no kind", [&](Table& t) {
         kind_first(t);
         Column f = column("f", K::Integer);
         f.default_value = Kinds<Value>::per_kind({std::nullopt, Value(Value::Integer{10})});
         t.columns.push_back(f);
       }, with_null_kind, {Value::Null{}}},
      {"stored before the kind column", [](Table& t) {
         Column kind = column("kind", K::Enum);
         kind.values = {"a", "b", "c"};
         kind.default_value = Kinds<Value>::all(Value::Enum{2});
         t.columns.push_back(kind);
         Column f = column("f", K::Integer);
         // The kind filled in here is 2, whose default is 7, yet f stays Null: a kind missing from
         // the stored row does not choose a default for the columns after it. add_row differs, as
         // there a filled kind does count.
         f.default_value = Kinds<Value>::per_kind({std::nullopt, std::nullopt, Value(Value::Integer{7})});
         t.columns.push_back(f);
       }, five, {Value::Enum{2}, Value::Null{}}},
  };
  for (const Case& c : cases) {
    Table t = five_columns();
    c.extend(t);
    std::vector<Value> filled = fill_missing_columns(t, c.stored);
    ASSERT_EQ(filled.size(), t.columns.size()) << c.what;
    std::vector<Value> tail(filled.begin() + static_cast<long>(c.stored.size()), filled.end());
    EXPECT_EQ(tail, c.expected_tail) << c.what;
    EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), filled.begin())) << c.what;
  }
  // A list as long as the columns, or longer, is left alone.
  Table t = five_columns();
  EXPECT_EQ(fill_missing_columns(t, five), five);
  std::vector<Value> six(6, Value::Integer{1});
  EXPECT_EQ(fill_missing_columns(t, six), six);
}

TEST(StoredRows, DecodeKeepsTheStoredTx) {
  Table t = five_columns();
  t.columns.push_back(column("f"));
  std::vector<Value> five(5, Value::Text{"x"});
  // Five values are stored for a table that now has six columns. The tx comes out of the bytes and
  // the id from the argument.
  Row row = decode_stored_row(t, 17, encode_stored_row(42, five));
  EXPECT_EQ(row.id, 17u);
  EXPECT_EQ(row.tx, 42u);
  ASSERT_EQ(row.values.size(), 6u);
  EXPECT_TRUE(row.values[5].is_null());
}

TEST(StoredRows, UndecodableRowsStop) {
  Table t = five_columns();
  const std::string expected =
      "the page file is damaged (row 17 of sales_document): stop the server, delete `pages` in the engine's "
      "directory and start again; it is rebuilt from the log";
  // One value for five columns is a short row, not a damaged one; the zero byte added after it
  // makes it bad, so decoding must account for the whole input.
  std::string good = encode_stored_row(1, {Value::Integer{1}});
  for (const std::string& bytes : {std::string(11, '\0'), good + std::string(1, '\0')})
    EXPECT_EQ(stop_message([&] { decode_stored_row(t, 17, bytes); }), expected);
}

}  // namespace
}  // namespace tarnivel
