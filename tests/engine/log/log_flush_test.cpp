// Group commit: many writers append and wait for their flush at once; each is answered
// only after a flush that began once its record was written, with the work queued for
// its transaction run first, in log order; a failed flush answers every waiter with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <optional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/log/log_flush.h"
#include "platform/test_dir.h"

namespace tarnivel::log_flush_test {
namespace {

std::shared_ptr<const File> scratch_segment(const ScratchDir& dir) {
  auto file = File::open_write(dir / "segment.log", /*create=*/true);
  if (!file) return nullptr;
  return std::make_shared<const File>(std::move(*file));
}

// The writers' side: the log lock, the last transaction appended and the work run.
struct Log {
  LogFlusher flusher;
  std::shared_ptr<const File> segment;
  std::mutex lock;  // the log lock: appends and queued work in transaction order
  std::uint64_t last = 0;
  std::atomic<std::uint64_t> appended{0};  // raised before the flusher hears of it
  std::atomic<std::uint64_t> flushed{0};   // the highest `appended` a finished flush began after
  std::mutex run_mutex;
  std::vector<std::uint64_t> run;  // the transactions whose work ran, in the order run

  std::uint64_t append() {
    std::lock_guard held(lock);
    const std::uint64_t tx = ++last;
    appended.store(tx);
    flusher.appended(tx, segment);
    flusher.after_durable(tx, [this, tx] {
      std::lock_guard r(run_mutex);
      run.push_back(tx);
    });
    return tx;
  }
  std::atomic<int> flushes{0};  // the slow flushes made

  explicit Log(const ScratchDir& dir) : segment(scratch_segment(dir)) {}
  // A slow flush, so that writers pile up behind it and share the next one; counted.
  void flush_slowly() {
    flusher.set_flush([this](const File&) -> IoResult {
      const std::uint64_t began_after = appended.load();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++flushes;
      std::uint64_t seen = flushed.load();
      while (seen < began_after && !flushed.compare_exchange_weak(seen, began_after)) {
      }
      return {};
    });
  }
  bool ran(std::uint64_t tx) {
    std::lock_guard r(run_mutex);
    return std::find(run.begin(), run.end(), tx) != run.end();
  }
};

TEST(LogFlush, EveryWaiterIsAnsweredAfterItsFlushWithItsWorkRunInLogOrder) {
  ScratchDir dir;
  Log log(dir);
  ASSERT_TRUE(log.segment);
  log.flush_slowly();

  constexpr int kWriters = 16, kCommits = 40;
  std::atomic<int> early{0}, unrun{0}, failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < kCommits; ++i) {
        const std::uint64_t tx = log.append();
        if (!log.flusher.flush_through(tx)) ++failed;
        if (log.flushed.load() < tx) ++early;
        if (!log.ran(tx)) ++unrun;
      }
    });
  for (auto& t : writers) t.join();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(early.load(), 0) << "answered before a flush that began after its append";
  EXPECT_EQ(unrun.load(), 0) << "answered before its work ran";
  std::vector<std::uint64_t> expected(kWriters * kCommits);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(log.run, expected) << "each transaction's work once, in log order";
  EXPECT_TRUE(log.flusher.flush_all());
}

