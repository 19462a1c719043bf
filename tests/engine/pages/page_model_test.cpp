// Randomized model test: the page store against std::map over many commits.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "engine/pages/page_test_support.h"

namespace tarnivel::page_model_test {
namespace {

using page_test::check_page_file;
using page_test::read_tree;
using Model = std::map<std::string, std::map<std::string, std::string>>;

// Drives one page write per round with random puts, deletes, reads and drops, and repeats each
// change on a copy of the map model. The copy replaces the model only after a commit succeeds, so
// a dropped write is compared with the state before it. Fresh snapshots, a held older one and a
// reopened file must then equal the matching model and pass the page check. One seeded generator
// makes all choices in sequence, so an extra or missing draw changes everything after it.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // n must be at least 1: at 0, n - 1 wraps and the whole 64-bit range can come back. Callers
  // drawing from a tree's size therefore check that it isn't empty.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(below(256));
    return s;
  }

  // Mostly short keys sharing prefixes, some long ones that go to overflow chains.
  std::string key() {
    std::uint64_t r = below(100);
    if (r < 3) return bytes(850 + below(300));  // around the 900-byte limit
    // The length is 0 to 39, so the empty key turns up too.
    if (r < 10) return bytes(below(40));
    std::string k = "k" + std::to_string(below(1000000));
    k.append(bytes(below(12)));
    return k;
  }

  // Mostly small values, some around the inline limit, some of several pages.
  std::string value() {
    std::uint64_t r = below(100);
    if (r < 60) return bytes(below(60));
    if (r < 85) return bytes(below(600));
    if (r < 95) return bytes(900 + below(300));
    return bytes(1000 + below(8000));
  }

 private:
  std::mt19937_64 rng_;
};

// The explicit lengths keep the zero bytes; built from the literal alone, the first name would end
// after "t".
const std::string kTrees[] = {std::string("t\0\0\0\1", 5), "refs", "meta", std::string("i\0\0\0\1\0\2", 7)};

std::string pick_existing(Generator& g, const std::map<std::string, std::string>& tree) {
  auto it = tree.begin();
  std::advance(it, static_cast<long>(g.below(tree.size())));
  return it->first;
}

// A fatal assertion here leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
// to end the test as well.
void expect_state(const PageSnapshot& snapshot, const Model& model, const std::string& when) {
  for (const auto& name : kTrees) {
    auto found = model.find(name);
    std::map<std::string, std::string> expected = found == model.end() ? decltype(expected){} : found->second;
    ASSERT_TRUE(read_tree(snapshot, name) == expected) << when << ": tree " << name.substr(0, 1);
  }
  ASSERT_EQ(check_page_file(snapshot), "") << when;
}

TEST(PageModel, AgreesWithAMapAfterEveryCommit) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = page_test::open_or_die(path);
  ASSERT_TRUE(store);
  Generator g(20260613);
  Model model;
  std::uint64_t tx = 0;
  std::uint64_t operations = 0;

  // An old snapshot kept open across commits, with the state it must keep showing.
  std::optional<PageSnapshot> old_snapshot;
  Model old_model;

  constexpr int kCommits = 170;
  for (int round = 0; round < kCommits; ++round) {
    // Grow, then shrink the trees hard (merges and root collapses), then grow again.
    bool shrinking = round % 60 >= 40;
    // While shrinking, r below 70 deletes a present key, 70 to 74 tries a random one and 75 to 99
    // overwrites, so new keys enter only an empty tree. While growing, the shares are 20, 5 and
    // 25, which leaves 50 for random keys.
    unsigned delete_share = shrinking ? 70 : 20;
    PageWrite write = begin_page_write(store);
    Model next = model;
    int ops = 400 + static_cast<int>(g.below(400));
    for (int i = 0; i < ops; ++i, ++operations) {
      const std::string& name = kTrees[g.below(std::size(kTrees))];
      auto& tree = next[name];
      std::uint64_t r = g.below(100);
      if (r < delete_share && !tree.empty()) {
        std::string key = pick_existing(g, tree);
        ASSERT_TRUE(delete_in_write(write, name, key));
        tree.erase(key);
      } else if (r < delete_share + 5) {
        std::string key = g.key();
        ASSERT_EQ(delete_in_write(write, name, key), tree.erase(key) == 1);
      } else if (r < delete_share + 30 && !tree.empty()) {
        std::string key = pick_existing(g, tree);
        std::string value = g.value();
        ASSERT_TRUE(put_in_write(write, name, key, value));
        tree[key] = value;
      } else {
        std::string key = g.key();
        std::string value = g.value();
        // The put reports whether the key was there before, so the model is asked before the next
        // line adds it.
        ASSERT_EQ(put_in_write(write, name, key, value), tree.count(key) == 1);
        tree[key] = value;
      }
      if (g.below(50) == 0 && !tree.empty()) {
        std::string key = pick_existing(g, tree);
        ASSERT_EQ(get_in_write(write, name, key), std::optional<std::string>(tree[key]));
      }
    }
    if (round % 23 == 7) {
      // A dropped tree leaves the directory; its pages are freed.
      const std::string& name = kTrees[g.below(std::size(kTrees))];
      ASSERT_EQ(drop_tree(write, name), write.directory().find(name) != nullptr);
      next.erase(name);
    }
    for (const auto& name : kTrees) {
      auto found = next.find(name);
      const TreeInfo* info = write.directory().find(name);
      std::uint64_t expected = found == next.end() ? 0 : found->second.size();
      // A tree emptied by deletes may still have its name with a count of 0, so absent and empty
      // compare equal.
      ASSERT_EQ(info ? info->count : 0, expected);
    }

    if (round % 17 == 5) {
      // A write dropped without a commit leaves no trace and frees the write lock.
      { PageWrite dropped(std::move(write)); }
      auto snapshot = begin_snapshot(store);
      ASSERT_NO_FATAL_FAILURE(expect_state(snapshot, model, "after a dropped write"));
      // This would block forever if the dropped write still held the lock.
      PageWrite again = begin_page_write(store);
      EXPECT_EQ(again.tx(), tx);
      continue;
    }
    ASSERT_TRUE(commit_pages(std::move(write), ++tx).has_value());
    model = std::move(next);

    auto snapshot = begin_snapshot(store);
    ASSERT_EQ(snapshot.tx(), tx);
    ASSERT_NO_FATAL_FAILURE(expect_state(snapshot, model, "commit " + std::to_string(tx)));

    // Usually five rounds after it was taken, but a dropped write skips this step: a snapshot from
    // round 85 misses round 90 and is checked at 99.
    if (old_snapshot && round % 9 == 0) {
      ASSERT_NO_FATAL_FAILURE(
          expect_state(*old_snapshot, old_model, "old snapshot at " + std::to_string(old_snapshot->tx())));
      old_snapshot.reset();
    }
    if (!old_snapshot && round % 9 == 4) {
      old_snapshot = begin_snapshot(store);
      old_model = model;
    }
    if (round % 50 == 49) {
      // The state survives closing and opening the file.
      old_snapshot.reset();
      store.reset();
      store = page_test::open_or_die(path);
      ASSERT_TRUE(store);
      auto reopened = begin_snapshot(store);
      ASSERT_NO_FATAL_FAILURE(expect_state(reopened, model, "reopened at " + std::to_string(tx)));
    }
  }
  // The loop guarantees only 170 * 400 = 68,000 operations, with about 102,000 expected, so a new
  // seed or range can miss this bound. Operations in dropped writes count too.
  EXPECT_GE(operations, 100000u);
}

}  // namespace
}  // namespace tarnivel
