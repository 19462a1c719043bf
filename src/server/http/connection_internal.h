// The pieces of one connection, shared by the listener and the two HTTP layers. Only for
// .cpp files of src/server: it brings in the async runtime's and the TLS headers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/http/answer_budget.h"
#include "server/http/api_middleware.h"
#include "server/http/body_budget.h"
#include "server/http/connection_cap.h"
#include "server/http/runtime_internal.h"
#include "server/http/tls_stream_internal.h"
#include "server/http/transport_limits.h"

namespace tarnivel {

// Whether a connection's next read tries the socket at once or waits for it first. A
// client that sends its next request only once it has our answer is seldom done by the
// time we read again, and a read that finds nothing is a system call spent before the
// wait, which asks the poller about the socket anyway (measured with eight workers: 1.9
// reads a request over HTTP/1.1, 1.1 after; over HTTP/2 a read that failed and a change
// of the poller's interest for each request). So after a read that found nothing the
// next one waits first, and every eighth one tries at once again, to notice a client
// that keeps its requests coming. Bytes the TLS library holds are read at once.
class NextRead {
 public:
  bool wait_first() const { return misses_ > 0 && misses_ % 8 != 0; }
  // The outcome of a read tried at once.
  void tried(bool found) { misses_ = found ? 0 : misses_ + 1; }
  // A read that waited first: its outcome says nothing of whether it had to.
  void waited() { ++misses_; }

 private:
  unsigned misses_ = 0;
};

// What every connection of one listener shares: the bounds and the server's shares.
struct TransportShares {
  explicit TransportShares(const TransportLimits& limits)
      : limits(limits),
        sessionless(std::make_shared<BodyShares>(limits.sessionless_per_address, limits.sessionless_per_server,
                                                          limits.sessionless_least)),
        signed_in(std::make_shared<BodyShares>(limits.signed_in_per_session, limits.signed_in_per_server)),
        answers(std::make_shared<AnswerShares>(limits.answer_bytes_per_server)) {}

  const TransportLimits limits;
  const std::shared_ptr<BodyShares> sessionless;
  const std::shared_ptr<BodyShares> signed_in;  // by the `authorization` that names the session
  const std::shared_ptr<AnswerShares> answers;
};

struct ConnectionContext {
  std::shared_ptr<const ApiService> service;
  Runtime::Impl* runtime = nullptr;
  Peer peer;
  std::shared_ptr<const TransportShares> shares;
  // When the first request's head must be complete (the accept plus the head time).
  std::chrono::steady_clock::time_point first_head_due;
  // The connection's place among the listener's; null for a connection of no listener.
  std::shared_ptr<ConnectionSlot> slot;
};

// Ends the connection under its TLS stream: the TCP socket is shut down and closed.
inline void close_transport(TlsStream& stream) {
  boost::system::error_code ignored;
  stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.next_layer().close(ignored);
}

// Calls `close` once a due time has passed; the connection moves the due time as it goes
// from one phase to the next. Everything runs on the connection's executor.
class DueWatch : public std::enable_shared_from_this<DueWatch> {
 public:
  using Clock = std::chrono::steady_clock;

  DueWatch(asio::any_io_executor executor, std::function<void()> close)
      : timer_(std::move(executor), Clock::time_point::max()), close_(std::move(close)) {}

  // From now on the watch closes at `due` (Clock::time_point::max(): never).
  void due(Clock::time_point due) {
    if (stopped_ || fired_) return;
    due_ = due;
    if (!waiting_ || due < timer_.expiry()) wait();
  }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }
  // Whether the due time passed and `close` was called.
  bool fired() const { return fired_; }

 private:
  void wait() {
    const std::uint64_t generation = ++generation_;
    waiting_ = true;
    timer_.expires_at(due_);
    timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code&) {
      if (generation != self->generation_) return;  // a later wait replaced this one
      self->waiting_ = false;
      if (self->stopped_ || self->fired_) return;
      if (Clock::now() >= self->due_) {
        self->fired_ = true;
        self->close_();
        return;
      }
      self->wait();  // the due time moved later meanwhile
    });
  }

  asio::steady_timer timer_;
  std::function<void()> close_;
  Clock::time_point due_ = Clock::time_point::max();
  std::uint64_t generation_ = 0;
  bool waiting_ = false;
  bool stopped_ = false;
  bool fired_ = false;
};

// Serves HTTP/1.1 on an encrypted stream whose first bytes were read already.
// Runs on the connection's executor (one worker's context); ends when the connection
// closes. Made for TlsStream and, in process, for MemoryStream (memory_stream.h).
template <class Stream>
asio::awaitable<void> serve_http1(std::shared_ptr<Stream> stream, std::string preread, ConnectionContext ctx);
// Serves HTTP/2 likewise; `preread` starts with the connection preface.
template <class Stream>
asio::awaitable<void> serve_http2(std::shared_ptr<Stream> stream, std::string preread, ConnectionContext ctx);

// Reports a handler that stopped (threw): the request's work ends and its connection or
// stream is closed.
void report_stopped_request(const HttpRequest& request, const char* what);

// The bytes a request head holds, as HPACK counts a header list: each field's name and
// value and 32 more; the method and the target count as fields.
std::size_t head_bytes(const HttpRequest& request);

}  // namespace tarnivel
