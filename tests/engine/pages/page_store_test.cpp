// The open page file: snapshots and their registry, page writes and their lock, the
// free list's reuse rule, named trees, prefix scans, commit, checkpoints, damage and the
// backup copy.
#include "engine/pages/page_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <thread>
#include <vector>

#include "engine/pages/page_free_list.h"
#include "engine/pages/page_tree_update.h"
#include "engine/pages/page_test_support.h"
#include "types/stop.h"

namespace tarnivel::page_store_test {
namespace {

using namespace page_test;
using page_bytes::load_u64;

std::uint64_t root_of(const PageSnapshot& s, std::string_view tree) {
  const TreeInfo* info = s.directory().find(tree);
  return info ? info->root : 0;
}

std::optional<MetaPage> slot_of_file(const std::string& path, int slot) {
  std::string bytes = bytes_of_file(path);
  return check_meta_page(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()) +
                                                           slot * kPageSize,
                                                       kPageSize),
                         slot);
}

// Expects the work to stop with the damaged-page-file message for `reason`, leaving the marker.
template <class F>
void expect_damage(const std::string& path, const std::string& reason, F work) {
  try {
    work();
    ADD_FAILURE() << "no stop for " << reason;
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.message(),
              "the page file " + path + " is damaged: " + reason + "; it is rebuilt from the log on the next start");
  }
  EXPECT_EQ(bytes_of_file(path + ".damaged"), reason);
}

TEST(PageStoreSnapshot, KeepsSeeingItsStateAndHoldsBackItsPages) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "a", "1");
    ASSERT_TRUE(commit_pages(std::move(w), 1));
  }
  std::optional<PageSnapshot> old = begin_snapshot(store);
  EXPECT_EQ(root_of(*old, "t"), 2u);
  {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "a", "2");
    EXPECT_EQ(get_in_write(w, "t", "a"), "2");
    EXPECT_EQ(get_in_snapshot(*old, "t", "a"), "1");
    ASSERT_TRUE(commit_pages(std::move(w), 2));  // frees pages 2 and 3 under tx 2
  }
  {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "a", "3");
    ASSERT_TRUE(commit_pages(std::move(w), 3));
  }
  auto now = begin_snapshot(store);
  EXPECT_EQ(root_of(now, "t"), 7u) << "the pages freed at tx 2 stay untouched while a snapshot at tx 1 is open";
  EXPECT_EQ(get_in_snapshot(*old, "t", "a"), "1");
  EXPECT_EQ(check_page_file(*old), "");
  old.reset();
  {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "a", "4");
    ASSERT_TRUE(commit_pages(std::move(w), 4));
  }
  auto last = begin_snapshot(store);
  EXPECT_EQ(root_of(last, "t"), 2u) << "once it ended, the lowest freed page comes first";
  EXPECT_EQ(get_in_snapshot(last, "t", "a"), "4");
  EXPECT_EQ(get_in_snapshot(now, "t", "a"), "3");
  EXPECT_EQ(check_page_file(last), "");
}

TEST(PageStoreSnapshot, TheRegistryCountsSnapshotsPerTx) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  std::optional<PageSnapshot> a = begin_snapshot(store), b = begin_snapshot(store);
  EXPECT_EQ(store->open_snapshots(), (std::map<std::uint64_t, std::uint64_t>{{0, 2}}));
  {
    PageWrite w = begin_page_write(store);
    ASSERT_TRUE(commit_pages(std::move(w), 1));
  }
  std::optional<PageSnapshot> c = begin_snapshot(store);
  EXPECT_EQ(store->open_snapshots(), (std::map<std::uint64_t, std::uint64_t>{{0, 2}, {1, 1}}));
  a.reset();
  EXPECT_EQ(store->open_snapshots(), (std::map<std::uint64_t, std::uint64_t>{{0, 1}, {1, 1}}));
  PageSnapshot moved = std::move(*b);
  b.reset();
  EXPECT_EQ(store->open_snapshots(), (std::map<std::uint64_t, std::uint64_t>{{0, 1}, {1, 1}}));
  moved = std::move(*c);
  EXPECT_EQ(store->open_snapshots(), (std::map<std::uint64_t, std::uint64_t>{{1, 1}}));
  c.reset();
  { PageSnapshot gone = std::move(moved); }
  EXPECT_TRUE(store->open_snapshots().empty());
}

