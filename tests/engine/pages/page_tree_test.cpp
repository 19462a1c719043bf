// Reading and changing page-file trees on in-memory pages: look-ups, cursors, node
// forms, splits, merges, root changes, and which pages are allocated and freed.
#include "engine/pages/page_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/pages/page_tree_update.h"
#include "engine/pages/page_test_support.h"

namespace tarnivel::page_tree_test {
namespace {

using namespace page_test;
using page_bytes::load_u16;
using page_bytes::load_u32;
using page_bytes::load_u64;

// A committed state held in memory: pages 0 .. count - 1.
struct Pages {
  std::vector<std::uint8_t> bytes;
  std::uint64_t count() const { return bytes.size() / kPageSize; }
  PageSource source() const { return PageSource::committed(bytes.data(), count()); }
  void put(std::uint64_t p, const PageBytes& page) {
    if (bytes.size() < (p + 1) * kPageSize) bytes.resize((p + 1) * kPageSize);
    std::memcpy(bytes.data() + p * kPageSize, page.data(), kPageSize);
  }
  // The state a write leaves: its changed pages over these.
  Pages after(const PageState& state) const {
    Pages next{bytes};
    next.bytes.resize(state.page_count * kPageSize);
    state.changed.for_each([&](const ChangedPages::Slot& slot) { next.put(slot.page, *slot.bytes); });
    return next;
  }
  PageState write() const { return PageState(bytes.data(), count()); }
};

std::vector<std::pair<std::string, std::string>> walk(const PageSource& source, std::uint64_t root,
                                                      const Bound& start = {}, Bound end = {}) {
  auto cursor = seek(source, root, start, std::move(end));
  EXPECT_TRUE(cursor) << cursor.error();
  std::vector<std::pair<std::string, std::string>> out;
  if (!cursor) return out;
  std::string_view k, v;
  for (;;) {
    auto more = cursor_next(*cursor, k, v);
    EXPECT_TRUE(more) << more.error();
    if (!more || !*more) break;
    out.emplace_back(k, v);
  }
  return out;
}

std::vector<std::string> keys_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.first);
  return keys;
}

std::uint64_t insert(PageState& state, std::uint64_t root, std::string_view key, std::string_view value,
                     bool replaced = false) {
  auto r = btree_insert(state, root, key, value);
  EXPECT_TRUE(r) << r.error();
  if (!r) return root;
  EXPECT_EQ(r->replaced, replaced) << key;
  return r->root;
}

// ---- reading ----

TEST(PageTreeRead, RootZeroHoldsNothing) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  std::string value;
  EXPECT_EQ(btree_get(pages.source(), 0, "a", value), FormatResult<bool>(false));
  EXPECT_TRUE(walk(pages.source(), 0).empty());
}

TEST(PageTreeRead, BoundsIncludeAndExcludeExactly) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  pages.put(2, node_page(kLeafPage, {leaf_entry(inline_part(""), inline_part("0")),
                                     leaf_entry(inline_part("a"), inline_part("1")),
                                     leaf_entry(inline_part("ab"), inline_part("2")),
                                     leaf_entry(inline_part("b"), inline_part("3"))}));
  using V = std::vector<std::string>;
  struct Case {
    Bound start, end;
    V keys;
  } cases[] = {
      {Bound::unbounded(), Bound::unbounded(), V{"", "a", "ab", "b"}},
      {Bound::included("a"), Bound::unbounded(), V{"a", "ab", "b"}},
      {Bound::excluded("a"), Bound::unbounded(), V{"ab", "b"}},
      {Bound::included("a"), Bound::included("ab"), V{"a", "ab"}},
      {Bound::included("a"), Bound::excluded("ab"), V{"a"}},
      {Bound::included("aa"), Bound::unbounded(), V{"ab", "b"}},
      {Bound::excluded("aa"), Bound::unbounded(), V{"ab", "b"}},
      {Bound::included("c"), Bound::unbounded(), V{}},
      {Bound::unbounded(), Bound::excluded(""), V{}},
      {Bound::unbounded(), Bound::included(""), V{""}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_of(walk(pages.source(), 2, c.start, c.end)), c.keys);
  std::string value;
  EXPECT_EQ(btree_get(pages.source(), 2, "", value), FormatResult<bool>(true));
  EXPECT_EQ(value, "0");
  EXPECT_EQ(btree_get(pages.source(), 2, "aa", value), FormatResult<bool>(false));
}

TEST(PageTreeRead, BranchesRouteByTheirSeparators) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  // A branch with one entry routes every key to its only child.
  pages.put(2, node_page(kBranchPage, {branch_entry(3, inline_part(""))}));
  pages.put(3, node_page(kLeafPage, {leaf_entry(inline_part("m"), inline_part("x"))}));
  std::string value;
  EXPECT_EQ(btree_get(pages.source(), 2, "m", value), FormatResult<bool>(true));
  EXPECT_EQ(btree_get(pages.source(), 2, "a", value), FormatResult<bool>(false));
  // Two leaves: a start key between them continues into the next leaf; a separator
  // whose key was deleted still routes.
  pages.put(4, node_page(kBranchPage, {branch_entry(5, inline_part("")), branch_entry(6, inline_part("d"))}));
  pages.put(5, node_page(kLeafPage, {leaf_entry(inline_part("a"), inline_part("1")),
                                     leaf_entry(inline_part("b"), inline_part("2"))}));
  pages.put(6, node_page(kLeafPage, {leaf_entry(inline_part("e"), inline_part("3"))}));
  EXPECT_EQ(keys_of(walk(pages.source(), 4, Bound::included("c"))), (std::vector<std::string>{"e"}));
  EXPECT_EQ(keys_of(walk(pages.source(), 4, Bound::excluded("b"))), (std::vector<std::string>{"e"}));
  EXPECT_EQ(keys_of(walk(pages.source(), 4)), (std::vector<std::string>{"a", "b", "e"}));
  EXPECT_EQ(btree_get(pages.source(), 4, "d", value), FormatResult<bool>(false));
  EXPECT_EQ(btree_get(pages.source(), 4, "e", value), FormatResult<bool>(true));
}

TEST(PageTreeRead, ReadsKeysAndValuesFromChains) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  std::string long_key(1000, 'k'), long_value(5000, 'v');
  pages.put(2, node_page(kLeafPage, {leaf_entry(chained_part(1000, 3), chained_part(5000, 4), 3)}));
  pages.put(3, chain_page(kOverflowPage, long_key, 0));
  pages.put(4, chain_page(kOverflowPage, long_value.substr(0, 4080), 5));
  pages.put(5, chain_page(kOverflowPage, long_value.substr(4080), 0));
  std::string value;
  EXPECT_EQ(btree_get(pages.source(), 2, long_key, value), FormatResult<bool>(true));
  EXPECT_EQ(value, long_value);
  auto all = walk(pages.source(), 2);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, long_key);
  EXPECT_EQ(all[0].second, long_value);
}

TEST(PageTreeRead, ChainFaultsGiveTheirMessages) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  pages.put(2, chain_page(kOverflowPage, "", 3));
  pages.put(3, chain_page(kOverflowPage, "", 2));  // back to the first page
  pages.put(4, chain_page(kFreeListPage, "", 0));
  std::string out;
  EXPECT_EQ(read_chain(pages.source(), 2, 4, kOverflowPage, out).error(), "the chain from page 2 runs in a circle");
  EXPECT_EQ(read_chain(pages.source(), 4, std::nullopt, kFreeListPage, out), FormatResult<void>());
  EXPECT_EQ(read_chain(pages.source(), 4, 1, kOverflowPage, out).error(), "page 4 is of kind 4 in a chain of kind 3");
  EXPECT_EQ(read_chain(pages.source(), 1, 1, kOverflowPage, out).error(),
            "page 1 is referred to, outside the pages from 2 to 5");
}

