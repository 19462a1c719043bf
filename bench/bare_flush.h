// The floor of a durable append, shared by the log's and the engine's benchmarks: the
// same bytes written with one write and flushed with fdatasync, commit after commit.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "platform/files.h"

namespace tarnivel::bare_flush {

// Writes `record` at the end of what the loop wrote and flushes it, once per iteration,
// from offset 0; with `wrap` set, from 0 again once the next record would pass it (over
// blocks written before).
inline void write_and_flush_each(benchmark::State& state, const File& file, std::string_view record,
                                 std::uint64_t wrap = 0) {
  std::uint64_t offset = 0;
  for (auto _ : state) {
    if (!file.write_at(offset, record) || !file.sync_data()) {
      state.SkipWithError("write or fdatasync failed");
      break;
    }
    offset += record.size();
    if (wrap != 0 && offset + record.size() > wrap) offset = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace tarnivel::bare_flush
