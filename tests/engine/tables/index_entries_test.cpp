#include <gtest/gtest.h>

#include <limits>

#include "engine/tables/index_entries.h"
#include "engine/tables/row_codec.h"
#include "engine/tables/table_trees.h"
#include "engine/tables/tables_test_support.h"
#include "types/hex.h"
#include "types/index_key.h"

namespace tarnivel::index_entries_test {
namespace {

using namespace tables_test;

// relation values: kind, name, code, balance, terms, bsn
std::vector<Value> relation(std::optional<std::uint16_t> kind, std::string name, std::optional<std::string> code,
                            std::optional<i128> balance) {
  std::vector<Value> v(6, Value::Null{});
  if (kind) v[0] = Value::Enum{*kind};
  v[1] = Value::Text{std::move(name)};
  if (code) v[2] = Value::Code{*code};
  if (balance) v[3] = Value::Amount{*balance};
  return v;
}

TEST(IndexEntries, Grams) {
  using Set = std::set<std::string>;
  auto text_index_grams = [](std::string_view text) {
    std::vector<std::string> grams = tarnivel::text_index_grams(text);
    EXPECT_TRUE(std::adjacent_find(grams.begin(), grams.end(), std::greater_equal<>()) == grams.end())
        << "ascending, each once: " << text;
    return Set(grams.begin(), grams.end());
  };
  EXPECT_EQ(text_index_grams("ab"), Set{});
  EXPECT_EQ(text_index_grams(""), Set{});
  EXPECT_EQ(text_index_grams("aaaa"), Set{"aaa"});
  EXPECT_EQ(text_index_grams("Één"), text_index_grams("een"));
  EXPECT_EQ(text_index_grams("ab cd"), (Set{"ab ", "b c", " cd"}));
  EXPECT_EQ(text_index_grams("Straße"), (Set{"str", "tra", "ras", "ass", "sse"}));
  // Grams count characters, not bytes: three two-byte letters make one six-byte gram.
  EXPECT_EQ(text_index_grams("жжж"), Set{"жжж"});
}

TEST(IndexEntries, OrderedAndTextEntries) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  Row a{relation(2, "ab", "C1", 5), 3, 1};
  Row b{relation(2, "ab", "C1", 5), 2, 1};
  update_index_entries(w.pages, 1, 1, a, true);
  update_index_entries(w.pages, 1, 1, b, true);
  auto ordered = read_tree(w.pages, index_tree_name(1, 1));
  ASSERT_EQ(ordered.size(), 2u);
  std::string key = encode_index_key(std::vector<Value>{Value::Enum{2}, Value::Text{"ab"}});
  EXPECT_EQ(ordered.begin()->first, key + row_key(2));  // equal values: ascending id
  EXPECT_EQ(std::next(ordered.begin())->first, key + row_key(3));
  EXPECT_EQ(ordered.begin()->second, "");

  // A two-letter text gives no Text entries; a longer one an entry per distinct gram.
  update_index_entries(w.pages, 1, 2, a, true);
  EXPECT_TRUE(read_tree(w.pages, index_tree_name(1, 2)).empty());
  Row c{relation(0, "Jansen", std::nullopt, std::nullopt), 9, 1};
  update_index_entries(w.pages, 1, 2, c, true);
  auto words = read_tree(w.pages, index_tree_name(1, 2));
  EXPECT_EQ(words.size(), 4u);  // jan ans nse sen
  EXPECT_TRUE(words.contains(std::string("\x03jan", 4) + row_key(9)));
  update_index_entries(w.pages, 1, 2, c, false);
  EXPECT_TRUE(read_tree(w.pages, index_tree_name(1, 2)).empty());

  // A Text index over a column holding another variant gives nothing.
  Row number = c;
  number.values[1] = Value::Integer{12345};
  update_index_entries(w.pages, 1, 2, number, true);
  EXPECT_TRUE(read_tree(w.pages, index_tree_name(1, 2)).empty());
}

TEST(IndexEntries, SumEntries) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  std::string tree = index_tree_name(1, 3);
  std::string key = encode_index_key(std::vector<Value>{Value::Enum{1}});
  Row r{relation(1, "x", std::nullopt, 500), 1, 1};
  update_index_entries(w.pages, 1, 3, r, true);
  auto entry = decode_sum_entry(key, *get_in_write(w.pages, tree, key));
  EXPECT_EQ(entry, (SumEntry{1, 500, {Value::Enum{1}}}));
  // The stored bytes: count, total, then the value list.
  EXPECT_EQ(to_hex(*get_in_write(w.pages, tree, key)),
            "0100000000000000" "f4010000000000000000000000000000" "01000000" "1c0100");

