// The engine against SQLite (WAL, synchronous=FULL) on the same work, in one run:
// single-row insert commits into a table with one ordered and one unique index, point
// reads by id, index range scans of 100 rows, and single-row insert commits from 1, 4
// and 16 concurrent writers of one database (each SQLite writer on its own connection).
// Beside the inserts, their floor: the bare write + fdatasync of as many bytes as an
// insert's log record, appended to a growing file and written over blocks written before.
// After the runs the ratios are printed beside their goals (engine / SQLite, in
// operations per second: above 1 the engine is faster; and the engine's 16 writers
// against its single writer, which shared log flushes should lift; beside it, the same
// system calls made by writers doing nothing else, the floor of that figure here; and the
// engine's 16 writers once more, all on one processor, so that a commit's pages stay in
// the cache of the processor the last commit ran on).
//
// The files go under $TARNIVEL_BENCH_TMP, else /var/tmp: a disk, so that every flush
// costs what it costs. On a disk shared with other work a flush's time swings widely
// from one run to the next; $TARNIVEL_BENCH_FLUSH_US set, the engine's flushes (log
// and page file) each take that many microseconds more, which on tmpfs gives every run
// the same disk (the writer benchmarks only).
//
// $TARNIVEL_BENCH_CHECKPOINT_COMMITS set, every engine makes a checkpoint after that many
// deferred commits instead of the store's default (the other bounds stay), so that one
// binary measures the choices side by side.
//
// With $TARNIVEL_BENCH_COMMIT_GROWTH set, BM_CommitGrowth_Engine runs too: 100,000
// single-row insert commits into one engine, with the CPU time a commit takes (user +
// system, every thread of the process) over the last 500 commits before the 1,000th,
// 10,000th and 100,000th. A commit's cost should follow what it writes, not how many came
// before it. Run under callgrind (--collect-atstart=no), it counts the instructions of
// those windows too: each window is a dump of its own ("commits 1000" ...).
// BM_CheckpointDistance_Engine runs with it: with no checkpoint due before the end,
// single-row insert commits, with the CPU time a commit takes over the 32 commits before
// the 64th, 256th, 1,024th and 4,096th since the last checkpoint (under callgrind, one
// dump each, "since checkpoint 64" ...). A commit's cost should not follow that distance.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bare_flush.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "platform/files.h"
#include "rounds.h"
#include "types/index_key.h"

namespace tarnivel {
namespace {

constexpr int kRows = 20000;
constexpr int kGroupSize = 100;

std::string scratch_dir() {
  const char* base = std::getenv("TARNIVEL_BENCH_TMP");
  std::string tmpl = std::string(base ? base : "/var/tmp") + "/engine-bench-XXXXXX";
  return mkdtemp(tmpl.data());
}

// "<head><n>", built by appending: GCC 12 at -O3 warns (-Wrestrict) of an overlap that
// cannot happen in `"C" + std::to_string(n)` once inlined into the writer threads.
std::string numbered(std::string_view head, std::int64_t n) {
  std::string text(head);
  text += std::to_string(n);
  return text;
}

struct Scratch {
  std::string path = scratch_dir();
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// item: name (Text), code (Code, unique), grp (Integer); indexes by_name, code, by_grp.
ReleaseSchema bench_schema() {
  auto column = [](std::string name, ColumnType::Kind kind) {
    Column c;
    c.name = std::move(name);
    c.ty = {kind, {}};
    return c;
  };
  Table item;
  item.name = "item";
  item.columns = {column("name", ColumnType::Kind::Text), column("code", ColumnType::Kind::Code),
                  column("grp", ColumnType::Kind::Integer)};
  item.indexes.push_back({"by_name", {"name"}, {IndexKind::Ordered{false}}});
  item.indexes.push_back({"code", {"code"}, {IndexKind::Ordered{true}}});
  item.indexes.push_back({"by_grp", {"grp"}, {IndexKind::Ordered{false}}});
  return ReleaseSchema{{1, 0}, {item}, {}};
}

std::vector<Value> item(std::int64_t n) {
  return {Value(Value::Text{"item name " + std::to_string(n * 7919 % 100003)}),
          Value(Value::Code{"C" + std::to_string(n)}), Value(Value::Integer{n / kGroupSize})};
}

std::shared_ptr<Engine> open_bench_engine(const std::string& dir, int rows) {
  auto engine = open_engine(dir, "administration", bench_schema());
  if (!engine) {
    std::fprintf(stderr, "open: %s\n", engine_error_text(engine.error()).c_str());
    std::abort();
  }
  if (const char* commits = std::getenv("TARNIVEL_BENCH_CHECKPOINT_COMMITS")) {
    CheckpointPolicy policy;
    policy.commits = std::strtoull(commits, nullptr, 10);
    (*engine)->store->set_checkpoint_policy(policy);
  }
  for (int done = 0; done < rows;) {
    WriteTransaction w = begin_write(**engine, {});
    for (int i = 0; i < 1000 && done < rows; ++i, ++done) add_row(w, 0, item(done));
    if (!commit(std::move(w))) std::abort();
  }
  return *engine;
}

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& dir) {
    if (sqlite3_open((dir + "/bench.db").c_str(), &db) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT, code TEXT, grp INTEGER)");
    exec("CREATE INDEX item_name ON item(name)");
    exec("CREATE UNIQUE INDEX item_code ON item(code)");
    exec("CREATE INDEX item_grp ON item(grp)");
  }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, error);
      std::abort();
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  }
  void insert(sqlite3_stmt* s, std::int64_t n) {
    std::string name = "item name " + std::to_string(n * 7919 % 100003), code = numbered("C", n);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, n / kGroupSize);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  void fill(int rows) {
    sqlite3_stmt* s = prepare("INSERT INTO item (name, code, grp) VALUES (?, ?, ?)");
    exec("BEGIN");
    for (int n = 0; n < rows; ++n) insert(s, n);
    exec("COMMIT");
    sqlite3_finalize(s);
  }
};

