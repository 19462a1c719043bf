// A page write larger than its bound: the pages it took longest ago go to the file
// before its commit. What it holds stays bounded; what it wrote reads back through a
// snapshot and after reopening, and through the write after reads took its pages back; a dropped one leaves its pages free; a failed flush
// after it marks the file for rebuild; a crash cut during it opens to the last
// checkpoint.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "engine/pages/page_test_support.h"
#include "platform/simulated_disk.h"

namespace tarnivel::page_write_ahead_test {
namespace {

using namespace page_test;
using Model = std::map<std::string, std::string>;

const std::string kTree = "t";
constexpr std::uint64_t kBound = 64;
// What one tree operation of the workload below may add before the bound is looked
// at again: a path split at every level, and a value's overflow chain.
constexpr std::uint64_t kOneOperation = 32;

// Puts and deletes of random keys, some values in overflow chains, applied to the write
// and the model alike. Keys are spread, so leaves written ahead are changed again.
void run_ops(PageWrite& w, Model& model, std::uint64_t seed, int n, std::uint64_t* most_held = nullptr) {
  std::mt19937_64 rng(seed);
  for (int i = 0; i < n; ++i) {
    std::string key = "k" + std::to_string(rng() % 4000);
    if (rng() % 5 == 0) {
      EXPECT_EQ(delete_in_write(w, kTree, key), model.erase(key) == 1);
    } else {
      std::string value(rng() % 9 == 0 ? 1500 + rng() % 6000 : 100 + rng() % 400, static_cast<char>('a' + rng() % 26));
      put_in_write(w, kTree, key, value);
      model[key] = value;
    }
    if (most_held) *most_held = std::max<std::uint64_t>(*most_held, w.buffers_held());
  }
}

// Every page of the write, read through it.
Model read_tree_in_write(const PageWrite& w) {
  Model out;
  auto it = scan_prefix(w, kTree, "");
  while (auto entry = it.next()) out.emplace(std::move(entry->first), std::move(entry->second));
  return out;
}

void expect_tree(const PageSnapshot& snapshot, const Model& model) {
  EXPECT_EQ(check_page_file(snapshot), "");
  EXPECT_TRUE(read_tree(snapshot, kTree) == model);
}

// Commits a small first state and leaves deferred commits in the overlay, with a
// snapshot held over some of them: the large write then reuses pages on both sides of
// the reuse rule.
std::optional<PageSnapshot> prepare(const std::shared_ptr<PageStore>& store, Model& model) {
  store->set_write_bound(kBound);
  CheckpointPolicy never{1000, std::chrono::hours(1), 1000000};
  store->set_checkpoint_policy(never);
  {
    PageWrite w = begin_page_write(store);
    run_ops(w, model, 1, 40);
    EXPECT_TRUE(commit_pages(std::move(w), 1));
  }
  std::optional<PageSnapshot> held;
  for (std::uint64_t tx = 2; tx <= 4; ++tx) {
    PageWrite w = begin_page_write(store);
    run_ops(w, model, tx, 30);
    EXPECT_TRUE(commit_pages(std::move(w), tx, Durability::Deferred));
    if (tx == 2) held = begin_snapshot(store);
  }
  return held;
}

// A store as prepare leaves it, with no snapshot open.
struct Prepared {
  ScratchDir dir;
  std::string path = dir / "pages";
  std::shared_ptr<PageStore> store = open_or_die(path);
  Model model;
  Prepared() { (void)prepare(store, model); }
};

TEST(PageWriteAhead, ALargeWriteStaysWithinItsBoundAndReadsBackWhole) {
  ScratchDir dir;
  const std::string path = dir / "pages";
  Model model;
  {
    auto store = open_or_die(path);
    std::optional<PageSnapshot> held = prepare(store, model);
    const Model at_held = read_tree(*held, kTree);
    PageWrite w = begin_page_write(store);
    std::uint64_t most_held = 0;
    run_ops(w, model, 99, 3000, &most_held);
    EXPECT_GT(w.pages_written_ahead(), 0u);
    EXPECT_LE(most_held, kBound + kOneOperation);
    EXPECT_EQ(read_tree_in_write(w), model) << "pages written ahead read back through the write";
    ASSERT_TRUE(commit_pages(std::move(w), 5, Durability::Deferred));
    EXPECT_LE(store->write_buffers_peak(), kBound + kOneOperation);
    EXPECT_EQ(store->durable_meta().tx, 1u);
    {
      SCOPED_TRACE("a snapshot after the commit, before any checkpoint");
      expect_tree(begin_snapshot(store), model);
    }
    {
      SCOPED_TRACE("the snapshot held across the write");
      expect_tree(*held, at_held);
    }
    held.reset();
    // A write after it changes pages the large one wrote ahead.
    PageWrite more = begin_page_write(store);
    run_ops(more, model, 100, 200);
    ASSERT_TRUE(commit_pages(std::move(more), 6, Durability::Deferred));
  }
  auto reopened = open_or_die(path);
  EXPECT_EQ(reopened->durable_meta().tx, 6u);
  SCOPED_TRACE("after reopening");
  expect_tree(begin_snapshot(reopened), model);
}

// Look-ups and scans through a large write read its pages written ahead back into
// memory, no more than its bound; those then changed must reach the file again, and
// those sent ahead again unchanged (or left to the commit) must keep what the file
// holds. Rounds of reads and changes over the same keys mix the two.
TEST(PageWriteAhead, PagesReadBackKeepTheWritesContentWhetherChangedAgainOrNot) {
  ScratchDir dir;
  const std::string path = dir / "pages";
  Model model;
  {
    auto store = open_or_die(path);
    store->set_write_bound(kBound);
    store->set_checkpoint_policy(CheckpointPolicy{1000, std::chrono::hours(1), 1000000});
    PageWrite w = begin_page_write(store);
    std::uint64_t most_held = 0;
    run_ops(w, model, 31, 2000, &most_held);
    ASSERT_GT(w.pages_written_ahead(), 0u);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (const auto& [key, value] : model) {
        auto got = get_in_write(w, kTree, key);
        ASSERT_TRUE(got && *got == value) << key;
      }
      most_held = std::max<std::uint64_t>(most_held, w.buffers_held());
      run_ops(w, model, 40 + static_cast<std::uint64_t>(round), 400, &most_held);
      EXPECT_EQ(read_tree_in_write(w), model);
    }
    EXPECT_GT(w.pages_read_back(), 0u);
    EXPECT_LE(most_held, kBound + kOneOperation);
    ASSERT_TRUE(commit_pages(std::move(w), 1, Durability::Deferred));
    SCOPED_TRACE("a snapshot after the commit, before any checkpoint");
    expect_tree(begin_snapshot(store), model);
  }
  auto reopened = open_or_die(path);
  EXPECT_EQ(reopened->durable_meta().tx, 1u);
  SCOPED_TRACE("after reopening");
  expect_tree(begin_snapshot(reopened), model);
}

TEST(PageWriteAhead, ADroppedWriteLeavesItsPagesFreeAndZeroed) {
  Prepared prepared;
  auto& [dir, path, store, model] = prepared;
  const MetaPage before = store->current_meta();
  {
    PageWrite w = begin_page_write(store);
    Model scratch = model;
    run_ops(w, scratch, 7, 3000);
    ASSERT_GT(w.pages_written_ahead(), 0u);
  }
  EXPECT_EQ(store->current_meta(), before);
  {
    SCOPED_TRACE("the state the dropped write began from");
    expect_tree(begin_snapshot(store), model);
  }
  // The pages it took beyond the page count hold zeros again.
  const std::string bytes = bytes_of_file(path);
  ASSERT_GT(bytes.size(), before.page_count * kPageSize);
  EXPECT_EQ(bytes.find_first_not_of('\0', before.page_count * kPageSize), std::string::npos);
  // The next write takes them again and commits.
  {
    PageWrite w = begin_page_write(store);
    run_ops(w, model, 8, 3000);
    ASSERT_TRUE(commit_pages(std::move(w), before.tx + 1));
  }
  expect_tree(begin_snapshot(store), model);
}

TEST(PageWriteAhead, AFailedFlushAfterPagesWentAheadMarksTheFileForRebuild) {
  Prepared prepared;
  auto& [dir, path, store, model] = prepared;
  // A flush that fails before any page was written ahead only fails its checkpoint.
  store->set_flush([](const File&) -> IoResult { return std::unexpected("flush refused"); });
  EXPECT_FALSE(checkpoint_pages(store));
  EXPECT_FALSE(path_exists(path + ".damaged"));
  store->set_flush({});
  ASSERT_TRUE(checkpoint_pages(store));

  PageWrite w = begin_page_write(store);
  run_ops(w, model, 11, 3000);
  ASSERT_GT(w.pages_written_ahead(), 0u);
  ASSERT_TRUE(commit_pages(std::move(w), 5, Durability::Deferred));
  store->set_flush([](const File&) -> IoResult { return std::unexpected("flush refused"); });
  EXPECT_FALSE(checkpoint_pages(store));
  auto marker = read_file(path + ".damaged");
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, "a flush after pages were written ahead of their commit failed: flush refused");
  store->set_flush({});
}