TEST(LogFlush, AFailedFlushAnswersEveryWaiterAndEveryLaterCallWithTheFailure) {
  ScratchDir dir;
  Log log(dir);
  ASSERT_TRUE(log.segment);
  std::atomic<bool> release{false};
  log.flusher.set_flush([&](const File&) -> IoResult {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unexpected(std::string("the disk is gone"));
  });

  // The first writer's flush holds; the others append behind it and wait.
  constexpr int kWriters = 8;
  std::atomic<int> answered_with_failure{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      const std::uint64_t tx = log.append();
      auto flushed = log.flusher.flush_through(tx);
      if (!flushed && flushed.error().find("the disk is gone") != std::string::npos) ++answered_with_failure;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  for (auto& t : writers) t.join();

  EXPECT_EQ(answered_with_failure.load(), kWriters);
  EXPECT_TRUE(log.run.empty()) << "no work runs after a failed flush";
  EXPECT_TRUE(log.flusher.failure());
  EXPECT_FALSE(log.flusher.flush_through(1));
  EXPECT_FALSE(log.flusher.flush_all());
}

// A flush takes every record appended so far, while the appender of the last one still
// holds the log lock and has not queued its work. When that flush succeeds and the next
// one fails, the record is durable (the failure's cut keeps it, so a restart finds it):
// its commit is answered as stored, by a waiter or a completion, and its work runs; the
// record after it is answered as failed and cut off.
TEST(LogFlush, ARecordMadeDurableBeforeItsWorkWasQueuedIsStoredAfterALaterFailure) {
  for (bool completion : {false, true}) {
    SCOPED_TRACE(completion);
    ScratchDir dir;
    std::shared_ptr<const File> segment = scratch_segment(dir);
    ASSERT_TRUE(segment);
    LogFlusher flusher;
    std::vector<std::uint64_t> run;
    auto work = [&run](std::uint64_t tx) { return [&run, tx] { run.push_back(tx); }; };
    const std::string one = "first record", two = "second";
    auto pieces = [](const std::string& bytes) {
      return std::vector<std::span<const std::uint8_t>>{
          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}};
    };

    flusher.appended(1, segment, 0, 0, pieces(one));
    ASSERT_TRUE(flusher.flush_through(1));  // another writer's flush, before 1 queued its work
    flusher.after_durable(1, work(1));
    flusher.set_flush([](const File&) -> IoResult { return std::unexpected(std::string("the disk is gone")); });
    flusher.appended(2, segment, one.size(), 0, pieces(two));
    flusher.after_durable(2, work(2));

    std::optional<std::string> first_answer = "not answered", second_answer = "not answered";
    if (completion) {
      flusher.when_durable(1, [&](std::optional<std::string> failure) { first_answer = std::move(failure); });
      flusher.when_durable(2, [&](std::optional<std::string> failure) { second_answer = std::move(failure); });
    } else {
      auto first = flusher.flush_through(1);
      first_answer = first ? std::nullopt : std::optional<std::string>(first.error());
      auto second = flusher.flush_through(2);
      second_answer = second ? std::nullopt : std::optional<std::string>(second.error());
    }
    EXPECT_EQ(first_answer, std::nullopt) << "durable before the failure: stored";
    ASSERT_TRUE(second_answer.has_value());
    EXPECT_NE(second_answer->find("the disk is gone"), std::string::npos);
    EXPECT_EQ(run, std::vector<std::uint64_t>{1}) << "the durable record's work runs, the failed one's never";
    EXPECT_TRUE(flusher.taken_back());
    EXPECT_EQ(segment->size(), std::uint64_t{one.size()}) << "cut back to the durable record";
  }
}

// Writers whose records a running flush did not cover: one is woken to make the next
// flush, the others sleep on, and that flush answers every one of them (and a completion
// left meanwhile), with its failure when it fails; the writer that made the first flush
// is answered by it alone.
TEST(LogFlush, TheWaitersAFlushDidNotCoverAreAllAnsweredByTheNextOne) {
  enum class Next { Succeeds, Fails, WithACompletionLeft };
  for (Next next : {Next::Succeeds, Next::Fails, Next::WithACompletionLeft}) {
    SCOPED_TRACE(static_cast<int>(next));
    ScratchDir dir;
    Log log(dir);
    ASSERT_TRUE(log.segment);
    std::mutex mutex;
    std::condition_variable changed;
    int flushes = 0;
    bool go_on = false;
    log.flusher.set_flush([&](const File&) -> IoResult {
      std::unique_lock lock(mutex);
      const int number = ++flushes;
      changed.notify_all();
      if (number == 1) changed.wait(lock, [&] { return go_on; });
      if (number > 1 && next == Next::Fails) return std::unexpected(std::string("the disk is gone"));
      return {};
    });

    // The first writer's flush is held; four writers append behind it and wait.
    std::optional<std::expected<void, std::string>> first_answer;
    std::thread first([&] {
      const std::uint64_t tx = log.append();
      first_answer = log.flusher.flush_through(tx);
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return flushes == 1; });
    }
    constexpr int kBehind = 4;
    std::atomic<int> answered{0}, failed{0}, completions{0};
    std::vector<std::thread> behind;
    for (int w = 0; w < kBehind; ++w)
      behind.emplace_back([&] {
        const std::uint64_t tx = log.append();
        auto flushed = log.flusher.flush_through(tx);
        if (!flushed && flushed.error().find("the disk is gone") != std::string::npos) ++failed;
        if (flushed && log.ran(tx)) ++answered;
      });
    if (next == Next::WithACompletionLeft)
      // Behind a flush whose writer waits for it, the completion's caller waits too.
      behind.emplace_back([&] {
        const std::uint64_t tx = log.append();
        log.flusher.when_durable(tx, [&](std::optional<std::string> failure) {
          if (!failure) ++completions;
        });
      });
    // Every one of them has appended behind the held flush, however slowly its thread
    // started; then a while for them to go to sleep waiting. (One that has not yet asked
    // by the time the held flush ends is covered by the next flush all the same.)
    while (log.appended.load() < 1 + behind.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(mutex);
      go_on = true;
    }
    changed.notify_all();
    first.join();
    for (auto& t : behind) t.join();

    ASSERT_TRUE(first_answer.has_value());
    EXPECT_TRUE(*first_answer) << "the first flush answers its own writer";
    EXPECT_EQ(flushes, 2) << "one flush for every writer the first did not cover";
    EXPECT_EQ(answered.load(), next == Next::Fails ? 0 : kBehind);
    EXPECT_EQ(failed.load(), next == Next::Fails ? kBehind : 0);
    EXPECT_EQ(completions.load(), next == Next::WithACompletionLeft ? 1 : 0);
  }
}

