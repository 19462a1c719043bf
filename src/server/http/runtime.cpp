#include "server/http/runtime.h"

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

}  // namespace

BlockingPool::~BlockingPool() {
  pool_.stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  pool_.join();
}

void BlockingPool::job_started() {
  std::lock_guard lock(mutex_);
  ++busy_;
  if (busy_ > threads_.size() && threads_.size() < max_) {
    threads_.emplace_back([this] {
      t_runtime = owner_;
      for (;;) {
        try {
          pool_.attach();
          return;
        } catch (const std::exception& e) {
          report_stray_exception(e.what());
        } catch (...) {
          report_stray_exception("unknown exception");
        }
      }
    });
  }
}

void BlockingPool::job_done() {
  std::lock_guard lock(mutex_);
  --busy_;
}

unsigned BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

Runtime::Impl::Impl(RuntimeOptions options)
    : io(), guard(asio::make_work_guard(io)), pool(options.blocking_max, this) {
  unsigned n = options.workers;
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  for (unsigned i = 0; i < n; ++i) {
    workers.emplace_back([this] {
      t_runtime = this;
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          report_stray_exception(e.what());
        } catch (...) {
          report_stray_exception("unknown exception");
        }
      }
    });
  }
}

Runtime::Impl::~Impl() {
  guard.reset();
  io.stop();
  for (std::thread& t : workers) t.join();
}

Runtime::Impl* current_runtime() { return t_runtime; }

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::~Runtime() = default;

unsigned Runtime::workers() const { return static_cast<unsigned>(impl_->workers.size()); }

void Runtime::post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }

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