// Single-row insert commits of rows n up to `until`, n counting them; false once one
// is refused.
bool commit_rows(Engine& engine, std::int64_t& n, std::int64_t until) {
  for (; n < until; ++n) {
    WriteTransaction w = begin_write(engine, {});
    add_row(w, 0, item(n));
    if (!commit(std::move(w))) return false;
  }
  return true;
}

// A benchmark's run of single-row commits, numbered on from one call to the next.
struct RowCommits {
  Engine& engine;
  benchmark::State& state;
  std::int64_t n = 0;
  void until(std::int64_t last) {
    if (!commit_rows(engine, n, last)) state.SkipWithError("commit refused");
  }
};

// A policy under which no deferred commit makes a checkpoint.
CheckpointPolicy no_checkpoints() {
  CheckpointPolicy never;
  never.commits = std::uint64_t{1} << 40;
  never.age = std::chrono::hours(24);
  never.pages = std::uint64_t{1} << 40;
  return never;
}

// User + system CPU time of every thread of the process, in microseconds.
double process_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

void BM_InsertCommit_Engine(benchmark::State& state) {
  Scratch dir;
  auto engine = open_bench_engine(dir.path, 0);
  std::int64_t n = 0;
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    WriteTransaction w = begin_write(*engine, {});
    add_row(w, 0, item(n++));
    if (!commit(std::move(w))) state.SkipWithError("commit refused");
  }
  state.SetItemsProcessed(state.iterations());
  // Every thread's CPU time (the log's flusher too) a commit.
  state.counters["cpu_us"] = (process_cpu_us() - cpu_before) / static_cast<double>(state.iterations());
}

// The CPU time of `work` (microseconds, every thread); under callgrind also a dump of
// its instructions, named `label`.
template <class Work>
double measured_window(const std::string& label, Work work) {
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  const double before = process_cpu_us();
  work();
  const double spent = process_cpu_us() - before;
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(label.c_str());
  return spent;
}

void BM_CommitGrowth_Engine(benchmark::State& state) {
  constexpr std::int64_t kWindow = 500;
  for (auto _ : state) {
    Scratch dir;
    auto engine = open_bench_engine(dir.path, 0);
    RowCommits commits{*engine, state};
    for (std::int64_t at : {1000, 10000, 100000}) {
      commits.until(at - kWindow);
      const double spent = measured_window("commits " + std::to_string(at), [&] { commits.until(at); });
      state.counters["cpu_us_at_" + std::to_string(at / 1000) + "k"] = spent / static_cast<double>(kWindow);
    }
  }
}

// The bytes a single-row insert commit of the engine adds to its log, on average.
std::uint64_t insert_record_bytes() {
  Scratch dir;
  auto engine = open_bench_engine(dir.path, 0);
  constexpr std::int64_t kCommits = 200;
  const std::uint64_t before = engine->log.lock()->open_segment_end;
  std::int64_t n = 0;
  if (!commit_rows(*engine, n, kCommits)) std::abort();
  return (engine->log.lock()->open_segment_end - before) / kCommits;
}

