#include "server/http/runtime.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>

#include "server/http/runtime_internal.h"

namespace tarnivel {
namespace {

thread_local Runtime::Impl* t_runtime = nullptr;

void report_stray_exception(const char* what) {
  std::string line = std::string("a task failed: ") + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The cores this process may run on (a service unit or taskset may allow fewer than the
// machine has).
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// One context per worker; each is run by one thread only, which its hint tells it.
std::vector<std::unique_ptr<WorkerContext>> runtime_contexts(unsigned workers) {
  unsigned n = workers;
  if (n == 0) n = usable_cores();
  if (n == 0) n = 1;
  std::vector<std::unique_ptr<WorkerContext>> contexts;
  for (unsigned i = 0; i < n; ++i) contexts.push_back(std::make_unique<WorkerContext>());
  return contexts;
}

// A pool thread runs long work (commits, reports, password hashing) and may wait on the
// disk; a worker runs the connections, whose reads and answers are short. When the cores
// are all busy a worker should get the core first, so a read is not queued behind a
// commit's CPU: the pool's threads run at a lower priority (a weight, not a starvation:
// they still get their share). Where the system refuses, the thread runs as it is.
constexpr int kPoolNice = 5;  // about a third of a worker's weight
void yield_to_workers(int workers_nice) {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(workers_nice + kPoolNice, 19));
}

}  // namespace

int thread_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
    for (Waiting* w : waiting_) {
      std::lock_guard given(w->mutex);
      w->given = true;
      w->wake.notify_one();
    }
    waiting_.clear();
  }
  for (std::thread& t : threads) t.join();
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  if (!waiting_.empty()) {
    Waiting* w = waiting_.back();
    waiting_.pop_back();
    lock.unlock();
    {
      std::lock_guard given(w->mutex);
      w->job = std::move(job);
      w->given = true;
    }
    // Signalled after the lock goes, so the woken thread does not wait for it. The thread
    // cannot end meanwhile: it has a job to run first.
    w->wake.notify_one();
    return;
  }
  queue_.push_back(std::move(job));
  // No thread waits: every one is busy.
  if (threads_.size() < max_) threads_.emplace_back([this] { serve(); });
}

void BlockingPool::serve() {
  t_runtime = owner_;
  yield_to_workers(workers_nice_);
  Waiting waiting;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
      } else {
        waiting_.push_back(&waiting);
      }
    }
    if (!job) {
      std::unique_lock lock(waiting.mutex);
      waiting.wake.wait(lock, [&] { return waiting.given; });
      waiting.given = false;
      job = std::move(waiting.job);
      waiting.job = nullptr;
      if (!job) return;  // the pool stops
    }
    try {
      job();
    } catch (const std::exception& e) {
      report_stray_exception(e.what());
    } catch (...) {
      report_stray_exception("unknown exception");
    }
  }
}

unsigned BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

// Runs the context on this thread until it stops: a handler's stray exception is reported
// and the context runs on.
void Runtime::Impl::run_context(asio::io_context& context) {
  t_runtime = this;
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      report_stray_exception(e.what());
    } catch (...) {
      report_stray_exception("unknown exception");
    }
  }
}

Runtime::Impl::Impl(RuntimeOptions options)
    : contexts(runtime_contexts(options.workers)), io(*contexts.front()), pool(options.blocking_max, this) {
  for (auto& context : contexts) guards.push_back(asio::make_work_guard(*context));
  guards.push_back(asio::make_work_guard(accept_io));
  for (auto& context : contexts) {
    workers.emplace_back([this, &context = *context] { run_context(context); });
  }
  acceptor = std::thread([this] { run_context(accept_io); });
}

Runtime::Impl::~Impl() {
  guards.clear();
  for (auto& context : contexts) context->stop();
  accept_io.stop();
  for (std::thread& t : workers) t.join();
  acceptor.join();
  // A pending handler may hold an object of another context: a connection keeps its
  // listener, whose acceptor lives on the first context. Every context drops its handlers
  // before any context's services are destroyed.
  for (auto& context : contexts) context->shutdown();
  accept_io.shutdown();
}

asio::io_context& Runtime::Impl::next_io() {
  return *contexts[next_context.fetch_add(1, std::memory_order_relaxed) % contexts.size()];
}

Runtime::Impl* current_runtime() { return t_runtime; }

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::~Runtime() = default;

unsigned Runtime::workers() const { return static_cast<unsigned>(impl_->workers.size()); }

void Runtime::post(std::function<void()> work) { asio::post(impl_->next_io(), std::move(work)); }

void Runtime::post_blocking(std::function<void()> work) { impl_->pool.post(std::move(work)); }

void Runtime::run_blocking(const std::function<void()>& work) {
  std::promise<void> done;
  impl_->pool.post([&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

}  // namespace tarnivel