TEST(PageStoreWrite, ASecondWriteWaitsForTheFirst) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  std::optional<PageWrite> first = begin_page_write(store);
  std::atomic<bool> began{false};
  std::thread second([&] {
    PageWrite w = begin_page_write(store);
    began = true;
    EXPECT_EQ(w.tx(), 1u);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(began);
  ASSERT_TRUE(commit_pages(std::move(*first), 1));
  second.join();
  EXPECT_TRUE(began);
}

// Writers that take the write lock at once, many times over: each holds it alone, each
// hold is counted once, and none is left waiting, also when the lock is let go on
// another thread than the one that took it while others sleep on it.
TEST(PageStoreWrite, EveryWriterHoldsTheLockAloneAndNoneIsLeftWaiting) {
  struct Case {
    const char* name;
    int writers;
    int writes;
    bool let_go_elsewhere;
  };
  for (const Case& c : {Case{"two writers", 2, 300, false}, Case{"sixteen writers", 16, 60, false},
                        Case{"let go on another thread", 8, 40, true}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto store = open_or_die(dir / "pages");
    const std::uint64_t holds_before = store->write_lock_times().holds;
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    std::vector<std::thread> writers;
    for (int k = 0; k < c.writers; ++k)
      writers.emplace_back([&] {
        for (int i = 0; i < c.writes; ++i) {
          PageWrite w = begin_page_write(store);
          if (inside.fetch_add(1) != 0) ++overlaps;
          std::this_thread::yield();
          inside.fetch_sub(1);
          ++done;
          if (c.let_go_elsewhere) std::thread([w = std::move(w)]() mutable { PageWrite dropped = std::move(w); }).join();
        }
      });
    for (auto& t : writers) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(done.load(), c.writers * c.writes);
    EXPECT_EQ(store->write_lock_times().holds - holds_before, static_cast<std::uint64_t>(c.writers * c.writes));
    // The lock is free again: a write begins at once and commits.
    std::atomic<bool> began{false};
    std::thread last([&] {
      PageWrite w = begin_page_write(store);
      began = true;
      EXPECT_TRUE(commit_pages(std::move(w), 1));
    });
    for (int waited = 0; !began && waited < 5000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(began) << "the write lock was left held";
    if (began) {
      last.join();
    } else {
      last.detach();
      return;
    }
  }
}

TEST(PageStoreWrite, NamedTreesCountTheirKeys) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  PageWrite w = begin_page_write(store);
  EXPECT_FALSE(put_in_write(w, "t", "k", "1"));
  EXPECT_TRUE(put_in_write(w, "t", "k", "2"));
  EXPECT_EQ(*w.directory().find("t"), (TreeInfo{2, 1}));
  EXPECT_FALSE(delete_in_write(w, "t", "other"));
  EXPECT_FALSE(delete_in_write(w, "missing", "k"));
  EXPECT_EQ(w.directory().find("missing"), nullptr);
  EXPECT_TRUE(delete_in_write(w, "t", "k"));
  EXPECT_EQ(*w.directory().find("t"), (TreeInfo{0, 0}));
  EXPECT_EQ(get_in_write(w, "t", "k"), std::nullopt);
  put_in_write(w, "gone", "k", "v");
  ASSERT_TRUE(commit_pages(std::move(w), 1));

  auto s = begin_snapshot(store);
  EXPECT_EQ(*s.directory().find("t"), (TreeInfo{0, 0})) << "an emptied tree keeps its name";
  EXPECT_EQ(check_page_file(s), "");
  PageWrite drop = begin_page_write(store);
  EXPECT_TRUE(drop_tree(drop, "gone"));
  EXPECT_FALSE(drop_tree(drop, "gone"));
  ASSERT_TRUE(commit_pages(std::move(drop), 2));
  auto after = begin_snapshot(store);
  EXPECT_EQ(after.directory().find("gone"), nullptr);
  EXPECT_EQ(check_page_file(after), "");
  // The directory tree itself lost the name: it is gone after a reopen too.
  store.reset();
  store = open_or_die(dir / "pages");
  auto reopened = begin_snapshot(store);
  EXPECT_EQ(reopened.directory().find("gone"), nullptr);
  ASSERT_NE(reopened.directory().find("t"), nullptr);
}

TEST(PageStoreScan, PrefixesEndAtTheirSuccessor) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  PageWrite w = begin_page_write(store);
  const std::string keys[] = {"", "a", std::string("a\xff", 2), std::string("a\xff\x01", 3), "b",
                              std::string("\xff", 1), std::string("\xff\xff", 2), std::string("\xff\xff\x00", 3)};
  for (const auto& k : keys) put_in_write(w, "t", k, "v" + k);
  auto collect = [](KeyRangeIter it) {
    std::vector<std::string> out;
    while (auto kv = it.next()) out.push_back(kv->first);
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    std::string prefix;
    V keys;
  } cases[] = {
      {std::string("a\xff", 2), V{std::string("a\xff", 2), std::string("a\xff\x01", 3)}},
      {"a", V{"a", std::string("a\xff", 2), std::string("a\xff\x01", 3)}},
      {std::string("\xff\xff", 2), V{std::string("\xff\xff", 2), std::string("\xff\xff\x00", 3)}},
      {"", V(std::begin(keys), std::end(keys))},
      {"c", V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect(scan_prefix(w, "t", c.prefix)), c.keys);
  EXPECT_EQ(prefix_end(std::string("a\xff", 2)).key, "b");
  EXPECT_EQ(prefix_end(std::string("\xff\xff", 2)).kind, Bound::Kind::Unbounded);
  EXPECT_TRUE(collect(scan_prefix(w, "missing", "")).empty());
  ASSERT_TRUE(commit_pages(std::move(w), 1));

  auto s = begin_snapshot(store);
  for (const Case& c : cases) EXPECT_EQ(collect(scan_prefix_at_snapshot(s, "t", c.prefix)), c.keys);
  // Stepping operations.
  auto it = scan_prefix_at_snapshot(s, "t", "");
  EXPECT_EQ(it.advance_by(2), 0u);
  EXPECT_EQ(it.nth(1)->first, std::string("a\xff\x01", 3));
  EXPECT_EQ(it.advance_by(10), 6u);
  EXPECT_EQ(it.next(), std::nullopt);
  EXPECT_EQ(it.next(), std::nullopt);
  auto range = scan_range_at_snapshot(s, "t", Bound::excluded("a"), Bound::included("b"));
  EXPECT_EQ(collect(std::move(range)), (V{std::string("a\xff", 2), std::string("a\xff\x01", 3), "b"}));
}

// The n-th key of the scans' trees: "k" and n in seven digits, so that keys sort as n does.
std::string key_of(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "k%07d", n);
  return std::string(text);
}

// Skipping passes whole leaves by their count where the range holds all of them: over a
// tree of several levels, with chained keys among short ones and ranges that end inside
// a leaf, on it and past the tree, each skip lands where stepping one entry at a time
// lands, in a write and in a snapshot.
TEST(PageStoreScan, SkippingLandsWhereSteppingLands) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  PageWrite w = begin_page_write(store);
  std::map<std::string, std::string> model;
  for (int n = 0; n < 20000; ++n) {
    // Every 997th key is longer than a page, so chained, and so are those of a run: its
    // leaves hold only chained keys, and a range ends inside one of them.
    const bool chained = n % 997 == 0 || (n >= 10000 && n < 10400);
    const std::string key = chained ? key_of(n) + std::string(5000, 'x') : key_of(n);
    put_in_write(w, "t", key, "v");
    model[key] = "v";
  }
  struct Range {
    Bound start, end;
  };
  const std::vector<Range> ranges = {
      {Bound::unbounded(), Bound::unbounded()},
      {Bound::included(key_of(100)), Bound::excluded(key_of(15000))},
      {Bound::excluded(key_of(997)), Bound::included(key_of(1994) + std::string(5000, 'x'))},
      {Bound::included(key_of(5)), Bound::included(key_of(6))},
      {Bound::included(key_of(9990)), Bound::included(key_of(10150))},
      {Bound::included("l"), Bound::unbounded()},
  };
  auto check = [&](auto make) {
    for (const Range& r : ranges) {
      auto from = r.start.kind == Bound::Kind::Unbounded ? model.begin()
                  : r.start.kind == Bound::Kind::Included ? model.lower_bound(r.start.key)
                                                            : model.upper_bound(r.start.key);
      std::vector<std::string> in_range;
      for (auto it = from; it != model.end(); ++it) {
        if (r.end.kind != Bound::Kind::Unbounded && (it->first > r.end.key ||
                                                     (it->first == r.end.key && r.end.kind == Bound::Kind::Excluded)))
          break;
        in_range.push_back(it->first);
      }
      for (std::size_t stride : {1u, 7u, 150u, 4000u, 30000u}) {
        KeyRangeIter it = make(r);
        std::size_t at = 0;
        for (;;) {
          const std::size_t short_by = it.advance_by(stride);
          const std::size_t passed = stride - short_by;
          ASSERT_EQ(passed, std::min(stride, in_range.size() - at)) << stride << " at " << at;
          at += passed;
          auto next = it.next();
          if (at == in_range.size()) {
            EXPECT_EQ(next, std::nullopt);
            break;
          }
          ASSERT_TRUE(next) << stride << " at " << at;
          EXPECT_EQ(next->first, in_range[at]);
          ++at;
        }
      }
    }
  };
  check([&](const Range& r) { return scan_range(w, "t", r.start, r.end); });
  ASSERT_TRUE(commit_pages(std::move(w), 1));
  auto s = begin_snapshot(store);
  check([&](const Range& r) { return scan_range_at_snapshot(s, "t", r.start, r.end); });
}

// Reading backwards: the greatest key below a bound, against a model, over a tree of
// several levels with runs deleted, so that whole leaves hold nothing below the bound.
TEST(PageStoreScan, TheLastEntryBelowABoundMatchesTheModel) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  PageWrite w = begin_page_write(store);
  std::map<std::string, std::string> model;
  for (int n = 0; n < 20000; n += 2) {
    put_in_write(w, "t", key_of(n), std::string(40, 'v') + key_of(n));
    model[key_of(n)] = std::string(40, 'v') + key_of(n);
  }
  for (int n = 6000; n < 9000; n += 2) {
    delete_in_write(w, "t", key_of(n));
    model.erase(key_of(n));
  }
  auto expected = [&](const Bound& end) -> std::optional<std::pair<std::string, std::string>> {
    auto it = end.kind == Bound::Kind::Unbounded ? model.end()
              : end.kind == Bound::Kind::Included ? model.upper_bound(end.key)
                                                   : model.lower_bound(end.key);
    if (it == model.begin()) return std::nullopt;
    --it;
    return *it;
  };
  std::vector<Bound> bounds = {Bound::unbounded(), Bound::excluded(""), Bound::excluded("k"),
                               Bound::included(key_of(0)), Bound::excluded(key_of(0)), Bound::excluded(key_of(1))};
  for (int n : {2, 3, 5999, 6000, 6001, 7500, 8999, 9000, 9001, 19998, 19999, 30000}) {
    bounds.push_back(Bound::excluded(key_of(n)));
    bounds.push_back(Bound::included(key_of(n)));
  }
  for (const Bound& end : bounds)
    EXPECT_EQ(last_entry_below(w, "t", end), expected(end)) << static_cast<int>(end.kind) << " " << end.key;
  EXPECT_EQ(last_entry_below(w, "missing", Bound::unbounded()), std::nullopt);
}

TEST(PageStoreCommit, RefusesATxThatDoesNotFollow) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = open_or_die(path);
  {
    PageWrite w = begin_page_write(store);
    ASSERT_TRUE(commit_pages(std::move(w), 3));
  }
  std::string before = bytes_of_file(path);
  for (std::uint64_t tx : {3u, 2u}) {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "k", "v");
    auto r = commit_pages(std::move(w), tx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "transaction " + std::to_string(tx) + " does not follow 3 the page file stands at");
  }
  EXPECT_EQ(bytes_of_file(path), before);
  EXPECT_EQ(store->current_meta().tx, 3u);
}

TEST(PageStoreCommit, AlternatesTheMetaSlots) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = open_or_die(path);
  for (std::uint64_t tx = 1; tx <= 3; ++tx) {
    PageWrite w = begin_page_write(store);  // an empty write still makes a new meta page
    ASSERT_TRUE(commit_pages(std::move(w), tx));
    int slot = tx % 2 == 1 ? 1 : 0;
    auto written = slot_of_file(path, slot);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->tx, tx);
    EXPECT_EQ(store->current_meta().slot, slot);
    auto other = slot_of_file(path, 1 - slot);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->tx, tx - 1);
  }
}