// The floor of an insert commit's flush: a write of as many bytes as its log record at
// the end of a growing file, then fdatasync, in the same kind of directory; with
// `overwrite`, the same over blocks written and flushed before (what a log that is
// reset and written again from its start does, as SQLite's WAL is), which the file
// system flushes without writing the file's new length (its inode) as well. They run in
// the insert commits' rounds, so that each round has both floors of the same seconds.
void bare_flushes(benchmark::State& state, bool overwrite) {
  static const std::string record(insert_record_bytes(), 'x');
  Scratch dir;
  auto file = File::open_write(join_path(dir.path, "bare.log"), true);
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  constexpr std::uint64_t kReused = std::uint64_t{16} << 20;
  if (overwrite) {
    const std::string zeros(std::size_t{1} << 20, '\0');
    for (std::uint64_t at = 0; at < kReused; at += zeros.size())
      if (!file->write_at(at, zeros)) state.SkipWithError("write failed");
    if (!file->sync_data()) state.SkipWithError("fdatasync failed");
  }
  bare_flush::write_and_flush_each(state, *file, record, overwrite ? kReused : 0);
}

void BM_InsertFloor_BareAppend(benchmark::State& state) { bare_flushes(state, false); }
void BM_InsertFloor_BareOverwrite(benchmark::State& state) { bare_flushes(state, true); }

void BM_InsertCommit_Sqlite(benchmark::State& state) {
  Scratch dir;
  Sqlite db(dir.path);
  sqlite3_stmt* s = db.prepare("INSERT INTO item (name, code, grp) VALUES (?, ?, ?)");
  std::int64_t n = 0;
  for (auto _ : state) db.insert(s, n++);
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
}

