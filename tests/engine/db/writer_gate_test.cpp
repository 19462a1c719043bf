#include "engine/db/writer_gate.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarnivel::writer_gate_test {
namespace {

// Threads that each take the turn a number of times and hold it for a while. Under the
// turn a plain counter is read and written back one more, with a pause between: two
// holders at once lose an increment, and the count of holders seen at once goes above
// one. A waiter nobody wakes hangs the test.
struct Crowd {
  int threads;
  int turns_each;
  std::chrono::microseconds hold;  // longer than the heir's spin: waiters sleep and are woken
  // Every thread on one processor: an heir spins where its holder runs and must let the
  // holder go on.
  bool one_processor = false;
};

// Keeps the calling thread to the lowest processor it may run on.
void stay_on_first_processor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
}

class WriterGateCrowd : public ::testing::TestWithParam<Crowd> {};

TEST_P(WriterGateCrowd, OneHolderAtATimeAndEveryWaiterServed) {
  const Crowd crowd = GetParam();
  WriterGate gate;
  std::atomic<int> inside{0}, most_inside{0};
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < crowd.threads; ++t)
    threads.emplace_back([&] {
      if (crowd.one_processor) stay_on_first_processor();
      for (int k = 0; k < crowd.turns_each; ++k) {
        WriterGate::Turn turn = gate.enter();
        const int now = inside.fetch_add(1) + 1;
        int seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        const long read = counter;
        if (crowd.hold.count() > 0) std::this_thread::sleep_for(crowd.hold);
        else std::this_thread::yield();
        counter = read + 1;
        inside.fetch_sub(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(counter, static_cast<long>(crowd.threads) * crowd.turns_each);
}

INSTANTIATE_TEST_SUITE_P(Crowds, WriterGateCrowd,
                         ::testing::Values(Crowd{2, 2000, std::chrono::microseconds(0)},
                                           Crowd{16, 300, std::chrono::microseconds(0)},
                                           Crowd{16, 20, WriterGate::kHeirSpin * 3},
                                           Crowd{8, 300, std::chrono::microseconds(0), true},
                                           Crowd{4, 20, WriterGate::kHeirSpin * 3, true}));

TEST(WriterGate, TurnLetGoOnceWhenMovedAndReleased) {
  WriterGate gate;
  WriterGate::Turn first = gate.enter();
  WriterGate::Turn moved = std::move(first);
  EXPECT_FALSE(first.holds());
  EXPECT_TRUE(moved.holds());
  moved.release();
  first.release();  // holds nothing: must not let go a turn another thread took since
  EXPECT_FALSE(moved.holds());
  // Taken again from another thread: a double let-go would have left it free for two.
  WriterGate::Turn again = gate.enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    WriterGate::Turn turn = gate.enter();
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(entered.load());
  again.release();
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
}  // namespace tarnivel::writer_gate_test
