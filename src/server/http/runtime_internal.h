// The runtime's parts as the transport uses them. Only for .cpp files of src/server: it
// brings in the async runtime's headers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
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
// thread is busy, up to its bound; threads stay once made. A job posted while a thread
// waits goes to the thread that waited last (its cache is the warmest), which is woken
// alone on a signal of its own: the poster and the woken thread never meet on the pool's
// lock, and a burst of finishing jobs does not wake threads that find nothing to do.
class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  // `owner`: the runtime its threads report as theirs (current_runtime).
  explicit BlockingPool(unsigned max_threads, Runtime::Impl* owner = nullptr)
      : max_(max_threads == 0 ? 1 : max_threads), owner_(owner), workers_nice_(thread_nice()) {}
  // Lets running jobs finish and joins the threads; jobs not yet started are dropped.
  ~BlockingPool();

  template <class F>
  void post(F&& job) {
    submit(Job(std::forward<F>(job)));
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
  // A thread that waits for a job: the poster hands it one here and wakes it.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable wake;
    Job job;
    bool given = false;  // a job, or the pool stopping (job empty)
  };

  void submit(Job job);
  void serve();

  const unsigned max_;
  Runtime::Impl* const owner_;
  // The priority the workers run at (the runtime's maker's); the pool's threads run below.
  const int workers_nice_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::deque<Job> queue_;           // jobs no thread has taken; empty while a thread waits
  std::vector<Waiting*> waiting_;   // the threads that wait, the last to wait at the back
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
  // A worker's or the acceptor's thread: runs `context` until it stops.
  void run_context(asio::io_context& context);

  std::vector<std::unique_ptr<WorkerContext>> contexts;
  // The listeners' accepts, on a thread of their own: a burst of handshakes queued on the
  // workers never delays taking a connection from the kernel's accept queue, whose
  // overflow drops a client's SYN (a retry one second later, then three).
  WorkerContext accept_io;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  asio::io_context& io;  // the first context: the server's own long-lived tasks
  std::atomic<unsigned> next_context{0};
  BlockingPool pool;
  std::vector<std::thread> workers;
  std::thread acceptor;
};

// The runtime whose worker or blocking-pool thread calls; null on any other thread. A
// handler that leaves work behind on the runtime (an event stream) finds it so.
Runtime::Impl* current_runtime();

}  // namespace tarnivel