TEST(PageStoreCommit, GrowsTheFileInWholeMebibytes) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = open_or_die(path);
  std::optional<PageSnapshot> before = begin_snapshot(store);
  PageWrite w = begin_page_write(store);
  for (int i = 0; i < 64; ++i) put_in_write(w, "t", std::to_string(i), std::string(4 * 4080, char('a' + i % 26)));
  ASSERT_TRUE(commit_pages(std::move(w), 1));
  auto s = begin_snapshot(store);
  EXPECT_GT(s.meta().page_count, 256u);
  EXPECT_LE(s.meta().page_count, 512u);
  EXPECT_EQ(bytes_of_file(path).size(), 2u * 1048576);
  EXPECT_EQ(get_in_snapshot(s, "t", "63"), std::string(4 * 4080, char('a' + 63 % 26)));
  EXPECT_EQ(get_in_snapshot(*before, "t", "63"), std::nullopt);
  EXPECT_EQ(check_page_file(s), "");
}

TEST(PageStoreCommit, RoomBeyondThePagesGoesOnClosingAndOpening) {
  // A write that spills its pages to the file grows it a write bound beyond them; closed,
  // the file keeps only the whole MiB its pages take. A file left longer by a process
  // that ended without closing it is cut back when opened, and reads the same.
  ScratchDir dir;
  std::string path = dir / "pages";
  const std::string value(4 * 4080, 'v');
  std::uint64_t page_count = 0;
  {
    auto store = open_or_die(path);
    store->set_write_bound(1024);
    PageWrite w = begin_page_write(store);
    for (int i = 0; i < 300; ++i) put_in_write(w, "t", std::to_string(i), value);
    ASSERT_TRUE(commit_pages(std::move(w), 1));
    page_count = begin_snapshot(store).meta().page_count;
    ASSERT_GT(bytes_of_file(path).size(), (page_count + 255) / 256 * 1048576);
  }
  const std::size_t whole = (page_count + 255) / 256 * 1048576;
  EXPECT_EQ(bytes_of_file(path).size(), whole);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(whole + 3 * 1048576)), 0);
  auto store = open_or_die(path);
  EXPECT_EQ(bytes_of_file(path).size(), whole);
  auto s = begin_snapshot(store);
  EXPECT_EQ(s.meta().page_count, page_count);
  EXPECT_EQ(get_in_snapshot(s, "t", "299"), value);
  EXPECT_EQ(check_page_file(s), "");
}

TEST(PageStoreCommit, AFailedCommitCanKeepTheLock) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "a", "1");
    ASSERT_TRUE(commit_pages(std::move(w), 1));
  }
  PageWrite w = begin_page_write(store);
  put_in_write(w, "t", "a", "2");
  auto r = commit_pages_or_reset(w, 1);
  ASSERT_FALSE(r);
  ASSERT_TRUE(w.is_open());
  EXPECT_EQ(get_in_write(w, "t", "a"), "1") << "the write starts over from the committed state";
  std::atomic<bool> began{false};
  std::thread other([&] {
    PageWrite o = begin_page_write(store);
    began = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(began) << "the lock was kept";
  put_in_write(w, "t", "a", "3");
  ASSERT_TRUE(commit_pages_or_reset(w, 2));
  EXPECT_FALSE(w.is_open());
  other.join();
  auto s = begin_snapshot(store);
  EXPECT_EQ(get_in_snapshot(s, "t", "a"), "3");
}

TEST(PageStoreCommit, TheSameOperationsWriteTheSameFile) {
  auto run = [](const std::string& path) {
    auto store = open_or_die(path);
    std::uint64_t x = 99;
    std::optional<PageSnapshot> held;
    for (std::uint64_t tx = 1; tx <= 30; ++tx) {
      if (tx % 7 == 3) held = begin_snapshot(store);
      if (tx % 7 == 6) held.reset();
      PageWrite w = begin_page_write(store);
      for (int i = 0; i < 200; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::string tree = (x >> 60) % 2 ? "t" : std::string("i\0\1", 3);
        std::string key = std::to_string(x % 3000) + std::string((x >> 20) % 9 == 0 ? 1000 : 3, 'k');
        if ((x >> 40) % 3 == 0) {
          delete_in_write(w, tree, key);
        } else {
          put_in_write(w, tree, key, std::string((x >> 30) % 3000, 'v'));
        }
      }
      EXPECT_TRUE(commit_pages(std::move(w), tx));
    }
  };
  ScratchDir dir;
  run(dir / "one");
  run(dir / "two");
  std::string one = bytes_of_file(dir / "one");
  EXPECT_GT(one.size(), 0u);
  EXPECT_TRUE(one == bytes_of_file(dir / "two"));
}

TEST(PageStoreDamage, ABrokenFreeListStopsTheFirstWrite) {
  auto record = [](std::uint64_t tx, std::vector<std::uint64_t> pages) {
    std::string r = u64le(tx) + u64le(pages.size());
    for (auto p : pages) r += u64le(p);
    return r;
  };
  struct Case {
    std::map<std::uint64_t, PageBytes> pages;
    std::string reason;
  } cases[] = {
      {{{2, chain_page(kFreeListPage, std::string(10, '\0'), 0)}}, "the free list from page 2 breaks off"},
      {{{2, chain_page(kFreeListPage, record(1, {3}).substr(0, 20), 0)}}, "the free list from page 2 breaks off"},
      {{{2, chain_page(kFreeListPage, u64le(1) + u64le(UINT64_MAX / 4), 0)}}, "the free list from page 2 breaks off"},
      {{{2, chain_page(kFreeListPage, record(1, {3, 1}), 0)}}, "the free list names page 1"},
      {{{2, chain_page(kFreeListPage, record(0, {16}), 0)}}, "the free list names page 16"},
      {{{2, chain_page(kOverflowPage, record(0, {3}), 0)}}, "page 2 is of kind 3 in a chain of kind 4"},
      {{{2, chain_page(kFreeListPage, "", 0, 4081)}}, "page 2 claims 4081 bytes of data"},
      {{{2, chain_page(kFreeListPage, "", 3)}, {3, chain_page(kFreeListPage, "", 2)}},
       "the chain from page 2 runs in a circle"},
      {{{2, chain_page(kFreeListPage, "", 40)}}, "page 40 is referred to, outside the pages from 2 to 16"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string path = dir / "pages";
    spit(path, file_bytes(16, meta_of(16, 0, 2), c.pages));
    auto store = open_or_die(path);
    ASSERT_TRUE(store) << c.reason;
    expect_damage(path, c.reason, [&] { PageWrite w = begin_page_write(store); });
    // The stopped write released the lock.
    expect_damage(path, c.reason, [&] { PageWrite w = begin_page_write(store); });
  }
}

TEST(PageStoreDamage, AFaultyTreeStopsEveryOperationOnIt) {
  ScratchDir dir;
  std::string path = dir / "pages";
  // Tree "t" names page 3, which is no node.
  spit(path, file_bytes(16, meta_of(16, 2),
                        {{2, node_page(kLeafPage, {leaf_entry(inline_part("t"), inline_part(directory_value(3, 1)))})},
                         {3, chain_page(kOverflowPage, "x", 0)}}));
  auto store = open_or_die(path);
  ASSERT_TRUE(store);
  const std::string reason = "page 3 is of kind 3 where a branch or a leaf belongs";
  auto s = begin_snapshot(store);
  expect_damage(path, reason, [&] { get_in_snapshot(s, "t", "a"); });
  expect_damage(path, reason, [&] { scan_prefix_at_snapshot(s, "t", ""); });
  expect_damage(path, reason, [&] {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "a", "v");
  });
  expect_damage(path, reason, [&] {
    PageWrite w = begin_page_write(store);
    delete_in_write(w, "t", "a");
  });
  expect_damage(path, reason, [&] {
    PageWrite w = begin_page_write(store);
    drop_tree(w, "t");
  });
  // Other trees still work in this process; the marker refuses the next open.
  PageWrite w = begin_page_write(store);
  put_in_write(w, "u", "a", "v");
  ASSERT_TRUE(commit_pages(std::move(w), 2));
  EXPECT_FALSE(open_page_file(path));
}

TEST(PageStoreBackup, CopiesASnapshotAsACompleteFile) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  for (std::uint64_t tx = 1; tx <= 3; ++tx) {
    PageWrite w = begin_page_write(store);
    for (int i = 0; i < 300; ++i) put_in_write(w, "t", std::to_string(i * 7 + tx), std::string(200, 'v'));
    ASSERT_TRUE(commit_pages(std::move(w), tx));
  }
  auto s = begin_snapshot(store);
  {
    PageWrite w = begin_page_write(store);
    put_in_write(w, "t", "later", "v");
    ASSERT_TRUE(commit_pages(std::move(w), 4));
  }
  std::string copy = dir / "copy";
  spit(copy, std::string(3 << 20, 'x'));  // an existing file is emptied first
  ASSERT_TRUE(copy_pages_for_backup(s, copy));
  EXPECT_EQ(bytes_of_file(copy).size(), s.meta().page_count * kPageSize);
  for (int slot = 0; slot < 2; ++slot) {
    auto meta = slot_of_file(copy, slot);
    ASSERT_TRUE(meta) << slot;
    EXPECT_EQ(meta->tx, 3u);
    EXPECT_EQ(meta->page_count, s.meta().page_count);
  }
  auto copied = open_or_die(copy);
  ASSERT_TRUE(copied);
  auto cs = begin_snapshot(copied);
  EXPECT_EQ(read_tree(cs, "t"), read_tree(s, "t"));
  EXPECT_EQ(check_page_file(cs), "");
}

