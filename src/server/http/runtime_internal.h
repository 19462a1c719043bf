// The runtime's parts as the transport uses them. Only for .cpp files of src/server: it
// brings in the async runtime's headers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "server/http/runtime.h"

namespace tarnivel {

namespace asio = boost::asio;

// The calling thread's nice value.
int thread_nice();

// A thread pool that starts empty and adds a thread whenever a job is posted while every
// thread is busy, up to its bound; threads stay once made.
class BlockingPool {
 public:
  // `owner`: the runtime its threads report as theirs (current_runtime).
  explicit BlockingPool(unsigned max_threads, Runtime::Impl* owner = nullptr)
      : pool_(0), max_(max_threads == 0 ? 1 : max_threads), owner_(owner), workers_nice_(thread_nice()) {}
  ~BlockingPool();

  template <class F>
  void post(F&& job) {
    job_started();
    asio::post(pool_, [this, job = std::forward<F>(job)]() mutable {
      try {
        job();
      } catch (...) {
        job_done();
        throw;
      }
      job_done();
    });
  }

  // Runs `fn` on the pool and resumes the awaiting coroutine on its own executor with
  // fn's result (or its exception).
  template <class F, class R = std::invoke_result_t<F&>>
  asio::awaitable<R> run(F fn) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [this](auto handler, F fn) {
          auto ex = asio::get_associated_executor(handler);
          post([handler = std::move(handler), ex, fn = std::move(fn)]() mutable {
            std::exception_ptr error;
            R result{};
            try {
              result = fn();
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
              std::move(handler)(error, std::move(result));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }

  unsigned threads() const;

 private:
  void job_started();
  void job_done();

  asio::thread_pool pool_;
  const unsigned max_;
  Runtime::Impl* const owner_;
  // The priority the workers run at (the runtime's maker's); the pool's threads run below.
  const int workers_nice_;
  mutable std::mutex mutex_;
  unsigned busy_ = 0;  // jobs posted and not yet finished
  std::vector<std::thread> threads_;
};

// An I/O context whose pending handlers can be dropped while every other context of the
// runtime still stands.
class WorkerContext : public asio::io_context {
 public:
  WorkerContext() : asio::io_context(1) {}
  using asio::execution_context::shutdown;
};

// One I/O context per worker thread, each run by its own thread alone: a connection lives on
// one context, so its handlers never contend with other threads for the context's queue or
// its reactor, and the workers scale with the cores.
struct Runtime::Impl {
  explicit Impl(RuntimeOptions options);
  ~Impl();

  // The context of the next connection or stream, round robin.
  asio::io_context& next_io();

  std::vector<std::unique_ptr<WorkerContext>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  asio::io_context& io;  // the first context: the server's own long-lived tasks
  std::atomic<unsigned> next_context{0};
  BlockingPool pool;
  std::vector<std::thread> workers;
};

// The runtime whose worker or blocking-pool thread calls; null on any other thread. A
// handler that leaves work behind on the runtime (an event stream) finds it so.
Runtime::Impl* current_runtime();

}  // namespace tarnivel
