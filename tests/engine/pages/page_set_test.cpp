// The set of page numbers the free list keeps its reusable pages in: its ascending walk,
// the removal of a leading run (what a commit took), and additions in any order, beside
// a std::set doing the same.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "engine/pages/page_tree_update.h"

namespace tarnivel::page_set_test {
namespace {

std::vector<std::uint64_t> walk(const PageSet& set) { return {set.begin(), set.end()}; }

TEST(PageSet, WalksAscendingAcrossWordsAndKeepsEachPageOnce) {
  PageSet set;
  for (std::uint64_t p : {130u, 0u, 64u, 63u, 65u, 4096u, 63u, 200000u}) set.insert(p);
  EXPECT_EQ(walk(set), (std::vector<std::uint64_t>{0, 63, 64, 65, 130, 4096, 200000}));
  EXPECT_EQ(set.size(), 7u);
  EXPECT_TRUE(PageSet().begin() == PageSet().end());
}

// A write takes the lowest pages first, so a commit removes a leading run; the walk
// then starts after it, and a page added below the run's end is found again.
TEST(PageSet, RemovesALeadingRunAndTakesLowerPagesBack) {
  PageSet set;
  for (std::uint64_t p : {3u, 5u, 70u, 71u, 900u}) set.insert(p);
  auto taken_end = set.begin();
  for (int i = 0; i < 3; ++i) ++taken_end;  // 3, 5, 70 taken
  EXPECT_EQ(*taken_end, 71u);
  set.erase(set.begin(), taken_end);
  EXPECT_EQ(walk(set), (std::vector<std::uint64_t>{71, 900}));
  set.insert(4);
  EXPECT_EQ(walk(set), (std::vector<std::uint64_t>{4, 71, 900}));
  set.erase(set.begin(), set.end());
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.begin() == set.end());
  set.release();
  set.insert(1u << 20);
  EXPECT_EQ(walk(set), (std::vector<std::uint64_t>{1u << 20}));
}

// Rounds of what commits do to it, checked against a std::set.
TEST(PageSet, FollowsAnOrderedSetThroughCommits) {
  std::mt19937_64 random(7);
  PageSet set;
  std::set<std::uint64_t> model;
  for (int round = 0; round < 2000; ++round) {
    const std::size_t taken = model.empty() ? 0 : random() % (model.size() + 1);
    auto end = set.begin();
    auto model_end = model.begin();
    for (std::size_t i = 0; i < taken; ++i, ++end, ++model_end) ASSERT_EQ(*end, *model_end);
    set.erase(set.begin(), end);
    model.erase(model.begin(), model_end);
    const std::uint64_t bound = round % 100 == 0 ? 1u << 16 : 512;
    for (int added = static_cast<int>(random() % 40); added > 0; --added) {
      const std::uint64_t p = random() % bound;
      set.insert(p);
      model.insert(p);
    }
    if (model.empty()) set.release();
    ASSERT_EQ(set.size(), model.size());
    ASSERT_EQ(walk(set), std::vector<std::uint64_t>(model.begin(), model.end()));
  }
}

}  // namespace
}  // namespace tarnivel::page_set_test