// ---- checkpoints ----

constexpr CheckpointPolicy kNoCheckpoints{std::numeric_limits<std::uint64_t>::max(), std::chrono::hours(24),
                                          std::numeric_limits<std::uint64_t>::max()};

void commit_value(const std::shared_ptr<PageStore>& store, std::uint64_t tx, const std::string& value,
                  Durability durability = Durability::Deferred) {
  PageWrite w = begin_page_write(store);
  put_in_write(w, "t", "a", value);
  ASSERT_TRUE(commit_pages(std::move(w), tx, durability));
}

TEST(PageStoreCheckpoint, ThePolicySaysWhenADeferredCommitBecomesDurable) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    CheckpointPolicy policy;
    std::vector<std::uint64_t> durable_after;  // the durable tx after commits 1, 2, ...
  };
  const Case cases[] = {
      {"every fourth commit", {4, 24h, 1000}, {0, 0, 0, 4, 4, 4, 4, 8}},
      {"every commit", {1, 24h, 1000}, {1, 2, 3}},
      // Each commit writes 2 pages (a leaf, the directory), and one that is a checkpoint
      // a third, its free list's chain; the third commit rewrites the first one's pages.
      {"pages written", {100, 24h, 5}, {0, 0, 3, 3, 3, 6}},
      {"age of the first deferred commit", {100, 0s, 1000}, {0, 2, 2, 4}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string path = dir / "pages";
    auto store = open_or_die(path);
    store->set_checkpoint_policy(c.policy);
    for (std::uint64_t tx = 1; tx <= c.durable_after.size(); ++tx) {
      ASSERT_NO_FATAL_FAILURE(commit_value(store, tx, std::to_string(tx)));
      EXPECT_EQ(store->current_meta().tx, tx) << c.name;
      std::uint64_t durable = c.durable_after[tx - 1];
      EXPECT_EQ(store->durable_meta().tx, durable) << c.name << " after " << tx;
      auto on_disk = choose_meta_page(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(bytes_of_file(path).data()), 2 * kPageSize));
      ASSERT_TRUE(on_disk);
      EXPECT_EQ(on_disk->tx, durable) << c.name << " after " << tx;
    }
  }
}

TEST(PageStoreCheckpoint, WritesTheSlotTheLastCheckpointDidNotComeFrom) {
  ScratchDir dir;
  std::string path = dir / "pages";
  {
    auto store = open_or_die(path);
    store->set_checkpoint_policy(kNoCheckpoints);
    ASSERT_TRUE(checkpoint_pages(store)) << "nothing to do";
    EXPECT_EQ(slot_of_file(path, 1), std::nullopt);
    for (std::uint64_t tx = 1; tx <= 3; ++tx) ASSERT_NO_FATAL_FAILURE(commit_value(store, tx, "v"));
    EXPECT_EQ(slot_of_file(path, 1), std::nullopt) << "no meta page is written before the checkpoint";
    ASSERT_TRUE(checkpoint_pages(store));
    EXPECT_EQ(slot_of_file(path, 1)->tx, 3u);
    EXPECT_EQ(slot_of_file(path, 0)->tx, 0u);
    EXPECT_EQ(store->durable_meta(), store->current_meta());
    ASSERT_NO_FATAL_FAILURE(commit_value(store, 4, "v4"));
    ASSERT_NO_FATAL_FAILURE(commit_value(store, 5, "v5"));
    EXPECT_EQ(slot_of_file(path, 0)->tx, 0u);
  }
  // Closing the store is a checkpoint.
  EXPECT_EQ(slot_of_file(path, 0)->tx, 5u);
  EXPECT_EQ(slot_of_file(path, 1)->tx, 3u);
  auto store = open_or_die(path);
  auto s = begin_snapshot(store);
  EXPECT_EQ(get_in_snapshot(s, "t", "a"), "v5");
}

TEST(PageStoreCheckpoint, PagesOfTheLastCheckpointAreNotReusedBeforeTheNext) {
  // As PageStoreSnapshot.KeepsSeeingItsStateAndHoldsBackItsPages, with the checkpoint
  // at tx 1 in place of the snapshot.
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  store->set_checkpoint_policy(kNoCheckpoints);
  ASSERT_NO_FATAL_FAILURE(commit_value(store, 1, "1", Durability::Now));
  ASSERT_NO_FATAL_FAILURE(commit_value(store, 2, "2"));  // frees pages 2 and 3 under tx 2
  ASSERT_NO_FATAL_FAILURE(commit_value(store, 3, "3"));
  EXPECT_EQ(root_of(begin_snapshot(store), "t"), 6u) << "the pages freed at tx 2 wait for a checkpoint";
  ASSERT_TRUE(checkpoint_pages(store));
  ASSERT_NO_FATAL_FAILURE(commit_value(store, 4, "4"));
  auto last = begin_snapshot(store);
  EXPECT_EQ(root_of(last, "t"), 2u) << "after the checkpoint the lowest freed page comes first";
  EXPECT_EQ(check_page_file(last), "");
}

