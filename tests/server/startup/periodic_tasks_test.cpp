/*
 * Checks the server's background work against short intervals: whether erasure is due, the hourly
 * backup and erasure passes, the sweep of pending uploads and the watch for stopped engines. Apart
 * from the plain table of erasure times, each test lays out and opens an installed server, starts
 * the tasks on a Runtime and polls with a deadline for their effect. Results that callbacks share
 * with the test thread are atomics or sit behind a mutex.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/simulated_disk.h"
#include "server/startup/periodic_tasks.h"
#include "server/http/runtime.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::periodic_tasks_test {
namespace {

using namespace startup_test;
using namespace std::chrono_literals;

// Polls every 25 ms for at most about ten seconds (400 × 25 ms), then looks once more after the
// last sleep. The condition runs on the test's thread, so whatever it reads from a task must be
// atomic or locked.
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
  // Times are in microseconds, so a day is 86'400'000'000. With last at 100'000'000'000, a now of
  // 186'400'000'000 is exactly a day later and due; one microsecond less is not.
  const Case cases[] = {{1'700'000'000'000'000, 0, true},
                        {86'399'999'999, 0, false},
                        {86'400'000'000, 0, true},
                        {186'399'999'999, 100'000'000'000, false},
                        {186'400'000'000, 100'000'000'000, true},
                        {0, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(erasure_due(c.now, c.last), c.due) << c.now << " " << c.last;
}

// An installed server in a fresh directory with its administration 1 open.
struct OpenServer {
  std::string dir;
  std::shared_ptr<ServerTables> state;
  std::shared_ptr<Engine> administration;
};

// On failure the server comes back with a null administration, which callers must assert before
// use.
OpenServer open_server_with_one_administration(const std::string& name) {
  OpenServer server;
  server.dir = make_test_dir(name);
  lay_out_installed(server.dir);
  server.state = open_installed(server.dir);
  if (!server.state) return server;
  auto administration = open_administration(*server.state, "1");
  if (!administration) return server;
  server.administration = *administration;
  server.state->administrations.insert(1, server.administration);
  return server;
}

TEST(PeriodicTasks, HourlyPassRunsAtOnceAndErasesOncePerDay) {
  const std::string dir = make_test_dir("periodic");
  lay_out_installed(dir);
  auto state = open_installed(dir);
  ASSERT_TRUE(state);
  std::atomic<int> backups{0}, erasures{0};
  // Starts at -1, so that the 0 expected later proves the first pass ran and was handed a zero
  // last time.
  std::atomic<std::int64_t> seen{-1};
  HourlyPasses passes;
  passes.backups = [&](const ServerTables&, std::int64_t& last) {
    int n = ++backups;
    if (n == 1) seen = last;
    last = 1000 + n;
    // The second pass throws after counting itself; reaching four backups shows that a failing
    // pass does not end the series.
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
  OpenServer server = open_server_with_one_administration("periodic");
  ASSERT_TRUE(server.administration);
  auto& state = server.state;
  auto& administration = server.administration;
  const std::string pending = administration->pending_dir;
  const std::string old_file = join_path(pending, std::string(64, 'a'));
  const std::string new_file = join_path(pending, std::string(64, 'b'));
  ASSERT_TRUE(write_file_durably(old_file, "old"));
  ASSERT_TRUE(write_file_durably(new_file, "new"));
  // Sets access and modification times two hours back; the other file keeps its fresh times and
  // must outlive the sweep.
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

// An administration whose log failed a flush takes no more writes until it is opened
// again: the watch names it, with why, once; a healthy server is never named.
TEST(PeriodicTasks, AStoppedEngineIsReportedOnce) {
  OpenServer server = open_server_with_one_administration("stopped");
  ASSERT_TRUE(server.administration);
  const std::string& dir = server.dir;
  auto& state = server.state;
  auto& administration = server.administration;

  // Declared before the runtime, so both outlive it and the callback that uses them.
  std::mutex m;
  std::vector<std::string> reported;
  Runtime runtime(RuntimeOptions{2, 4});
  watch_for_stopped_engines(
      runtime, state,
      [&](const std::string& engine, const std::string& why) {
        std::lock_guard lock(m);
        reported.push_back(engine + ": " + why);
      },
      20ms);
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(reported.empty());
  }

  SimulatedDisk disk(dir);
  // Only flushes of a log under /administrations/ fail with EIO; returning 0 lets other changes
  // through.
  disk.fail_changes([](const FileChange& change, const std::string& path) {
    const bool administration_log = path.ends_with(".log") && path.find("/administrations/") != std::string::npos;
    return change.kind == FileChange::Kind::Sync && administration_log ? EIO : 0;
  });
  {
    WriteTransaction w = begin_write(*administration, TransactionContext{});
    std::optional<FoundTable> relations = w.table_by_name("relation");
    ASSERT_TRUE(relations);
    add_row(w, relations->number, row_from_named_values(relations->table, {{"name", Value::Text{"unflushed"}}}));
    EXPECT_FALSE(commit(std::move(w)));
  }
  // The disk works again before the report is awaited, so later flushes no longer meet the
  // injected error.
  disk.fail_changes({});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return !reported.empty();
  }));
  // Leaves time for about five more 20 ms rounds, in which a repeated report would show as a
  // second entry.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(m);
  EXPECT_EQ(reported, std::vector<std::string>{"administration 1: the log could not be flushed (" + errno_text(EIO) + ")"});
}

}  // namespace
}  // namespace tarnivel
