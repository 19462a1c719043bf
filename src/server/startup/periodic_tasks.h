// The two tasks that run beside the connections while the server serves: the hourly
// pass (scheduled backups, and about once a day the retention erasure, on the blocking
// pool) and the sweep of attachment uploads left pending in the administrations.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnivel {

class Runtime;
class ServerTables;

// The work of the hourly pass. `backups` reads and sets the time of the last server
// backup (microseconds; 0 at start); either may be empty (tests leave out what they
// do not look at).
struct HourlyPasses {
  std::function<void(const ServerTables&, std::int64_t& last_server_backup)> backups;
  std::function<void(const ServerTables&)> erasure;
};

struct PeriodicTimes {
  std::chrono::milliseconds hourly_pause = std::chrono::hours(1);   // after a cycle ends
  std::chrono::milliseconds sweep_pause = std::chrono::minutes(10);  // before each sweep
  std::chrono::microseconds pending_age = std::chrono::hours(1);    // pending uploads older are swept
};

// Whether a cycle that starts at `now` erases: more than 86,399,999,999 microseconds
// after the end of the last erasing cycle (0: none yet, so the first cycle erases).
bool erasure_due(std::int64_t now, std::int64_t last_erasure);

// Checks every `interval` whether an engine, the server's database or an administration,
// has stopped taking writes (its log failed a flush, or an append could not be cut back),
// which only opening it again lifts. The first one found is handed to `stopped` ("the
// server's database" or "administration N", and why), once; the watch ends there. The
// check takes each engine's log lock, so it runs on the blocking pool.
using EngineStopped = std::function<void(const std::string& engine, const std::string& why)>;
void watch_for_stopped_engines(Runtime& runtime, std::shared_ptr<const ServerTables> state, EngineStopped stopped,
                               std::chrono::milliseconds interval = std::chrono::seconds(1));

// Starts both tasks on the runtime; neither is awaited and both run until the runtime
// stops. The hourly pass's first cycle starts at once, the first sweep after one pause.
// A job of the pass that fails is dropped without a trace; the next cycle comes as usual.
void start_periodic_tasks(Runtime& runtime, std::shared_ptr<const ServerTables> state, HourlyPasses passes,
                          PeriodicTimes times = {});

}  // namespace tarnivel