TEST(PageStoreCheckpoint, PagesWrittenSinceTheLastCheckpointAreReusedOnceNoSnapshotReadsThem) {
  // Tx 1 is a checkpoint; tx 2 rewrites its pages into new ones, which tx 3 frees again.
  // The checkpoint never reached those, so tx 4 may take them back, unless a snapshot
  // of tx 2 still reads them. A snapshot of tx 1, begun before they were written, never
  // reads them and holds back only the pages of its own state.
  struct Case {
    const char* name;
    std::uint64_t held_at;  // 0: no snapshot
    bool reused;
  };
  const Case cases[] = {
      {"no snapshot", 0, true},
      {"a snapshot of the state before the pages were written", 1, true},
      {"a snapshot of the state that reads them", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto store = open_or_die(dir / "pages");
    store->set_checkpoint_policy(kNoCheckpoints);
    std::optional<PageSnapshot> reader;
    ASSERT_NO_FATAL_FAILURE(commit_value(store, 1, "1", Durability::Now));
    const std::uint64_t written_at_1 = root_of(begin_snapshot(store), "t");
    if (c.held_at == 1) reader = begin_snapshot(store);
    ASSERT_NO_FATAL_FAILURE(commit_value(store, 2, "2"));
    const std::uint64_t written_at_2 = root_of(begin_snapshot(store), "t");
    if (c.held_at == 2) reader = begin_snapshot(store);
    ASSERT_NO_FATAL_FAILURE(commit_value(store, 3, "3"));
    const std::uint64_t written_at_3 = root_of(begin_snapshot(store), "t");
    ASSERT_NO_FATAL_FAILURE(commit_value(store, 4, "4"));
    auto last = begin_snapshot(store);
    if (c.reused) {
      EXPECT_EQ(root_of(last, "t"), written_at_2) << "the page tx 2 wrote and tx 3 freed comes back first";
    } else {
      EXPECT_GT(root_of(last, "t"), written_at_3) << "a snapshot of tx 2 still reads page " << written_at_2;
    }
    if (reader) {
      EXPECT_EQ(get_in_snapshot(*reader, "t", "a"), std::to_string(c.held_at));
      EXPECT_EQ(root_of(*reader, "t"), c.held_at == 1 ? written_at_1 : written_at_2);
      EXPECT_EQ(check_page_file(*reader), "");
    }
    EXPECT_EQ(store->durable_meta().tx, 1u);
    EXPECT_EQ(get_in_snapshot(last, "t", "a"), "4");
    EXPECT_EQ(check_page_file(last), "");
  }
}

// A deferred commit touches neither the file nor a free-list chain: snapshots, the next
// write and a copy read its pages from memory; the checkpoint writes them, with the
// chain its meta page names, and a snapshot begun before it reads on unchanged.
TEST(PageStoreCheckpoint, DeferredCommitsWriteNothingUntilTheCheckpoint) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = open_or_die(path);
  store->set_checkpoint_policy(kNoCheckpoints);
  ASSERT_NO_FATAL_FAILURE(commit_value(store, 1, "1", Durability::Now));
  const std::string after_checkpoint = bytes_of_file(path);
  for (std::uint64_t tx = 2; tx <= 6; ++tx) {
    PageWrite w = begin_page_write(store);
    EXPECT_EQ(get_in_write(w, "t", "a"), std::to_string(tx - 1)) << "the write reads the last commit's pages";
    for (int i = 0; i < 40; ++i) put_in_write(w, "t", "k" + std::to_string(i), std::string(200, 'a' + tx));
    put_in_write(w, "t", "a", std::to_string(tx));
    ASSERT_TRUE(commit_pages(std::move(w), tx, Durability::Deferred));
  }
  EXPECT_EQ(bytes_of_file(path), after_checkpoint) << "no deferred commit wrote to the file";
  MetaPage meta = store->current_meta();
  EXPECT_EQ(meta.free_list_head, 0u);
  EXPECT_GT(meta.free_page_count, 0u);
  auto before = begin_snapshot(store);
  EXPECT_EQ(get_in_snapshot(before, "t", "a"), "6");
  EXPECT_EQ(get_in_snapshot(before, "t", "k39"), std::string(200, 'g'));
  EXPECT_EQ(check_page_file(before), "");
  {
    ScratchDir copy_dir;
    ASSERT_TRUE(copy_pages_for_backup(before, copy_dir / "copy"));
    auto copy = open_or_die(copy_dir / "copy");
    auto copied = begin_snapshot(copy);
    EXPECT_EQ(get_in_snapshot(copied, "t", "k0"), std::string(200, 'g'));
    EXPECT_EQ(check_page_file(copied), "");
  }

  ASSERT_TRUE(checkpoint_pages(store));
  MetaPage durable = store->durable_meta();
  EXPECT_EQ(durable.tx, 6u);
  EXPECT_NE(durable.free_list_head, 0u) << "the checkpoint's meta page names a chain";
  EXPECT_EQ(slot_of_file(path, durable.slot)->free_list_head, durable.free_list_head);
  EXPECT_EQ(get_in_snapshot(before, "t", "a"), "6");
  EXPECT_EQ(check_page_file(before), "");
  auto after = begin_snapshot(store);
  EXPECT_EQ(check_page_file(after), "");
  // What the file holds now is the same state, read without the memory of the store.
  auto reopened = open_page_file(path);
  ASSERT_TRUE(reopened);
  auto on_disk = begin_snapshot(*reopened);
  EXPECT_EQ(on_disk.meta(), durable);
  EXPECT_EQ(get_in_snapshot(on_disk, "t", "a"), "6");
  EXPECT_EQ(get_in_snapshot(on_disk, "t", "k20"), std::string(200, 'g'));
  EXPECT_EQ(check_page_file(on_disk), "");
}

// Deferred commits of random puts and deletes, with snapshots held now and then and a
// checkpoint now and then. After every commit, whatever a crash or a power loss may leave
// of the file (pages as flushed at the checkpoint, as written since, or any mix of both)
// opens as the last checkpoint's state, whole.
TEST(PageStoreCheckpoint, ACrashOrPowerLossBetweenCheckpointsLeavesTheLastOneWhole) {
  using Model = std::map<std::string, std::string>;
  ScratchDir dir;
  std::string path = dir / "pages";
  std::string crashed = dir / "crashed";
  auto store = open_or_die(path);
  store->set_checkpoint_policy(kNoCheckpoints);
  std::mt19937_64 rng(20260701);
  Model model, durable_model;
  std::string flushed = bytes_of_file(path);
  std::uint64_t tx = 0, durable_tx = 0;
  std::optional<PageSnapshot> held;
  auto key = [&] { return "k" + std::to_string(rng() % 400) + (rng() % 17 == 0 ? std::string(950, 'x') : ""); };

  for (int round = 0; round < 70; ++round) {
    if (round % 11 == 3) held = begin_snapshot(store);
    if (round % 11 == 8) held.reset();
    PageWrite w = begin_page_write(store);
    for (int i = 0, n = 5 + static_cast<int>(rng() % 60); i < n; ++i) {
      std::string k = key();
      if (rng() % 3 == 0) {
        delete_in_write(w, "t", k);
        model.erase(k);
      } else {
        std::string v(rng() % 8 == 0 ? 1000 + rng() % 9000 : rng() % 300, static_cast<char>('a' + rng() % 26));
        put_in_write(w, "t", k, v);
        model[k] = v;
      }
    }
    ASSERT_TRUE(commit_pages(std::move(w), ++tx, Durability::Deferred));
    ASSERT_EQ(store->durable_meta().tx, durable_tx);

    std::string written = bytes_of_file(path);
    ASSERT_EQ(written.substr(0, 2 * kPageSize), flushed.substr(0, 2 * kPageSize)) << "round " << round;
    for (int keep = 0; keep < 3; ++keep) {
      spit(crashed, power_loss_image(flushed, written, keep, static_cast<std::uint64_t>(round)));
      auto reopened = open_page_file(crashed);
      ASSERT_TRUE(reopened) << "round " << round << " keep " << keep << ": " << reopened.error().text;
      auto s = begin_snapshot(*reopened);
      ASSERT_EQ(s.tx(), durable_tx);
      ASSERT_EQ(check_page_file(s), "") << "round " << round << " keep " << keep;
      ASSERT_TRUE(read_tree(s, "t") == durable_model) << "round " << round << " keep " << keep;
    }

    if (round % 12 == 11) {
      ASSERT_TRUE(checkpoint_pages(store));
      durable_tx = tx;
      durable_model = model;
      flushed = bytes_of_file(path);
      ASSERT_EQ(store->durable_meta().tx, tx);
    }
  }
  auto s = begin_snapshot(store);
  EXPECT_TRUE(read_tree(s, "t") == model);
  EXPECT_EQ(check_page_file(s), "");
}

// A deferred commit through commit_pages_or_reset whose write lock is let go at once:
// whether it left a checkpoint. Each puts a new large value, so that it writes several
// pages and frees the ones the commit before it wrote.
bool commit_and_let_go(const std::shared_ptr<PageStore>& store, std::uint64_t tx) {
  PageWrite w = begin_page_write(store);
  put_in_write(w, "t", "a", std::to_string(tx));
  put_in_write(w, "t", "big", std::string(3000, static_cast<char>('a' + tx % 26)));
  auto held = commit_pages_or_reset(w, tx, Durability::Deferred);
  EXPECT_TRUE(held) << "tx " << tx << ": " << (held ? "" : held.error());
  return held && held->leaves_checkpoint;
}

// What a crash leaves now: a copy of the file's bytes, opened, at the tx expected and whole.
void expect_crash_opens_to(const std::string& path, const std::string& crashed, std::uint64_t tx) {
  spit(crashed, bytes_of_file(path));
  auto reopened = open_page_file(crashed);
  ASSERT_TRUE(reopened) << reopened.error().text;
  auto s = begin_snapshot(*reopened);
  EXPECT_EQ(s.tx(), tx);
  EXPECT_EQ(check_page_file(s), "");
  EXPECT_EQ(get_in_snapshot(s, "t", "a"), tx == 0 ? std::nullopt : std::optional(std::to_string(tx)));
}

TEST(PageStoreCheckpoint, ADueCheckpointIsMadeAfterTheWriteLockWhileWritersGoOn) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = open_or_die(path);
  store->set_checkpoint_policy({3, std::chrono::hours(24), 1000});
  EXPECT_FALSE(commit_and_let_go(store, 1));
  EXPECT_FALSE(commit_and_let_go(store, 2));
  EXPECT_TRUE(commit_and_let_go(store, 3)) << "the third commit makes a checkpoint due";
  EXPECT_TRUE(checkpoint_waits(*store));
  EXPECT_EQ(store->durable_meta().tx, 0u) << "nothing is flushed under the write lock";
  EXPECT_EQ(store->open_snapshots(), (std::map<std::uint64_t, std::uint64_t>{{3, 1}}))
      << "the pending state holds its pages as a snapshot would";
  // Writers go on meanwhile: tx 4 frees the pages tx 3 wrote, and tx 5 would write over
  // them if nothing held them.
  EXPECT_FALSE(commit_and_let_go(store, 4));
  EXPECT_FALSE(commit_and_let_go(store, 5));
  EXPECT_EQ(store->durable_meta().tx, 0u);
  ASSERT_TRUE(finish_checkpoint(store));
  EXPECT_FALSE(checkpoint_waits(*store));
  EXPECT_EQ(store->durable_meta().tx, 3u);
  EXPECT_TRUE(store->open_snapshots().empty());
  ASSERT_NO_FATAL_FAILURE(expect_crash_opens_to(path, dir / "crashed", 3));
  // The pages tx 4 and 5 wrote are still kept for the next checkpoint: closing makes it.
  store.reset();
  ASSERT_NO_FATAL_FAILURE(expect_crash_opens_to(path, dir / "closed", 5));
}

