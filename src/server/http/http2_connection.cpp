// HTTP/2 on one TLS connection: the protocol's framing, HPACK and flow control are
// nghttp2's server session, fed from and drained to our TLS stream. Streams run side by
// side: each request's handler runs as a task of its own (on the connection's worker, or
// on the blocking pool) and its answer comes back to the connection's executor, whose
// context one worker thread runs. Everything that touches the session runs there.
//
// On the TLS stream, reads and writes are tried at once and wait for the socket only when
// it was found not ready: what the session has to send goes out as soon as it is there,
// all of it in one write, from the code that made it; the read loop lets the worker's
// other connections run after an answer went out, so that its next read usually finds the
// client's next request there rather than an empty socket to arm in the reactor. It keeps
// reading while answers are awaited: a reset, a PING or another stream's request must not
// wait for one stream's commit.
//
// The bounds of transport_limits.h: a head's fields past the header limit are answered
// 431; the head and body of a request without a live session grow their hold on the
// connection's and the server's sessionless shares as they arrive, and are refused (413
// past the connection's share, REFUSED_STREAM when the shares are taken) rather than held
// beyond them. Each stream has a due time: its request's (from its first frame to its
// complete body, and between two of its DATA frames) and, while its answer waits for the
// peer's window, the send stall time from the last byte the peer took; a stream past its
// due time is reset. The connection closes when the head time passes while none of its
// streams is open past its head, and when no answer moves for the send stall time while
// answers wait. Handlers start only while the connection's waiting answers and running
// handlers are within its bounds; the other requests wait their turn.

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http/connection_internal.h"
#include "server/http/http2_session.h"
#include "server/http/memory_stream.h"
#include "types/decimal.h"