// A TreeLookup reused over a run of keys answers each as btree_get does, whichever
// leaf the key before it ended in: keys in the same leaf, the next leaf, far leaves, gaps
// between leaves, before the first and after the last key, repeats, and leaves whose
// lowest or highest key is chained (where the leaf's range is not known).
TEST(PageTreeRead, LookupsInARowAnswerAsSingleLookUps) {
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState state = empty.write();
  auto name = [](int n) {
    std::string k = std::to_string(n);
    return "k" + std::string(5 - k.size(), '0') + k;
  };
  std::uint64_t root = 0;
  // Even numbers only: the odd ones are missing, inside leaves and between them.
  for (int n = 0; n < 2000; n += 2) root = insert(state, root, name(n), "value of " + name(n));
  // Chained keys sort right after their short prefix; one value is chained too.
  for (int n : {600, 1200, 1998}) root = insert(state, root, name(n) + std::string(950, 'x'), "long key " + name(n));
  root = insert(state, root, name(1000), std::string(6000, 'v'), true);
  PageSource source = state.source();
  auto top = load_node(source, root);
  ASSERT_TRUE(top);
  ASSERT_FALSE(top->leaf);  // several leaves

  std::vector<std::string> ascending, descending;
  for (int n = 0; n < 2001; ++n) ascending.push_back(name(n));
  descending.assign(ascending.rbegin(), ascending.rend());
  using Keys = std::vector<std::string>;
  struct Case {
    const char* what;
    Keys keys;
  } cases[] = {
      {"ascending", ascending},
      {"descending", descending},
      {"repeats", Keys{name(10), name(10), name(11), name(10), name(1000), name(1000), name(12)}},
      {"jumps", Keys{name(1500), name(2), name(1998), name(0), name(777), name(776), name(1500)}},
      {"outside", Keys{"", "a", name(4), "z", name(4), name(1999), name(2000), "k"}},
      {"chained", Keys{name(600), name(600) + std::string(950, 'x'), name(602), name(1200) + std::string(950, 'x'),
                       name(1199), name(1998) + std::string(950, 'x'), name(1998), name(600) + "x"}},
  };
  for (const Case& c : cases) {
    TreeLookup lookup(source, root);
    for (const std::string& key : c.keys) {
      std::string expected;
      auto want = btree_get(source, root, key, expected);
      ASSERT_TRUE(want) << want.error();
      std::string_view got;
      auto found = lookup.get(key, got);
      ASSERT_TRUE(found) << found.error();
      ASSERT_EQ(*found, *want) << c.what << ": " << key.substr(0, 8);
      if (*want) {
        ASSERT_EQ(got, expected) << c.what << ": " << key.substr(0, 8);
      }
    }
  }
  std::string_view none;
  EXPECT_EQ(TreeLookup(source, 0).get("a", none), FormatResult<bool>(false));
}

