// The engine against SQLite (WAL, synchronous=FULL) on the same work, in one run:
// single-row insert commits into a table with one ordered and one unique index, point
// reads by id, and index range scans of 100 rows. After the runs the ratios are printed
// (engine / SQLite, in operations per second: above 1 the engine is faster).
//
// The files go under $TARNIVEL_BENCH_TMP, else /var/tmp: a disk, so that every flush
// costs what it costs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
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
    std::string name = "item name " + std::to_string(n * 7919 % 100003), code = "C" + std::to_string(n);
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

void BM_InsertCommit_Engine(benchmark::State& state) {
  Scratch dir;
  auto engine = open_bench_engine(dir.path, 0);
  std::int64_t n = 0;
  for (auto _ : state) {
    WriteTransaction w = begin_write(*engine, {});
    add_row(w, 0, item(n++));
    if (!commit(std::move(w))) state.SkipWithError("commit refused");
  }
  state.SetItemsProcessed(state.iterations());
}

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
    for (std::uint64_t id : r.index_rows(0, 2, encode_index_key(std::span<const Value>(&group, 1)))) {
      auto row = r.get_row(0, id);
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

BENCHMARK(BM_InsertCommit_Engine)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_InsertCommit_Sqlite)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PointRead_Engine);
BENCHMARK(BM_PointRead_Sqlite);
BENCHMARK(BM_RangeScan_Engine);
BENCHMARK(BM_RangeScan_Sqlite);

// Keeps each run's operations per second for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void PrintRatios() const {
    std::printf("\nengine / SQLite (operations per second; above 1 the engine is faster)\n");
    for (const char* work : {"InsertCommit", "PointRead", "RangeScan"}) {
      auto ours = find(std::string("BM_") + work + "_Engine");
      auto theirs = find(std::string("BM_") + work + "_Sqlite");
      if (ours > 0 && theirs > 0)
        std::printf("  %-13s engine %12.0f/s  sqlite %12.0f/s  ratio %.2f\n", work, ours, theirs, ours / theirs);
    }
  }

 private:
  double find(const std::string& prefix) const {
    for (const auto& [name, rate] : rates_)
      if (name.rfind(prefix, 0) == 0) return rate;
    return 0;
  }
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace tarnivel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnivel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