// A cut after any change of a large write (flushed alone, and torn), with a deferred
// commit of it after, opens to the last checkpoint, whole.
TEST(PageWriteAhead, EveryCutDuringALargeWriteOpensToTheLastCheckpoint) {
  ScratchDir root;
  ScratchDir opened;
  const std::string path = root / "pages";
  Model model;
  {
    auto store = open_or_die(path);
    std::optional<PageSnapshot> held = prepare(store, model);
    held.reset();
    ASSERT_TRUE(checkpoint_pages(store));
  }
  const Model checkpointed = model;
  std::vector<DiskImage> cuts;
  std::uint64_t ahead = 0;
  {
    SimulatedDisk disk(root.path);
    auto store = open_or_die(path);
    store->set_write_bound(kBound);
    store->set_checkpoint_policy(CheckpointPolicy{1000, std::chrono::hours(1), 1000000});
    std::mt19937_64 torn(77);
    disk.on_change([&](std::uint64_t change) {
      if (change % 7 != 0) return;
      cuts.push_back(disk.cut());
      cuts.push_back(disk.cut(&torn));
    });
    PageWrite w = begin_page_write(store);
    run_ops(w, model, 21, 1500);
    ahead = w.pages_written_ahead();
    ASSERT_TRUE(commit_pages(std::move(w), 5, Durability::Deferred));
    cuts.push_back(disk.cut(&torn));
    disk.on_change({});
    store->set_checkpoint_policy(CheckpointPolicy{});
  }
  ASSERT_GT(ahead, 0u);
  ASSERT_GT(cuts.size(), 20u);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE("cut " + std::to_string(i));
    const std::string dir = opened / std::to_string(i);
    ASSERT_TRUE(cuts[i].write_to(dir));
    auto store = open_page_file(join_path(dir, "pages"));
    ASSERT_TRUE(store) << store.error().text;
    EXPECT_EQ((*store)->current_meta().tx, 4u);
    auto snapshot = begin_snapshot(*store);
    EXPECT_EQ(check_page_file(snapshot), "");
    EXPECT_TRUE(read_tree(snapshot, kTree) == checkpointed);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarnivel::page_write_ahead_test