// Leaves of 8-byte keys are first probed where a key would stand if their keys were
// spread evenly: keys in dense runs, in sparse runs, at the ends of the number range and
// beside keys of other lengths are found, and absent ones are not, as a plain search
// answers.
TEST(PageTreeRead, EightByteKeysAreFoundWhereverTheyLie) {
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState state = empty.write();
  auto be = [](std::uint64_t n) {
    std::string k(8, '\0');
    for (int i = 7; i >= 0; --i, n >>= 8) k[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
    return k;
  };
  std::map<std::string, std::string> held;
  for (std::uint64_t n = 1; n <= 3000; ++n) held[be(n)] = "d" + std::to_string(n);
  for (std::uint64_t n = 10000; n <= 20000; n += 7) held[be(n)] = "s" + std::to_string(n);
  for (std::uint64_t n = 1; n < 40; ++n) held[be(n * n * n * n * n * n * n * n * n * n)] = "p" + std::to_string(n);
  for (std::uint64_t n : {std::uint64_t(1) << 63, ~std::uint64_t(0)}) held[be(n)] = "edge";
  for (std::string other : {std::string(""), std::string("\x01"), be(500) + "x", be(15000) + "yy", be(15001).substr(0, 7)})
    held[other] = "other";
  std::uint64_t root = 0;
  for (const auto& [key, value] : held) root = insert(state, root, key, value);
  PageSource source = state.source();

  std::vector<std::string> probes;
  for (std::uint64_t n = 0; n <= 3002; ++n) probes.push_back(be(n));
  for (std::uint64_t n = 9990; n <= 20010; ++n) probes.push_back(be(n));
  for (std::uint64_t n = 1; n < 40; ++n) {
    std::uint64_t p = n * n * n * n * n * n * n * n * n * n;
    for (std::uint64_t q : {p - 1, p, p + 1}) probes.push_back(be(q));
  }
  for (std::uint64_t n : {(std::uint64_t(1) << 63) - 1, std::uint64_t(1) << 63, ~std::uint64_t(0) - 1, ~std::uint64_t(0)})
    probes.push_back(be(n));
  for (const auto& [key, value] : held) probes.push_back(key);
  TreeLookup lookup(source, root);
  for (const std::string& key : probes) {
    auto it = held.find(key);
    std::string value;
    auto got = btree_get(source, root, key, value);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(*got, it != held.end()) << testing::PrintToString(key);
    if (*got) {
      ASSERT_EQ(value, it->second);
    }
    std::string_view view;
    ASSERT_EQ(lookup.get(key, view), got);
    // A range of the key alone holds it exactly when it is there (the search of a seek).
    auto from = walk(source, root, Bound::included(key), Bound::included(key));
    ASSERT_EQ(from.size(), it != held.end() ? 1u : 0u);
  }
}

// A node's search may start from where the range its keys lie in places the key; the
// answer must not depend on that range. Every node of trees of dense, sparse, skewed,
// mixed-length and chained keys (one-entry leaves and split ones among them) is searched
// for its own keys, their neighbours and keys outside it, under true ranges, none, and
// ranges that are wrong, and answers as a scan of its keys does.
TEST(PageTreeRead, SearchesOfANodeAnswerWhateverRangeTheyAreGiven) {
  auto be = [](std::uint64_t n) {
    std::string k(8, '\0');
    for (int i = 7; i >= 0; --i, n >>= 8) k[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
    return k;
  };
  using Keys = std::vector<std::string>;
  Keys dense, sparse, skewed, mixed, one{be(42)}, two{be(7), be(9)};
  for (std::uint64_t n = 1; n <= 3000; ++n) dense.push_back(be(n));
  for (std::uint64_t n = 0; n < 2000; ++n) sparse.push_back(be(n * 1000003 + 5));
  for (std::uint64_t n = 1; n < 64; ++n) skewed.push_back(be((std::uint64_t(1) << n) - 1));
  for (std::uint64_t n = 1; n <= 900; ++n) skewed.push_back(be(n));
  for (std::uint64_t n = 1; n <= 1500; ++n) {
    mixed.push_back(be(n));
    if (n % 3 == 0) mixed.push_back(be(n) + "x");
    if (n % 250 == 0) mixed.push_back(be(n) + std::string(950, 'c'));  // chained keys and separators
    if (n % 7 == 0) mixed.push_back(be(n).substr(0, 7));
  }
  struct Tree {
    const char* what;
    const Keys& keys;
  } trees[] = {{"dense", dense}, {"sparse", sparse}, {"skewed", skewed}, {"mixed", mixed}, {"one", one}, {"two", two}};

  for (const Tree& tree : trees) {
    Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
    PageState state = empty.write();
    std::uint64_t root = 0;
    const std::set<std::string> held(tree.keys.begin(), tree.keys.end());
    for (const std::string& key : held) root = insert(state, root, key, "v");
    PageSource source = state.source();
    std::string scratch;
    // Every node with the true range of its keys, found by walking down from the root.
    std::vector<std::pair<std::uint64_t, KeyRange>> nodes{{root, KeyRange{}}};
    std::size_t leaves = 0, branches = 0;
    for (std::size_t at = 0; at < nodes.size(); ++at) {
      auto [page, range] = nodes[at];
      auto node = load_node(source, page);
      ASSERT_TRUE(node) << node.error();
      Keys keys;
      for (unsigned i = 0; i < node->count; ++i) {
        auto e = read_entry(*node, i);
        ASSERT_TRUE(e) << e.error();
        auto k = read_part(source, e->key, scratch);
        ASSERT_TRUE(k) << k.error();
        keys.emplace_back(*k);
        if (!node->leaf) {
          KeyRange child = range;
          if (i >= 1) child.low = e->key.overflow ? KeyRange::End{KeyRange::End::Unknown, {}} : KeyRange::End{KeyRange::End::Key, e->key.bytes};
          if (i + 1 < node->count) {
            auto next = read_entry(*node, i + 1);
            ASSERT_TRUE(next) << next.error();
            child.high = next->key.overflow ? KeyRange::End{KeyRange::End::Unknown, {}}
                                            : KeyRange::End{KeyRange::End::Key, next->key.bytes};
          }
          nodes.emplace_back(e->child, child);
        }
      }
      ++(node->leaf ? leaves : branches);
      // Keys to look for: the node's own, one above and below each 8-byte one, and the
      // ends of the number range.
      Keys probes = keys;
      for (const std::string& k : keys) {
        if (k.size() != 8) continue;
        std::uint64_t n = page_bytes::load_u64(reinterpret_cast<const std::uint8_t*>(k.data()));
        n = __builtin_bswap64(n);
        probes.push_back(be(n + 1));
        probes.push_back(be(n - 1));
      }
      for (const std::string& k : {be(0), be(~std::uint64_t(0)), std::string(), std::string("\xff"), be(1500) + "y"})
        probes.push_back(k);
      const std::string& first = keys[node->leaf ? 0 : std::min<std::size_t>(1, keys.size() - 1)];
      const std::string& last = keys.back();
      // A range views its keys: they live as long as the ranges that name them.
      auto key_end = [](std::string_view k) { return KeyRange::End{KeyRange::End::Key, k}; };
      const std::string lowest = be(0), second = be(1), highest = be(~std::uint64_t(0)),
                        below_highest = be(~std::uint64_t(0) - 1);
      struct Given {
        const char* what;
        KeyRange range;
      } givens[] = {
          {"true", range},
          {"none", KeyRange{}},
          {"unknown", KeyRange{{KeyRange::End::Unknown, {}}, {KeyRange::End::Unknown, {}}}},
          {"too narrow", KeyRange{key_end(last), key_end(last)}},
          {"inverted", KeyRange{key_end(last), key_end(first)}},
          {"far below", KeyRange{key_end(lowest), key_end(second)}},
          {"far above", KeyRange{key_end(below_highest), key_end(highest)}},
          {"low only", KeyRange{key_end(lowest), {}}},
          {"high only", KeyRange{{}, key_end(highest)}},
      };
      for (const std::string& probe : probes) {
        // What a scan of the node's keys answers.
        std::size_t below = 0;
        while (below < keys.size() && keys[below] < probe) ++below;
        const bool there = below < keys.size() && keys[below] == probe;
        std::size_t child = 0;
        for (std::size_t i = 1; i < keys.size(); ++i)
          if (keys[i] <= probe) child = i;
        for (const Given& given : givens) {
          SCOPED_TRACE(std::string(tree.what) + ", page " + std::to_string(page) + ", range " + given.what + ", key " +
                       testing::PrintToString(probe.substr(0, 9)));
          if (node->leaf) {
            auto got = find_in_leaf(source, *node, probe, given.range);
            ASSERT_TRUE(got) << got.error();
            ASSERT_EQ(got->found, there);
            ASSERT_EQ(got->index, below);
          } else {
            auto got = find_child(source, *node, probe, given.range);
            ASSERT_TRUE(got) << got.error();
            ASSERT_EQ(*got, child);
          }
        }
      }
    }
    EXPECT_EQ(branches == 0, held.size() <= 2) << tree.what;
    EXPECT_GE(leaves, 1u);

    // Look-ups one after another, which keep the leaf and its range between them, answer
    // as the set of keys does: in order, backwards, jumping, in gaps and outside.
    Keys order(held.begin(), held.end());
    Keys sequence;
    for (std::size_t i = 0; i < order.size(); i += 3) sequence.push_back(order[i]);
    for (std::size_t i = order.size(); i > 0; i = i > 5 ? i - 5 : 0) sequence.push_back(order[i - 1]);
    for (std::uint64_t n = 0; n < 3100; n += 97) {
      sequence.push_back(be(n));
      sequence.push_back(be(n * 1000003 + 5));
      sequence.push_back(be(3100 - n) + "x");
    }
    TreeLookup lookup(source, root);
    for (const std::string& key : sequence) {
      std::string_view value;
      auto got = lookup.get(key, value);
      ASSERT_TRUE(got) << got.error();
      ASSERT_EQ(*got, held.count(key) == 1) << tree.what << ": " << testing::PrintToString(key.substr(0, 9));
      if (*got) {
        ASSERT_EQ(value, "v");
      }
    }
  }
}

// ---- inserting ----

TEST(PageTreeInsert, TheFirstKeyTakesOnePage) {
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState state = empty.write();
  std::uint64_t root = insert(state, 0, "a", "1");
  EXPECT_EQ(root, 2u);
  EXPECT_EQ(state.page_count, 3u);
  EXPECT_EQ(insert(state, root, "a", "2", true), 2u);
  EXPECT_EQ(state.page_count, 3u);
  std::string value;
  EXPECT_EQ(btree_get(state.source(), root, "a", value), FormatResult<bool>(true));
  EXPECT_EQ(value, "2");
}

TEST(PageTreeInsert, KeysAndValuesGoToChainsAtTheirLimits) {
  struct Case {
    std::size_t key, value;
    bool key_chained, value_chained;
  } cases[] = {
      {900, 10, false, false}, {901, 10, true, false},   {5, 1008, false, false},
      {5, 1009, false, true},  {5, 4081, false, true},   {901, 1009, true, true},
      {901, 1000, true, true}, {901, 999, true, false},
  };
  for (const Case& c : cases) {
    bool value_chained = c.value_chained;  // an overflow key costs 19: 19 + 1000 is not below 1019
    Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
    PageState state = empty.write();
    std::string key(c.key, 'k'), value(c.value, 'v');
    std::uint64_t root = insert(state, 0, key, value);
    std::uint64_t chain_pages = (c.key_chained ? 1 : 0) + (value_chained ? (c.value + 4079) / 4080 : 0);
    EXPECT_EQ(state.page_count - 2, 1 + chain_pages) << c.key << "/" << c.value;
    auto leaf = load_node(state.source(), root);
    ASSERT_TRUE(leaf);
    auto e = read_entry(*leaf, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->key.overflow, c.key_chained) << c.key;
    EXPECT_EQ(e->value.overflow, value_chained) << c.key << "/" << c.value;
    if (value_chained && c.value == 4081) {
      auto first = state.source().get_page(e->value.first);
      EXPECT_EQ(load_u32(*first + 4), 4080u);
      auto second = state.source().get_page(load_u64(*first + 8));
      EXPECT_EQ(load_u32(*second + 4), 1u);
      EXPECT_EQ(load_u64(*second + 8), 0u);
    }
    std::string got;
    EXPECT_EQ(btree_get(state.source(), root, key, got), FormatResult<bool>(true));
    EXPECT_EQ(got, value);
  }
}

TEST(PageTreeInsert, AFullLeafSplitsAtHalfItsBytes) {
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState state = empty.write();
  std::uint64_t root = 0;
  auto key = [](int i) { return "k" + std::string(1, char('A' + i / 10)) + std::string(1, char('0' + i % 10)); };
  // Each entry costs 3 + 5 + 100 + 2 = 110 bytes: 37 fit a page.
  for (int i = 1; i < 38; ++i) root = insert(state, root, key(i), std::string(100, 'v'));
  EXPECT_EQ(root, 2u);
  ASSERT_TRUE(load_node(state.source(), 2)->leaf);
  root = insert(state, root, key(0), std::string(100, 'v'));
  // 38 entries of 4180 bytes: the left piece ends at the 19th (19 * 110 = 2090 = half).
  EXPECT_EQ(root, 4u);
  auto branch = load_node(state.source(), root);
  ASSERT_TRUE(branch);
  ASSERT_FALSE(branch->leaf);
  ASSERT_EQ(branch->count, 2);
  auto e0 = read_entry(*branch, 0), e1 = read_entry(*branch, 1);
  EXPECT_EQ(e0->key.bytes, "");
  EXPECT_EQ(e0->child, 2u);
  EXPECT_EQ(e1->key.bytes, key(19));
  EXPECT_EQ(e1->child, 3u);
  EXPECT_EQ(load_node(state.source(), 2)->count, 19);
  EXPECT_EQ(load_node(state.source(), 3)->count, 19);
  EXPECT_EQ(walk(state.source(), root).size(), 38u);
}

TEST(PageTreeInsert, AKeyPastTheWholeTreeLeavesTheFullLeafAsItWas) {
  // Keys that arrive in ascending order split no leaf at its middle: the rightmost leaf
  // keeps its entries and the new key starts the next leaf. A key past the last key of
  // a leaf that is not the rightmost one splits that leaf at its middle as any other.
  auto key = [](int i) { return "k" + std::to_string(10 + i); };
  const std::string value(100, 'v');  // 3 + 5 + 100 + 2 = 110 bytes: 37 to a page
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState state = empty.write();
  std::uint64_t root = 0;
  for (int i = 0; i < 38 * 2; i += 2) root = insert(state, root, key(i), value);
  auto branch = load_node(state.source(), root);
  ASSERT_TRUE(branch && !branch->leaf);
  ASSERT_EQ(branch->count, 2);
  EXPECT_EQ(read_entry(*branch, 1)->key.bytes, key(74));
  EXPECT_EQ(load_node(state.source(), read_entry(*branch, 0)->child)->count, 37);
  EXPECT_EQ(load_node(state.source(), read_entry(*branch, 1)->child)->count, 1);

  // Key 73 goes past the full left leaf's last key, but below the right leaf's: halves.
  root = insert(state, root, key(73), value);
  branch = load_node(state.source(), root);
  ASSERT_EQ(branch->count, 3);
  EXPECT_EQ(read_entry(*branch, 1)->key.bytes, key(38));
  EXPECT_EQ(load_node(state.source(), read_entry(*branch, 0)->child)->count, 19);
  EXPECT_EQ(load_node(state.source(), read_entry(*branch, 1)->child)->count, 19);
  EXPECT_EQ(keys_of(walk(state.source(), root)).size(), 39u);
}

// The entry counts of the leaves under p, in key order.
void leaf_counts(const PageSource& source, std::uint64_t p, std::vector<unsigned>& out) {
  auto node = load_node(source, p);
  ASSERT_TRUE(node) << node.error();
  if (node->leaf) {
    out.push_back(node->count);
    return;
  }
  for (unsigned i = 0; i < node->count; ++i) leaf_counts(source, read_entry(*node, i)->child, out);
}

TEST(PageTreeInsert, RunsOfAscendingIdsUnderOneValueFillTheLeavesTheyLeave) {
  // An index key is its values followed by the row's 8-byte id. The rows of one value
  // arrive with ascending ids, each key at the end of its value's run: the leaves a run
  // has left behind stay full, whatever runs they share a leaf with. Keys that land
  // inside their run, and keys without a run before them, split at the middle.
  auto key = [](std::string_view values, std::uint64_t id) {
    std::string k(values);
    for (int shift = 56; shift >= 0; shift -= 8) k.push_back(static_cast<char>(id >> shift));
    return k;
  };
  const std::string value(40, 'v');  // 1 + 2 + 9 + 2 + 40 + 2 = 56 bytes: 72 to a page
  struct Case {
    const char* name;
    std::vector<std::string> runs;
    bool ascending;
    std::size_t most_leaves;
  };
  const Case cases[] = {
      {"three runs, ids ascending", {"a", "b", "c"}, true, 1800 / 72 + 2 * 3},
      {"nine runs, ids ascending", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, true, 1800 / 72 + 2 * 9},
      {"three runs, ids descending (each key at its run's start)", {"a", "b", "c"}, false, 1800 / 36 + 3},
  };
  for (const Case& c : cases) {
    Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
    PageState state = empty.write();
    std::uint64_t root = 0;
    std::vector<std::string> keys;
    for (std::uint64_t n = 0; n < 1800; ++n) {
      const std::uint64_t id = c.ascending ? n + 1 : 1800 - n;
      keys.push_back(key(c.runs[n % c.runs.size()], id));
      root = insert(state, root, keys.back(), value);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys_of(walk(state.source(), root)), keys) << c.name;
    std::vector<unsigned> leaves;
    leaf_counts(state.source(), root, leaves);
    EXPECT_LE(leaves.size(), c.most_leaves) << c.name;
    if (c.ascending) {
      // Of each run's leaves only those at its two ends may be short: where it begins (in a
      // leaf shared with the run before) and the one it grows into.
      const auto full = std::count(leaves.begin(), leaves.end(), 72u);
      EXPECT_GE(static_cast<std::size_t>(full) + 2 * c.runs.size(), leaves.size()) << c.name;
    }
  }
}

TEST(PageTreeInsert, ReplacingAChainedValueFreesItsPages) {
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState first = empty.write();
  std::uint64_t root = insert(first, 0, "x", std::string(5000, 'v'));
  EXPECT_EQ(root, 4u);  // the value's two chain pages come first
  Pages committed = empty.after(first);

  // In the same write the chain's pages become reusable at once.
  EXPECT_EQ(insert(first, root, "x", "small", true), 4u);
  EXPECT_EQ(first.reusable.ascending(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_TRUE(first.freed.empty());

  // Over the committed state they join the freed pages, with the rewritten leaf.
  PageState second = committed.write();
  EXPECT_EQ(insert(second, root, "x", "small", true), 5u);
  EXPECT_EQ(second.freed, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_TRUE(second.reusable.empty());
}

// ---- deleting ----

// Two leaves of 19 entries of 110 bytes under a branch, committed.
struct TwoLeaves {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  std::uint64_t root = 0;
  static std::string key(int i) { return "k" + std::string(1, char('A' + i / 10)) + std::string(1, char('0' + i % 10)); }
  // Keys 1 to 37 fill a leaf; key 0, below them all, splits it at its middle: 19 and 19.
  TwoLeaves() {
    PageState state = pages.write();
    for (int i = 1; i < 38; ++i) root = insert(state, root, key(i), std::string(100, 'v'));
    root = insert(state, root, key(0), std::string(100, 'v'));
    pages = pages.after(state);
  }
};

TEST(PageTreeDelete, AnAbsentKeyChangesNothing) {
  TwoLeaves tree;
  PageState state = tree.pages.write();
  auto r = btree_delete(state, tree.root, "zz");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(state.changed.empty());
  EXPECT_TRUE(state.freed.empty());
  EXPECT_EQ(state.page_count, tree.pages.count());
  EXPECT_EQ(btree_delete(state, 0, "a")->has_value(), false);
}

TEST(PageTreeDelete, TheLastKeyEmptiesTheTree) {
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState first = empty.write();
  std::uint64_t root = insert(first, 0, std::string(1000, 'k'), "v");
  Pages committed = empty.after(first);
  PageState state = committed.write();
  auto r = btree_delete(state, root, std::string(1000, 'k'));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<std::uint64_t>(0));
  // The key's chain page, then the leaf.
  EXPECT_EQ(state.freed, (std::vector<std::uint64_t>{2, 3}));
}

TEST(PageTreeDelete, MergingSiblingsCollapsesTheRoot) {
  TwoLeaves tree;
  PageState state = tree.pages.write();
  std::uint64_t root = tree.root;
  // The right leaf shrinks to 10 entries (1100 bytes): no merge yet.
  for (int i = 37; i >= 29; --i) {
    auto r = btree_delete(state, root, TwoLeaves::key(i));
    ASSERT_TRUE(r && *r);
    root = **r;
  }
  ASSERT_FALSE(load_node(state.source(), root)->leaf);
  // At 9 entries (990 bytes) it merges into the left one, and the branch goes.
  auto r = btree_delete(state, root, TwoLeaves::key(28));
  ASSERT_TRUE(r && *r);
  root = **r;
  auto node = load_node(state.source(), root);
  ASSERT_TRUE(node->leaf);
  EXPECT_EQ(node->count, 28);
  EXPECT_EQ(walk(state.source(), root).size(), 28u);
}

TEST(PageTreeDelete, MergesAtAQuarterOfAPageAndNotAbove) {
  for (std::size_t used : {1019u, 1020u}) {
    // Left leaf: "a" with a value that leaves it at `used` bytes once "b" is deleted.
    Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
    std::string a_value(used - 8, 'v');
    pages.put(2, node_page(kBranchPage, {branch_entry(3, inline_part("")), branch_entry(4, inline_part("m"))}));
    pages.put(3, node_page(kLeafPage, {leaf_entry(inline_part("a"), inline_part(a_value)),
                                       leaf_entry(inline_part("b"), inline_part("1"))}));
    pages.put(4, node_page(kLeafPage, {leaf_entry(inline_part("m"), inline_part("2"))}));
    PageState state = pages.write();
    auto r = btree_delete(state, 2, "b");
    ASSERT_TRUE(r && *r) << used;
    auto root = load_node(state.source(), **r);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->leaf, used == 1019) << used;
    EXPECT_EQ(keys_of(walk(state.source(), **r)), (std::vector<std::string>{"a", "m"}));
  }
}

TEST(PageTreeDelete, TheLastChildMergesWithItsLeftSibling) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  pages.put(2, node_page(kBranchPage, {branch_entry(3, inline_part("")), branch_entry(4, inline_part("m")),
                                       branch_entry(5, inline_part("t"))}));
  pages.put(3, node_page(kLeafPage, {leaf_entry(inline_part("a"), inline_part(std::string(3000, 'v')))}));
  pages.put(4, node_page(kLeafPage, {leaf_entry(inline_part("m"), inline_part("1"))}));
  pages.put(5, node_page(kLeafPage, {leaf_entry(inline_part("t"), inline_part("2")),
                                     leaf_entry(inline_part("u"), inline_part("3"))}));
  PageState state = pages.write();
  auto r = btree_delete(state, 2, "u");
  ASSERT_TRUE(r && *r);
  auto root = load_node(state.source(), **r);
  ASSERT_EQ(root->count, 2);
  // "t" went into the leaf of "m"; the separator "t" was dropped.
  EXPECT_EQ(read_entry(*root, 1)->key.bytes, "m");
  EXPECT_EQ(keys_of(walk(state.source(), **r)), (std::vector<std::string>{"a", "m", "t"}));
  // Freed in order: the old last leaf (rewritten), the old left sibling (touched), the
  // old root; the rewritten last leaf was this write's own and became reusable.
  EXPECT_EQ(state.freed, (std::vector<std::uint64_t>{5, 4, 2}));
}

// Empty when every separator under p is the smallest key under its child; `smallest`
// takes the smallest key under p.
std::string separator_fault(const PageSource& source, std::uint64_t p, std::string& smallest) {
  auto node = load_node(source, p);
  if (!node) return node.error();
  for (unsigned i = 0; i < node->count; ++i) {
    auto e = read_entry(*node, i);
    std::string scratch;
    std::string key(*read_part(source, e->key, scratch));
    if (node->leaf) {
      if (i == 0) smallest = key;
      continue;
    }
    std::string below;
    if (std::string fault = separator_fault(source, e->child, below); !fault.empty()) return fault;
    if (i == 0) smallest = below;
    if (i > 0 && key != below) return "page " + std::to_string(p) + " separates by " + key.substr(0, 8) + " before " + below.substr(0, 8);
  }
  return "";
}

// Deleting a child's smallest key gives its separator the next key, so that no branch
// keeps a deleted key (it may be an erased value): in the child's parent, further up
// when the child is its parent's first, and when a first child empties.
TEST(PageTreeDelete, ASeparatorTakesTheNextKeyWhenItsKeyIsDeleted) {
  const std::string fat(600, 'v');  // keeps leaves from merging
  auto leaf = [&](std::vector<std::string> keys) {
    std::vector<std::string> entries;
    for (const std::string& k : keys) entries.push_back(leaf_entry(inline_part(k), inline_part(k == "m" ? "1" : fat)));
    return node_page(kLeafPage, entries);
  };
  auto branch = [](std::vector<std::pair<std::uint64_t, std::string>> children) {
    std::vector<std::string> entries;
    for (const auto& [child, key] : children) entries.push_back(branch_entry(child, inline_part(key)));
    return node_page(kBranchPage, entries);
  };
  struct Tree {
    const char* what;
    std::vector<std::pair<std::uint64_t, PageBytes>> pages;  // the root is page 2
    std::vector<std::string> root_keys;                       // after deleting "m"
  };
  const std::vector<Tree> trees = {
      {"a middle child", {{2, branch({{3, ""}, {4, "m"}, {5, "t"}})}, {3, leaf({"a", "b"})}, {4, leaf({"m", "n", "o"})},
                          {5, leaf({"t", "u"})}},
       {"", "n", "t"}},
      {"the first child of a later child",
       {{2, branch({{3, ""}, {4, "m"}})}, {3, branch({{5, ""}, {6, "f"}})}, {4, branch({{7, ""}, {8, "p"}})},
        {5, leaf({"a", "b"})}, {6, leaf({"f", "g"})}, {7, leaf({"m", "n", "o"})}, {8, leaf({"p", "q"})}},
       {"", "f", "n", "p"}},  // the two small branches merged under a collapsed root
      {"an emptied first child",
       {{2, branch({{3, ""}, {4, "m"}})}, {3, branch({{5, ""}, {6, "f"}})}, {4, branch({{7, ""}, {8, "p"}})},
        {5, leaf({"a", "b"})}, {6, leaf({"f", "g"})}, {7, leaf({"m"})}, {8, leaf({"p", "q"})}},
       {"", "f", "p"}},  // the two branches merged under a collapsed root
  };
  for (const Tree& tree : trees) {
    Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
    std::vector<std::string> keys;
    for (const auto& [p, page] : tree.pages) pages.put(p, page);
    for (const auto& [k, v] : walk(pages.source(), 2))
      if (k != "m") keys.push_back(k);
    PageState state = pages.write();
    auto r = btree_delete(state, 2, "m");
    ASSERT_TRUE(r && *r) << tree.what;
    EXPECT_EQ(keys_of(walk(state.source(), **r)), keys) << tree.what;
    auto root = load_node(state.source(), **r);
    std::vector<std::string> root_keys;
    for (unsigned i = 0; i < root->count; ++i) root_keys.emplace_back(read_entry(*root, i)->key.bytes);
    EXPECT_EQ(root_keys, tree.root_keys) << tree.what;
    std::string smallest;
    EXPECT_EQ(separator_fault(state.source(), **r, smallest), "") << tree.what;
  }
}

// A longer separator may make a full branch outgrow its page: it splits, and the tree
// grows a level.
TEST(PageTreeDelete, ABranchThatALongerSeparatorOverfillsSplits) {
  auto key = [](int i) { return "k" + std::to_string(10 + i); };
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  std::vector<std::string> root;
  for (int i = 0; i < 200; ++i) {
    root.push_back(branch_entry(3 + i, inline_part(i == 0 ? "" : key(i))));
    std::vector<std::string> entries{leaf_entry(inline_part(key(i)), inline_part("v"))};
    if (i == 100)  // three long keys after the short one, so that it does not merge
      for (char c : {'a', 'b', 'c'}) entries.push_back(leaf_entry(inline_part(key(i) + std::string(890, c)), inline_part("v")));
    pages.put(3 + i, node_page(kLeafPage, entries));
  }
  pages.put(2, node_page(kBranchPage, root));
  PageState state = pages.write();
  auto r = btree_delete(state, 2, key(100));
  ASSERT_TRUE(r && *r);
  auto top = load_node(state.source(), **r);
  ASSERT_FALSE(top->leaf);
  EXPECT_EQ(top->count, 2);
  auto entries = walk(state.source(), **r);
  EXPECT_EQ(entries.size(), 202u);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key(100); }), 0);
  std::string smallest;
  EXPECT_EQ(separator_fault(state.source(), **r, smallest), "");
  EXPECT_EQ(smallest, key(0));
}