namespace tarnivel {
// Named rather than anonymous: the coroutine frames of serve_http2<Stream> hold these.
namespace http2_serving {

using boost::system::error_code;

constexpr std::size_t kWriteBatch = 64 * 1024;

nghttp2_nv make_nv(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

// A content-length: digits only (no "+"), within 64 bits.
std::optional<std::uint64_t> read_length(const std::string* text) {
  if (text == nullptr || text->starts_with('+')) return std::nullopt;
  return parse_decimal_u64(*text);
}

template <class Transport>
class Http2Connection : public std::enable_shared_from_this<Http2Connection<Transport>> {
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNever = Clock::time_point::max();
  // A stream that tries a read or a write at once, with no completion to post.
  static constexpr bool kTriesNow = std::is_same_v<Transport, TlsStream>;

 public:
  Http2Connection(std::shared_ptr<Transport> stream, ConnectionContext ctx, asio::any_io_executor strand)
      : stream_(std::move(stream)),
        ctx_(std::move(ctx)),
        limits_(ctx_.shares->limits),
        strand_(strand),
        wake_(strand),
        watch_(strand, kNever),
        head_due_(ctx_.first_head_due),
        connection_share_(std::make_shared<ByteBudget>(limits_.sessionless_per_connection + kHeaderBytesLimit)) {}

  ~Http2Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  static asio::awaitable<void> run(std::shared_ptr<Http2Connection> self, std::string preread) {
    if (!self->start()) co_return;
    bool ok = self->feed(reinterpret_cast<const uint8_t*>(preread.data()), preread.size());
    asio::co_spawn(self->strand_, write_loop(self), asio::detached);
    asio::co_spawn(self->strand_, watch(self), asio::detached);
    self->flush();
    if (ok) co_await read_loop(self);
    self->reading_done_ = true;
    self->wake();
  }

 private:
  // Head: its frames arrive. Body: its DATA frames arrive. Queued: complete, waiting for
  // the connection's bounds to let its handler start. Running: its handler runs.
  // Answered: the answer is submitted (or the stream refused or reset).
  enum class Phase { Head, Body, Queued, Running, Answered };

  struct Stream {
    HttpRequest request;
    ApiDispatch dispatch;
    Phase phase = Phase::Head;
    // The answer's body: fixed, or from a source piece by piece.
    std::string body;
    std::size_t sent = 0;
    std::shared_ptr<ResponseStream> source;
    std::string pending;
    std::size_t pending_at = 0;
    bool source_ended = false;
    bool asked = false;
    std::size_t header_bytes = 0;  // as HPACK counts them: name, value and 32 per field
    bool head_too_large = false;
    bool counted = false;  // among the connection's open requests (its head is complete)
    BodyHold hold;  // of the sessionless shares, or the signed-in shares
    bool signed_in = false;  // its head named a live session
    std::uint64_t received = 0;  // the body's bytes so far (a sink took all but the last)
    Clock::time_point begun;                 // its first frame
    Clock::time_point request_due = kNever;  // its complete body
    Clock::time_point due = kNever;          // the next thing it must do
    std::uint64_t unsent = 0;                // answer bytes in the connection's account
  };

  bool start() {
    std::weak_ptr<Http2Connection> weak = this->weak_from_this();
    answers_ = ctx_.shares->answers->open([weak, strand = strand_] {
      asio::post(strand, [weak] {
        if (auto self = weak.lock()) self->close();
      });
    });
    nghttp2_session_callbacks* cb = nullptr;
    if (nghttp2_session_callbacks_new(&cb) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
    session_ = new_server_session(cb, this);
    nghttp2_session_callbacks_del(cb);
    return session_ != nullptr;
  }

  // Hands the session what was read. Its callbacks may submit answers but not send them:
  // the caller flushes after it.
  bool feed(const uint8_t* data, std::size_t n) {
    busy_ = true;
    ssize_t rv = nghttp2_session_mem_recv(session_, data, n);
    busy_ = false;
    return rv >= 0;
  }

  // The session may have something to send, or a waiting request may start: done now,
  // unless the session's callbacks or a flush run (they flush before they return) or a
  // write waits for the socket (the write loop flushes when it ends).
  void wake() {
    if (busy_ || writing_) {
      again_ = true;
      return;
    }
    flush();
  }

  Stream* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Http2Connection> self) {
    std::array<uint8_t, 16384> buf;
    NextRead next;
    while (!self->closed_) {
      error_code ec;
      std::size_t n = 0;
      if constexpr (kTriesNow) {
        const bool sent = std::exchange(self->sent_, false);
        if (next.wait_first() && !self->stream_->holds_unread()) {
          next.waited();
          std::tie(ec, n) = co_await self->stream_->async_read_some_after(
              Transport::next_layer_type::wait_read, asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        } else {
          if (sent) {
            // An answer written at once gave the worker to no one: its other connections
            // run first, and meanwhile the client has had time to send its next request,
            // which the read then finds without waiting for the socket.
            co_await asio::post(self->strand_, asio::use_awaitable);
            if (self->closed_) break;
          }
          const auto now = self->stream_->read_some_now(asio::buffer(buf));
          next.tried(!now.want);
          if (now.want) {
            std::tie(ec, n) = co_await self->stream_->async_read_some_after(*now.want, asio::buffer(buf),
                                                                            asio::as_tuple(asio::use_awaitable));
          } else {
            ec = now.ec;
            n = now.bytes;
          }
        }
      } else {
        std::tie(ec, n) = co_await self->stream_->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      }
      if (ec) break;
      if (!self->feed(buf.data(), n)) break;
      self->flush();
      if (!nghttp2_session_want_read(self->session_) && !nghttp2_session_want_write(self->session_)) break;
    }
  }

  // Takes what the session has to send, up to one batch; false on a fatal session error.
  bool collect() {
    while (out_.size() < kWriteBatch) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return true;
  }

  // Starts the requests that may start and sends what the session has, batch by batch,
  // as far as the socket takes it at once; what it does not take, the write loop sends
  // once it is ready. All frames the session has at one time (an answer's HEADERS and
  // DATA, with whatever else is due) go out in one write. Closes the connection on a
  // failed write or a session error, and once nothing is left to send of a session that
  // is done.
  void flush() {
    if (busy_ || writing_) {
      again_ = true;
      return;
    }
    busy_ = true;
    bool wrote = false;
    for (;;) {
      again_ = false;
      if (closed_) break;
      start_queued();
      if (!collect()) {
        close();
        break;
      }
      if (out_.empty()) {
        if (again_) continue;
        if (reading_done_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) close();
        // Nothing to send: a connection that waits keeps no large buffer.
        if (out_.capacity() > kWriteBatch) std::string().swap(out_);
        break;
      }
      if constexpr (kTriesNow) {
        while (out_at_ < out_.size()) {
          const auto now = stream_->write_some_now(asio::buffer(out_) + out_at_);
          if (now.want) {
            wait_for_socket(*now.want);
            break;
          }
          if (now.ec) {
            close();
            break;
          }
          // The answer bytes among these counted as taken when the session framed them.
          out_at_ += now.bytes;
          wrote = true;
        }
      } else {
        wait_for_socket(std::nullopt);
      }
      if (writing_ || closed_) break;
      out_.clear();
      out_at_ = 0;
    }
    busy_ = false;
    if (wrote) sent_ = true;
  }

  // The rest of out_ waits for the socket: the write loop sends it.
  void wait_for_socket(std::optional<asio::socket_base::wait_type> want) {
    expect_progress();
    writing_ = true;
    want_ = want;
    wake_.cancel();
  }

  // Sends the rest of out_ whenever flush() left it for the socket, then flushes again.
  static asio::awaitable<void> write_loop(std::shared_ptr<Http2Connection> self) {
    while (!self->closed_) {
      if (!self->writing_) {
        self->wake_.expires_at(asio::steady_timer::time_point::max());
        co_await self->wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      while (self->out_at_ < self->out_.size()) {
        const asio::const_buffer rest = asio::buffer(self->out_) + self->out_at_;
        error_code ec;
        std::size_t n = 0;
        if constexpr (kTriesNow) {
          if (self->want_) {
            const auto want = *self->want_;
            self->want_.reset();
            std::tie(ec, n) =
                co_await self->stream_->async_write_some_after(want, rest, asio::as_tuple(asio::use_awaitable));
          } else {
            const auto now = self->stream_->write_some_now(rest);
            if (now.want) {
              self->want_ = now.want;
              continue;
            }
            ec = now.ec;
            n = now.bytes;
          }
        } else {
          std::tie(ec, n) = co_await self->stream_->async_write_some(rest, asio::as_tuple(asio::use_awaitable));
        }
        if (ec) {
          self->writing_ = false;
          self->close();
          co_return;
        }
        if (n > 0) self->last_progress_ = Clock::now();
        self->out_at_ += n;
      }
      self->writing_ = false;
      self->out_.clear();
      self->out_at_ = 0;
      self->sent_ = true;
      self->flush();
    }
  }

  // Acts on every due time that has passed, then waits for the next.
  static asio::awaitable<void> watch(std::shared_ptr<Http2Connection> self) {
    while (!self->closed_) {
      const Clock::time_point next = self->look(Clock::now());
      if (self->closed_) break;
      self->watch_.expires_at(next);
      co_await self->watch_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  // Whether answers wait for the peer: bytes the peer has not taken, or a write that has
  // not finished.
  bool waiting_on_peer() const { return writing_ || answers_->held() > 0; }

  // Called before something starts to wait for the peer: the send stall time counts from
  // now when nothing waited.
  void expect_progress() {
    if (waiting_on_peer()) return;
    last_progress_ = Clock::now();
    due_at(last_progress_ + limits_.send_stall);
  }

  // Makes sure the watch looks again by `t`.
  void due_at(Clock::time_point t) {
    if (t < watch_.expiry()) watch_.expires_at(t);  // the watch wakes and looks again
  }

  // Resets the streams past their due time; closes the connection past the head time or
  // a send stall. Gives the next due time.
  Clock::time_point look(Clock::time_point now) {
    Clock::time_point next = kNever;
    if (open_requests_ == 0) {
      if (now >= head_due_) {
        // The connection says GOAWAY first (NO_ERROR, naming the last stream it took), so
        // that a client whose request crossed the close knows it was not taken and may
        // send it again; it closes once that is sent, or a second later.
        if (going_away_ || nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR) != 0) {
          close();
          return kNever;
        }
        going_away_ = true;
        head_due_ = now + kGoingAwayTime;
        flush();
        if (closed_) return kNever;
      }
      next = head_due_;
    }
    if (waiting_on_peer()) {
      if (now >= last_progress_ + limits_.send_stall) {
        close();
        return kNever;
      }
      next = std::min(next, last_progress_ + limits_.send_stall);
    }
    std::vector<int32_t> late;
    for (auto& [id, s] : streams_) {
      if (s->due > now) {
        next = std::min(next, s->due);
      } else if (s->phase == Phase::Answered &&
                 nghttp2_session_get_stream_remote_window_size(session_, id) > 0) {
        // Its own window is open: it waits for the connection, whose stall is watched.
        s->due = now + limits_.send_stall;
        next = std::min(next, s->due);
      } else {
        late.push_back(id);
      }
    }
    for (int32_t id : late)
      if (Stream* s = find(id)) reset_stream(id, *s, NGHTTP2_CANCEL);
    return next;
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    watch_.cancel();
    wake_.cancel();
    for (auto& [id, s] : streams_)
      if (s->source) s->source->cancel();
    close_transport(*stream_);
  }

  // Tells the connection table what the connection waits for: idle without open
  // requests; waiting while each open request is one without a live session whose body is
  // still arriving (its client may send it again); busy otherwise.
  void update_slot() {
    if (!ctx_.slot) return;
    if (open_requests_ == 0) {
      ctx_.slot->set_state(ConnectionSlot::State::Idle);
      return;
    }
    std::size_t waiting = 0;
    for (const auto& [id, s] : streams_)
      if (s->counted && s->phase == Phase::Body && !s->signed_in) ++waiting;
    ctx_.slot->set_state(waiting == open_requests_ ? ConnectionSlot::State::Waiting : ConnectionSlot::State::Busy);
  }

  // Ends a stream before its answer: its request's bytes go back at once.
  void reset_stream(int32_t id, Stream& s, uint32_t code) {
    s.phase = Phase::Answered;
    s.due = kNever;
    std::string().swap(s.request.body);
    s.request.headers = Headers{};
    s.request.body_sink.reset();  // what a sink took so far goes
    s.dispatch.sink.reset();
    s.hold.release();
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
    wake();
  }

  // The request's head is complete: the middleware and the router decide now.
  void head_complete(int32_t id, Stream& s, bool body_follows) {
    s.counted = true;
    ++open_requests_;
    if (s.head_too_large) {
      answer(id, s, HttpResponse::text(431, "request header fields too large\n"));
      return;
    }
    s.request.path = path_of_target(s.request.target);
    s.request.peer = ctx_.peer;
    try {
      s.dispatch = ctx_.service->begin(s.request);
    } catch (const std::exception& e) {
      // The middleware stopped (a shared read failed): this stream ends, the others go on.
      report_stopped_request(s.request, e.what());
      reset_stream(id, s, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    if (s.dispatch.immediate) {
      answer(id, s, std::move(*s.dispatch.immediate));
      return;
    }
    const std::uint64_t limit = s.dispatch.route.options.body_limit;
    std::optional<std::uint64_t> announced = read_length(s.request.header("content-length"));
    if (announced && *announced > limit) {
      answer(id, s, ctx_.service->body_too_long(s.dispatch));
      return;
    }
    s.phase = Phase::Body;
    if (!body_follows) return;
    std::weak_ptr<Http2Connection> weak = this->weak_from_this();
    auto give_way = [weak, strand = strand_, id] {
      asio::post(strand, [weak, id] {
        if (auto self = weak.lock()) self->give_way(id);
      });
    };
    s.signed_in = ctx_.service->carries_session(s.request);
    if (!s.signed_in) {
      s.request_due = std::min(s.request_due, s.begun + limits_.sessionless_request_time);
      s.hold = BodyHold(connection_share_, ctx_.shares->sessionless, ctx_.peer.address, std::move(give_way));
    } else {
      // A signed-in body is held within its session's share and the server's as its
      // frames arrive.
      s.hold = BodyHold(signed_in_share_, ctx_.shares->signed_in, *s.request.header("authorization"),
                        std::move(give_way));
      // A body that goes to its route's sink as it arrives holds a buffer, not its size.
      s.request.body_sink = std::move(s.dispatch.sink);
    }
    if (!hold_body(id, s, announced.value_or(0))) return;
    s.due = std::min(s.request_due, Clock::now() + limits_.body_gap);
    due_at(s.due);
  }

  // Makes the stream's hold cover its head and `body` bytes; false when the stream was
  // refused.
  bool hold_body(int32_t id, Stream& s, std::uint64_t body) {
    const std::uint64_t share = s.signed_in ? s.dispatch.route.options.body_limit
                                            : std::min(s.dispatch.route.options.body_limit, limits_.sessionless_per_connection);
    if (body > share) {
      s.hold.release();
      std::string().swap(s.request.body);
      s.request.body_sink.reset();
      answer(id, s, ctx_.service->body_not_held(s.dispatch, share));
      return false;
    }
    const std::uint64_t held = s.request.body_sink ? std::min(body, kStreamedBodyBuffer) : body;
    if (!s.hold.cover(s.signed_in ? held : s.header_bytes + held)) {
      // The shares are taken by others; the client may send it again later.
      reset_stream(id, s, NGHTTP2_REFUSED_STREAM);
      return false;
    }
    return true;
  }

  // Another address's request took the place of this stream's body.
  void give_way(int32_t id) {
    if (closed_) return;
    Stream* s = find(id);
    if (s != nullptr && s->phase == Phase::Body) reset_stream(id, *s, NGHTTP2_REFUSED_STREAM);
  }

  void request_ended(int32_t id, Stream& s) {
    if (s.phase != Phase::Body) return;
    if (!s.hold.close()) {
      reset_stream(id, s, NGHTTP2_REFUSED_STREAM);
      return;
    }
    s.phase = Phase::Queued;
    s.due = kNever;
    queued_.push_back(id);
    start_queued();
  }

  // Whether another handler may start: the connection's answers waiting for the peer and
  // its running handlers are within their bounds.
  bool may_start() const {
    return running_ < limits_.handlers_per_connection && answers_->held() < limits_.answer_bytes_per_connection;
  }

  // Starts the handlers of waiting requests while the bounds allow.
  void start_queued() {
    if (starting_) return;  // a handler that answered at once: the loop below goes on
    starting_ = true;
    while (!closed_ && !queued_.empty() && may_start()) {
      const int32_t id = queued_.front();
      queued_.pop_front();
      if (Stream* s = find(id); s != nullptr && s->phase == Phase::Queued) run_handler(id, *s);
    }
    starting_ = false;
  }

  void run_handler(int32_t id, Stream& s) {
    s.phase = Phase::Running;
    ++running_;
    const bool blocking = runs_blocking(s.dispatch.route.options, s.request);
    auto task = [self = this->shared_from_this(), id, blocking, request = std::move(s.request),
                 dispatch = std::move(s.dispatch), hold = std::move(s.hold)]() mutable {
      std::optional<HttpResponse> res;
      try {
        res = self->ctx_.service->complete(dispatch, request);
      } catch (const std::exception& e) {
        report_stopped_request(request, e.what());
      }
      std::string().swap(request.body);
      request.body_sink.reset();
      if (res && res->awaited) {
        // The answer comes when the work the handler started ends, on that work's thread:
        // no thread waits for it meanwhile. The work may hold the body until then (a
        // queued write): its bytes stay counted until the answer comes.
        std::shared_ptr<AwaitedAnswer> awaited = std::move(res->awaited);
        auto finishing = std::make_shared<ApiDispatch>(std::move(dispatch));
        HttpRequest named;  // what a report names
        named.method = std::move(request.method);
        named.path = std::move(request.path);
        awaited->then([self, id, finishing, named = std::move(named), hold = std::move(hold)](HttpResponse answer) mutable {
          hold.release();
          std::optional<HttpResponse> done;
          try {
            done = self->ctx_.service->complete_later(*finishing, std::move(answer));
          } catch (const std::exception& e) {
            report_stopped_request(named, e.what());
          }
          self->post_handled(id, std::move(done));
        });
        return;
      }
      hold.release();
      if (res && res->rest) {
        // The handler left the rest of its work for the pool.
        auto rest = [self, id, request = std::move(request), dispatch = std::move(dispatch),
                     pending = std::move(*res)]() mutable {
          std::optional<HttpResponse> done;
          try {
            done = self->ctx_.service->complete_later(dispatch, std::move(pending));
          } catch (const std::exception& e) {
            report_stopped_request(request, e.what());
          }
          self->post_handled(id, std::move(done));
        };
        if (blocking) {
          rest();
        } else {
          self->ctx_.runtime->pool.post(std::move(rest));
        }
        return;
      }
      if (blocking) {
        self->post_handled(id, std::move(res));
      } else {
        self->handled(id, std::move(res));
      }
    };
    if (blocking) {
      ctx_.runtime->pool.post(std::move(task));
    } else {
      // On the connection's executor already (inside the session's frame callback, where
      // answers may be submitted): the handler runs and its answer goes out with the
      // next write, without another turn of the executor per request.
      task();
    }
  }

  void post_handled(int32_t id, std::optional<HttpResponse> res) {
    asio::post(strand_, [self = this->shared_from_this(), id, res = std::move(res)]() mutable {
      self->handled(id, std::move(res));
    });
  }

  void handled(int32_t id, std::optional<HttpResponse> res) {
    --running_;
    if (closed_) {
      if (res && res->stream) res->stream->cancel();
      return;
    }
    Stream* s = find(id);
    if (s == nullptr) {  // the client reset the stream meanwhile
      if (res && res->stream) res->stream->cancel();
    } else if (!res) {
      reset_stream(id, *s, NGHTTP2_INTERNAL_ERROR);
    } else {
      answer(id, *s, std::move(*res));
    }
    wake();  // the answer goes out, and waiting requests start
  }

  // Counts answer bytes that now wait for the peer.
  void hold_answer(Stream& s, std::size_t n) {
    if (n == 0) return;
    expect_progress();
    answers_->add(n);
    s.unsent += n;
    s.due = Clock::now() + limits_.send_stall;
    due_at(s.due);
  }

  void answer(int32_t id, Stream& s, HttpResponse res) {
    // A body still arriving is not taken further: what its sink took goes.
    s.request.body_sink.reset();
    s.dispatch.sink.reset();
    s.phase = Phase::Answered;
    s.due = kNever;
    std::string status = std::to_string(res.status);
    // The session copies the fields: the list is the connection's, kept for the next answer.
    std::vector<nghttp2_nv>& nv = fields_;
    nv.clear();
    nv.push_back(make_nv(":status", status));
    for (const HeaderField& h : res.headers) nv.push_back(make_nv(h.name, h.value));
    std::string length;
    bool has_body;
    if (res.stream) {
      s.source = std::move(res.stream);
      has_body = true;
    } else {
      s.body = std::move(res.body);
      has_body = !s.body.empty();
      const bool bodiless = res.bodiless();
      if (!bodiless && res.header("content-length") == nullptr) {
        length = std::to_string(s.body.size());
        nv.push_back(make_nv("content-length", length));
      }
      hold_answer(s, s.body.size());
    }
    nghttp2_data_provider provider;
    provider.source.ptr = nullptr;
    provider.read_callback = read_body;
    nghttp2_submit_response(session_, id, nv.data(), nv.size(), has_body ? &provider : nullptr);
    wake();
  }

  void ask_next(int32_t id, Stream& s) {
    s.asked = true;
    s.due = kNever;  // the source, not the peer, is awaited
    std::weak_ptr<Http2Connection> weak = this->weak_from_this();
    asio::any_io_executor strand = strand_;
    s.source->next([weak, strand, id](std::optional<std::string> piece) {
      asio::post(strand, [weak, id, piece = std::move(piece)]() mutable {
        if (auto self = weak.lock()) self->piece_arrived(id, std::move(piece));
      });
    });
  }

  void piece_arrived(int32_t id, std::optional<std::string> piece) {
    if (closed_) return;
    Stream* s = find(id);
    if (s == nullptr) return;
    s->asked = false;
    if (piece) {
      s->pending.erase(0, s->pending_at);
      s->pending_at = 0;
      s->pending += *piece;
      hold_answer(*s, piece->size());
    } else {
      s->source_ended = true;
    }
    nghttp2_session_resume_data(session_, id);
    wake();
  }

  // The peer's window took n bytes of the stream's answer.
  void taken(Stream& s, std::size_t n) {
    if (n == 0) return;
    last_progress_ = Clock::now();
    const std::uint64_t counted = std::min<std::uint64_t>(n, s.unsent);
    answers_->sent(counted);
    s.unsent -= counted;
    s.due = last_progress_ + limits_.send_stall;
  }

  static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    Stream* s = self->find(id);
    if (s == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    if (!s->source) {
      std::size_t n = std::min(length, s->body.size() - s->sent);
      std::memcpy(buf, s->body.data() + s->sent, n);
      s->sent += n;
      self->taken(*s, n);
      if (s->sent == s->body.size()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        std::string().swap(s->body);
        s->sent = 0;
        s->due = kNever;
      }
      return static_cast<ssize_t>(n);
    }
    std::size_t available = s->pending.size() - s->pending_at;
    if (available == 0) {
      if (s->source_ended) {
        s->due = kNever;
        // A body that broke off resets the stream instead of ending it.
        if (s->source->failed()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      }
      if (!s->asked) self->ask_next(id, *s);
      return NGHTTP2_ERR_DEFERRED;
    }
    std::size_t n = std::min(length, available);
    std::memcpy(buf, s->pending.data() + s->pending_at, n);
    s->pending_at += n;
    self->taken(*s, n);
    return static_cast<ssize_t>(n);
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto s = std::make_unique<Stream>();
    const auto now = Clock::now();
    s->begun = now;
    s->request_due = now + self->limits_.request_time;
    s->due = std::min(s->request_due, now + self->limits_.body_gap);
    // A head that continues in CONTINUATION frames must end in time too.
    if ((frame->hd.flags & NGHTTP2_FLAG_END_HEADERS) == 0) self->due_at(s->due);
    self->streams_[frame->hd.stream_id] = std::move(s);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // trailers
    Stream* s = self->find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > kHeaderBytesLimit) {
      // No client sends such a head: the stream is reset and the connection ended
      // (GOAWAY ENHANCE_YOUR_CALM); the library decodes the rest of the block without
      // checking or handing on its fields, and reads nothing after it.
      if (s->header_bytes > kHeaderBytesReset) {
        (void)nghttp2_session_terminate_session(self->session_, NGHTTP2_ENHANCE_YOUR_CALM);
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
      // Nothing more of this head is kept: it is answered 431 once complete.
      if (!s->head_too_large) s->request.headers = Headers{};
      s->head_too_large = true;
      return 0;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      s->request.method = v;
    } else if (n == ":path") {
      s->request.target = v;
    } else if (!n.starts_with(':')) {
      s->request.headers.push_back(HeaderField{std::string(n), std::string(v)});
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    int32_t id = frame->hd.stream_id;
    Stream* s = self->find(id);
    if (s == nullptr) return 0;
    const bool ended = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      self->head_complete(id, *s, !ended);
    if (ended) self->request_ended(id, *s);
    self->update_slot();
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    Stream* s = self->find(id);
    if (s == nullptr || s->phase != Phase::Body) return 0;
    if (s->received + len > s->dispatch.route.options.body_limit) {
      std::string().swap(s->request.body);
      s->request.body_sink.reset();
      s->hold.release();
      self->answer(id, *s, self->ctx_.service->body_too_long(s->dispatch));
      return 0;
    }
    if (!self->hold_body(id, *s, s->received + len)) return 0;
    s->received += len;
    s->request.body.append(reinterpret_cast<const char*>(data), len);
    pass_body_to_sink(s->request, s->request.body);
    s->due = std::min(s->request_due, Clock::now() + self->limits_.body_gap);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    auto it = self->streams_.find(id);
    if (it == self->streams_.end()) return 0;
    Stream& s = *it->second;
    if (s.source) s.source->cancel();
    if (s.unsent > 0) self->answers_->drop(s.unsent);
    const bool counted = s.counted;
    self->streams_.erase(it);
    if (counted && --self->open_requests_ == 0) {
      self->head_due_ = Clock::now() + self->limits_.head_time;
      self->due_at(self->head_due_);
    }
    if (counted) self->update_slot();
    self->wake();  // dropped answer bytes may let waiting requests start
    return 0;
  }

  std::shared_ptr<Transport> stream_;
  ConnectionContext ctx_;
  const TransportLimits& limits_;
  asio::any_io_executor strand_;
  asio::steady_timer wake_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<int32_t, std::unique_ptr<Stream>> streams_;
  asio::steady_timer watch_;
  Clock::time_point head_due_;
  const std::shared_ptr<ByteBudget> connection_share_;
  // Signed-in bodies are bounded by their session's share, not the connection's.
  const std::shared_ptr<ByteBudget> signed_in_share_ = std::make_shared<ByteBudget>(UINT64_MAX);
  std::unique_ptr<AnswerShares::Account> answers_;
  std::size_t open_requests_ = 0;  // streams past their head, not yet closed
  std::deque<int32_t> queued_;     // requests waiting for their handler to start
  std::uint32_t running_ = 0;      // handlers started and not yet handled
  bool starting_ = false;
  Clock::time_point last_progress_;  // when the peer last took a byte of an answer
  // A write of out_ waits for the socket (the write loop's).
  bool writing_ = false;
  std::optional<asio::socket_base::wait_type> want_;  // what the socket was found not ready for
  std::string out_;
  std::size_t out_at_ = 0;  // what of out_ the socket took
  bool busy_ = false;       // the session's callbacks or a flush run
  bool again_ = false;      // woken meanwhile: the flush looks again
  bool sent_ = false;       // written since the last read
  std::vector<nghttp2_nv> fields_;  // an answer's head as handed to the session
  bool reading_done_ = false;
  bool closed_ = false;
  bool going_away_ = false;  // a GOAWAY is sent or on its way: the connection closes next
  static constexpr auto kGoingAwayTime = std::chrono::seconds(1);
};

}  // namespace http2_serving

template <class Stream>
asio::awaitable<void> serve_http2(std::shared_ptr<Stream> stream, std::string preread, ConnectionContext ctx) {
  auto strand = co_await asio::this_coro::executor;
  auto connection = std::make_shared<http2_serving::Http2Connection<Stream>>(std::move(stream), std::move(ctx), strand);
  co_await http2_serving::Http2Connection<Stream>::run(connection, std::move(preread));
}

template asio::awaitable<void> serve_http2(std::shared_ptr<TlsStream>, std::string, ConnectionContext);
template asio::awaitable<void> serve_http2(std::shared_ptr<MemoryStream>, std::string, ConnectionContext);

}  // namespace tarnivel
