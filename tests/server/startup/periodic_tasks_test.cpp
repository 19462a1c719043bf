#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "server/startup/periodic_tasks.h"
#include "server/http/runtime.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::periodic_tasks_test {
namespace {

using namespace startup_test;
using namespace std::chrono_literals;

template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return condition();
}

TEST(PeriodicTasksErasure, DueAfterADayLessOneMicrosecond) {
  struct Case {
    std::int64_t now, last;
    bool due;
  };
  const Case cases[] = {{1'700'000'000'000'000, 0, true},
                        {86'399'999'999, 0, false},
                        {86'400'000'000, 0, true},
                        {186'399'999'999, 100'000'000'000, false},
                        {186'400'000'000, 100'000'000'000, true},
                        {0, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(erasure_due(c.now, c.last), c.due) << c.now << " " << c.last;
}

TEST(PeriodicTasks, HourlyPassRunsAtOnceAndErasesOncePerDay) {
  const std::string dir = make_test_dir("periodic");
  lay_out_installed(dir);
  auto state = open_installed(dir);
  ASSERT_TRUE(state);
  std::atomic<int> backups{0}, erasures{0};
  std::atomic<std::int64_t> seen{-1};
  HourlyPasses passes;
  passes.backups = [&](const ServerTables&, std::int64_t& last) {
    int n = ++backups;
    if (n == 1) seen = last;
    last = 1000 + n;
    if (n == 2) throw std::runtime_error("a failing pass");
  };
  passes.erasure = [&](const ServerTables&) { ++erasures; };
  PeriodicTimes times;
  times.hourly_pause = 20ms;
  times.sweep_pause = 1h;
  {
    Runtime runtime(RuntimeOptions{2, 4});
    start_periodic_tasks(runtime, state, passes, times);
    EXPECT_TRUE(eventually([&] { return backups >= 4; }));
  }
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(erasures, 1);
}

TEST(PeriodicTasks, SweepRemovesPendingUploadsOlderThanTheAge) {
  const std::string dir = make_test_dir("periodic");
  lay_out_installed(dir);
  auto state = open_installed(dir);
  ASSERT_TRUE(state);
  auto administration = open_administration(*state, "1");
  ASSERT_TRUE(administration);
  state->administrations.insert(1, *administration);
  const std::string pending = (*administration)->pending_dir;
  const std::string old_file = join_path(pending, std::string(64, 'a'));
  const std::string new_file = join_path(pending, std::string(64, 'b'));
  ASSERT_TRUE(write_file_durably(old_file, "old"));
  ASSERT_TRUE(write_file_durably(new_file, "new"));
  timespec times[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_file.c_str(), times, 0), 0);

  PeriodicTimes periods;
  periods.hourly_pause = 1h;
  periods.sweep_pause = 30ms;
  Runtime runtime(RuntimeOptions{2, 4});
  start_periodic_tasks(runtime, state, HourlyPasses{}, periods);
  EXPECT_TRUE(eventually([&] { return !path_exists(old_file); }));
  EXPECT_TRUE(path_exists(new_file));
}

}  // namespace
}  // namespace tarnivel
