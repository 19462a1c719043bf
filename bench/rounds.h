// Benchmarks compared in rounds that take turns among them, so that a machine or a disk
// that slows down or speeds up for seconds at a time weighs on each alike; a figure is
// then the median of its rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tarnivel::bench_rounds {

using Function = void (*)(benchmark::State&);

// Registers `rounds` rounds of the benchmarks, each round running them in the order given,
// named each with "/round:" and the round's number, each run for at least `min_seconds`
// of real time.
inline void register_rounds(int rounds, double min_seconds,
                            std::initializer_list<std::pair<std::string, Function>> benchmarks) {
  for (int round = 0; round < rounds; ++round) {
    const std::string at = "/round:" + std::to_string(round);
    for (const auto& [name, function] : benchmarks)
      benchmark::RegisterBenchmark((name + at).c_str(), function)->MinTime(min_seconds)->UseRealTime();
  }
}

// Rounds of `first` then `second`.
inline void register_alternating(int rounds, double min_seconds, const std::string& first_name, Function first,
                                 const std::string& second_name, Function second) {
  register_rounds(rounds, min_seconds, {{first_name, first}, {second_name, second}});
}

// Each round's ratio of a figure to another, over the rounds both have; a round whose
// second figure is 0 is left out.
inline std::vector<double> round_ratios(const std::vector<double>& figures, const std::vector<double>& over) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < figures.size() && i < over.size(); ++i)
    if (over[i] > 0) ratios.push_back(figures[i] / over[i]);
  return ratios;
}

// The middle value (the upper of the two middle ones of an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace tarnivel::bench_rounds