TEST(PageTreeDelete, SiblingsOfDifferentKindsAreAFormatFault) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  pages.put(2, node_page(kBranchPage, {branch_entry(3, inline_part("")), branch_entry(4, inline_part("m"))}));
  pages.put(3, node_page(kLeafPage, {leaf_entry(inline_part("a"), inline_part("1")),
                                     leaf_entry(inline_part("b"), inline_part("2"))}));
  pages.put(4, node_page(kBranchPage, {branch_entry(5, inline_part(""))}));
  pages.put(5, node_page(kLeafPage, {leaf_entry(inline_part("m"), inline_part("3"))}));
  PageState state = pages.write();
  auto r = btree_delete(state, 2, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "pages 6 and 4 are siblings of different kinds");
}

TEST(PageTreeDelete, ReleasingATreeFreesEveryPageDepthFirst) {
  Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
  pages.put(2, node_page(kBranchPage, {branch_entry(3, inline_part("")), branch_entry(4, chained_part(1000, 5), 1)}));
  pages.put(3, node_page(kLeafPage, {leaf_entry(inline_part("a"), chained_part(5000, 6), 2)}));
  pages.put(4, node_page(kLeafPage, {leaf_entry(inline_part(std::string(1000, 'm')), inline_part("1"))}));
  pages.put(5, chain_page(kOverflowPage, std::string(1000, 'm'), 0));
  pages.put(6, chain_page(kOverflowPage, std::string(4080, 'v'), 7));
  pages.put(7, chain_page(kOverflowPage, std::string(920, 'v'), 0));
  PageState state = pages.write();
  ASSERT_TRUE(free_tree_pages(state, 2));
  EXPECT_EQ(state.freed, (std::vector<std::uint64_t>{6, 7, 3, 5, 4, 2}));
}

