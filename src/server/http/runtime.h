// The async runtime: one worker thread per usable processor core, each running an I/O
// context of its own (the connections, the middleware, reads, timers), and a blocking
// pool that grows on demand to at most 512 threads (writes, actions, reports, password
// hashing, backups, seeding).
// Work that holds a write transaction runs on the pool, never on a worker, so a worker
// never waits for a writer. The pool's threads run at a lower priority than the workers,
// so that on busy cores the connections' short work goes first.
#pragma once

#include <functional>
#include <memory>

namespace tarnivel {

struct RuntimeOptions {
  unsigned workers = 0;         // 0: one per processor core this process may use
  unsigned blocking_max = 512;  // the blocking pool's upper bound
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the workers and the pool and joins their threads; work not yet run is dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  unsigned workers() const;
  // Runs `work` on a worker thread.
  void post(std::function<void()> work);
  // Runs `work` on the blocking pool.
  void post_blocking(std::function<void()> work);
  // Runs `work` on the blocking pool and waits for it. For threads outside the runtime
  // (start-up); a worker must not call it.
  void run_blocking(const std::function<void()>& work);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnivel
