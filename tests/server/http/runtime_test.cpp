#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/http/runtime.h"
#include "server/http/runtime_internal.h"

namespace tarnivel::runtime_test {
namespace {

// Jobs that can only finish together need as many threads as jobs: the pool grows.
TEST(RuntimeBlockingPool, GrowsWhileEveryThreadIsBusy) {
  Runtime runtime(RuntimeOptions{1, 16});
  EXPECT_EQ(runtime.workers(), 1u);
  EXPECT_EQ(runtime.impl().pool.threads(), 0u);
  constexpr int kJobs = 8;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0, finished = 0;
  for (int i = 0; i < kJobs; ++i) {
    runtime.post_blocking([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait(lock, [&] { return arrived == kJobs; });
      ++finished;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished == kJobs; }));
  EXPECT_EQ(runtime.impl().pool.threads(), static_cast<unsigned>(kJobs));
}

TEST(RuntimeBlockingPool, StaysWithinItsBound) {
  Runtime runtime(RuntimeOptions{1, 2});
  std::atomic<int> done{0}, running{0}, most{0};
  for (int i = 0; i < 6; ++i) {
    runtime.post_blocking([&] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++done;
    });
  }
  runtime.run_blocking([] {});
  for (int i = 0; i < 2000 && done < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(runtime.impl().pool.threads(), 2u);
}

TEST(RuntimeBlockingPool, RunBlockingPassesExceptions) {
  Runtime runtime(RuntimeOptions{1, 4});
  int value = 0;
  runtime.run_blocking([&] { value = 7; });
  EXPECT_EQ(value, 7);
  EXPECT_THROW(runtime.run_blocking([] { throw std::runtime_error("x"); }), std::runtime_error);
  // The pool goes on after a job that threw.
  runtime.run_blocking([&] { value = 8; });
  EXPECT_EQ(value, 8);
}

// A job that throws leaves its thread serving the next (the pool's only one here).
TEST(RuntimeBlockingPool, ThreadOutlivesAJobThatThrows) {
  Runtime runtime(RuntimeOptions{1, 1});
  runtime.post_blocking([] { throw std::runtime_error("stray"); });
  int value = 0;
  runtime.run_blocking([&] { value = 9; });
  EXPECT_EQ(value, 9);
  EXPECT_EQ(runtime.impl().pool.threads(), 1u);
}

// The runtime's end lets running jobs finish and drops the jobs no thread took.
TEST(RuntimeBlockingPool, EndDropsJobsNotStarted) {
  std::atomic<int> ran{0};
  auto dropped = std::make_shared<int>(0);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread opener;
  {
    Runtime runtime(RuntimeOptions{1, 1});
    runtime.post_blocking([&, released] {
      started.set_value();
      released.wait();
      ++ran;
    });
    started.get_future().get();
    runtime.post_blocking([&ran, held = dropped] { ++ran; });
    EXPECT_EQ(dropped.use_count(), 2);
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
  }
  opener.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(dropped.use_count(), 1);
}

// A worker gets the core before a pool thread when both want it: the pool's threads run
// at a lower priority (a higher nice value) than the workers.
TEST(RuntimeBlockingPool, RunsBelowTheWorkers) {
  Runtime runtime(RuntimeOptions{1, 4});
  auto nice_here = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
  std::promise<int> worker;
  runtime.post([&] { worker.set_value(nice_here()); });
  int pool = 0;
  runtime.run_blocking([&] { pool = nice_here(); });
  EXPECT_GT(pool, worker.get_future().get());
}

// One worker per core the process may run on: a service unit or taskset that allows
// fewer cores than the machine has gets fewer workers.
TEST(RuntimeWorkers, OnePerUsableCoreByDefault) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  {
    Runtime runtime;
    EXPECT_EQ(runtime.workers(), static_cast<unsigned>(CPU_COUNT(&allowed)));
    std::promise<std::thread::id> where;
    runtime.post([&] { where.set_value(std::this_thread::get_id()); });
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
  }
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  unsigned on_one_core = 0;
  std::thread confined([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) on_one_core = Runtime().workers();
  });
  confined.join();
  EXPECT_EQ(on_one_core, 1u);
}

}  // namespace
}  // namespace tarnivel
