// The page store against LMDB on the same keys, both with durable commits: random-key
// point reads, ordered scans, and commits of 1 and of 1,000 puts. After the run it
// prints each figure beside the peer's and their ratio (our time / LMDB's; below 1 is
// faster). Files go under $TARNIVEL_BENCH_DIR (or /tmp); $TARNIVEL_PAGES_BENCH_KEYS
// sets the number of keys (200,000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pages/page_store.h"

namespace tarnivel {
namespace {

const std::size_t kKeys = std::getenv("TARNIVEL_PAGES_BENCH_KEYS")
                                ? std::strtoul(std::getenv("TARNIVEL_PAGES_BENCH_KEYS"), nullptr, 10)
                                : 200'000;
constexpr std::size_t kValueSize = 100;
const std::string kTree = std::string("t\0\0\0\1", 5);

void check(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
    std::exit(1);
  }
}

struct Data {
  std::vector<std::string> keys;  // in random order
  std::string value = std::string(kValueSize, 'v');
  Data() {
    std::vector<std::uint64_t> ids(kKeys);
    for (std::size_t i = 0; i < kKeys; ++i) ids[i] = i * 7919 + 13;
    std::shuffle(ids.begin(), ids.end(), std::mt19937_64(1));
    for (auto id : ids) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "user%012llu", static_cast<unsigned long long>(id));
      keys.emplace_back(buf);
    }
  }
};

struct Stores {
  Data data;
  std::string dir;
  std::shared_ptr<PageStore> pages;
  std::uint64_t tx = 0;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;