void BM_PointRead_Engine(benchmark::State& state) {
  Scratch dir;
  auto engine = open_bench_engine(dir.path, kRows);
  ReadTransaction r = begin_read(*engine, {});
  std::mt19937_64 random(1);
  for (auto _ : state) {
    auto row = r.get_row(0, 1 + random() % kRows);
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PointRead_Sqlite(benchmark::State& state) {
  Scratch dir;
  Sqlite db(dir.path);
  db.fill(kRows);
  sqlite3_stmt* s = db.prepare("SELECT name, code, grp FROM item WHERE id = ?");
  std::mt19937_64 random(1);
  db.exec("BEGIN");
  for (auto _ : state) {
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(1 + random() % kRows));
    if (sqlite3_step(s) != SQLITE_ROW) state.SkipWithError("no row");
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    std::string code(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    benchmark::DoNotOptimize(sqlite3_column_int64(s, 2));
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(code);
    sqlite3_reset(s);
  }
  db.exec("COMMIT");
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
}

void BM_RangeScan_Engine(benchmark::State& state) {
  Scratch dir;
  auto engine = open_bench_engine(dir.path, kRows);
  ReadTransaction r = begin_read(*engine, {});
  std::mt19937_64 random(1);
  std::int64_t rows = 0;
  for (auto _ : state) {
    Value group(Value::Integer{static_cast<std::int64_t>(random() % (kRows / kGroupSize))});
    // As the product reads an index range: the ids, then their rows in one call.
    for (Row& row : r.get_rows(0, r.index_rows(0, 2, encode_index_key(std::span<const Value>(&group, 1))))) {
      benchmark::DoNotOptimize(row);
      ++rows;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_RangeScan_Sqlite(benchmark::State& state) {
  Scratch dir;
  Sqlite db(dir.path);
  db.fill(kRows);
  sqlite3_stmt* s = db.prepare("SELECT id, name, code, grp FROM item WHERE grp = ?");
  std::mt19937_64 random(1);
  std::int64_t rows = 0;
  db.exec("BEGIN");
  for (auto _ : state) {
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(random() % (kRows / kGroupSize)));
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
      std::string code(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
      benchmark::DoNotOptimize(sqlite3_column_int64(s, 3));
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(code);
      ++rows;
    }
    sqlite3_reset(s);
  }
  db.exec("COMMIT");
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_CheckpointDistance_Engine(benchmark::State& state) {
  constexpr std::int64_t kWindow = 32;
  for (auto _ : state) {
    Scratch dir;
    auto engine = open_bench_engine(dir.path, 0);
    RowCommits commits{*engine, state};
    // Rows first, so that the trees have their height, then a checkpoint to count from.
    commits.until(2000);
    if (!checkpoint_pages(engine->store)) state.SkipWithError("checkpoint refused");
    engine->store->set_checkpoint_policy(no_checkpoints());
    const std::int64_t from = commits.n;
    for (std::int64_t at : {64, 256, 1024, 4096}) {
      commits.until(from + at - kWindow);
      const double spent = measured_window("since checkpoint " + std::to_string(at), [&] { commits.until(from + at); });
      state.counters["cpu_us_at_" + std::to_string(at)] = spent / static_cast<double>(kWindow);
    }
  }
}

void BM_OpenAfterCut_Engine(benchmark::State& state) {
  for (auto _ : state) {
    Scratch dir, cut;
    auto engine = open_bench_engine(dir.path, 2000);
    if (!checkpoint_pages(engine->store)) state.SkipWithError("checkpoint refused");
    engine->store->set_checkpoint_policy(no_checkpoints());
    std::int64_t n = 2000;
    if (!commit_rows(*engine, n, 2000 + state.range(0))) state.SkipWithError("commit refused");
    std::filesystem::copy(dir.path, cut.path, std::filesystem::copy_options::recursive |
                                                  std::filesystem::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    auto opened = open_engine(cut.path, "administration", bench_schema());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!opened) state.SkipWithError("open refused");
  }
}

constexpr auto kWritersRun = std::chrono::milliseconds(1500);

// Runs `writers` threads, each calling commit_one(writer, n) with fresh numbers until the
// run's time is up; reports commits per second of wall time. With `processor` set, every
// writer runs on that processor alone.
template <class CommitOne>
void run_writers(benchmark::State& state, int writers, CommitOne commit_one, int processor = -1) {
  for (auto _ : state) {
    std::atomic<bool> stop{false}, unplaced{false};
    std::atomic<std::int64_t> next{0}, done{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int k = 0; k < writers; ++k)
      threads.emplace_back([&, k] {
        if (processor >= 0) {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(processor, &one);
          if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) {
            unplaced = true;
            return;
          }
        }
        while (!stop.load(std::memory_order_relaxed)) {
          if (!commit_one(k, next.fetch_add(1))) return;
          done.fetch_add(1);
        }
      });
    std::this_thread::sleep_for(kWritersRun);
    stop = true;
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.SetItemsProcessed(done.load());
    if (unplaced) state.SkipWithError("a writer could not be placed on its processor");
  }
}

// Lengthens every flush of the engine's log and page file by $TARNIVEL_BENCH_FLUSH_US.
void simulate_flush_time(Engine& engine) {
  const char* us = std::getenv("TARNIVEL_BENCH_FLUSH_US");
  if (!us) return;
  auto flush = [delay = std::chrono::microseconds(std::atoll(us))](const File& file) {
    auto synced = file.sync_data();
    std::this_thread::sleep_for(delay);
    return synced;
  };
  engine.log.lock()->flusher->set_flush(flush);
  engine.store->set_flush(flush);
}

// The page store's write lock held a commit, one writer alone (ns), once that has run:
// the floor below holds its lock as long.
std::uint64_t one_writer_hold_ns = 0;

// `state.range(0)` writers into one engine, each on `processor` when set.
void engine_writers(benchmark::State& state, int processor) {
  Scratch dir;
  auto engine = open_bench_engine(dir.path, 0);
  simulate_flush_time(*engine);
  std::atomic<bool> refused{false};
  const PageStore::WriteLockTimes before = engine->store->write_lock_times();
  const Checkpointer::Waits waits_before = engine->checkpointer.waits();
  const PageStore::CheckpointTimes checkpoints_before = engine->store->finished_checkpoint_times();
  const double cpu_before = process_cpu_us();
  run_writers(state, static_cast<int>(state.range(0)), [&](int, std::int64_t n) {
    WriteTransaction w = begin_write(*engine, {});
    add_row(w, 0, item(n));
    if (commit(std::move(w))) return true;
    refused = true;
    return false;
  }, processor);
  if (refused) state.SkipWithError("commit refused");
  const double cpu_spent = process_cpu_us() - cpu_before;
  // The page store's write lock: how long one commit holds it on average.
  const PageStore::WriteLockTimes after = engine->store->write_lock_times();
  if (after.holds > before.holds) {
    const double hold_ns =
        static_cast<double>(after.held_ns - before.held_ns) / static_cast<double>(after.holds - before.holds);
    state.counters["lock_us"] = hold_ns / 1e3;
    if (state.range(0) == 1 && processor < 0) one_writer_hold_ns = static_cast<std::uint64_t>(hold_ns);
  }
  // The checkpoints the commits left are made off their answers; what the commits
  // waited for them before they were answered (checkpoints falling behind), spread over
  // every commit.
  const Checkpointer::Waits waits_after = engine->checkpointer.waits();
  if (after.holds > before.holds)
    state.counters["cpu_us"] = cpu_spent / static_cast<double>(after.holds - before.holds);
  if (after.holds > before.holds)
    state.counters["checkpoint_us"] = static_cast<double>(waits_after.ns - waits_before.ns) /
                                      static_cast<double>(after.holds - before.holds) / 1e3;
  // And the time the checkpoints took where they were made, off the answers.
  const PageStore::CheckpointTimes checkpoints_after = engine->store->finished_checkpoint_times();
  if (after.holds > before.holds)
    state.counters["checkpoint_made_us"] = static_cast<double>(checkpoints_after.ns - checkpoints_before.ns) /
                                           static_cast<double>(after.holds - before.holds) / 1e3;
}

void BM_Writers_Engine(benchmark::State& state) { engine_writers(state, -1); }

// The same writers, every one of them on the processor this thread runs on: the pages a
// commit reads and copies are then those the last commit left in that processor's cache,
// not in another's. Beside the run placed by the system, it shows how much of a commit's
// hold is the moving of its pages between processors.
void BM_WritersOneProcessor_Engine(benchmark::State& state) {
  const int here = sched_getcpu();
  if (here < 0) {
    state.SkipWithError("the system does not name the processor");
    return;
  }
  engine_writers(state, here);
}

// One writer's hold in the floor: `count` bytes of the arena at random, from seed `x`.
void touch_arena(std::vector<unsigned char>& arena, std::uint32_t x, int count) {
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    ++arena[(x >> 4) % arena.size()];
  }
}

// The floor's writers (below): one lock held for `touches` touches of a shared arena, and
// a group flush of a record's bytes appended to a file.
struct FloorWriters {
  std::expected<File, std::string> file;
  std::string record = std::string(insert_record_bytes(), 'x');
  std::vector<unsigned char> arena = std::vector<unsigned char>(std::size_t{8} << 20);
  std::mutex lock;
  std::atomic<std::uint64_t> held_ns{0}, holds{0};
  std::mutex flush_mutex;
  std::condition_variable flushed;
  std::uint64_t appended = 0, durable = 0, offset = 0;  // under flush_mutex, as the two below
  bool flushing = false, failed = false;

  explicit FloorWriters(const std::string& dir) : file(File::open_write(join_path(dir, "bare.log"), true)) {}

  // The mean hold (ns) of the commits made since the counts stood at `held_before` and
  // `holds_before`. REQUIRES: at least one was made.
  double mean_hold_ns(std::uint64_t held_before, std::uint64_t holds_before) const {
    return static_cast<double>(held_ns - held_before) / static_cast<double>(holds - holds_before);
  }

  // Writer k's commit number n, answered once flushed; false once a flush failed.
  bool commit_one(int k, std::int64_t n, int touches) {
    std::uint64_t mine = 0;
    {
      std::lock_guard hold(lock);
      const auto start = std::chrono::steady_clock::now();
      const auto seed =
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) * 2654435761u + static_cast<std::uint32_t>(k));
      touch_arena(arena, seed, touches);
      {
        std::lock_guard counted(flush_mutex);
        mine = ++appended;
      }
      held_ns += static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
      ++holds;
    }
    std::unique_lock waiting(flush_mutex);
    while (durable < mine && !failed) {
      if (flushing) {
        flushed.wait(waiting);
        continue;
      }
      flushing = true;
      const std::uint64_t through = appended, at = offset;
      offset += record.size();
      waiting.unlock();
      const bool ok = file->write_at(at, record) && file->sync_data();
      waiting.lock();
      flushing = false;
      if (ok) durable = through;
      else failed = true;
      flushed.notify_all();
    }
    return !failed;
  }
};

// The floor's touches a hold: as many as make one writer of the floor hold its lock as
// long as one writer's commit held the engine's in this run, found by short runs of one
// writer, each scaling the count by the hold it fell short of or overran, until one
// comes within 5 % (at most eight). Found once, with the first floor run, and kept for
// the others; 2,000 when the engine's one writer did not run (a filtered run).
int floor_touches(FloorWriters& floor) {
  static int matched = 0;
  if (matched > 0) return matched;
  if (one_writer_hold_ns == 0) return 2000;
  double touches = 2000;
  std::int64_t n = 0;
  for (int pass = 0; pass < 8 && !floor.failed; ++pass) {
    const std::uint64_t held_before = floor.held_ns, holds_before = floor.holds;
    for (int i = 0; i < 300 && floor.commit_one(0, n, static_cast<int>(touches)); ++i) ++n;
    if (floor.holds == holds_before) break;
    const double held = floor.mean_hold_ns(held_before, holds_before);
    const double off = static_cast<double>(one_writer_hold_ns) / std::max(held, 1.0);
    touches = std::clamp(touches * off, 100.0, 1e6);
    if (off > 0.95 && off < 1.05) break;
  }
  matched = static_cast<int>(touches);
  return matched;
}

// The floor of the writers' scaling on this machine: the same system calls with none of
// the engine's work but a fixed hold. Each writer takes one mutex (the write lock), under
// it touches bytes of a shared arena at random a fixed number of times (as long, with one
// writer, as one writer's commit held the engine's lock in this run) and counts its
// append under a second mutex, lets the lock go, then waits until a group flush covers
// it: the first waiter that finds none running writes an insert record's bytes at the
// end of a file and flushes them with fdatasync, for everything appended so far; the
// others wait on a condition variable. What 16 writers gain over one here bounds what
// the engine's can; a longer hold than the engine's would gain less, and bound nothing.
void BM_WritersFloor_Bare(benchmark::State& state) {
  Scratch dir;
  FloorWriters floor(dir.path);
  if (!floor.file) {
    state.SkipWithError(floor.file.error().c_str());
    return;
  }
  const int touches = floor_touches(floor);
  const std::uint64_t held_before = floor.held_ns, holds_before = floor.holds;
  run_writers(state, static_cast<int>(state.range(0)),
              [&](int k, std::int64_t n) { return floor.commit_one(k, n, touches); });
  if (floor.failed) state.SkipWithError("write or fdatasync failed");
  if (floor.holds > holds_before) state.counters["lock_us"] = floor.mean_hold_ns(held_before, holds_before) / 1e3;
}

void BM_Writers_Sqlite(benchmark::State& state) {
  Scratch dir;
  const int writers = static_cast<int>(state.range(0));
  Sqlite setup(dir.path);
  std::vector<sqlite3*> connections(writers);
  std::vector<sqlite3_stmt*> inserts(writers);
  for (int k = 0; k < writers; ++k) {
    if (sqlite3_open((dir.path + "/bench.db").c_str(), &connections[k]) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(connections[k], 10000);
    sqlite3_exec(connections[k], "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(connections[k], "INSERT INTO item (name, code, grp) VALUES (?, ?, ?)", -1, &inserts[k],
                           nullptr) != SQLITE_OK)
      std::abort();
  }
  std::atomic<bool> failed{false};
  run_writers(state, writers, [&](int k, std::int64_t n) {
    sqlite3_stmt* s = inserts[k];
    std::string name = "item name " + std::to_string(n * 7919 % 100003), code = numbered("C", n);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, n / kGroupSize);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) return true;
    failed = true;
    return false;
  });
  for (int k = 0; k < writers; ++k) {
    sqlite3_finalize(inserts[k]);
    sqlite3_close(connections[k]);
  }
  if (failed) state.SkipWithError("insert failed");
}

