// The row writes of each administration, run one after another on the blocking pool.
//
// A write request's handler runs on the connection's worker and only queues its work
// here: one pool thread at a time drains an administration's queue, so that writers to
// one administration neither hand each other its write lock nor each take a pool thread
// to wait for it, and a worker hands work to the pool once a burst, not once a request.
// A commit's flush runs on another pool thread while more writes wait in the queue
// (run_flushes_on_pool), so that they are appended meanwhile and share the next flush;
// with none waiting the drainer flushes itself, which spares a hand-off, and gives the
// queue up first: a write that comes during that flush starts a drainer of its own and is
// appended at once, and the flushing thread flushes again for it as soon as its flush
// ends, instead of that write waiting in the queue for the flush to end before it is even
// appended. A job's commit is therefore the last thing it writes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <unordered_map>

namespace tarnivel {

class LogFlusher;

class WriteQueues : public std::enable_shared_from_this<WriteQueues> {
 public:
  using Job = std::move_only_function<void()>;
  // `before_drain` runs on the drainer's thread each time a queue begins to be drained.
  explicit WriteQueues(std::function<void(std::uint64_t adm)> before_drain) : before_drain_(std::move(before_drain)) {}
  // Runs `job` after the jobs queued before it for the administration `adm`: on the
  // blocking pool of the calling thread's runtime, or here at once outside a runtime.
  // A job must not throw.
  void run(std::uint64_t adm, Job job);
  // On a thread draining a queue: false while more jobs wait in it; else the queue is
  // given up (a job queued from now on starts a drainer of its own, and this thread's
  // drain ends with the job it runs) and true. True on any other thread.
  static bool leave_if_idle_here();

 private:
  void drain(std::uint64_t adm);

  const std::function<void(std::uint64_t adm)> before_drain_;
  std::mutex mutex_;
  // An entry exists while a pool thread drains it.
  std::unordered_map<std::uint64_t, std::deque<Job>> queues_;
};

// Lets the flushes that completions alone wait for run on the blocking pool of the
// runtime whose thread leaves them when that thread drains a queue with more writes
// waiting, and in place otherwise.
void run_flushes_on_pool(LogFlusher& flusher);

}  // namespace tarnivel