// A checkpoint that ends just before a commit puts its pages in the overlay takes its
// own pages out: the commit must add its pages to what is left, not bring back pages
// whose buffers have gone back to the pool (and are written over by the next commits).
TEST(PageStoreCheckpoint, ACheckpointEndingWhileACommitMakesItsOverlayLayerLeavesEveryStateWhole) {
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = open_or_die(path);
  store->set_checkpoint_policy({2, std::chrono::hours(24), 1000});
  // Pages no later commit changes: read from the overlay until the checkpoint writes
  // them, from the file after.
  {
    PageWrite w = begin_page_write(store);
    for (int k = 0; k < 300; ++k) put_in_write(w, "u", "key" + std::to_string(k), std::string(100, 'u'));
    auto held = commit_pages_or_reset(w, 1, Durability::Deferred);
    ASSERT_TRUE(held) << held.error();
  }
  EXPECT_TRUE(commit_and_let_go(store, 2));
  bool made = false;
  store->set_before_overlay_install([&] {
    if (std::exchange(made, true)) return;
    EXPECT_TRUE(finish_checkpoint(store));
  });
  EXPECT_FALSE(commit_and_let_go(store, 3));
  ASSERT_TRUE(made);
  EXPECT_EQ(store->durable_meta().tx, 2u);
  // The next commits take the buffers the checkpoint gave back.
  for (std::uint64_t tx = 4; tx <= 9; ++tx) (void)commit_and_let_go(store, tx);
  {
    auto s = begin_snapshot(store);
    EXPECT_EQ(check_page_file(s), "");
    EXPECT_EQ(get_in_snapshot(s, "t", "a"), std::optional<std::string>("9"));
    EXPECT_EQ(get_in_snapshot(s, "t", "big"), std::optional(std::string(3000, static_cast<char>('a' + 9))));
    for (int k = 0; k < 300; k += 7)
      EXPECT_EQ(get_in_snapshot(s, "u", "key" + std::to_string(k)), std::optional(std::string(100, 'u'))) << k;
  }
  ASSERT_TRUE(checkpoint_pages(store));
  ASSERT_NO_FATAL_FAILURE(expect_crash_opens_to(path, dir / "crashed", 9));
}