  Stores() {
    const char* base = std::getenv("TARNIVEL_BENCH_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/pages-bench-XXXXXX";
    dir = mkdtemp(tmpl.data());
    auto store = open_page_file(dir + "/pages");
    if (!store) {
      std::fprintf(stderr, "%s\n", store.error().text.c_str());
      std::exit(1);
    }
    pages = *store;
    check(mdb_env_create(&env), "mdb_env_create");
    check(mdb_env_set_mapsize(env, std::size_t(4) << 30), "mdb_env_set_mapsize");
    std::filesystem::create_directory(dir + "/lmdb");
    check(mdb_env_open(env, (dir + "/lmdb").c_str(), 0, 0644), "mdb_env_open");  // durable commits
    MDB_txn* txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
    check(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");
    check(mdb_txn_commit(txn), "mdb_txn_commit");

    // Both are loaded with the same keys in the same order, in commits of 10,000.
    for (std::size_t from = 0; from < kKeys; from += 10'000) {
      PageWrite w = begin_page_write(pages);
      check(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin");
      for (std::size_t i = from; i < from + 10'000 && i < kKeys; ++i) {
        put_in_write(w, kTree, data.keys[i], data.value);
        MDB_val k{data.keys[i].size(), data.keys[i].data()}, v{data.value.size(), data.value.data()};
        check(mdb_put(txn, dbi, &k, &v, 0), "mdb_put");
      }
      if (!commit_pages(std::move(w), ++tx)) std::exit(1);
      check(mdb_txn_commit(txn), "mdb_txn_commit");
    }
  }
  ~Stores() {
    mdb_env_close(env);
    pages.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Stores& stores() {
  static Stores s;
  return s;
}

// Each benchmark runs the same work on both stores in alternation, in small batches
// timed on their own, so that a busy machine disturbs both alike. The counters give
// each store's time per operation; the benchmark's own time is the two together.
using Clock = std::chrono::steady_clock;

struct PairTimes {
  double ours = 0, lmdb = 0;  // seconds
  std::uint64_t operations = 0;
  void report(benchmark::State& state) const {
    state.counters["ours_us"] = ours / static_cast<double>(operations) * 1e6;
    state.counters["lmdb_us"] = lmdb / static_cast<double>(operations) * 1e6;
    state.counters["ratio"] = ours / lmdb;
  }
};

template <class F>
double timed(F work) {
  auto t0 = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_PointRead(benchmark::State& state) {
  Stores& s = stores();
  constexpr int kBatch = 256;
  std::mt19937_64 rng(2);
  // Each store reads its own random keys, so that neither finds the other's keys in
  // the processor's cache.
  std::vector<const std::string*> batch(kBatch), other(kBatch);
  std::string value;
  PageSnapshot snapshot = begin_snapshot(s.pages);
  MDB_txn* txn;
  check(mdb_txn_begin(s.env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  PairTimes times;
  for (auto _ : state) {
    for (auto& k : batch) k = &s.data.keys[rng() % kKeys];
    for (auto& k : other) k = &s.data.keys[rng() % kKeys];
    // Which store goes first changes from batch to batch.
    auto ours_batch = [&] {
      times.ours += timed([&] {
        for (const std::string* key : batch) {
          if (!get_in_snapshot(snapshot, kTree, *key, value)) state.SkipWithError("missing key");
          benchmark::DoNotOptimize(value.data());
        }
      });
    };
    auto lmdb_batch = [&] {
      times.lmdb += timed([&] {
        for (const std::string* key : other) {
          MDB_val k{key->size(), const_cast<char*>(key->data())}, v;
          if (mdb_get(txn, s.dbi, &k, &v) != 0) state.SkipWithError("missing key");
          value.assign(static_cast<const char*>(v.mv_data), v.mv_size);  // the page store hands out a copy too
          benchmark::DoNotOptimize(value.data());
        }
      });
    };
    if (times.operations / kBatch % 2 == 0) {
      ours_batch();
      lmdb_batch();
    } else {
      lmdb_batch();
      ours_batch();
    }
    times.operations += kBatch;
  }
  mdb_txn_abort(txn);
  times.report(state);
}

void BM_Scan(benchmark::State& state) {
  Stores& s = stores();
  PageSnapshot snapshot = begin_snapshot(s.pages);
  MDB_txn* txn;
  check(mdb_txn_begin(s.env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  PairTimes times;
  for (auto _ : state) {
    std::size_t ours = 0, theirs = 0;
    times.ours += timed([&] {
      auto it = scan_prefix_at_snapshot(snapshot, kTree, "");
      std::string_view k, v;
      while (it.next_view(k, v)) ours += k.size() + v.size();
    });
    times.lmdb += timed([&] {
      MDB_cursor* cursor;
      check(mdb_cursor_open(txn, s.dbi, &cursor), "mdb_cursor_open");
      MDB_val k, v;
      for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
           rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        theirs += k.mv_size + v.mv_size;
      }
      mdb_cursor_close(cursor);
    });
    if (ours != theirs) state.SkipWithError("the scans differ");
    times.operations += kKeys;
  }
  mdb_txn_abort(txn);
  times.report(state);
}

// The process's write calls and the bytes they passed so far (/proc/self/io).
struct WriteCalls {
  double calls = 0, bytes = 0;
};

WriteCalls write_calls_so_far() {
  WriteCalls w;
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return w;
  char name[32];
  unsigned long long value = 0;
  while (std::fscanf(f, "%31s %llu", name, &value) == 2) {
    if (std::string_view(name) == "wchar:") w.bytes = static_cast<double>(value);
    if (std::string_view(name) == "syscw:") w.calls = static_cast<double>(value);
  }
  std::fclose(f);
  return w;
}

// What one commit of one put wrote, a commit on average: its write calls and bytes.
struct CommitWrites {
  WriteCalls ours, lmdb;
};
CommitWrites commit_of_one_writes;

// Durable commits of n puts: existing keys get new values, as row updates do.
void BM_Commit(benchmark::State& state) {
  Stores& s = stores();
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 rng(3);
  std::vector<const std::string*> keys(n);
  std::string value = s.data.value;
  PairTimes times;
  WriteCalls ours, lmdb;
  auto add_written = [](WriteCalls& to, const WriteCalls& before) {
    const WriteCalls after = write_calls_so_far();
    to.calls += after.calls - before.calls;
    to.bytes += after.bytes - before.bytes;
  };
  for (auto _ : state) {
    for (auto& k : keys) k = &s.data.keys[rng() % kKeys];
    value[0] = static_cast<char>('a' + rng() % 26);
    WriteCalls before = write_calls_so_far();
    times.ours += timed([&] {
      PageWrite w = begin_page_write(s.pages);
      for (const std::string* key : keys) put_in_write(w, kTree, *key, value);
      if (!commit_pages(std::move(w), ++s.tx)) state.SkipWithError("commit failed");
    });
    add_written(ours, before);
    before = write_calls_so_far();
    times.lmdb += timed([&] {
      MDB_txn* txn;
      check(mdb_txn_begin(s.env, nullptr, 0, &txn), "mdb_txn_begin");
      for (const std::string* key : keys) {
        MDB_val k{key->size(), const_cast<char*>(key->data())}, v{value.size(), value.data()};
        check(mdb_put(txn, s.dbi, &k, &v, 0), "mdb_put");
      }
      check(mdb_txn_commit(txn), "mdb_txn_commit");
    });
    add_written(lmdb, before);
    ++times.operations;
  }
  times.report(state);
  if (n == 1 && times.operations > 0) {
    const double count = static_cast<double>(times.operations);
    commit_of_one_writes = {{ours.calls / count, ours.bytes / count}, {lmdb.calls / count, lmdb.bytes / count}};
  }
}

// What the system calls of a commit of one put cost each store, made alone: as many
// write calls of as many pages as the store made for such a commit on average, at
// random pages of a file as large as the store's, then its flushes. The page store
// writes the pages its commit changed (one call each, apart from neighbours), flushes,
// writes its header page and flushes again; LMDB writes its pages, flushes, and writes
// its meta page through a descriptor opened with O_DSYNC. A durable commit of the page
// store is a checkpoint, which writes its free list's whole chain (pages each naming the
// next, so a changed list is written anew): its calls grow with the pages free. Random
// pages are a harder pattern than either store's, which reuse their lowest free pages:
// the ratio of the two is what this tells.
void BM_CommitCalls(benchmark::State& state) {
  Stores& s = stores();
  const CommitWrites w = commit_of_one_writes;
  if (w.ours.calls < 2 || w.lmdb.calls < 2) {
    state.SkipWithError("run BM_Commit/1 first");
    return;
  }
  auto file_pages = [](const std::string& path) {
    return std::max<std::uint64_t>(16, std::filesystem::file_size(path) / kPageSize);
  };
  const std::uint64_t ours_pages = file_pages(s.dir + "/pages"), lmdb_pages = file_pages(s.dir + "/lmdb/data.mdb");
  const std::string path = s.dir + "/calls";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int dsync = ::open(path.c_str(), O_RDWR | O_DSYNC);
  if (fd < 0 || dsync < 0) {
    state.SkipWithError("cannot make the scratch file");
    return;
  }
  const std::string page(kPageSize * 64, 'p');
  std::mt19937_64 rng(5);
  bool failed = false;
  // Written through once, as the stores' files are: a write to a hole would allocate.
  const std::uint64_t scratch_pages = std::max(ours_pages, lmdb_pages);
  for (std::uint64_t at = 0; at < scratch_pages; at += 64)
    failed |= ::pwrite(fd, page.data(), std::min<std::uint64_t>(64, scratch_pages - at) * kPageSize,
                       static_cast<off_t>(at * kPageSize)) < 0;
  failed |= ::fsync(fd) != 0;
  // `calls` writes of `bytes` in all (whole pages, spread evenly) at random pages.
  auto write_pages = [&](double calls, double bytes, std::uint64_t pages_in_file) {
    const auto n = static_cast<std::uint64_t>(calls + 0.5);
    const auto total = std::max<std::uint64_t>(n, static_cast<std::uint64_t>(bytes / kPageSize + 0.5));
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t these = std::min<std::uint64_t>(64, total / n + (i < total % n ? 1 : 0));
      const std::uint64_t at = 2 + rng() % (pages_in_file - these - 2);
      failed |= ::pwrite(fd, page.data(), these * kPageSize, static_cast<off_t>(at * kPageSize)) < 0;
    }
  };
  PairTimes times;
  for (auto _ : state) {
    times.ours += timed([&] {
      write_pages(w.ours.calls - 1, w.ours.bytes - kPageSize, ours_pages);
      failed |= ::fdatasync(fd) != 0;
      failed |= ::pwrite(fd, page.data(), kPageSize, kPageSize) < 0;
      failed |= ::fdatasync(fd) != 0;
    });
    times.lmdb += timed([&] {
      write_pages(w.lmdb.calls - 1, w.lmdb.bytes - 128, lmdb_pages);
      failed |= ::fdatasync(fd) != 0;
      failed |= ::pwrite(dsync, page.data(), 128, 0) < 0;
    });
    ++times.operations;
  }
  if (failed) state.SkipWithError("a write or fdatasync failed");
  ::close(dsync);
  ::close(fd);
  std::filesystem::remove(path);
  times.report(state);
  state.counters["ours_calls"] = w.ours.calls;
  state.counters["ours_pages"] = w.ours.bytes / kPageSize;
  state.counters["lmdb_calls"] = w.lmdb.calls;
  state.counters["lmdb_pages"] = w.lmdb.bytes / kPageSize;
}

BENCHMARK(BM_PointRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Commit)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Commit)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's counters, to print the table of figures and ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((median || run.run_type == Run::RT_Iteration) && !run.error_occurred) {
        std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
        auto get = [&](const char* c) { auto it = run.counters.find(c); return it == run.counters.end() ? 0.0 : double(it->second); };
        figures_[name] = {get("ours_us"), get("lmdb_us"), get("ratio")};
        if (name == "BM_CommitCalls")
          for (const char* c : {"ours_calls", "ours_pages", "lmdb_calls", "lmdb_pages"}) calls_[c] = get(c);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    std::printf("\n%-16s %14s %14s %8s   (ratio: page store / LMDB, time per operation)\n", "figure", "page store",
                "LMDB", "ratio");
    const char* rows[][2] = {{"point read", "BM_PointRead"},
                             {"ordered scan", "BM_Scan"},
                             {"commit of 1", "BM_Commit/1"},
                             {"  its calls alone", "BM_CommitCalls"},
                             {"commit of 1000", "BM_Commit/1000"}};
    for (auto& row : rows) {
      auto f = figures_.find(row[1]);
      if (f == figures_.end()) continue;
      const char* per = std::string(row[1]) == "BM_Scan" ? "us/key" : "us";
      std::printf("%-16s %11.3f %-6s %7.3f %-6s %6.2f\n", row[0], f->second[0], per, f->second[1], per, f->second[2]);
    }
    if (calls_.count("ours_calls") != 0)
      std::printf("(a commit of 1: the page store %.1f write calls of %.1f pages, fdatasync twice; LMDB %.1f calls of "
                  "%.1f pages, fdatasync once and its meta page through O_DSYNC; \"its calls alone\": the same calls "
                  "at random pages)\n",
                  calls_["ours_calls"], calls_["ours_pages"], calls_["lmdb_calls"], calls_["lmdb_pages"]);
    if (auto f = figures_.find("BM_Commit/1"); f != figures_.end())
      std::printf("ratio pages_commit_1_vs_lmdb %.2f goal <=1.2\n", f->second[2]);
  }

 private:
  std::map<std::string, std::array<double, 3>> figures_;
  mutable std::map<std::string, double> calls_;
};

}  // namespace
}  // namespace tarnivel

int main(int argc, char** argv) {
  // Unless told otherwise: five runs of each, judged by their medians.
  std::vector<char*> args(argv, argv + argc);
  bool repetitions_given = false;
  for (int i = 1; i < argc; ++i) repetitions_given |= std::string(argv[i]).starts_with("--benchmark_repetitions");
  std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_report_aggregates_only=true";
  if (!repetitions_given) {
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnivel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
