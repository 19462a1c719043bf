// Two benchmarks compared in rounds that alternate between them, so that a machine or a
// disk that slows down or speeds up for seconds at a time weighs on both alike; a figure
// is then the median of its rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnivel::bench_rounds {

using Function = void (*)(benchmark::State&);

// Registers `rounds` rounds of `first` then `second`, named each with "/round:" and the
// round's number, each run for at least `min_seconds` of real time.
inline void register_alternating(int rounds, double min_seconds, const std::string& first_name, Function first,
                                 const std::string& second_name, Function second) {
  for (int round = 0; round < rounds; ++round) {
    const std::string at = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark((first_name + at).c_str(), first)->MinTime(min_seconds)->UseRealTime();
    benchmark::RegisterBenchmark((second_name + at).c_str(), second)->MinTime(min_seconds)->UseRealTime();
  }
}

// The middle value (the upper of the two middle ones of an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace tarnivel::bench_rounds
