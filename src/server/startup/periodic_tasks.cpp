#include "server/startup/periodic_tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>
#include <utility>

#include "engine/db/attachments.h"
#include "engine/db/engine.h"
#include "engine/pages/page_store.h"
#include "server/http/runtime_internal.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"

namespace tarnivel {

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> run_hourly_pass(Runtime& runtime, std::shared_ptr<const ServerTables> state,
                                      HourlyPasses passes, PeriodicTimes times) {
  std::int64_t last_server_backup = 0;
  std::int64_t last_erasure = 0;
  for (;;) {
    const bool erase = erasure_due(now_micros(), last_erasure);
    try {
      last_server_backup = co_await runtime.impl().pool.run([&state, &passes, erase, last_server_backup] {
        std::int64_t last = last_server_backup;
        if (passes.backups) passes.backups(*state, last);
        if (erase && passes.erasure) passes.erasure(*state);
        return last;
      });
    } catch (...) {
      // A job that fails keeps the old value; the pass goes on.
    }
    if (erase) last_erasure = now_micros();
    co_await pause(times.hourly_pause);
  }
}

// The purge takes each engine's log lock (the checkpoint its page write lock), so it runs on the blocking pool: a worker
// never waits for a writer.
asio::awaitable<void> sweep_pending_attachments(Runtime& runtime, std::shared_ptr<const ServerTables> state,
                                                PeriodicTimes times) {
  for (;;) {
    co_await pause(times.sweep_pause);
    for (auto& [id, engine] : state->administrations.snapshot()) {
      try {
        co_await runtime.impl().pool.run([&engine, &times] {
          purge_stale_pending(*engine, times.pending_age.count());
          // An administration that nobody writes to keeps its last commits' pages in
          // memory until its next checkpoint: make them durable now. A failure is tried
          // again by the next commit or sweep.
          (void)checkpoint_pages(engine->store);
          return 0;
        });
      } catch (...) {
        // One administration's failure leaves the others to be swept.
      }
    }
  }
}

asio::awaitable<void> watch_engines(Runtime& runtime, std::shared_ptr<const ServerTables> state,
                                    EngineStopped stopped, std::chrono::milliseconds interval) {
  for (;;) {
    co_await pause(interval);
    std::optional<std::pair<std::string, std::string>> found;
    try {
      found = co_await runtime.impl().pool.run([&state]() -> std::optional<std::pair<std::string, std::string>> {
        if (auto why = stopped_because(*state->server)) return std::pair{std::string("the server's database"), *why};
        for (auto& [id, engine] : state->administrations.snapshot())
          if (auto why = stopped_because(*engine)) return std::pair{"administration " + std::to_string(id), *why};
        return std::nullopt;
      });
    } catch (...) {
      // A check that fails is made again after the next pause.
    }
    if (found) {
      stopped(found->first, found->second);
      co_return;
    }
  }
}

}  // namespace

void watch_for_stopped_engines(Runtime& runtime, std::shared_ptr<const ServerTables> state, EngineStopped stopped,
                               std::chrono::milliseconds interval) {
  asio::co_spawn(runtime.impl().io, watch_engines(runtime, std::move(state), std::move(stopped), interval),
                 asio::detached);
}

bool erasure_due(std::int64_t now, std::int64_t last_erasure) {
  return static_cast<__int128>(now) - last_erasure > 86'399'999'999;
}

void start_periodic_tasks(Runtime& runtime, std::shared_ptr<const ServerTables> state, HourlyPasses passes,
                          PeriodicTimes times) {
  asio::co_spawn(runtime.impl().io, run_hourly_pass(runtime, state, std::move(passes), times), asio::detached);
  asio::co_spawn(runtime.impl().io, sweep_pending_attachments(runtime, std::move(state), times), asio::detached);
}

}  // namespace tarnivel
