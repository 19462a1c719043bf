/*
 * Checks small lookups that turn stored rows and cells into names, prices, ids, numbers and sums.
 * The fixture opens an engine with a small schema, and its tests insert rows before they begin the
 * write transaction they read through; the other tests build columns and rows by hand. Many cases
 * are about missing data, which gives an empty text, zero, a none value or no entry instead of an
 * error.
 */
#include <gtest/gtest.h>

#include <limits>

#include "server/state/shared_lookups.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::shared_lookups_test {
namespace {

using namespace startup_test;
using K = ColumnType::Kind;

Column column(std::string name, K kind = K::Text, bool hidden = false) {
  Column c;
  c.name = std::move(name);
  c.ty = {kind, {}};
  c.hidden = hidden;
  return c;
}

Table table(std::string name, std::vector<Column> columns, bool hidden = false) {
  Table t;
  t.name = std::move(name);
  t.columns = std::move(columns);
  t.hidden = hidden;
  return t;
}

// 0 relation: name; 1 product: name, sales_price; 2 shipped: table, key, row;
// 3 ledger_account: code, group; 4 archive (hidden): name
class SharedLookups : public testing::Test {
 protected:
  void SetUp() override {
    ReleaseSchema schema;
    schema.version = {1, 0};
    // The position in this list is the table number that references and shipped keys use, so the
    // order must stay: AnyReference{0, 1} below means row 1 of "relation".
    schema.tables = {table("relation", {column("name")}),
                     table("product", {column("name"), column("sales_price", K::Price)}),
                     table("shipped", {column("table"), column("key", K::Code), column("row", K::AnyReference)}),
                     table("ledger_account", {column("code", K::Code), column("group", K::Boolean)}),
                     table("archive", {column("name")}, true)};
    auto opened = open_engine(make_test_dir("lookups"), "test", schema);
    ASSERT_TRUE(opened) << engine_error_text(opened.error());
    engine_ = *opened;
  }

  std::shared_ptr<Engine> engine_;
};

TEST_F(SharedLookups, RelationAndProductNames) {
  const std::uint64_t jansen = insert_row(*engine_, "relation", {{"name", Value::Text{"Jansen"}}});
  const std::uint64_t nameless = insert_row(*engine_, "relation", {});
  const std::uint64_t bread = insert_row(*engine_, "product", {{"name", Value::Text{"BROOD"}},
                                                               {"sales_price", Value::Price{Value::Price{325}}}});
  const std::uint64_t free = insert_row(*engine_, "product", {{"name", Value::Text{"gratis"}}});
  WriteTransaction w = begin_write(*engine_, TransactionContext{});
  EXPECT_EQ(relation_name(w, Value::Reference{jansen}), "Jansen");
  EXPECT_EQ(relation_name(w, Value::Reference{nameless}), "");
  EXPECT_EQ(relation_name(w, Value::Reference{99}), "");
  EXPECT_EQ(relation_name(w, Value::Null{}), "");
  // Row 1 exists, but an Integer is not followed as a Reference is, so the same number gives an
  // empty text.
  EXPECT_EQ(relation_name(w, Value::Integer{1}), "");

  auto priced = product_name_and_price(w, bread);
  ASSERT_TRUE(priced);
  EXPECT_EQ(priced->name, "BROOD");
  EXPECT_TRUE(priced->price == 325);
  EXPECT_EQ(priced->row.id, bread);
  // A product without a price is found with price 0, while a product that does not exist gives
  // nothing at all, so the two can be told apart.
  auto unpriced = product_name_and_price(w, free);
  ASSERT_TRUE(unpriced);
  EXPECT_TRUE(unpriced->price == 0);
  EXPECT_EQ(unpriced->name, "gratis");
  EXPECT_FALSE(product_name_and_price(w, 42));
}

TEST_F(SharedLookups, ShippedRowsAndGroups) {
  insert_row(*engine_, "relation", {{"name", Value::Text{"Bank"}}});
  insert_row(*engine_, "relation", {{"name", Value::Text{"Kas"}}});
  insert_row(*engine_, "shipped", {{"table", Value::Text{"relation"}}, {"key", Value::Code{"core.bank"}},
                                   {"row", Value::AnyReference{0, 1}}});
  // This row and the next two yield no entry: "archive" is hidden, no table is called "nothing",
  // and the product row has an empty "row" cell.
  insert_row(*engine_, "shipped", {{"table", Value::Text{"archive"}}, {"key", Value::Code{"x"}},
                                   {"row", Value::AnyReference{0, 1}}});
  insert_row(*engine_, "shipped", {{"table", Value::Text{"nothing"}}, {"key", Value::Code{"y"}},
                                   {"row", Value::AnyReference{0, 1}}});
  insert_row(*engine_, "shipped", {{"table", Value::Text{"product"}}, {"key", Value::Code{"z"}}});
  insert_row(*engine_, "shipped", {{"table", Value::Text{"relation"}}, {"key", Value::Code{"core.bank"}},
                                   {"row", Value::AnyReference{0, 2}}});
  insert_row(*engine_, "ledger_account", {{"code", Value::Code{"1000"}}, {"group", Value::Boolean{true}}});
  insert_row(*engine_, "ledger_account", {{"code", Value::Code{"1010"}}, {"group", Value::Boolean{false}}});
  insert_row(*engine_, "ledger_account", {{"code", Value::Code{"1100"}}});
  // The fourth account is a group without a code. It is kept with an empty code, while a false or
  // an empty "group" cell leaves an account out.
  insert_row(*engine_, "ledger_account", {{"group", Value::Boolean{true}}});

  WriteTransaction w = begin_write(*engine_, TransactionContext{});
  ShippedRows shipped = shipped_rows_of_table(w, w.catalogue().tables);
  ASSERT_EQ(shipped.size(), 1u);
  EXPECT_EQ(shipped.at(ShippedKey{0, "core.bank"}), 2u);  // the later row replaces the earlier

  std::optional<FoundTable> accounts = w.table_by_name("ledger_account");
  RowScan scan = scan_rows(w.table_write().pages, w.catalogue().tables, accounts->number);
  std::vector<std::pair<std::string, std::uint64_t>> groups;
  while (auto g = group_code_ids(scan, accounts->table.columns)) groups.push_back(*g);
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::uint64_t>>{{"1000", 1}, {"", 4}}));
}