// The insert commits run in rounds that take turns between the two and their flushes'
// floors (main registers them), so that a disk whose flushes slow down or speed up for
// seconds at a time weighs on each alike: the ratio is the median of the rounds' own
// ratios. The point reads and the range scans take turns in rounds too: a machine whose
// cores slow down for seconds at a time would otherwise weigh on one side only.
constexpr int kInsertRounds = 5;
constexpr int kReadRounds = 5;
// Each run of the writers' floor comes straight after the engine's run of as many
// writers (its touches matched to the engine's one writer just before its own first run):
// this machine's speed changes from one minute to the next, and a floor bounds the engine
// only when both ran in the same minute.
BENCHMARK(BM_Writers_Engine)->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WritersFloor_Bare)->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Writers_Engine)->Arg(4)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Writers_Engine)->Arg(16)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WritersFloor_Bare)->Arg(16)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WritersOneProcessor_Engine)->Arg(16)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Writers_Sqlite)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime();

// Keeps each run's operations per second for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
      if (auto held = run.counters.find("lock_us"); held != run.counters.end())
        lock_us_[run.benchmark_name()] = held->second.value;
      if (auto waited = run.counters.find("checkpoint_us"); waited != run.counters.end())
        checkpoint_us_[run.benchmark_name()] = waited->second.value;
      if (auto made = run.counters.find("checkpoint_made_us"); made != run.counters.end())
        checkpoint_made_us_[run.benchmark_name()] = made->second.value;
      if (auto cpu = run.counters.find("cpu_us"); cpu != run.counters.end())
        cpu_us_[run.benchmark_name()] = cpu->second.value;
      const std::string name = run.benchmark_name();
      if (auto round = name.find("/round:"); round != std::string::npos && it != run.counters.end())
        rounds_[name.substr(0, round)].push_back(it->second.value);
    }
  }
  // Rounds of one work into one figure each side: the medians of the rates, and the
  // median of the rounds' ratios, which the ratio lines print.
  void SettleRounds() {
    for (auto& [name, rates] : rounds_) rates_[name] = bench_rounds::median(rates);
    for (const auto& [what, ours_name, theirs_name] :
         {std::tuple{"point read", "BM_PointRead_Engine", "BM_PointRead_Sqlite"},
          std::tuple{"range scan", "BM_RangeScan_Engine", "BM_RangeScan_Sqlite"},
          std::tuple{"insert commit", "BM_InsertCommit_Engine", "BM_InsertCommit_Sqlite"}}) {
      const std::vector<double> ratios = bench_rounds::round_ratios(rounds_[ours_name], rounds_[theirs_name]);
      if (ratios.empty()) continue;
      std::printf("\n%s rounds, engine / SQLite:", what);
      for (double r : ratios) std::printf(" %.2f", r);
      round_ratios_[ours_name] = bench_rounds::median(ratios);
      std::printf(" (median %.2f)", round_ratios_[ours_name]);
    }
    std::printf("\n");
    const auto& ours = rounds_["BM_InsertCommit_Engine"];
    const auto& theirs = rounds_["BM_InsertCommit_Sqlite"];
    // Each round's time a commit above the flush it makes, from the floors of the same
    // seconds: ours appends to its log, SQLite's WAL writes over blocks it wrote before.
    const auto& append = rounds_["BM_InsertFloor_BareAppend"];
    const auto& overwrite = rounds_["BM_InsertFloor_BareOverwrite"];
    std::vector<double> append_us, overwrite_us, ours_above, theirs_above;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size() && i < append.size() && i < overwrite.size(); ++i) {
      if (ours[i] <= 0 || theirs[i] <= 0 || append[i] <= 0 || overwrite[i] <= 0) continue;
      append_us.push_back(1e6 / append[i]);
      overwrite_us.push_back(1e6 / overwrite[i]);
      ours_above.push_back(1e6 / ours[i] - append_us.back());
      theirs_above.push_back(1e6 / theirs[i] - overwrite_us.back());
    }
    if (ours_above.empty()) return;
    std::printf("  each round's flush alone, a record's bytes + fdatasync, appended / over written blocks (us):");
    for (std::size_t i = 0; i < ours_above.size(); ++i) std::printf(" %.0f/%.0f", append_us[i], overwrite_us[i]);
    std::printf("\n  each round's commit above that flush, engine (appended) / SQLite (over written blocks) (us):");
    for (std::size_t i = 0; i < ours_above.size(); ++i) std::printf(" %.0f/%.0f", ours_above[i], theirs_above[i]);
    std::printf(" (medians %.0f/%.0f)\n", bench_rounds::median(ours_above), bench_rounds::median(theirs_above));
  }
  void PrintRatios() const {
    std::printf("\nengine / SQLite (operations per second; above 1 the engine is faster)\n");
    struct Work {
      const char* name;
      const char* ours;
      const char* theirs;
      double goal;
    };
    for (const Work& work : {Work{"InsertCommit", "BM_InsertCommit_Engine", "BM_InsertCommit_Sqlite", 1.0},
                             Work{"PointRead", "BM_PointRead_Engine", "BM_PointRead_Sqlite", 1.5},
                             Work{"RangeScan", "BM_RangeScan_Engine", "BM_RangeScan_Sqlite", 1.0},
                             Work{"Writers/1", "BM_Writers_Engine/1/", "BM_Writers_Sqlite/1/", 0},
                             Work{"Writers/4", "BM_Writers_Engine/4/", "BM_Writers_Sqlite/4/", 0},
                             Work{"Writers/16", "BM_Writers_Engine/16/", "BM_Writers_Sqlite/16/", 0}}) {
      double ours = find(work.ours), theirs = find(work.theirs);
      if (ours <= 0 || theirs <= 0) continue;
      std::printf("  %-13s engine %12.0f/s  sqlite %12.0f/s  ratio %5.2f", work.name, ours, theirs,
                  ratio_of(work.ours, ours, theirs));
      if (work.goal > 0) std::printf("  goal >= %.1f", work.goal);
      std::printf("\n");
    }
    double one = find("BM_Writers_Engine/1/"), sixteen = find("BM_Writers_Engine/16/");
    for (const char* writers : {"1", "4", "16"}) {
      const std::string name = std::string("BM_Writers_Engine/") + writers + "/";
      // The lock's time a commit that is not a hold: waiting for a woken writer to run,
      // or for any writer to come back from its flush.
      if (find(name) > 0)
        std::printf("  engine %2s writers: %8.0f commits/s, write lock held %6.1f us a commit, idle between holds "
                    "%6.1f us, CPU %6.1f us a commit, checkpoints before the answer %6.1f us a commit (made off it "
                    "%6.1f)\n",
                    writers, find(name), find_in(lock_us_, name), 1e6 / find(name) - find_in(lock_us_, name),
                    find_in(cpu_us_, name), find_in(checkpoint_us_, name), find_in(checkpoint_made_us_, name));
    }
    if (one > 0 && sixteen > 0)
      std::printf("  engine 16 writers / 1 writer: %.2f  goal >= 2.5\n", sixteen / one);
    if (const double placed = find("BM_WritersOneProcessor_Engine/16/"); one > 0 && placed > 0)
      std::printf("  engine 16 writers, all on one processor: %.0f commits/s, write lock held %.1f us a commit, CPU "
                  "%.1f us a commit: %.2f of one writer\n",
                  placed, find_in(lock_us_, "BM_WritersOneProcessor_Engine/16/"),
                  find_in(cpu_us_, "BM_WritersOneProcessor_Engine/16/"), placed / one);
    if (double bare_one = find("BM_WritersFloor_Bare/1/"), bare_sixteen = find("BM_WritersFloor_Bare/16/");
        bare_one > 0 && bare_sixteen > 0)
      std::printf("  the same calls alone (one lock held as long as the engine's one writer held it, a group write + "
                  "fdatasync): 1 writer %.0f "
                  "commits/s held %.1f us, 16 writers %.0f commits/s held %.1f us (idle between holds %.1f us): "
                  "%.2f\n",
                  bare_one, find_in(lock_us_, "BM_WritersFloor_Bare/1/"), bare_sixteen,
                  find_in(lock_us_, "BM_WritersFloor_Bare/16/"),
                  1e6 / bare_sixteen - find_in(lock_us_, "BM_WritersFloor_Bare/16/"), bare_sixteen / bare_one);
    // The same figures in the lines scripts/bench gathers.
    for (const Work& work : {Work{"engine_insert_commit", "BM_InsertCommit_Engine", "BM_InsertCommit_Sqlite", 1.0},
                             Work{"engine_point_read", "BM_PointRead_Engine", "BM_PointRead_Sqlite", 1.5},
                             Work{"engine_range_scan", "BM_RangeScan_Engine", "BM_RangeScan_Sqlite", 1.0}}) {
      double ours = find(work.ours), theirs = find(work.theirs);
      if (ours > 0 && theirs > 0)
        std::printf("ratio %s %.2f goal %.1f\n", work.name, ratio_of(work.ours, ours, theirs), work.goal);
    }
    if (one > 0 && sixteen > 0) std::printf("ratio engine_16_writers_vs_1 %.2f goal 2.5\n", sixteen / one);
    if (double held = find_in(lock_us_, "BM_Writers_Engine/1/"); held > 0)
      std::printf("ratio engine_write_lock_us_1_writer %.1f goal <=60\n", held);
  }

 private:
  double find(const std::string& prefix) const { return find_in(rates_, prefix); }
  // A work taken in rounds: the median of its rounds' ratios; the others, of their one run.
  double ratio_of(const std::string& ours_name, double ours, double theirs) const {
    auto it = round_ratios_.find(ours_name);
    return it != round_ratios_.end() ? it->second : ours / theirs;
  }
  std::map<std::string, std::vector<double>> rounds_;
  std::map<std::string, double> round_ratios_;
  static double find_in(const std::map<std::string, double>& figures, const std::string& prefix) {
    for (const auto& [name, figure] : figures)
      if (name.rfind(prefix, 0) == 0) return figure;
    return 0;
  }
  std::map<std::string, double> rates_;
  std::map<std::string, double> lock_us_;
  std::map<std::string, double> checkpoint_us_;
  std::map<std::string, double> checkpoint_made_us_;
  std::map<std::string, double> cpu_us_;
};

}  // namespace
}  // namespace tarnivel

