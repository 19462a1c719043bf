/*
 * Runs the jobs of one administration one after another on the pool, while those of different
 * administrations may overlap. The first job makes the map entry and posts one drain task; later
 * jobs join that entry until it is given up. An entry in `queues_` therefore means that a drainer
 * is posted or running.
 */
#include "server/rows/write_queue.h"

#include <utility>

#include "engine/log/log_flush.h"
#include "server/http/runtime_internal.h"

namespace tarnivel {
namespace {

// The queue the calling thread drains, if any.
thread_local WriteQueues* t_draining = nullptr;
thread_local std::uint64_t t_draining_adm = 0;
// The job this thread runs gave its queue up (leave_if_idle_here).
thread_local bool t_left_queue = false;

}  // namespace

void WriteQueues::run(std::uint64_t adm, Job job) {
  Runtime::Impl* runtime = current_runtime();
  if (runtime == nullptr) return job();
  {
    std::lock_guard lock(mutex_);
    auto [queue, fresh] = queues_.try_emplace(adm);
    queue->second.push_back(std::move(job));
    if (!fresh) return;  // its drainer takes it
  }
  runtime->pool.post([self = shared_from_this(), adm] { self->drain(adm); });
}

void WriteQueues::drain(std::uint64_t adm) {
  if (before_drain_) before_drain_(adm);
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      auto queue = queues_.find(adm);
      if (queue->second.empty()) {
        // The empty test and the erase share one lock, so no job can join a queue whose drainer is
        // leaving.
        queues_.erase(queue);
        return;
      }
      job = std::move(queue->second.front());
      queue->second.pop_front();
    }
    t_draining = this;
    t_draining_adm = adm;
    job();
    t_draining = nullptr;
    // The job has erased the entry itself, and a new drainer may already own the next one, so this
    // loop must not touch the map again.
    if (t_left_queue) {
      t_left_queue = false;
      return;
    }
  }
}

bool WriteQueues::leave_if_idle_here() {
  WriteQueues* queues = t_draining;
  if (queues == nullptr || t_left_queue) return true;
  std::lock_guard lock(queues->mutex_);
  auto queue = queues->queues_.find(t_draining_adm);
  if (!queue->second.empty()) return false;
  queues->queues_.erase(queue);
  t_left_queue = true;
  return true;
}

void run_flushes_on_pool(LogFlusher& flusher) {
  flusher.set_runner([](std::move_only_function<void()> flush) {
    Runtime::Impl* runtime = current_runtime();
    // With jobs waiting, the flush moves to the pool so that they need not wait for it.
    if (runtime != nullptr && !WriteQueues::leave_if_idle_here()) return runtime->pool.post(std::move(flush));
    flush();
  });
}

}  // namespace tarnivel
