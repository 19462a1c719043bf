// One administration's serial commit path, alone: the part of an insert that no two
// writers of one administration can run at once, and so what bounds its inserts a second
// however many cores serve it.
//
// On the release the product ships, with its whole registry of commit hooks: one thread
// inserts `relation` rows of a name alone, a commit each, back to back, as the server's
// drainer of one administration's queue does under load. The rows are those the rows
// bench's 192 writers POST, in the order a drainer takes them: writer w's n-th row is
// named "Relatie w-n", the writers in turn. (Names numbered in one run put each new
// row's grams in the text index's leaves the last row changed; the writers' spread them
// over more leaves, each copied by the commit: in five alternated runs the commit took
// 84.7 µs against 78.6, medians.) Each commit is answered through commit_then, and the
// log's flushes run on a thread of their own (the flusher's runner, as the server's pool
// runs them): the committing thread never waits for the disk, and the records appended
// during one flush share the next, as many writers' do.
//
// Printed: the committing thread's CPU time per commit (CLOCK_THREAD_CPUTIME_ID: the rows,
// the indexes, the hooks, the checks, the page file's and the log's steps, and the system
// time of the log's appends), the inserts a second that it allows, and the wall-clock rate
// of the run (with the flushes beside it) with the share of its loop the committing thread
// was on a core; then how often and how long commits waited for a checkpoint being made
// (a commit that finds one being made and another waiting behind it waits, so that the
// pages held in memory stay bounded when the page file's writes fall behind) and the rate
// without those waits; the checkpoints made meanwhile, how long each took and the pages
// they wrote a commit (what the page file takes beside the log); the pages a commit frees
// (the old copies of the pages it changes) and of them those a commit not yet published
// had made, which no reader ever saw; then the
// floor under it: the committing thread's CPU per commit for the same loop on a new
// engine with the same tables and no commit hook, and what the hooks add; then the same
// loop with its caches cooled before each commit (every cache line of a 4 MiB buffer
// written, the commits alone counted, each timed apart, less a read of the clock): what
// the path costs when other work ran between two commits, as it does in a server; then
// the same rows seven to a transaction, the CPU a row: with the pages each commit copies
// shared by seven rows, the most that sharing copies between commits of one row each (a
// commit writing into the pages of the one before, not yet published) could save; then
// "ratio commit_path_us <µs> goal <=70". The loop, its floor, the cooled loop and the
// seven-row one run in three rounds of turning order, each on a new engine; the CPU
// figures are the medians of their rounds, the others the first round's.
// Not in it: the request's own work on the drainer (reading the row from its JSON, the
// client schema's checks), a few µs of the served insert.
//
// Environment: TARNIVEL_BENCH_COMMITS (timed commits, default 20,000, after 2,000 of
// warm-up), TARNIVEL_BENCH_TMP (scratch, default /var/tmp).
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "rounds.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "engine/log/log_flush.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_hooks.h"
#include "logic/registry/registry.h"

namespace tarnivel {
namespace {

using namespace bench_support;

double thread_cpu_micros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Runs the log's flushes, one after another, on a thread of its own.
class FlushThread {
 public:
  FlushThread() : thread_([this] { run(); }) {}
  ~FlushThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void post(std::move_only_function<void()> flush) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(flush));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::move_only_function<void()> flush;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        flush = std::move(queue_.front());
        queue_.pop_front();
      }
      flush();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// Commits that were answered, and the first failure.
struct Answers {
  std::mutex mutex;
  std::condition_variable all_in;
  std::uint64_t answered = 0;
  std::string failure;