// An idle store lets go of the overlay's table and its page records once every page is
// in the file and no snapshot is open, and keeps them otherwise; either way every state
// reads as committed, before and after the commits that follow.
TEST(PageStoreOverlay, LettingGoOfIdleMemoryKeepsEveryStateReadable) {
  struct Case {
    const char* name;
    bool checkpointed;   // the pages so far are in the file
    bool snapshot_open;  // a snapshot of tx 3 is held across the release
  };
  const Case cases[] = {
      {"every page written, no snapshot", true, false},
      {"pages still to write", false, false},
      {"a snapshot open", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir / "pages";
    auto store = open_or_die(path);
    store->set_checkpoint_policy({1000, std::chrono::hours(24), 100000});
    for (std::uint64_t tx = 1; tx <= 3; ++tx) (void)commit_and_let_go(store, tx);
    if (c.checkpointed) {
      ASSERT_TRUE(checkpoint_pages(store));
    }
    std::optional<PageSnapshot> held;
    if (c.snapshot_open) held.emplace(begin_snapshot(store));
    release_idle_memory(store);
    for (std::uint64_t tx = 4; tx <= 6; ++tx) {
      (void)commit_and_let_go(store, tx);
      auto s = begin_snapshot(store);
      EXPECT_EQ(get_in_snapshot(s, "t", "a"), std::optional(std::to_string(tx)));
      EXPECT_EQ(get_in_snapshot(s, "t", "big"), std::optional(std::string(3000, static_cast<char>('a' + tx))));
      EXPECT_EQ(check_page_file(s), "");
    }
    if (held) {
      EXPECT_EQ(get_in_snapshot(*held, "t", "a"), std::optional<std::string>("3"));
      EXPECT_EQ(check_page_file(*held), "");
      held.reset();
    }
    release_idle_memory(store);
    ASSERT_TRUE(checkpoint_pages(store));
    release_idle_memory(store);
    {
      auto s = begin_snapshot(store);
      EXPECT_EQ(get_in_snapshot(s, "t", "a"), std::optional<std::string>("6"));
    }
    ASSERT_NO_FATAL_FAILURE(expect_crash_opens_to(path, dir / "crashed", 6));
  }
}

TEST(PageStoreCheckpoint, AFailedDeferredCheckpointKeepsTheLastOneAndIsMadeAgain) {
  struct Case {
    const char* name;
    int failing;   // 0: the log's flush before it; 1: the pages' flush; 2: the flush after the meta page
    bool inline_next;  // pages to write again: the next commit checkpoints under the write lock
    bool damaged;
  };
  const Case cases[] = {
      {"the log's flush", 0, false, false},
      {"the pages' flush", 1, true, false},
      {"the flush after the meta page", 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir / "pages";
    auto store = open_or_die(path);
    store->set_checkpoint_policy({2, std::chrono::hours(24), 1000});
    bool fail = false;
    int flushes = 0;
    store->set_before_checkpoint([&]() -> std::expected<void, std::string> {
      if (fail && c.failing == 0) return std::unexpected("the log's flush failed");
      return {};
    });
    store->set_flush([&](const File& file) -> IoResult {
      if (fail && ++flushes == c.failing) return std::unexpected("the flush failed");
      return file.sync_data();
    });
    EXPECT_FALSE(commit_and_let_go(store, 1));
    fail = true;
    EXPECT_TRUE(commit_and_let_go(store, 2));
    EXPECT_FALSE(finish_checkpoint(store));
    fail = false;
    EXPECT_EQ(store->durable_meta().tx, 0u) << "the last checkpoint stays until the next is durable";
    EXPECT_FALSE(checkpoint_waits(*store));
    EXPECT_TRUE(store->open_snapshots().empty()) << "the failed state holds no pages back";
    EXPECT_EQ(path_exists(path + ".damaged"), c.damaged);
    if (!c.damaged) {
      ASSERT_NO_FATAL_FAILURE(expect_crash_opens_to(path, dir / "crashed", 0));
    }

    // The next commit makes the checkpoint again.
    const bool left = commit_and_let_go(store, 3);
    EXPECT_EQ(left, !c.inline_next);
    EXPECT_EQ(store->durable_meta().tx, c.inline_next ? 3u : 0u);
    if (left) {
      ASSERT_TRUE(finish_checkpoint(store));
    }
    EXPECT_EQ(store->durable_meta().tx, 3u);
    EXPECT_TRUE(store->open_snapshots().empty());
    ASSERT_NO_FATAL_FAILURE(expect_crash_opens_to(path, dir / "crashed", 3));
  }
}

TEST(PageStoreCheckpoint, ACheckpointUnderTheWriteLockWaitsForAPendingOneThatRuns) {
  using namespace std::chrono_literals;
  ScratchDir dir;
  std::string path = dir / "pages";
  auto store = open_or_die(path);
  store->set_checkpoint_policy({2, std::chrono::hours(24), 1000});
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, go = false;
  int flushes = 0;
  store->set_flush([&](const File& file) -> IoResult {
    std::unique_lock lock(mutex);
    if (++flushes == 1) {
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
    }
    return file.sync_data();
  });
  EXPECT_FALSE(commit_and_let_go(store, 1));
  EXPECT_TRUE(commit_and_let_go(store, 2));
  std::thread pending([&] { EXPECT_TRUE(finish_checkpoint(store)); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> now_done{false};
  std::thread now([&] {
    commit_value(store, 3, "3", Durability::Now);
    now_done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(now_done.load()) << "a checkpoint made under the write lock waits for the one that runs";
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  pending.join();
  now.join();
  EXPECT_EQ(store->durable_meta().tx, 3u);
  EXPECT_EQ(slot_of_file(path, 1)->tx, 2u) << "the pending checkpoint took the slot the first did not come from";
  EXPECT_EQ(slot_of_file(path, 0)->tx, 3u) << "and the next one the other";
  ASSERT_NO_FATAL_FAILURE(expect_crash_opens_to(path, dir / "crashed", 3));
}

// ---- the free list kept between writes ----

// Some puts and deletes of two trees, drawn from x (a generator's state, advanced).
void change_some(PageWrite& w, std::uint64_t& x, int count) {
  for (int i = 0; i < count; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::string tree = (x >> 60) % 2 ? "t" : "u";
    std::string key = std::to_string(x % 500) + std::string((x >> 20) % 9 == 0 ? 1000 : 3, 'k');
    if ((x >> 40) % 3 == 0) {
      delete_in_write(w, tree, key);
    } else {
      put_in_write(w, tree, key, std::string((x >> 30) % 2000, 'v'));
    }
  }
}

std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> records_of(const PageSnapshot& s) {
  auto records = free_list_of(s);
  EXPECT_TRUE(records) << (records ? "" : records.error());
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> flat;
  if (records)
    for (const FreeListRecord& r : *records) flat.emplace_back(r.tx, r.pages);
  return flat;
}

// Each commit changes the free list the store keeps in place, and a state between
// checkpoints keeps only its commit's change to the list before it: a snapshot still
// reads its own state's list after any number of later commits, checkpoints among them
// or not (more of them than one list keeps changes for).
TEST(PageStoreFreeList, ASnapshotReadsItsStatesListWhateverCommitsFollow) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    CheckpointPolicy policy;
    std::uint64_t commits;
  };
  const Case cases[] = {
      {"a checkpoint every fifth commit", {5, 24h, std::numeric_limits<std::uint64_t>::max()}, 60},
      {"no checkpoint", kNoCheckpoints, 300},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto store = open_or_die(dir / "pages");
    store->set_checkpoint_policy(c.policy);
    std::uint64_t x = 7;
    std::map<std::uint64_t, std::pair<PageSnapshot, decltype(records_of(begin_snapshot(store)))>> held;
    auto check = [&](std::uint64_t tx) {
      auto& [snapshot, records] = held.at(tx);
      EXPECT_EQ(records_of(snapshot), records) << c.name << ": tx " << tx;
      EXPECT_EQ(check_page_file(snapshot), "") << c.name << ": tx " << tx;
    };
    for (std::uint64_t tx = 1; tx <= c.commits; ++tx) {
      PageWrite w = begin_page_write(store);
      change_some(w, x, 20);
      ASSERT_TRUE(commit_pages(std::move(w), tx, Durability::Deferred)) << c.name;
      PageSnapshot s = begin_snapshot(store);
      auto records = records_of(s);
      // Every third state is held a while: its pages stay out of reach, and the records
      // of the commits after it wait.
      if (tx % 3 == 0) held.emplace(tx, std::make_pair(std::move(s), std::move(records)));
      if (tx > 12 && held.contains(tx - 12)) {
        check(tx - 12);
        held.erase(tx - 12);
      }
    }
    for (const auto& [tx, kept] : held) check(tx);
  }
}

// A write dropped without its commit leaves the kept free list as it was: the commits
// after it write the file they write without it.
TEST(PageStoreFreeList, ADroppedWriteChangesNothingTheNextCommitsWrite) {
  auto run = [](const std::string& path, bool drop_some) {
    auto store = open_or_die(path);
    store->set_checkpoint_policy(CheckpointPolicy{4, std::chrono::hours(24), std::numeric_limits<std::uint64_t>::max()});
    std::uint64_t x = 99, dropped = 12345;
    std::optional<PageSnapshot> held;
    for (std::uint64_t tx = 1; tx <= 40; ++tx) {
      if (tx % 7 == 3) held = begin_snapshot(store);
      if (tx % 7 == 6) held.reset();
      if (drop_some) {
        PageWrite w = begin_page_write(store);
        change_some(w, dropped, 30);
      }
      PageWrite w = begin_page_write(store);
      change_some(w, x, 20);
      ASSERT_TRUE(commit_pages(std::move(w), tx, tx % 11 == 0 ? Durability::Now : Durability::Deferred));
    }
  };
  ScratchDir dir;
  run(dir / "one", false);
  run(dir / "two", true);
  std::string one = bytes_of_file(dir / "one");
  EXPECT_GT(one.size(), 0u);
  EXPECT_TRUE(one == bytes_of_file(dir / "two"));
}

// A store that makes checkpoints only when asked, whose flushes fail while `fail` is set.
std::shared_ptr<PageStore> open_without_checkpoints(const std::string& path, const bool& fail) {
  auto store = open_or_die(path);
  store->set_checkpoint_policy(kNoCheckpoints);
  store->set_flush([&fail](const File& file) -> IoResult {
    if (fail) return std::unexpected("the flush failed");
    return file.sync_data();
  });
  return store;
}

// Deferred commits of small random changes, which rewrite the same few leaves and so
// the same page numbers again and again, while the pages since the last checkpoint pile
// up in the overlay. Snapshots held for a while read
// their own state whatever follows; checkpoints (one of them failing its flush, the
// commits after it going on) leave the file opening to their state.
TEST(PageStoreOverlay, EveryStateReadsItsOwnPagesWhateverCommitsAndCheckpointsFollow) {
  using Model = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    int commits;
    int checkpoint_every;  // 0: only at the end
    int hold_every;        // a snapshot taken every so many commits (0: none) ...
    int hold_for;          // ... and read and let go so many commits later
    int fail_flush_at;     // the checkpoint at this commit fails its pages' flush (-1: none)
  };
  const Case cases[] = {
      {"a page rewritten by many commits", 400, 0, 0, 0, -1},
      {"snapshots held while layers are made one", 400, 0, 23, 57, -1},
      {"a snapshot held across checkpoints", 300, 40, 31, 90, -1},
      {"a failed checkpoint flush, then the next commits", 300, 50, 29, 45, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir / "pages";
    bool fail = false;
    auto store = open_without_checkpoints(path, fail);
    std::mt19937_64 rng(20261215);
    Model model, durable_model;
    struct Held {
      PageSnapshot snapshot;
      Model model;
      int until;
    };
    std::vector<Held> held;
    auto expect_held_read_their_state = [&](int round) {
      for (const Held& h : held) {
        ASSERT_TRUE(read_tree(h.snapshot, "t") == h.model) << "round " << round << " tx " << h.snapshot.tx();
        ASSERT_EQ(check_page_file(h.snapshot), "") << "round " << round << " tx " << h.snapshot.tx();
      }
    };
    std::uint64_t tx = 0;
    for (int round = 0; round < c.commits; ++round) {
      PageWrite w = begin_page_write(store);
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
        std::string k = "k" + std::to_string(rng() % 300);
        if (rng() % 5 == 0) {
          delete_in_write(w, "t", k);
          model.erase(k);
        } else {
          std::string v(rng() % 16 == 0 ? 1200 : rng() % 90, static_cast<char>('a' + rng() % 26));
          put_in_write(w, "t", k, v);
          model[k] = v;
        }
      }
      ASSERT_TRUE(commit_pages(std::move(w), ++tx, Durability::Deferred));
      if (c.hold_every > 0 && round % c.hold_every == 0) held.push_back({begin_snapshot(store), model, round + c.hold_for});
      if (round == c.fail_flush_at) {
        fail = true;
        ASSERT_FALSE(checkpoint_pages(store));
        fail = false;
        ASSERT_NO_FATAL_FAILURE(expect_held_read_their_state(round));
      } else if (c.checkpoint_every > 0 && round % c.checkpoint_every == c.checkpoint_every - 1) {
        ASSERT_TRUE(checkpoint_pages(store));
        durable_model = model;
        ASSERT_NO_FATAL_FAILURE(expect_held_read_their_state(round));
        spit(dir / "crashed", bytes_of_file(path));
        auto reopened = open_page_file(dir / "crashed");
        ASSERT_TRUE(reopened) << reopened.error().text;
        auto s = begin_snapshot(*reopened);
        ASSERT_EQ(s.tx(), tx);
        ASSERT_TRUE(read_tree(s, "t") == durable_model) << "round " << round;
      }
      if (c.hold_every > 0 && round % 7 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_held_read_their_state(round));
      }
      std::erase_if(held, [&](const Held& h) { return h.until <= round; });
    }
    ASSERT_NO_FATAL_FAILURE(expect_held_read_their_state(c.commits));
    held.clear();
    {
      auto now = begin_snapshot(store);
      EXPECT_TRUE(read_tree(now, "t") == model);
      EXPECT_EQ(check_page_file(now), "");
    }
    store.reset();
    auto reopened = open_page_file(path);
    ASSERT_TRUE(reopened) << reopened.error().text;
    auto s = begin_snapshot(*reopened);
    EXPECT_EQ(s.tx(), tx) << "closing made the last state durable";
    EXPECT_TRUE(read_tree(s, "t") == model);
    EXPECT_EQ(check_page_file(s), "");
  }
}


// A checkpoint writes the pages of the state it makes durable, and those a snapshot
// still reads, but not the content that commits since freed and nothing reads: each
// commit copies the path to the leaves it changes and frees the copy before, and with
// every commit published only with the seven after it (as one flush of the log
// publishes a group), those copies cannot be taken again at once and pile up in the
// overlay. Whatever it leaves out, the file opens to the state it made durable, and a
// snapshot held across it reads its own state.
TEST(PageStoreCheckpoint, WritesOnlyWhatAStateStillReads) {
  struct Case {
    const char* name;
    int hold_at;  // a snapshot taken after this commit and held through the checkpoint (-1: none)
  };
  const Case cases[] = {
      {"no snapshot open", -1},
      {"a snapshot from before most of the commits", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / "pages";
    bool fail = false;
    auto store = open_without_checkpoints(path, fail);
    std::mt19937_64 rng(20261228);
    std::map<std::string, std::string> model, held_model;
    std::optional<PageSnapshot> held;
    std::uint64_t tx = 0;
    {
      PageWrite w = begin_page_write(store);
      for (int k = 0; k < 400; ++k) {
        model["k" + std::to_string(k)] = std::string(60, 'a');
        put_in_write(w, "t", "k" + std::to_string(k), model["k" + std::to_string(k)]);
      }
      ASSERT_TRUE(commit_pages(std::move(w), ++tx, Durability::Now));
    }
    for (int round = 0; round < 200; ++round) {
      PageWrite w = begin_page_write(store);
      for (int i = 0; i < 3; ++i) {
        const std::string k = "k" + std::to_string(rng() % 400);
        model[k] = std::string(40 + rng() % 40, static_cast<char>('b' + rng() % 24));
        put_in_write(w, "t", k, model[k]);
      }
      ASSERT_TRUE(commit_pages(std::move(w), ++tx, Durability::Deferred, Visibility::WhenPublished));
      if (round % 8 == 7) publish_pages(*store, tx);
      if (round == c.hold_at) {
        publish_pages(*store, tx);
        held = begin_snapshot(store);
        held_model = model;
      }
    }
    publish_pages(*store, tx);
    const std::uint64_t before = store->pages_checkpointed();
    ASSERT_TRUE(checkpoint_pages(store));
    const std::uint64_t written = store->pages_checkpointed() - before;
    {
      auto now = begin_snapshot(store);
      auto free_list = free_list_of(now);
      ASSERT_TRUE(free_list);
      const std::uint64_t in_use = now.meta().page_count - 2 - free_pages_of(*free_list).size();
      if (held) {
        EXPECT_GT(written, in_use) << "the pages the snapshot reads are written too";
      } else {
        EXPECT_LE(written, in_use) << "the checkpoint wrote pages the state it made durable does not hold";
      }
      EXPECT_TRUE(read_tree(now, "t") == model);
      EXPECT_EQ(check_page_file(now), "");
    }
    if (held) {
      EXPECT_TRUE(read_tree(*held, "t") == held_model);
      EXPECT_EQ(check_page_file(*held), "");
      held.reset();
    }
    spit(dir / "crashed", bytes_of_file(path));
    auto reopened = open_page_file(dir / "crashed");
    ASSERT_TRUE(reopened) << reopened.error().text;
    auto s = begin_snapshot(*reopened);
    EXPECT_EQ(s.tx(), tx);
    EXPECT_TRUE(read_tree(s, "t") == model);
    EXPECT_EQ(check_page_file(s), "");
  }
}

// Each page in the overlay has a buffer of its own: one that a commit or a checkpoint
// replaces or drops is filled again by a later commit once no reader of an older state
// is left, and not before. Every commit appends a row (its leaf splits now and then,
// leaving pages in force) and rewrites a hot row, so that most of a commit's pages are
// replaced soon and a few stay until the checkpoint.
TEST(PageStoreOverlay, ABufferIsFilledAgainOnlyOnceNoReaderOfItsPageIsLeft) {
  using Model = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    int commits;
    int hold_at;        // a snapshot is taken after this commit (-1: none) ...
    int release_at;     // ... and let go after this one
    int checkpoint_at;  // a checkpoint after this commit (-1: none) ...
    bool fail_flush;    // ... whose flush fails
  };
  const Case cases[] = {
      {"a page rewritten by many commits", 300, -1, -1, -1, false},
      {"a snapshot reads its pages while later commits replace them", 300, 20, 280, -1, false},
      {"a page rewritten by several commits, then a checkpoint", 200, -1, -1, 150, false},
      {"a snapshot held across a checkpoint", 200, 100, 180, 150, false},
      {"a failed checkpoint flush, then more commits", 200, 120, 170, 150, true},
      {"a reader across a merge of the layers", 600, 10, 590, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir / "pages";
    bool fail = false;
    auto store = open_without_checkpoints(path, fail);
    Model rows, hot;
    std::optional<PageSnapshot> held;
    Model held_rows, held_hot;
    auto expect_held_reads_its_state = [&](int round) {
      if (!held) return;
      ASSERT_TRUE(read_tree(*held, "rows") == held_rows) << "round " << round;
      ASSERT_TRUE(read_tree(*held, "hot") == held_hot) << "round " << round;
      ASSERT_EQ(check_page_file(*held), "") << "round " << round;
    };
    // Without a reader of an older state, the overlay holds at most one buffer a page.
    auto expect_one_buffer_a_page = [&](int round) {
      EXPECT_LE(store->overlay_buffers(), store->current_meta().page_count - 2) << "round " << round;
    };
    for (int round = 0; round < c.commits; ++round) {
      PageWrite w = begin_page_write(store);
      char key[16];
      std::snprintf(key, sizeof key, "r%06d", round);
      std::string row(700, static_cast<char>('a' + round % 26));
      put_in_write(w, "rows", key, row);
      rows[key] = row;
      std::string value = "v" + std::to_string(round);
      put_in_write(w, "hot", "h" + std::to_string(round % 3), value);
      hot["h" + std::to_string(round % 3)] = value;
      ASSERT_TRUE(commit_pages(std::move(w), static_cast<std::uint64_t>(round) + 1, Durability::Deferred));
      if (round == c.hold_at) {
        held.emplace(begin_snapshot(store));
        held_rows = rows;
        held_hot = hot;
      }
      if (round == c.checkpoint_at) {
        const std::uint64_t before = store->overlay_buffers();
        fail = c.fail_flush;
        EXPECT_EQ(checkpoint_pages(store).has_value(), !c.fail_flush);
        fail = false;
        if (c.fail_flush) {
          EXPECT_GE(store->overlay_buffers(), before) << "the pages are kept to write again";
        } else if (!held) {
          EXPECT_EQ(store->overlay_buffers(), 0u);
        }
      }
      if (round % 10 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_held_reads_its_state(round));
      }
      if (round == c.release_at) {
        ASSERT_NO_FATAL_FAILURE(expect_held_reads_its_state(round));
        held.reset();
      }
      if (!held) expect_one_buffer_a_page(round);
    }
    {
      auto now = begin_snapshot(store);
      EXPECT_TRUE(read_tree(now, "rows") == rows);
      EXPECT_TRUE(read_tree(now, "hot") == hot);
      EXPECT_EQ(check_page_file(now), "");
    }
    ASSERT_TRUE(checkpoint_pages(store));
    EXPECT_EQ(store->overlay_buffers(), 0u);
    store.reset();
    auto reopened = open_page_file(path);
    ASSERT_TRUE(reopened) << reopened.error().text;
    auto s = begin_snapshot(*reopened);
    EXPECT_EQ(s.tx(), static_cast<std::uint64_t>(c.commits));
    EXPECT_TRUE(read_tree(s, "rows") == rows);
    EXPECT_TRUE(read_tree(s, "hot") == hot);
    EXPECT_EQ(check_page_file(s), "");
  }
}

}  // namespace
}  // namespace tarnivel