TEST(PageTreeUpdate, TheSameOperationsGiveTheSamePages) {
  auto run = [] {
    Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
    PageState state = empty.write();
    std::uint64_t root = 0;
    std::uint64_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      std::string key = std::to_string(x % 2000) + std::string((x >> 20) % 3 == 0 ? 950 : 4, 'k');
      if ((x >> 40) % 4 == 0) {
        auto r = btree_delete(state, root, key);
        if (r && *r) root = **r;
      } else {
        root = btree_insert(state, root, key, std::string((x >> 30) % 1500, 'v'))->root;
      }
    }
    return empty.after(state).bytes;
  };
  EXPECT_TRUE(run() == run());
}

TEST(PageTreeUpdate, EditsInPlaceGiveTheBytesOfWholeRewrites) {
  // The same operations, in several writes over committed states, with nodes edited in
  // place and with every changed node rewritten whole.
  auto run = [](bool in_place) {
    Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
    std::uint64_t root = 0;
    std::uint64_t x = 777;
    std::vector<std::vector<std::uint8_t>> states;
    for (int write = 0; write < 12; ++write) {
      PageState state = pages.write();
      state.edit_in_place = in_place;
      bool shrinking = write % 4 == 3;
      for (int i = 0; i < 700; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::string key = std::to_string(x % 1500) + std::string((x >> 20) % 23 == 0 ? 950 : (x >> 24) % 30, 'k');
        if ((x >> 40) % 3 == 0 || (shrinking && (x >> 44) % 4 != 0)) {
          auto r = btree_delete(state, root, key);
          EXPECT_TRUE(r) << r.error();
          if (r && *r) root = **r;
        } else {
          std::size_t size = (x >> 30) % 10 == 0 ? 900 + (x >> 34) % 5000 : (x >> 30) % 400;
          auto r = btree_insert(state, root, key, std::string(size, char('a' + i % 26)));
          EXPECT_TRUE(r) << r.error();
          if (r) root = r->root;
        }
      }
      pages = pages.after(state);
      states.push_back(pages.bytes);
    }
    return states;
  };
  auto edited = run(true), rewritten = run(false);
  ASSERT_EQ(edited.size(), rewritten.size());
  for (std::size_t i = 0; i < edited.size(); ++i) EXPECT_TRUE(edited[i] == rewritten[i]) << "after write " << i;
}