TEST(SharedLookupsPure, ElementNumbers) {
  // Both columns have the name and the first visible one wins, so the cell under test is read and
  // not the "1" behind it.
  const std::vector<Column> columns{column("element"), column("element", K::Text)};
  // The largest 32-bit number doubles as the answer for no number, so the text 4294967295 gives
  // the same result as an unreadable cell.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    Value cell;
    std::uint32_t number;
  };
  // A leading plus is accepted, a minus and trailing letters are not, and 4294967296 is one past
  // the range. Text and Code cells are read; the Integer 18 gives none.
  const Case cases[] = {{Value::Text{"18"}, 18},       {Value::Code{"+7"}, 7},         {Value::Text{""}, none},
                        {Value::Text{"-1"}, none},     {Value::Text{"12a"}, none},     {Value::Text{"+"}, none},
                        {Value::Text{"4294967296"}, none}, {Value::Text{"4294967295"}, none},
                        {Value::Text{"0"}, 0},         {Value::Integer{18}, none},     {Value::Null{}, none}};
  for (const Case& c : cases)
    EXPECT_EQ(parse_element_number(columns, {c.cell, Value::Text{"1"}}), c.number) << value_variant_name(c.cell.tag());
  // A hidden column of the name is passed by.
  std::vector<Column> hidden{column("element", K::Text, true), column("element")};
  EXPECT_EQ(parse_element_number(hidden, {Value::Text{"3"}, Value::Text{"5"}}), 5u);
}

TEST(SharedLookupsPure, AmountSums) {
  const std::vector<Column> columns{column("amount", K::Money)};
  auto row = [](Value v) { return Row{{std::move(v)}, 1, 1}; };
  // The sum ignores the currency and adds 1250, -50 and 5 to 1205; the Temperature and the Null
  // count for nothing.
  std::vector<Row> rows{row(Value::Money{1250, "EUR"}), row(Value::Money{-50, "USD"}), row(Value::Amount{5}),
                        row(Value::Temperature{1000}), row(Value::Null{})};
  EXPECT_TRUE(sum_row_amounts(rows, columns) == 1205);
  EXPECT_TRUE(sum_row_amounts({}, columns) == 0);
  EXPECT_TRUE(sum_row_amounts(rows, {column("total")}) == 0);
  const i128 max = static_cast<i128>((static_cast<unsigned __int128>(1) << 127) - 1);
  // One past the maximum wraps to the minimum instead of clamping. The minimum is written as -max
  // - 1 because its positive counterpart does not fit.
  EXPECT_TRUE(sum_row_amounts({row(Value::Amount{max}), row(Value::Amount{1})}, columns) == -max - 1);
}

}  // namespace
}  // namespace tarnivel