// A caller that leaves a completion instead of waiting: answered once its transaction is
// durable with its work run, or with the failure, whatever the flush was doing when it
// came; never before, never twice. Behind the flush of a caller that waits for it, the
// completion's caller waits too, so that flush is not kept going for others.
TEST(LogFlush, ACompletionIsCalledOnceAfterItsFlushWhateverRunsWhenItIsLeft) {
  enum class When { NoFlushRuns, WhileAFlushRuns, TheFlushFails, DurableAlready, BehindABlockingFlush };
  for (When when : {When::NoFlushRuns, When::WhileAFlushRuns, When::TheFlushFails, When::DurableAlready,
                    When::BehindABlockingFlush}) {
    SCOPED_TRACE(static_cast<int>(when));
    ScratchDir dir;
    Log log(dir);
    ASSERT_TRUE(log.segment);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, go_on = when == When::NoFlushRuns || when == When::DurableAlready;
    log.flusher.set_flush([&](const File&) -> IoResult {
      const std::uint64_t began_after = log.appended.load();
      std::unique_lock lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go_on; });
      if (when == When::TheFlushFails) return std::unexpected(std::string("the disk is gone"));
      log.flushed = std::max(log.flushed.load(), began_after);
      return {};
    });

    // A first writer's flush is running (held) for the cases that need one: one that left
    // a completion, or one that waits.
    std::thread first;
    if (when == When::WhileAFlushRuns || when == When::TheFlushFails || when == When::BehindABlockingFlush) {
      const std::uint64_t tx = log.append();
      if (when == When::BehindABlockingFlush) {
        first = std::thread([&log, tx] { (void)log.flusher.flush_through(tx); });
      } else {
        first = std::thread([&log, tx] { log.flusher.when_durable(tx, [](std::optional<std::string>) {}); });
      }
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return held; });
    }
    if (when == When::DurableAlready) {
      ASSERT_TRUE(log.flusher.flush_through(log.append()));
    }

    const std::uint64_t tx = when == When::DurableAlready ? log.last : log.append();
    std::atomic<int> calls{0};
    std::optional<std::string> answer;
    bool durable_then = false, ran_then = false;
    std::thread::id on;
    auto leave = [&] {
      log.flusher.when_durable(tx, [&](std::optional<std::string> failure) {
        answer = std::move(failure);
        durable_then = log.flushed.load() >= tx;
        ran_then = log.ran(tx);
        on = std::this_thread::get_id();
        ++calls;
      });
    };
    std::thread behind;
    if (when == When::BehindABlockingFlush) {
      behind = std::thread(leave);
    } else {
      leave();
    }
    const bool called_at_once = calls.load() == 1;
    {
      std::lock_guard lock(mutex);
      go_on = true;
    }
    changed.notify_all();
    if (first.joinable()) first.join();
    const std::thread::id behind_id = behind.get_id();
    if (behind.joinable()) behind.join();

    EXPECT_EQ(calls.load(), 1);
    const bool here = when == When::NoFlushRuns || when == When::DurableAlready;
    if (when == When::BehindABlockingFlush) {
      EXPECT_EQ(on, behind_id) << "the caller behind a waiting flush is answered on its own thread";
    } else {
      EXPECT_EQ(called_at_once, here) << "left for the running flush, else answered before returning";
    }
    if (here) {
      EXPECT_EQ(on, std::this_thread::get_id());
    }
    if (when == When::TheFlushFails) {
      ASSERT_TRUE(answer);
      EXPECT_NE(answer->find("the disk is gone"), std::string::npos);
      EXPECT_FALSE(ran_then);
      std::optional<std::string> later;
      log.flusher.when_durable(tx + 1, [&](std::optional<std::string> failure) { later = std::move(failure); });
      EXPECT_EQ(later, log.flusher.failure()) << "a completion left after the failure gets it at once";
    } else {
      EXPECT_EQ(answer, std::nullopt);
      EXPECT_TRUE(durable_then) << "called before a flush that began after its append";
      EXPECT_TRUE(ran_then) << "called before its work ran";
    }
  }
}