  // Changing the addend under the same key: count stays, total moves by the difference.
  Row changed = r;
  changed.values[3] = Value::Amount{700};
  update_index_entries(w.pages, 1, 3, r, false);
  update_index_entries(w.pages, 1, 3, changed, true);
  EXPECT_EQ(decode_sum_entry(key, *get_in_write(w.pages, tree, key)), (SumEntry{1, 700, {Value::Enum{1}}}));

  // Removing the last row deletes the entry; removing from a missing key creates nothing.
  update_index_entries(w.pages, 1, 3, changed, false);
  EXPECT_FALSE(get_in_write(w.pages, tree, key));
  update_index_entries(w.pages, 1, 3, changed, false);
  EXPECT_FALSE(get_in_write(w.pages, tree, key));

  // Totals are exact 128-bit sums of the scaled payloads.
  const i128 big = std::numeric_limits<i128>::max() / 2;
  Row b1{relation(0, "a", std::nullopt, big), 2, 1};
  Row b2{relation(0, "b", std::nullopt, big), 3, 1};
  Row b3{relation(0, "c", std::nullopt, -big), 4, 1};
  for (const Row* row : {&b1, &b2, &b3}) update_index_entries(w.pages, 1, 3, *row, true);
  std::string k0 = encode_index_key(std::vector<Value>{Value::Enum{0}});
  EXPECT_EQ(decode_sum_entry(k0, *get_in_write(w.pages, tree, k0)), (SumEntry{3, big, {Value::Enum{0}}}));
}

TEST(IndexEntries, Addends) {
  Catalogue c = fixture_catalogue();
  Table t = c.tables[1];
  auto with = [](Value v) {
    std::vector<Value> values(6, Value::Null{});
    values[3] = std::move(v);
    return values;
  };
  struct Case {
    Value value;
    i128 addend;
  };
  Case cases[] = {
      {Value::Amount{-1250}, -1250},   {Value::Price{7}, 7},          {Value::Quantity{8}, 8},
      {Value::Percentage{9}, 9},       {Value::Integer{-5}, -5},      {Value::Duration{60}, 60},
      {Value::Distance{3}, 3},         {Value::Temperature{20}, 0},   {Value::Money{100, "EUR"}, 0},
      {Value::Timestamp{100}, 0},      {Value::Null{}, 0},            {Value::Text{"12"}, 0},
  };
  for (const Case& cc : cases) EXPECT_EQ(sum_addend(t, "balance", with(cc.value)), cc.addend);
  EXPECT_EQ(sum_addend(t, "balance", {}), 0);  // shorter row
  EXPECT_EQ(sum_addend(t, "nothing", with(Value::Amount{5})), 0);
  // A hidden summed column counts rows but adds nothing; a visible column of the same
  // name added after it is the one summed.
  t.columns.edit()[3].hidden = true;
  EXPECT_EQ(sum_addend(t, "balance", with(Value::Amount{5})), 0);
  t.columns.push_back(column("balance", ColumnType::Kind::Integer));
  std::vector<Value> seven = with(Value::Amount{5});
  seven.push_back(Value::Integer{11});
  EXPECT_EQ(sum_addend(t, "balance", seven), 11);
}

TEST(IndexEntries, DamagedSumEntryStops) {
  std::string key("\x01\x00\x07", 3);
  EXPECT_EQ(stop_message([&] { decode_sum_entry(key, std::string(23, '\0')); }),
            "the page file is damaged (a sum entry under key [1, 0, 7]): stop the server, delete `pages` in the "
            "engine's directory and start again; it is rebuilt from the log");
  std::string bad_list = std::string(24, '\0');  // count and total, but no list count
  EXPECT_THROW(decode_sum_entry(key, bad_list), Stop);
  std::string ok = encode_sum_entry({2, -3, {Value::Null{}}}) + "tail";
  EXPECT_EQ(decode_sum_entry(key, ok), (SumEntry{2, -3, {Value::Null{}}}));
}

