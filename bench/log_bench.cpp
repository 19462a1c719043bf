// Appending single-record transactions to the log, each written with one write and made
// durable with one flush, against the raw rate of a write of as many bytes + fdatasync at
// the end of a file on the same file system. The goal: the append costs at most 1.2x one fdatasync per commit.
//
// Scratch files go under $TARNIVEL_BENCH_DIR (default: the current directory), which
// should be on the file system that will hold the data.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "bare_flush.h"
#include "engine/log/log_segments.h"
#include "platform/files.h"

namespace tarnivel {
namespace {

std::string scratch_dir(const char* name) {
  const char* base = std::getenv("TARNIVEL_BENCH_DIR");
  std::string dir = join_path(base ? base : ".", std::string("log-bench-") + name);
  std::filesystem::remove_all(dir);
  (void)make_directories(dir);
  return dir;
}

std::vector<Op> one_row(std::uint64_t id) {
  return {Op::Put{3, id, std::nullopt,
                  {Value(Value::Text{"Bakkerij de Korenschoof"}), Value(Value::Amount{12'50}),
                   Value(Value::Date{20'527}), Value(Value::Reference{17}), Value()}}};
}

RecordHeader header_of(std::uint64_t tx) {
  RecordHeader h;
  h.tx = tx;
  h.at = 1'773'000'000'000'000 + static_cast<std::int64_t>(tx);
  h.account = 4;
  h.origin = Origin::Client;
  return h;
}

// The bytes one record of BM_AppendTransaction takes in its segment.
std::size_t record_size() {
  std::string dir = scratch_dir("size");
  LogState log;
  log.log_dir = dir;
  RecordHeader h = header_of(1);
  auto entry = append_transaction(log, h, one_row(1));
  const std::size_t size = entry ? static_cast<std::size_t>(log.open_segment_end) : 260;
  std::filesystem::remove_all(dir);
  return size;
}

// The floor: a write of a record's bytes at the end of a file followed by fdatasync.
void BM_WriteAndFdatasync(benchmark::State& state) {
  std::string dir = scratch_dir("raw");
  auto file = File::open_write(join_path(dir, "raw.log"), true);
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  bare_flush::write_and_flush_each(state, *file, std::string(record_size(), 'x'));
  std::filesystem::remove_all(dir);
}

void BM_AppendTransaction(benchmark::State& state) {
  std::string dir = scratch_dir("append");
  LogState log;
  log.log_dir = dir;
  std::uint64_t tx = 0;
  for (auto _ : state) {
    RecordHeader h = header_of(++tx);
    auto entry = append_transaction(log, h, one_row(tx));
    if (!entry) {
      state.SkipWithError(entry.error().c_str());
      break;
    }
    // The append hands the record over; the flush writes and syncs it, as a commit waits for.
    if (auto flushed = log.flusher->flush_through(tx); !flushed) {
      state.SkipWithError(flushed.error().c_str());
      break;
    }
    log.unapplied.clear();  // the commit clears it once the page file took the record
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_WriteAndFdatasync)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AppendTransaction)->MinTime(2.0)->UseRealTime();

// Prints the usual table, then each figure per second and the ratio to the floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double raw = rates_["BM_WriteAndFdatasync/min_time:2.000/real_time"];
    double ours = rates_["BM_AppendTransaction/min_time:2.000/real_time"];
    if (raw > 0 && ours > 0) {
      std::cout << "write+fdatasync: " << raw << "/s; append_transaction: " << ours
                << " records/s; cost ratio " << raw / ours << "x (goal <= 1.2x)\n";
      std::cout << "ratio log_append_vs_fdatasync " << raw / ours << " goal <=1.2\n";
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace tarnivel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnivel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