TEST(PageTreeUpdate, ALeafSplitInPlaceGivesTheBytesOfAWholeRewrite) {
  // Leaves that an insert makes outgrow their page, split from their bytes as they stand
  // and by reading and laying out every entry again: the same pages, the same bytes, the
  // same pages freed and reusable, and the keys of a plain model. Each case is a list of
  // writes, each over the state the one before committed.
  using Writes = std::vector<std::vector<std::pair<std::string, std::string>>>;
  auto key = [](int n, std::size_t pad = 8) { return "k" + std::to_string(1000 + n) + std::string(pad, 'p'); };
  auto ascending = [&](int from, int to, std::size_t value_size) {
    std::vector<std::pair<std::string, std::string>> ops;
    for (int n = from; n < to; n += 2) ops.emplace_back(key(n), std::string(value_size, char('a' + n % 26)));
    return ops;
  };
  struct Case {
    const char* name;
    Writes writes;
  };
  std::vector<Case> cases;
  cases.push_back({"an insert below every key of a full leaf", {ascending(2, 200, 60), {{"k0", "first"}}}});
  cases.push_back({"inserts in the middle of full leaves of this write", {[&] {
                     auto ops = ascending(0, 400, 50);
                     for (int n = 1; n < 400; n += 14) ops.emplace_back(key(n), std::string(70, 'm'));
                     return ops;
                   }()}});
  cases.push_back({"inserts into leaves of the committed state", {ascending(0, 600, 40), [&] {
                     std::vector<std::pair<std::string, std::string>> ops;
                     for (int n = 599; n > 0; n -= 6) ops.emplace_back(key(n), std::string(90, 'c'));
                     return ops;
                   }()}});
  cases.push_back({"appends past the last key that split the rightmost leaf", {ascending(0, 300, 120), ascending(300, 900, 120)}});
  cases.push_back({"a chained key heading a half, and chained values", {[&] {
                     auto ops = ascending(0, 120, 150);
                     for (int n = 1; n < 120; n += 8) ops.emplace_back(key(n, 950), std::string(n % 3 == 0 ? 3000 : 20, 'x'));
                     return ops;
                   }(), [&] {
                     std::vector<std::pair<std::string, std::string>> ops;
                     for (int n = 3; n < 120; n += 4) ops.emplace_back(key(n, 920 + n), std::string(700, 'y'));
                     return ops;
                   }()}});
  cases.push_back({"large entries, two to a page", {[&] {
                     std::vector<std::pair<std::string, std::string>> ops;
                     for (int n = 0; n < 60; ++n) ops.emplace_back(key((n * 37) % 60, 800), std::string(150 + n % 7, 'z'));
                     return ops;
                   }()}});
  struct Outcome {
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::vector<std::uint64_t>> page_lists;
    std::vector<std::string> keys;
  };
  for (const Case& c : cases) {
    auto run = [&](bool in_place) {
      Outcome out;
      Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
      std::uint64_t root = 0;
      std::map<std::string, std::string> model;
      for (const auto& write : c.writes) {
        PageState state = pages.write();
        state.edit_in_place = in_place;
        for (const auto& [k, v] : write) {
          auto r = btree_insert(state, root, k, v);
          EXPECT_TRUE(r) << c.name << ": " << r.error();
          if (!r) return out;
          EXPECT_EQ(r->replaced, model.count(k) == 1) << c.name;
          model[k] = v;
          root = r->root;
        }
        out.page_lists.push_back(state.freed);
        out.page_lists.push_back(state.reusable.ascending());
        pages = pages.after(state);
        out.files.push_back(pages.bytes);
        auto entries = walk(pages.source(), root);
        const std::vector<std::pair<std::string, std::string>> expected(model.begin(), model.end());
        EXPECT_TRUE(entries == expected) << c.name;
        out.keys = keys_of(entries);
      }
      return out;
    };
    Outcome edited = run(true), rewritten = run(false);
    EXPECT_EQ(edited.page_lists, rewritten.page_lists) << c.name;
    EXPECT_EQ(edited.keys, rewritten.keys) << c.name;
    ASSERT_EQ(edited.files.size(), rewritten.files.size()) << c.name;
    for (std::size_t i = 0; i < edited.files.size(); ++i)
      EXPECT_TRUE(edited.files[i] == rewritten.files[i]) << c.name << ", after write " << i;
  }
}

