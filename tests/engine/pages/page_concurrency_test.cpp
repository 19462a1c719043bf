// Many readers take snapshots while one writer commits: every snapshot shows one whole
// committed state, however long it is kept, whether each commit is a checkpoint or the
// commits stay in memory between checkpoints, and whether snapshots see a commit at once
// or only once it is published (as the engine publishes a commit whose log record is
// durable, some commits behind the writer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <deque>
#include <random>
#include <thread>

#include "engine/pages/page_test_support.h"
#include "types/stop.h"

namespace tarnivel::page_concurrency_test {
namespace {

using namespace page_test;

constexpr int kKeys = 400;

// The state after transaction tx: key i is there unless (i + tx) % 5 == 0, and its value
// tells the tx; every seventh value is long enough for an overflow chain.
bool present(int i, std::uint64_t tx) { return (i + tx) % 5 != 0; }
std::string key_of(int i) { return "key" + std::to_string(1000 + i); }
std::string value_of(int i, std::uint64_t tx) {
  std::size_t size = i % 7 == 0 ? 1000 + (tx * 131 + i) % 5000 : (tx * 17 + i) % 200;
  std::string v = std::to_string(tx) + ":";
  v.resize(std::max(v.size(), size), static_cast<char>('a' + tx % 26));
  return v;
}

// Empty when the snapshot shows exactly the state of its tx.
std::string check_snapshot(const PageSnapshot& s) {
  std::uint64_t tx = s.tx();
  if (tx == 0) return s.directory().find("t") ? "a tree before the first commit" : "";
  auto it = scan_prefix_at_snapshot(s, "t", "");
  std::string_view k, v;
  for (int i = 0; i < kKeys; ++i) {
    if (!present(i, tx)) continue;
    if (!it.next_view(k, v)) return "tx " + std::to_string(tx) + ": the scan ended before " + key_of(i);
    if (k != key_of(i)) return "tx " + std::to_string(tx) + ": " + std::string(k) + " where " + key_of(i) + " belongs";
    if (v != value_of(i, tx)) return "tx " + std::to_string(tx) + ": the value of " + key_of(i);
  }
  if (it.next_view(k, v)) return "tx " + std::to_string(tx) + ": an extra key " + std::string(k);
  std::string value;
  for (int i = 0; i < kKeys; i += 37) {
    bool found = get_in_snapshot(s, "t", key_of(i), value);
    if (found != present(i, tx) || (found && value != value_of(i, tx))) {
      return "tx " + std::to_string(tx) + ": the look-up of " + key_of(i);
    }
  }
  std::uint64_t expected = 0;
  for (int i = 0; i < kKeys; ++i) expected += present(i, tx);
  if (s.directory().find("t")->count != expected) return "tx " + std::to_string(tx) + ": the directory's count";
  return {};
}

void run_case(Durability durability, Visibility visibility, const CheckpointPolicy& policy);

TEST(PageConcurrency, SnapshotsSeeWholeStatesWhileOneWriterCommits) {
  struct Case {
    const char* name;
    Durability durability;
    Visibility visibility;
    CheckpointPolicy policy;
  };
  const Case cases[] = {
      {"every commit a checkpoint", Durability::Now, Visibility::Now, {}},
      {"deferred commits, a checkpoint every 16", Durability::Deferred, Visibility::Now,
       {16, std::chrono::hours(1), 1 << 20}},
      {"deferred commits published three behind", Durability::Deferred, Visibility::WhenPublished,
       {16, std::chrono::hours(1), 1 << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c.durability, c.visibility, c.policy);
  }
}

void run_case(Durability durability, Visibility visibility, const CheckpointPolicy& policy) {
  ScratchDir dir;
  auto store = open_or_die(dir / "pages");
  ASSERT_TRUE(store);
  store->set_checkpoint_policy(policy);
  constexpr std::uint64_t kCommits = 150;
  constexpr std::uint64_t kPublishedBehind = 3;
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::atomic<std::uint64_t> snapshots_checked{0};
  std::string first_fault;
  std::mutex fault_mutex;

  auto reader = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::deque<PageSnapshot> kept;  // some snapshots are kept across many commits
    std::uint64_t last_tx = 0;
    do {
      PageSnapshot s = begin_snapshot(store);
      std::string fault;
      try {
        fault = check_snapshot(s);
      } catch (const Stop& stop) {
        fault = stop.message();
      }
      if (s.tx() < last_tx) fault = "a snapshot older than the one before";
      last_tx = s.tx();
      if (fault.empty() && !kept.empty() && rng() % 4 == 0) {
        fault = check_snapshot(kept.front());
        kept.pop_front();
      }
      if (!fault.empty()) {
        std::lock_guard lock(fault_mutex);
        if (faults++ == 0) first_fault = fault;
      }
      ++snapshots_checked;
      if (rng() % 8 == 0 && kept.size() < 4) kept.push_back(std::move(s));
    } while (!done);
    for (const PageSnapshot& s : kept) {
      std::string fault = check_snapshot(s);
      if (!fault.empty()) {
        std::lock_guard lock(fault_mutex);
        if (faults++ == 0) first_fault = fault;
      }
    }
  };

  std::vector<std::thread> readers;
  for (unsigned r = 0; r < 4; ++r) readers.emplace_back(reader, r + 1);
  std::thread writer([&] {
    for (std::uint64_t tx = 1; tx <= kCommits; ++tx) {
      PageWrite w = begin_page_write(store);
      for (int i = 0; i < kKeys; ++i) {
        if (present(i, tx)) {
          put_in_write(w, "t", key_of(i), value_of(i, tx));
        } else {
          delete_in_write(w, "t", key_of(i));
        }
      }
      auto r = commit_pages(std::move(w), tx, durability, visibility);
      if (!r) {
        std::lock_guard lock(fault_mutex);
        if (faults++ == 0) first_fault = "commit " + std::to_string(tx) + ": " + r.error();
      }
      if (visibility == Visibility::WhenPublished && tx > kPublishedBehind) publish_pages(*store, tx - kPublishedBehind);
    }
    publish_pages(*store, kCommits);
    done = true;
  });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0) << first_fault;
  // How many depends on the machine's speed; each reader checks one at least.
  EXPECT_GE(snapshots_checked.load(), 4u);
  EXPECT_TRUE(store->open_snapshots().empty());
  auto last = begin_snapshot(store);
  EXPECT_EQ(last.tx(), kCommits);
  EXPECT_EQ(check_page_file(last), "");
}

}  // namespace
}  // namespace tarnivel
