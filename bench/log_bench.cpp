// Appending single-record transactions to the log, each written with one write and made
// durable with one flush, against the raw rate of a write of as many bytes + fdatasync at
// the end of a file on the same file system. The goal: the append costs at most 1.2x one fdatasync per commit.
// The two run in rounds that alternate between them, so that a disk whose flushes slow
// down or speed up for seconds at a time weighs on both alike: the ratio is the median of
// the rounds' own ratios.
//
// Scratch files go under $TARNIVEL_BENCH_DIR (default: the current directory), which
// should be on the file system that will hold the data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bare_flush.h"
#include "rounds.h"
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

constexpr int kRounds = 5;

// Prints the usual table, then the rounds' ratios and their median.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      if (name.starts_with("BM_WriteAndFdatasync/")) raw_.push_back(it->second.value);
      if (name.starts_with("BM_AppendTransaction/")) ours_.push_back(it->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::vector<double> ratios = bench_rounds::round_ratios(raw_, ours_);
    if (ratios.empty()) return;
    std::printf("rounds, write+fdatasync / append_transaction (records a second):");
    for (std::size_t i = 0; i < ratios.size(); ++i) std::printf(" %.0f/%.0f=%.2f", raw_[i], ours_[i], ratios[i]);
    const double median = bench_rounds::median(ratios);
    std::printf("\ncost ratio %.2fx, the rounds' median (goal <= 1.2x)\n", median);
    std::printf("ratio log_append_vs_fdatasync %.2f goal <=1.2\n", median);
  }

 private:
  std::vector<double> raw_, ours_;
};

}  // namespace
}  // namespace tarnivel

int main(int argc, char** argv) {
  tarnivel::bench_rounds::register_alternating(tarnivel::kRounds, 1.0, "BM_WriteAndFdatasync",
                                               tarnivel::BM_WriteAndFdatasync, "BM_AppendTransaction",
                                               tarnivel::BM_AppendTransaction);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tarnivel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
