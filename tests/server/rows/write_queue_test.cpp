// Row writes queued per administration on the runtime's pool: each administration's jobs
// run one at a time up to their commit's flush, each producer's in the order queued,
// every job once, after the administration's preparation; outside a runtime a job runs at
// once, in place. A write queued while the commit before it is flushed is appended during
// that flush, and answered by the flush after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/log/log_flush.h"
#include "platform/test_dir.h"
#include "server/http/runtime.h"
#include "server/rows/write_queue.h"

namespace tarnivel::write_queue_test {
namespace {

TEST(WriteQueues, EachAdministrationsJobsRunOneAtATimeInOrderEachOnce) {
  constexpr int kProducers = 4, kJobs = 300, kAdministrations = 3;
  constexpr int kTotal = kProducers * kJobs;
  Runtime runtime(RuntimeOptions{2, 16});
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint64_t, std::vector<std::pair<int, int>>> ran;  // per administration: (producer, job)
  std::set<std::uint64_t> prepared;
  bool unprepared = false;
  int finished = 0;
  std::atomic<int> running[kAdministrations + 1] = {};
  std::atomic<bool> overlapped{false};
  auto queues = std::make_shared<WriteQueues>([&](std::uint64_t adm) {
    std::lock_guard lock(mutex);
    prepared.insert(adm);
  });
  for (int p = 0; p < kProducers; ++p)
    runtime.post([&, p] {
      for (int n = 0; n < kJobs; ++n) {
        const std::uint64_t adm = 1 + static_cast<std::uint64_t>((p + n) % kAdministrations);
        queues->run(adm, [&, adm, p, n] {
          if (running[adm]++ != 0) overlapped = true;
          {
            std::lock_guard lock(mutex);
            ran[adm].emplace_back(p, n);
            if (!prepared.contains(adm)) unprepared = true;
          }
          std::this_thread::yield();
          --running[adm];
          std::lock_guard lock(mutex);
          ++finished;
          changed.notify_all();
        });
      }
    });
  {
    // Every job is waited for, however slowly a loaded machine runs them (the pool's
    // threads run below the server's priority and each job yields): they use this
    // test's locals. A job that never runs is the suite's time-out.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished == kTotal; });
  }
  EXPECT_FALSE(overlapped) << "two jobs of one administration ran at once";
  EXPECT_FALSE(unprepared) << "a job ran before its administration was prepared";
  std::size_t count = 0;
  for (const auto& [adm, jobs] : ran) {
    std::map<int, int> last;  // per producer: its last job seen
    for (const auto& [p, n] : jobs) {
      auto seen = last.find(p);
      EXPECT_TRUE(seen == last.end() || seen->second < n) << "administration " << adm << " producer " << p;
      last[p] = n;
    }
    count += jobs.size();
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kTotal));

  // Outside a runtime: at once, on this thread.
  std::thread::id on;
  queues->run(1, [&] { on = std::this_thread::get_id(); });
  EXPECT_EQ(on, std::this_thread::get_id());
}

// One administration's log whose flushes are held until released; its commits are
// answered through completions, as a row write's are.
struct HeldLog {
  LogFlusher flusher;
  std::shared_ptr<const File> segment;
  std::mutex log_lock;  // appends in transaction order
  std::uint64_t last = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int flushes_begun = 0;
  std::vector<std::uint64_t> appended, answered;  // in the order it happened
  std::uint64_t appended_before_flush[8] = {};    // per flush begun: the transactions appended then

  explicit HeldLog(const ScratchDir& dir) {
    auto file = File::open_write(dir / "segment.log", /*create=*/true);
    if (file) segment = std::make_shared<const File>(std::move(*file));
    flusher.set_flush([this](const File& file) -> IoResult {
      std::unique_lock lock(mutex);
      if (flushes_begun < 8) appended_before_flush[flushes_begun] = appended.size();
      ++flushes_begun;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      lock.unlock();
      return file.sync_data();
    });
  }
  // A row write's commit: appended, then answered once durable.
  void commit() {
    std::uint64_t tx;
    {
      std::lock_guard held(log_lock);
      tx = ++last;
      flusher.appended(tx, segment);
    }
    {
      std::lock_guard lock(mutex);
      appended.push_back(tx);
      changed.notify_all();
    }
    flusher.when_durable(tx, [this, tx](std::optional<std::string> failure) {
      std::lock_guard lock(mutex);
      if (!failure) answered.push_back(tx);
      changed.notify_all();
    });
  }
  template <class Done>
  bool wait_for(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done(); });
  }
};

TEST(WriteQueues, AWriteQueuedDuringTheFlushBeforeItIsAppendedMeanwhile) {
  struct Case {
    const char* name;
    bool second_waits_at_first_commit;  // queued before the first commits: its flush is handed to the pool
  };
  const Case cases[] = {
      {"nothing waits at the first commit: its drainer flushes", false},
      {"the second waits at the first commit: the pool flushes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    HeldLog log(dir);
    ASSERT_NE(log.segment, nullptr);
    Runtime runtime(RuntimeOptions{2, 16});
    run_flushes_on_pool(log.flusher);
    auto queues = std::make_shared<WriteQueues>(nullptr);
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool second_queued = false;
    runtime.post([&] {
      queues->run(1, [&] {
        if (c.second_waits_at_first_commit) {
          std::unique_lock lock(gate_mutex);
          gate.wait(lock, [&] { return second_queued; });
        }
        log.commit();
      });
      if (!c.second_waits_at_first_commit) {
        // Queued once the first commit's flush runs, so that it comes during it.
        ASSERT_TRUE(log.wait_for([&] { return log.flushes_begun == 1; }));
      }
      queues->run(1, [&] { log.commit(); });
      std::lock_guard lock(gate_mutex);
      second_queued = true;
      gate.notify_all();
    });
    // Both appended while the first flush is still held (released either way, so that
    // the runtime can end).
    EXPECT_TRUE(log.wait_for([&] { return log.appended.size() == 2; })) << "the second write waited for the flush";
    {
      std::lock_guard lock(log.mutex);
      EXPECT_TRUE(log.answered.empty());
      log.released = true;
      log.changed.notify_all();
    }
    ASSERT_TRUE(log.wait_for([&] { return log.answered.size() == 2; }));
    {
      std::lock_guard lock(log.mutex);
      EXPECT_EQ(log.appended, (std::vector<std::uint64_t>{1, 2}));
      EXPECT_EQ(log.answered, (std::vector<std::uint64_t>{1, 2}));
      // Each answered by a flush begun after its append.
      EXPECT_GE(log.appended_before_flush[log.flushes_begun - 1], 2u);
    }
    // The administration's queue still takes writes.
    runtime.post([&] { queues->run(1, [&] { log.commit(); }); });
    EXPECT_TRUE(log.wait_for([&] { return log.answered.size() == 3; }));
  }
}

}  // namespace
}  // namespace tarnivel::write_queue_test
