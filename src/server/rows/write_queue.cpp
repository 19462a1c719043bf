#include "server/rows/write_queue.h"

#include <utility>

#include "engine/log/log_flush.h"
#include "server/http/runtime_internal.h"

namespace tarnivel {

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
        queues_.erase(queue);
        return;
      }
      job = std::move(queue->second.front());
      queue->second.pop_front();
    }
    job();
  }
}

void run_flushes_on_pool(LogFlusher& flusher) {
  flusher.set_runner([](std::move_only_function<void()> flush) {
    if (Runtime::Impl* runtime = current_runtime()) return runtime->pool.post(std::move(flush));
    flush();
  });
}

}  // namespace tarnivel