TEST(PageTreeUpdate, ANodeInAnotherLayoutIsRewrittenWhole) {
  // Valid entries, but stored in another order, or with a stray byte in the free space:
  // a change rewrites the node as write_node lays it out.
  PageBytes swapped = node_page(kLeafPage, {leaf_entry(inline_part("a"), inline_part("1")),
                                            leaf_entry(inline_part("b"), inline_part("2"))});
  std::swap_ranges(swapped.begin() + 4089, swapped.end(), swapped.begin() + 4082);
  page_bytes::store_u16(swapped.data() + 16, 4082);
  page_bytes::store_u16(swapped.data() + 18, 4089);
  PageBytes stray = node_page(kLeafPage, {leaf_entry(inline_part("a"), inline_part("1")),
                                          leaf_entry(inline_part("b"), inline_part("2"))});
  stray[100] = 7;
  PageBytes expected = node_page(kLeafPage, {leaf_entry(inline_part("a"), inline_part("1")),
                                             leaf_entry(inline_part("b"), inline_part("2")),
                                             leaf_entry(inline_part("c"), inline_part("3"))});
  for (const PageBytes& leaf : {swapped, stray}) {
    for (bool in_place : {true, false}) {
      Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
      pages.put(2, leaf);
      EXPECT_EQ(keys_of(walk(pages.source(), 2)), (std::vector<std::string>{"a", "b"}));
      PageState state = pages.write();
      state.edit_in_place = in_place;
      EXPECT_EQ(insert(state, 2, "c", "3"), 3u);
      EXPECT_TRUE(state.page(3) == expected) << in_place;
    }
  }
}

