// Taking a connection's place in a full table, where every accept closes a waiting
// connection to make room: the accept thread does this for each connect of a flood, so its
// cost decides how fast the accept queue drains. The cap is the one a hard limit of 16,384
// descriptors gives; every connection is a sessionless request waiting for its body. From
// 8 addresses each one is at its own limit of 512; from 512 addresses and more the table
// is at the cap.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "server/http/connection_cap.h"
#include "server/http/transport_limits.h"

namespace tarnivel {
namespace {

void BM_AdmitIntoAFullTable(benchmark::State& state) {
  const auto addresses = static_cast<std::size_t>(state.range(0));
  const std::size_t cap = connection_cap(16384);
  auto table = std::make_shared<ConnectionTable>(cap, kConnectionsPerAddress);
  auto post = [](std::function<void()> work) { work(); };
  std::deque<std::shared_ptr<ConnectionSlot>> held;
  std::size_t next = 0;
  auto connect = [&] {
    auto slot = table->admit(post, "10.0." + std::to_string(next++ % addresses));
    if (!slot) return false;
    slot->on_close([] {});
    slot->set_state(ConnectionSlot::State::Busy);
    slot->set_state(ConnectionSlot::State::Waiting);
    held.push_back(std::move(slot));
    // Those made to close are let go as their connections end.
    if (held.size() > 2 * cap) held.pop_front();
    return true;
  };
  while (table->open() < cap && next < 4 * cap) connect();
  for (auto _ : state) {
    if (!connect()) {
      state.SkipWithError("a connection was refused");
      break;
    }
  }
  state.counters["open"] = static_cast<double>(table->open());
}
BENCHMARK(BM_AdmitIntoAFullTable)->Arg(8)->Arg(512)->Arg(4096)->Arg(12288);

}  // namespace
}  // namespace tarnivel

BENCHMARK_MAIN();