  void answer(const std::expected<std::uint64_t, EngineError>& committed) {
    std::lock_guard lock(mutex);
    if (!committed && failure.empty()) failure = engine_error_text(committed.error());
    ++answered;
    all_in.notify_all();
  }
  void wait_for(std::uint64_t count) {
    std::unique_lock lock(mutex);
    all_in.wait(lock, [&] { return answered >= count; });
    if (!failure.empty()) fail("a commit failed: " + failure);
  }
};

// One run of the loop on a new engine in `directory` with `hook`: the committing thread's
// CPU and its loop's wall clock, the checkpoint waits and the checkpoints made, over the
// timed commits.
struct PathRun {
  double cpu = 0, loop = 0, wall = 0;  // µs, µs, s
  Checkpointer::Waits waits;
  std::uint64_t checkpoints = 0;
  double checkpoint_ns = 0;
  std::uint64_t pages_checkpointed = 0;  // by every checkpoint, those the loop's commits made at once too
  PageStore::FreedPages freed;           // by the timed commits
};

// With `cooled` bytes, every cache line of a buffer that size is written before each
// commit, and the CPU counted is the commits' alone, each timed apart. With `rows_per_commit`
// above one, the rows go that many to a transaction (`timed` and the warm-up count rows).
PathRun run_path(const Release& release, const std::string& directory, CommitHook hook, int timed,
                 std::size_t cooled = 0, int rows_per_commit = 1) {
  constexpr int kWarmUp = 2'000;
  PathRun run;
  std::vector<std::uint8_t> cooling(cooled);
  double committing = 0;  // µs, with `cooled`
  auto opened = open_engine(directory, "administration", ReleaseSchema{release.version, release.tables, {}},
                            std::move(hook));
  if (!opened) fail(engine_error_text(opened.error()));
  std::shared_ptr<Engine> engine = std::move(*opened);
  name_and_ship(*engine, release, "Bakkerij");
  FlushThread flushes;
  engine->log.lock()->flusher->set_runner(
      [&flushes](std::move_only_function<void()> flush) { flushes.post(std::move(flush)); });
  const FoundTable relations = table_of(*engine, "relation");
  Answers answers;
  std::uint64_t made = 0;
  constexpr std::uint64_t kWriters = 192;
  auto insert = [&](int count) {
    for (int i = 0; i < count; ++i) {
      double began = 0;
      if (cooled) {
        for (std::size_t at = 0; at < cooling.size(); at += 64) ++cooling[at];
        began = thread_cpu_micros();
      }
      auto w = begin_write(*engine, system_context());
      const int rows = std::min(rows_per_commit, count - i);
      for (int row = 0; row < rows; ++row) {
        const std::string name =
            "Relatie " + std::to_string(made % kWriters) + "-" + std::to_string(made / kWriters);
        add_row(w, relations.number, make_row(relations.table, {{"name", Value::Text{name}}}));
        ++made;
      }
      i += rows - 1;
      commit_then(std::move(w), [&answers, rows](std::expected<std::uint64_t, EngineError> committed) {
        for (int row = 0; row < rows; ++row) answers.answer(committed);
      });
      if (cooled) committing += thread_cpu_micros() - began;
    }
  };
  insert(kWarmUp);
  answers.wait_for(made);
  const Checkpointer::Waits waits_before = engine->checkpointer.waits();
  const PageStore::CheckpointTimes made_before = engine->store->finished_checkpoint_times();
  const std::uint64_t pages_before = engine->store->pages_checkpointed();
  const PageStore::FreedPages freed_before = engine->store->pages_freed_by_commits();
  const double cpu_before = thread_cpu_micros();
  committing = 0;
  const auto start = std::chrono::steady_clock::now();
  insert(timed);
  run.cpu = cooled ? committing : thread_cpu_micros() - cpu_before;
  run.loop = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const Checkpointer::Waits waits = engine->checkpointer.waits();
  run.waits = {waits.commits - waits_before.commits, waits.ns - waits_before.ns};
  answers.wait_for(made);
  engine->checkpointer.settle();
  const PageStore::CheckpointTimes checkpoints = engine->store->finished_checkpoint_times();
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.checkpoints = checkpoints.made - made_before.made;
  run.checkpoint_ns = static_cast<double>(checkpoints.ns - made_before.ns);
  run.pages_checkpointed = engine->store->pages_checkpointed() - pages_before;
  const PageStore::FreedPages freed = engine->store->pages_freed_by_commits();
  run.freed = {freed.freed - freed_before.freed, freed.unpublished - freed_before.unpublished};
  return run;
}

}  // namespace
}  // namespace tarnivel