// A row added under a key whose sum entry is already stored: the entry's count and total
// move, its value list stays as it was stored, and a stored entry that does not decode
// stops the server as reading it would.
TEST(IndexEntries, AddingToAStoredSumEntry) {
  const std::string head = "0200000000000000" "0a000000000000000000000000000000";  // count 2, total 10
  const std::string added = "0300000000000000" "0f000000000000000000000000000000";  // + 1 row of 5
  struct Case {
    const char* what;
    std::string stored;  // hex
    bool stops;
  };
  const Case cases[] = {
      {"an entry as written", head + "01000000" "1c0100", false},
      {"a list of texts", head + "02000000" "0103000000616263" "1a03000000444546", false},
      {"bytes after the list", head + "01000000" "1c0100" "7461696c", false},
      {"shorter than count and total", head.substr(0, 46), true},
      {"no list count", head, true},
      {"a list longer than its bytes", head + "05000000" "1c0100", true},
      {"a cell out of range", head + "01000000" "0502", true},
      {"a text that is not UTF-8", head + "01000000" "0101000000ff", true},
  };
  const std::string tree = index_tree_name(1, 3);
  const std::string key = encode_index_key(std::vector<Value>{Value::Enum{1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pages pages;
    pages.install_fixture();
    TableWrite w = pages.begin();
    const std::vector<std::uint8_t> bytes = *from_hex(c.stored);
    const std::string stored(bytes.begin(), bytes.end());
    put_in_write(w.pages, tree, key, stored);
    Row r{relation(1, "x", std::nullopt, 5), 1, 1};
    // What decoding the stored entry makes of it decides: the same entry, one more row.
    std::optional<std::string> expected;
    try {
      SumEntry entry = decode_sum_entry(key, stored);
      entry.count += 1;
      entry.total += 5;
      expected = encode_sum_entry(entry);
    } catch (const Stop&) {
    }
    ASSERT_EQ(!expected, c.stops);
    if (c.stops) {
      EXPECT_THROW(update_index_entries(w.pages, 1, 3, r, true), Stop);
      continue;
    }
    update_index_entries(w.pages, 1, 3, r, true);
    EXPECT_EQ(to_hex(*get_in_write(w.pages, tree, key)), to_hex(*expected));
    EXPECT_TRUE(to_hex(*expected).starts_with(added));
  }
}

TEST(IndexEntries, KeyTakenAndUniqueConflicts) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  Row own{relation(0, "a", "C1", std::nullopt), 1, 1};
  update_index_entries(w.pages, 1, 0, own, true);
  std::string key = encode_index_key(std::vector<Value>{Value::Code{"C1"}});
  EXPECT_FALSE(index_key_taken(w.pages, 1, 0, key, 1));  // only its own entry
  EXPECT_TRUE(index_key_taken(w.pages, 1, 0, key, 2));
  // Longer keys that begin with the same bytes are not the same key.
  Row longer{relation(0, "a", "C1x", std::nullopt), 5, 1};
  update_index_entries(w.pages, 1, 0, longer, true);
  std::string prefix_key = key.substr(0, key.size() - 2);  // the text without its terminator
  EXPECT_FALSE(index_key_taken(w.pages, 1, 0, prefix_key, 9));

  // The whole check: a duplicate code is a conflict; a Null code never is.
  Row dup{relation(0, "b", "C1", std::nullopt), 2, 1};
  update_index_entries(w.pages, 1, 0, dup, true);
  EXPECT_EQ(find_unique_conflict(w.pages, 1, dup), std::optional<std::uint16_t>(0));
  EXPECT_EQ(find_unique_conflict(w.pages, 1, own), std::optional<std::uint16_t>(0));
  Row null1{relation(0, "c", std::nullopt, std::nullopt), 3, 1};
  Row null2{relation(0, "d", std::nullopt, std::nullopt), 4, 1};
  update_index_entries(w.pages, 1, 0, null1, true);
  update_index_entries(w.pages, 1, 0, null2, true);
  EXPECT_EQ(find_unique_conflict(w.pages, 1, null1), std::nullopt);
  EXPECT_EQ(find_unique_conflict(w.pages, 1, longer), std::nullopt);
}

}  // namespace
}  // namespace tarnivel