TEST(PageTreeUpdate, AppendsAtTheRightmostLeafGiveTheBytesOfDescents) {
  // Mixes of operations on two trees over several writes (each over the state the one
  // before committed), with keys past the last key going straight to the remembered
  // rightmost leaf and with every insert descending from the root: the same pages, the
  // same bytes, the same pages freed and reusable, the same keys.
  struct Mix {
    const char* name;
    unsigned delete_last;   // in 100: the last key is deleted
    unsigned below_last;    // in 100: a key just below the last one, or in the middle
    unsigned replace_last;  // in 100: the last key gets a new value
    unsigned large;         // in 100: a value in a chain; some keys too long to be inline
    bool delete_runs = false;  // a third of the time only the last keys are deleted
  };
  const Mix mixes[] = {
      {"ascending appends that split leaves and their parents", 0, 0, 0, 0},
      {"appends after deletes of the last keys", 30, 0, 0, 0},
      {"appends with inserts below the last key between them", 0, 25, 0, 0},
      {"appends with the last key replaced", 0, 0, 20, 0},
      {"appends with chained values and keys", 0, 5, 0, 15},
      {"runs of deletes that empty and merge the rightmost leaves", 0, 0, 0, 0, true},
      {"everything at once", 15, 15, 10, 5, true},
  };
  struct Outcome {
    std::vector<std::vector<std::uint8_t>> files;      // after each write
    std::vector<std::vector<std::uint64_t>> page_lists;  // freed and reusable, each write
    std::vector<std::string> keys[2];
    std::uint64_t appended = 0;
  };
  for (const Mix& mix : mixes) {
    auto run = [&](bool fast) -> Outcome {
      Outcome out;
      Pages pages{std::vector<std::uint8_t>(2 * kPageSize)};
      std::uint64_t roots[2] = {0, 0};
      std::uint64_t next[2] = {1000, 1000};
      std::set<std::string> held[2];
      std::uint64_t x = 4242;
      int t = 0;
      auto key_of = [&](std::uint64_t n) {
        std::string k = "row " + std::to_string(n);  // four digits: ascending as n
        return k + std::string(n % 97 == 0 && mix.large > 0 ? 950 : 30, 'k');
      };
      // Look-ups through the write, which try the leaf the tree's last one ended in: a
      // key near the end of this tree or of the other one, or anywhere, and one just past it.
      auto look_up = [&](PageState& state, std::uint64_t r) {
        const int u = (r >> 2) % 4 == 0 ? 1 - t : t;
        const std::uint64_t end = std::max<std::uint64_t>(next[0], next[1]);
        std::uint64_t n = (r >> 4) % 2 == 0 ? end - 1 - (r >> 6) % 8 : 1000 + (r >> 6) % (end - 999);
        for (const std::string& probe : {key_of(n), key_of(n) + "+"}) {
          std::string found;
          auto got = btree_get(state.source(), roots[u], probe, found);
          EXPECT_TRUE(got) << got.error();
          if (got) {
            EXPECT_EQ(*got, held[u].count(probe) == 1) << mix.name << ": " << probe.substr(0, 9);
          }
        }
      };
      for (int write = 0; write < 5; ++write) {
        PageState state = pages.write();
        state.append_in_place = fast;
        for (int i = 0; i < 900; ++i) {
          x = x * 6364136223846793005ull + 1442695040888963407ull;
          if ((x >> 60) % 8 == 0) t = 1 - t;  // runs of operations on one tree
          const unsigned roll = (x >> 20) % 100;
          std::string value(40 + (x >> 30) % 200, char('a' + i % 26));
          if ((x >> 40) % 100 < mix.large) value.assign(1100 + (x >> 34) % 5000, 'v');
          if ((roll < mix.delete_last || (mix.delete_runs && i % 90 >= 60)) && !held[t].empty()) {
            std::string last = *held[t].rbegin();
            held[t].erase(last);
            auto r = btree_delete(state, roots[t], last);
            EXPECT_TRUE(r && *r) << mix.name;
            if (r && *r) roots[t] = **r;
            look_up(state, x);
            continue;
          }
          std::string key;
          if (roll < mix.delete_last + mix.below_last && next[t] > 1002) {
            std::uint64_t below = (x >> 8) % 2 == 0 ? next[t] - 1 : 1000 + (x >> 9) % (next[t] - 1000);
            key = key_of(below) + "+";
          } else if (roll < mix.delete_last + mix.below_last + mix.replace_last && !held[t].empty()) {
            key = *held[t].rbegin();
          } else {
            key = key_of(next[t]++);
          }
          held[t].insert(key);
          auto r = btree_insert(state, roots[t], key, value);
          EXPECT_TRUE(r) << r.error();
          if (r) roots[t] = r->root;
          look_up(state, x);
        }
        out.appended += state.appended_in_place();
        out.page_lists.push_back(state.freed);
        out.page_lists.push_back(state.reusable.ascending());
        pages = pages.after(state);
        out.files.push_back(pages.bytes);
      }
      for (int t = 0; t < 2; ++t) {
        out.keys[t] = keys_of(walk(pages.source(), roots[t]));
        EXPECT_EQ(out.keys[t], std::vector<std::string>(held[t].begin(), held[t].end())) << mix.name;
      }
      return out;
    };
    Outcome fast = run(true), descended = run(false);
    EXPECT_GT(fast.appended, 1000u) << mix.name;
    EXPECT_EQ(descended.appended, 0u) << mix.name;
    EXPECT_EQ(fast.page_lists, descended.page_lists) << mix.name;
    ASSERT_EQ(fast.files.size(), descended.files.size()) << mix.name;
    for (std::size_t i = 0; i < fast.files.size(); ++i)
      EXPECT_TRUE(fast.files[i] == descended.files[i]) << mix.name << ", after write " << i;
  }
}

TEST(PageTreeRead, TheDirectoryFindsWhatItWasGiven) {
  // Names set in ascending order (as a directory is read), before others, changed and
  // erased, against a map: found where the map has them, listed in the map's order.
  Directory directory;
  std::map<std::string, TreeInfo> model;
  std::uint64_t x = 99;
  auto check = [&](const char* when) {
    std::vector<Directory::Entry> expected(model.begin(), model.end());
    EXPECT_EQ(directory.entries(), expected) << when;
    for (int n = 0; n < 700; n += 7) {
      std::string name = "t" + std::to_string(n);
      const TreeInfo* found = directory.find(name);
      auto it = model.find(name);
      ASSERT_EQ(found != nullptr, it != model.end()) << when << ": " << name;
      if (found) {
        EXPECT_EQ(*found, it->second) << when << ": " << name;
      }
    }
    EXPECT_EQ(directory.find(""), nullptr);
  };
  for (int n = 100; n < 400; ++n) {
    directory.set("t" + std::to_string(n), TreeInfo{std::uint64_t(n), 1});
    model["t" + std::to_string(n)] = TreeInfo{std::uint64_t(n), 1};
  }
  check("ascending");
  for (int i = 0; i < 2000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::string name = "t" + std::to_string((x >> 33) % 700);
    if ((x >> 20) % 4 == 0) {
      EXPECT_EQ(directory.erase(name), model.erase(name) == 1) << name;
    } else {
      directory.set(name, TreeInfo{x >> 40, std::uint64_t(i)});
      model[name] = TreeInfo{x >> 40, std::uint64_t(i)};
    }
  }
  check("mixed");
  const Directory copy = directory;
  directory = Directory();
  for (const auto& [name, info] : model) {
    const TreeInfo* found = copy.find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(*found, info) << name;
  }
}

TEST(PageTreeRead, ALookUpTrustsNoLeafItsTreeGaveUp) {
  // Tree a's last leaf, where a look-up ended, is emptied and freed; tree b's next split
  // takes its page. A look-up in tree a for a key that page now holds must descend.
  Pages empty{std::vector<std::uint8_t>(2 * kPageSize)};
  PageState state = empty.write();
  auto name = [](char tree, int n) { return std::string(1, tree) + std::to_string(1000 + n); };
  const std::string value(100, 'v');
  std::uint64_t a = 0, b = 0;
  for (int n = 0; n < 100; ++n) a = insert(state, a, name('a', n), value);
  for (int n = 0; n < 20; ++n) b = insert(state, b, name('b', n), value);
  auto leaf_holding = [&](std::uint64_t root, const std::string& key) {
    auto cursor = seek(state.source(), root, Bound::included(key), Bound::unbounded());
    EXPECT_TRUE(cursor) << cursor.error();
    return cursor ? cursor->stack.back().first : 0;
  };
  std::string found;
  ASSERT_TRUE(*btree_get(state.source(), a, name('a', 99), found));
  const std::uint64_t last_leaf = leaf_holding(a, name('a', 99));
  for (int n = 99; leaf_holding(a, name('a', n)) == last_leaf; --n) {
    auto r = btree_delete(state, a, name('a', n));
    ASSERT_TRUE(r && *r);
    a = **r;
  }
  int n = 20;
  while (leaf_holding(b, name('b', n - 1)) != last_leaf && n < 200) b = insert(state, b, name('b', n++), value);
  ASSERT_EQ(leaf_holding(b, name('b', n - 1)), last_leaf) << "tree b took the page back";
  auto got = btree_get(state.source(), a, name('b', n - 2), found);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(*got);
  ASSERT_TRUE(*btree_get(state.source(), b, name('b', n - 2), found));
}

}  // namespace
}  // namespace tarnivel