int main() {
  using namespace tarnivel;
  using namespace tarnivel::bench_support;
  const int timed = env_number("TARNIVEL_BENCH_COMMITS", 20'000);
  Release release = shipped_release();
  const std::string directory = scratch_dir("commit-path-bench");
  // Three rounds of the loop with every hook, of its floor (the same commits on the same
  // tables with no commit hook) and of the loop with its caches cooled before each commit,
  // each on a new engine, in an order that turns with the round; each figure the median of
  // its rounds. The details are the first hooked round's.
  constexpr int kRounds = 3;
  constexpr std::size_t kCooled = 4u << 20;
  // The served main case's drainer finds about seven inserts queued behind each flush.
  constexpr int kRowsTogether = 7;
  enum Variant { kHooked, kFloor, kCooledVariant, kTogether, kVariants };
  std::vector<double> figures[kVariants];
  std::optional<PathRun> first;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < kVariants; ++turn) {
      const auto variant = static_cast<Variant>((turn + round) % kVariants);
      const bool hooks = variant != kFloor;
      const std::string at = directory + "/" + std::to_string(round) + "-" + std::to_string(variant);
      const PathRun run = run_path(release, at, hooks ? make_commit_hook(nullptr, MODULES) : CommitHook{}, timed,
                                   variant == kCooledVariant ? kCooled : 0, variant == kTogether ? kRowsTogether : 1);
      figures[variant].push_back(run.cpu / timed);
      if (variant == kHooked && !first) first = run;
      std::error_code ec;
      std::filesystem::remove_all(at, ec);
    }
  }
  const std::vector<double>& hooked = figures[kHooked];
  const std::vector<double>& floor = figures[kFloor];
  const std::vector<double>& cooled = figures[kCooledVariant];
  const std::vector<double>& together = figures[kTogether];
  const PathRun& run = *first;
  const double per_commit = bench_rounds::median(hooked), floor_per_commit = bench_rounds::median(floor);
  std::printf("one administration's serial commit path, on the release that ships with every commit hook:\n"
              "%d inserts of a relation row, a commit each, back to back on one thread, the log's flushes on "
              "another; %d rounds, each figure the median of its rounds\n",
              timed, kRounds);
  std::printf("  committing thread's CPU per commit  %8.1f µs   (at most %.0f inserts a second on one core; rounds",
              per_commit, per_commit > 0 ? 1e6 / per_commit : 0.0);
  for (double round : hooked) std::printf(" %.1f", round);
  std::printf(")\n");
  std::printf("  wall clock, every commit durable    %8.0f inserts a second (the committing thread on a core %.0f%% "
              "of its loop; first round)\n",
              timed / run.wall, run.loop > 0 ? 100 * run.cpu / run.loop : 0.0);
  const double waited = static_cast<double>(run.waits.ns) / 1e3;
  std::printf("  waits for a checkpoint being made   %8llu, %.0f ms in all: without them %.0f inserts a second\n",
              static_cast<unsigned long long>(run.waits.commits), waited / 1e3,
              run.loop > waited ? timed / ((run.loop - waited) / 1e6) : 0.0);
  std::printf("  checkpoints made beside them        %8llu, %.1f ms each (writing their pages and two flushes); "
              "%.2f pages written a commit\n",
              static_cast<unsigned long long>(run.checkpoints),
              run.checkpoints ? run.checkpoint_ns / 1e6 / static_cast<double>(run.checkpoints) : 0.0,
              static_cast<double>(run.pages_checkpointed) / timed);
  // A commit copies each page it changes and frees the old copy; an old copy that a commit
  // not yet published had made was never read by anyone.
  std::printf("  pages a commit frees                %8.2f   (the old copies of those it changes); of them made by "
              "a commit not yet published %.2f\n",
              static_cast<double>(run.freed.freed) / timed, static_cast<double>(run.freed.unpublished) / timed);
  // The floor tells the engine's own steps from what the hooks add.
  std::printf("  the same with no commit hook        %8.1f µs   (the engine's own steps; rounds", floor_per_commit);
  for (double round : floor) std::printf(" %.1f", round);
  std::printf("; the hooks add %+.1f µs)\n", per_commit - floor_per_commit);
  // A served commit never runs back to back on a thread that does nothing else: between
  // two, other work passes through the caches. Cooled, every line of 4 MiB is written
  // before each commit (more than a core's own cache, part of the shared one), and only
  // the commits are counted.
  // Each commit timed apart pays for one read of the thread's clock (a system call on a
  // virtual machine): that, measured here, is taken off.
  constexpr int kReads = 100'000;
  const double reads_from = thread_cpu_micros();
  for (int i = 0; i < kReads; ++i) thread_cpu_micros();
  const double clock_read = (thread_cpu_micros() - reads_from) / (kReads + 1);
  const double cooled_per_commit = bench_rounds::median(cooled) - clock_read;
  std::printf("  the same, caches cooled             %8.1f µs   (4 MiB written before each commit; rounds",
              cooled_per_commit);
  for (double round : cooled) std::printf(" %.1f", round - clock_read);
  std::printf("; %+.1f µs, %.2fx; less %.2f µs a commit for reading the clock)\n", cooled_per_commit - per_commit,
              per_commit > 0 ? cooled_per_commit / per_commit : 0, clock_read);
  // The same rows, seven to a transaction: each commit's pages are copied once for seven
  // rows, and its own steps (the checks, the log record, the publishing) are shared too. No
  // sharing of page copies between commits of one row each could save more than this.
  const double together_per_row = bench_rounds::median(together);
  std::printf("  the same, %d rows to a commit        %8.1f µs a row (rounds", kRowsTogether, together_per_row);
  for (double round : together) std::printf(" %.1f", round);
  std::printf("; %+.1f µs: the most that sharing page copies between commits could save)\n",
              together_per_row - per_commit);
  std::printf("ratio commit_path_us %.1f goal <=70\n", per_commit);
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  return 0;
}