// With a runner set, a completion left while no flush runs is flushed by the runner, not
// on the caller's thread: run on the runner's thread, run later (a completion left
// meanwhile rides on the same flush), or dropped unrun (then it runs where it is
// dropped). Each completion is called once, after a flush that began after its append,
// with its work run.
TEST(LogFlush, ARunnerFlushesForCompletionsOffTheCallersThreadAndADroppedFlushStillRuns) {
  enum class Runner { OwnThread, Later, Drops };
  for (Runner runner : {Runner::OwnThread, Runner::Later, Runner::Drops}) {
    SCOPED_TRACE(static_cast<int>(runner));
    ScratchDir dir;
    Log log(dir);
    ASSERT_TRUE(log.segment);
    log.flush_slowly();
    std::vector<std::thread> threads;
    std::vector<std::move_only_function<void()>> kept;
    log.flusher.set_runner([&](std::move_only_function<void()> flush) {
      if (runner == Runner::OwnThread) threads.emplace_back(std::move(flush));
      if (runner == Runner::Later) kept.push_back(std::move(flush));
      // Drops: `flush` goes out of scope unrun.
    });

    struct Called {
      std::atomic<int> calls{0};
      std::optional<std::string> failure;
      bool durable = false, ran = false;
      std::thread::id on;
    };
    Called first, second;
    auto leave = [&log](std::uint64_t tx, Called& called) {
      log.flusher.when_durable(tx, [&log, tx, &called](std::optional<std::string> failure) {
        called.failure = std::move(failure);
        called.durable = log.flushed.load() >= tx;
        called.ran = log.ran(tx);
        called.on = std::this_thread::get_id();
        ++called.calls;
      });
    };
    const std::uint64_t tx = log.append();
    leave(tx, first);
    if (runner == Runner::Later) {
      EXPECT_EQ(first.calls.load(), 0) << "the caller does not flush";
      ASSERT_EQ(kept.size(), 1u);
      leave(log.append(), second);
      EXPECT_EQ(kept.size(), 1u) << "a flush is handed over already: no second one";
      std::thread later(std::move(kept.front()));
      threads.push_back(std::move(later));
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(first.failure, std::nullopt);
    EXPECT_TRUE(first.durable);
    EXPECT_TRUE(first.ran);
    if (runner == Runner::Drops) {
      EXPECT_EQ(first.on, std::this_thread::get_id()) << "a dropped flush runs where it is dropped";
    } else {
      EXPECT_NE(first.on, std::this_thread::get_id()) << "flushed on the runner's thread";
    }
    if (runner == Runner::Later) {
      EXPECT_EQ(second.calls.load(), 1);
      EXPECT_TRUE(second.durable);
      EXPECT_TRUE(second.ran);
    }
    // No flush is left running: a blocking caller flushes on its own.
    EXPECT_TRUE(log.flusher.flush_through(log.append()));
  }
}

// Completions left while a flush runs and no thread waits behind it: the flushing thread
// flushes again for them, so each is answered though no one else flushes.
TEST(LogFlush, CompletionsWithNoWaiterBehindThemAreFlushedByTheRunningFlush) {
  ScratchDir dir;
  Log log(dir);
  ASSERT_TRUE(log.segment);
  log.flush_slowly();

  constexpr int kWriters = 8, kCommits = 50;
  std::atomic<int> answered{0}, early{0}, unrun{0}, failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < kCommits; ++i) {
        const std::uint64_t tx = log.append();
        log.flusher.when_durable(tx, [&, tx](std::optional<std::string> failure) {
          if (failure) ++failed;
          if (log.flushed.load() < tx) ++early;
          if (!log.ran(tx)) ++unrun;
          ++answered;
        });
      }
    });
  // A writer that found a flush running went on at once; the one flushing returns only
  // once no completion is left.
  for (auto& t : writers) t.join();

  EXPECT_EQ(answered.load(), kWriters * kCommits);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(early.load(), 0);
  EXPECT_EQ(unrun.load(), 0);
  EXPECT_LT(log.flushes.load(), kWriters * kCommits) << "completions share flushes";
}

}  // namespace
}  // namespace tarnivel::log_flush_test
