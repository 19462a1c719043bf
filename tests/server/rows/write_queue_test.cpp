// Row writes queued per administration on the runtime's pool: each administration's jobs
// run one at a time, each producer's in the order queued, every job once, after the
// administration's preparation; outside a runtime a job runs at once, in place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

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
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return finished == kTotal; }))
        << finished << " of " << kTotal << " ran";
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

}  // namespace
}  // namespace tarnivel::write_queue_test
