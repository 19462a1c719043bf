// Crash test: a child process commits transactions and is killed at random moments;
// every reopen must find the last reported state or the one after it, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "engine/pages/page_test_support.h"

namespace tarnivel::page_crash_test {
namespace {

using namespace page_test;
using Model = std::map<std::string, std::string>;

const std::string kTree("t\0\0\0\2", 5);

std::string key_of(std::uint64_t i) {
  std::string k = "key" + std::to_string(i);
  if (i % 37 == 0) k.append(1000, 'x');  // some keys live in overflow chains
  return k;
}

// The operations of transaction tx, the same in the child and in the parent.
template <class Put, class Delete>
void operations_of(std::uint64_t tx, Put put, Delete erase) {
  std::mt19937_64 rng(tx * 7919);
  int n = 5 + static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    std::string key = key_of(rng() % 600);
    if (rng() % 4 == 0) {
      erase(key);
    } else {
      std::size_t size = rng() % 20 == 0 ? 1000 + rng() % 6000 : rng() % 300;
      put(key, std::string(size, static_cast<char>('a' + tx % 26)));
    }
  }
}

void apply_to_model(Model& model, std::uint64_t tx) {
  operations_of(
      tx, [&](const std::string& k, const std::string& v) { model[k] = v; },
      [&](const std::string& k) { model.erase(k); });
}

// The child: commits transactions after the file's last one, reporting each on `report`,
// until it is killed. Holds a snapshot now and then, so that freed pages wait.
[[noreturn]] void run_child(const std::string& path, int report) {
  auto store = open_page_file(path);
  if (!store) _exit(2);
  std::uint64_t tx = (*store)->current_meta().tx;
  std::optional<PageSnapshot> held;
  for (int i = 0; i < 100000; ++i) {
    ++tx;
    if (tx % 5 == 0) held = begin_snapshot(*store);
    if (tx % 5 == 2) held.reset();
    PageWrite w = begin_page_write(*store);
    operations_of(
        tx, [&](const std::string& k, const std::string& v) { put_in_write(w, kTree, k, v); },
        [&](const std::string& k) { delete_in_write(w, kTree, k); });
    if (!commit_pages(std::move(w), tx)) _exit(3);
    if (::write(report, &tx, sizeof tx) != sizeof tx) _exit(4);
  }
  _exit(0);
}

TEST(PageCrash, EveryKillLeavesTheOldOrTheNewState) {
  ScratchDir dir;
  std::string path = dir / "pages";
  { ASSERT_TRUE(open_or_die(path)); }
  Model model;
  std::uint64_t model_tx = 0;
  std::mt19937 rng(4242);
  int ahead = 0;  // kills that caught a commit whose report had not come

  constexpr int kRounds = 250;
  for (int round = 0; round < kRounds; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      run_child(path, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // Let the child commit a few times, whatever the machine's speed, then kill it a
    // moment later: mostly inside a commit, sometimes while it opens the file.
    std::uint64_t reported = model_tx, tx = 0;
    for (unsigned wait = rng() % 4; wait > 0; --wait) {
      ASSERT_EQ(::read(pipe_fds[0], &tx, sizeof tx), static_cast<ssize_t>(sizeof tx)) << "the child ended early";
      reported = tx;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    while (::read(pipe_fds[0], &tx, sizeof tx) == sizeof tx) reported = tx;
    ::close(pipe_fds[0]);

    auto store = open_page_file(path);
    ASSERT_TRUE(store) << "round " << round << ": " << store.error().text;
    std::uint64_t found = (*store)->current_meta().tx;
    ASSERT_TRUE(found == reported || found == reported + 1)
        << "round " << round << ": the file stands at " << found << ", the child reported " << reported;
    if (found == reported + 1) ++ahead;
    while (model_tx < found) apply_to_model(model, ++model_tx);

    auto snapshot = begin_snapshot(*store);
    ASSERT_EQ(check_page_file(snapshot), "") << "round " << round;
    ASSERT_TRUE(read_tree(snapshot, kTree) == model) << "round " << round << " at " << found;
  }
  EXPECT_GT(model_tx, static_cast<std::uint64_t>(kRounds)) << "the children committed too little to test much";
  RecordProperty("commits", static_cast<int>(model_tx));
  RecordProperty("kills_after_an_unreported_commit", ahead);
}

}  // namespace
}  // namespace tarnivel