int main(int argc, char** argv) {
  if (std::getenv("TARNIVEL_BENCH_COMMIT_GROWTH"))
    benchmark::RegisterBenchmark("BM_CommitGrowth_Engine", tarnivel::BM_CommitGrowth_Engine)
        ->Iterations(1)
        ->UseRealTime();
  if (std::getenv("TARNIVEL_BENCH_COMMIT_GROWTH"))
    benchmark::RegisterBenchmark("BM_OpenAfterCut_Engine", tarnivel::BM_OpenAfterCut_Engine)
        ->Arg(64)
        ->Arg(256)
        ->Arg(1024)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  if (std::getenv("TARNIVEL_BENCH_COMMIT_GROWTH"))
    benchmark::RegisterBenchmark("BM_CheckpointDistance_Engine", tarnivel::BM_CheckpointDistance_Engine)
        ->Iterations(1)
        ->UseRealTime();
  tarnivel::bench_rounds::register_rounds(tarnivel::kReadRounds, 0.5,
                                          {{"BM_PointRead_Engine", tarnivel::BM_PointRead_Engine},
                                           {"BM_PointRead_Sqlite", tarnivel::BM_PointRead_Sqlite}});
  tarnivel::bench_rounds::register_rounds(tarnivel::kReadRounds, 0.5,
                                          {{"BM_RangeScan_Engine", tarnivel::BM_RangeScan_Engine},
                                           {"BM_RangeScan_Sqlite", tarnivel::BM_RangeScan_Sqlite}});
  tarnivel::bench_rounds::register_rounds(tarnivel::kInsertRounds, 1.0,
                                          {{"BM_InsertCommit_Engine", tarnivel::BM_InsertCommit_Engine},
                                           {"BM_InsertCommit_Sqlite", tarnivel::BM_InsertCommit_Sqlite},
                                           {"BM_InsertFloor_BareAppend", tarnivel::BM_InsertFloor_BareAppend},
                                           {"BM_InsertFloor_BareOverwrite", tarnivel::BM_InsertFloor_BareOverwrite}});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnivel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.SettleRounds();
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
