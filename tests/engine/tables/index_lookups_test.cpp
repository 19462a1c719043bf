#include <gtest/gtest.h>

#include <limits>

#include "engine/tables/index_lookups.h"
#include "engine/tables/row_writes.h"
#include "engine/tables/tables_test_support.h"
#include "types/index_key.h"

namespace tarnivel::index_lookups_test {
namespace {

using namespace tables_test;

// relation: kind, name, code, balance, terms, bsn
std::vector<Value> relation(std::uint16_t kind, std::string name, std::string code, i128 balance) {
  return {Value::Enum{kind}, Value::Text{std::move(name)}, Value::Code{std::move(code)}, Value::Amount{balance},
          Value::Null{}, Value::Null{}};
}

struct IndexLookupsTest : ::testing::Test {
  Pages pages;
  std::optional<PageSnapshot> snap;
  void SetUp() override {
    pages.install_fixture();
    TableWrite w = pages.begin();
    const i128 big = std::numeric_limits<i128>::max() / 3;
    add_row(w, 1, relation(0, "Bakkerij de Vries", "B1", 1250));     // 1
    add_row(w, 1, relation(2, "Jansen Bouw", "J1", -250));           // 2
    add_row(w, 1, relation(2, "Vries & Zonen", "V1", big));          // 3
    add_row(w, 1, relation(1, "Ééndracht", "E1", big));              // 4
    add_row(w, 1, relation(2, "Bakker", "B2", big));                 // 5
    add_row(w, 1, relation(0, "Zeeman", "Z1", 0));                   // 6
    add_row(w, 1, relation(1, "abcd bcde", "Q1", 0));                // 7
    ASSERT_FALSE(w.refusal);
    pages.commit(w);
    snap.emplace(pages.snapshot());
  }
  std::optional<std::vector<std::uint64_t>> search(std::string_view q) { return search_text_index(*snap, 1, 2, q); }
};

TEST_F(IndexLookupsTest, TextSearch) {
  using Ids = std::vector<std::uint64_t>;
  EXPECT_EQ(search("vries"), (Ids{1, 3}));
  EXPECT_EQ(search("VRIES"), search("vries"));
  EXPECT_EQ(search("bakker"), (Ids{1, 5}));
  EXPECT_EQ(search("eendr"), (Ids{4}));  // marks on Latin letters are folded away
  EXPECT_EQ(search("ÉÉN"), (Ids{4}));
  EXPECT_EQ(search("ab"), std::nullopt);  // no gram: the index cannot narrow it
  EXPECT_EQ(search("É"), std::nullopt);
  EXPECT_EQ(search("qqq"), Ids{});
  // Grams from different rows: every gram must be in the same row.
  EXPECT_EQ(search("jansen vries"), Ids{});
  // Every gram present, not as one run: still an answer (the caller checks the run).
  EXPECT_EQ(search("abcde"), (Ids{7}));
  EXPECT_EQ(search("rij de vr"), (Ids{1}));
  // An index tree that was never written answers the empty set.
  EXPECT_EQ(search_text_index(*snap, 2, 0, "abc"), Ids{});
}

TEST_F(IndexLookupsTest, PrefixLookups) {
  using Ids = std::vector<std::uint64_t>;
  // by_kind over (kind, name): kind 2 gives its rows ordered by name, then id.
  std::string kind2 = encode_index_key(std::vector<Value>{Value::Enum{2}});
  EXPECT_EQ(lookup_index_at_snapshot(*snap, 1, 1, kind2), (Ids{5, 2, 3}));
  EXPECT_EQ(lookup_index_at_snapshot(*snap, 1, 1, ""), (Ids{1, 6, 7, 4, 5, 2, 3}));
  std::string exact = encode_index_key(std::vector<Value>{Value::Enum{0}, Value::Text{"zeeman"}});
  EXPECT_EQ(lookup_index_at_snapshot(*snap, 1, 1, exact), (Ids{6}));  // texts compare folded
  EXPECT_EQ(lookup_index_at_snapshot(*snap, 1, 0, encode_index_key(std::vector<Value>{Value::Code{"J1"}})), (Ids{2}));
  EXPECT_EQ(lookup_index_at_snapshot(*snap, 1, 0, encode_index_key(std::vector<Value>{Value::Code{"X"}})), Ids{});
  EXPECT_EQ(lookup_index_at_snapshot(*snap, 2, 0, ""), Ids{});
}

TEST_F(IndexLookupsTest, SumReads) {
  const i128 big = std::numeric_limits<i128>::max() / 3;
  std::vector<SumEntry> sums = read_index_at_snapshot(*snap, 1, 3);
  ASSERT_EQ(sums.size(), 3u);
  EXPECT_EQ(sums[0], (SumEntry{2, 1250, {Value::Enum{0}}}));
  EXPECT_EQ(sums[1], (SumEntry{2, big, {Value::Enum{1}}}));
  // Exact 128-bit: near the top of the range, with no rounding.
  EXPECT_EQ(sums[2], (SumEntry{3, big + big - 250, {Value::Enum{2}}}));
  EXPECT_EQ(read_index_at_snapshot(*snap, 2, 1), std::vector<SumEntry>{});
}

}  // namespace
}  // namespace tarnivel
