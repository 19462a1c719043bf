// HTTP/1.1 on one TLS connection: requests one after the other, each read head first so
// that the middleware and the router decide before the body is read. A head must be
// complete within the head time and the header limit (transport_limits.h); the body of a
// request without a live session is held within the sessionless shares.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstring>

#include "server/http/connection_internal.h"
#include "server/http/memory_stream.h"

namespace tarnivel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto kCloseWait = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 64 * 1024 * 1024;

std::string lower_case(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_case(a) == lower_case(b);
}

HttpRequest head_of(const http::request<http::string_body>& req, const Peer& peer) {
  HttpRequest head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  head.path = path_of_target(head.target);
  head.headers.reserve(8);
  for (const auto& field : req) {
    head.headers.push_back(HeaderField{lower_case(field.name_string()), std::string(field.value())});
  }
  head.peer = peer;
  return head;
}

template <class Body>
void put_headers(http::response<Body>& r, const HttpResponse& res) {
  for (const HeaderField& h : res.headers) r.insert(h.name, h.value);
}

// The next piece of a streamed body, delivered from any thread.
asio::awaitable<std::optional<std::string>> next_piece(ResponseStream& source) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      [&source](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto once = std::make_shared<std::atomic<bool>>(false);
        source.next([held, ex, once](std::optional<std::string> piece) {
          if (once->exchange(true)) return;
          asio::post(ex, [held, piece = std::move(piece)]() mutable { std::move (*held)(std::move(piece)); });
        });
      },
      asio::use_awaitable);
}

// Reads and drops what the client still sends (an unread request body), so that closing
// the socket does not reset the connection before the client has read the answer.
template <class Stream>
asio::awaitable<void> drain(Stream& stream) {
  char buf[16384];
  std::size_t total = 0;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    total += n;
    if (ec || total > kLingerBytes) co_return;
  }
}

asio::awaitable<void> wait_a_little() {
  asio::steady_timer t(co_await asio::this_coro::executor, kCloseWait);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Reads the next request's head unless `due` comes first: then the transport is closed
// under the read and the answer is false; `ec` holds the read's own outcome otherwise.
template <class Stream>
asio::awaitable<bool> read_head_in_time(const std::shared_ptr<Stream>& stream, beast::flat_buffer& buffer,
                                        http::request_parser<http::string_body>& parser,
                                        std::chrono::steady_clock::time_point due, error_code& ec) {
  asio::steady_timer timer(co_await asio::this_coro::executor, due);
  timer.async_wait([stream](const error_code& waited) {
    if (!waited) close_transport(*stream);
  });
  co_await http::async_read_header(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  // A wait that can no longer be cancelled has closed the transport or is about to.
  co_return timer.cancel() > 0;
}

template <class Stream>
asio::awaitable<void> say_goodbye(Stream& stream) {
  co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

// Sends the answer; false when the connection broke.
template <class Stream>
asio::awaitable<bool> write_response(Stream& stream, HttpResponse res, unsigned version, bool keep) {
  error_code ec;
  if (!res.stream) {
    http::response<http::string_body> r;
    r.version(version);
    r.result(res.status);
    put_headers(r, res);
    r.body() = std::move(res.body);
    r.keep_alive(keep);
    r.prepare_payload();
    co_await http::async_write(stream, r, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  http::response<http::empty_body> r;
  r.version(version);
  r.result(res.status);
  put_headers(r, res);
  r.keep_alive(keep);
  bool chunked = version >= 11;
  if (chunked) r.chunked(true);
  http::response_serializer<http::empty_body> sr(r);
  co_await http::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    res.stream->cancel();
    co_return false;
  }
  for (;;) {
    std::optional<std::string> piece = co_await next_piece(*res.stream);
    if (!piece) {
      // A body that broke off gets no last chunk: the connection closes under it.
      if (res.stream->failed()) co_return false;
      break;
    }
    if (piece->empty()) continue;  // an empty chunk would end the body
    if (chunked) {
      co_await asio::async_write(stream, http::make_chunk(asio::buffer(*piece)),
                                 asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(stream, asio::buffer(*piece), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
      res.stream->cancel();
      co_return false;
    }
  }
  if (chunked)
    co_await asio::async_write(stream, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && chunked;
}

}  // namespace

template <class Stream>
asio::awaitable<void> serve_http1(std::shared_ptr<Stream> stream, std::string preread, ConnectionContext ctx) {
  beast::flat_buffer buffer;
  // An empty buffer has no storage yet: copying nothing to its null start is still undefined.
  if (!preread.empty()) {
    auto space = buffer.prepare(preread.size());
    std::memcpy(space.data(), preread.data(), preread.size());
    buffer.commit(preread.size());
  }
  bool close_politely = false;  // we end the connection: say so in TLS
  bool unread_body = false;
  auto connection_share = std::make_shared<ByteBudget>(kSessionlessBodyBytesPerConnection);
  std::chrono::steady_clock::time_point head_due = ctx.first_head_due;

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kHeaderBytesLimit));
    parser.body_limit(boost::none);  // an announced length is judged after routing
    error_code ec;
    if (!co_await read_head_in_time(stream, buffer, parser, head_due, ec)) break;  // too slow: closed unanswered
    if (ec == http::error::header_limit) {
      HttpResponse refusal = HttpResponse::text(431, "request header fields too large\n");
      if (co_await write_response(*stream, std::move(refusal), 11, false)) {
        close_politely = true;
        unread_body = true;
      }
      break;
    }
    if (ec) break;  // the client closed, or a protocol error: nothing is answered

    const auto& req = parser.get();
    const unsigned version = req.version();
    bool keep = req.keep_alive();
    HttpRequest request = head_of(req, ctx.peer);
    ApiDispatch dispatch;
    try {
      dispatch = ctx.service->begin(request);
    } catch (const std::exception& e) {
      report_stopped_request(request, e.what());
      break;
    }
    std::optional<HttpResponse> answer;
    BodyHold hold;  // the sessionless shares' bytes for this request's body

    if (dispatch.immediate) {
      answer = std::move(dispatch.immediate);
      if (!parser.is_done()) {
        keep = false;
        unread_body = true;
      }
    } else if (!parser.is_done()) {
      const std::uint64_t limit = dispatch.route.options.body_limit;
      std::uint64_t read_limit = limit;
      if (parser.content_length() && *parser.content_length() > limit) {
        answer = ctx.service->body_too_long(dispatch);
      } else if (!ctx.service->carries_session(request)) {
        // One request at a time: the connection's share bounds the body, and it is taken
        // from the server's before a byte of it is read.
        const std::uint64_t share = std::min(limit, kSessionlessBodyBytesPerConnection);
        read_limit = parser.content_length() ? *parser.content_length() : share;
        hold = BodyHold(connection_share, ctx.sessionless_bodies);
        if (!hold.cover(read_limit)) answer = ctx.service->body_not_held(dispatch, share);
      }
      if (answer) {
        keep = false;
        unread_body = true;
      } else {
        if (const std::string* expect = request.header("expect");
            version >= 11 && expect != nullptr && equals_ignoring_case(*expect, "100-continue")) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(*stream, asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        parser.body_limit(read_limit);
        co_await http::async_read(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {
          answer = read_limit < limit ? ctx.service->body_not_held(dispatch, read_limit)
                                      : ctx.service->body_too_long(dispatch);
          keep = false;
          unread_body = true;
        } else if (ec) {
          break;  // the body broke off
        }
      }
    }

    if (!answer) {
      request.body = std::move(parser.get().body());
      try {
        if (runs_blocking(dispatch.route.options, request)) {
          answer = co_await ctx.runtime->pool.run([&] {
            HttpResponse done = ctx.service->complete(dispatch, request);
            return done.rest ? ctx.service->complete_later(dispatch, std::move(done)) : std::move(done);
          });
        } else {
          answer = ctx.service->complete(dispatch, request);
          if (answer->rest) {
            // The handler left the rest of its work for the pool. (The lambda captures
            // by reference only: g++ 12 mishandles a lambda's moved-in capture inside a
            // co_await.)
            HttpResponse pending = std::move(*answer);
            answer = co_await ctx.runtime->pool.run([&] { return ctx.service->complete_later(dispatch, std::move(pending)); });
          }
        }
      } catch (const std::exception& e) {
        report_stopped_request(request, e.what());
        break;
      }
    }

    if (!co_await write_response(*stream, std::move(*answer), version, keep)) break;
    hold.release();
    head_due = std::chrono::steady_clock::now() + ctx.head_time;
    if (!keep) {
      close_politely = true;
      break;
    }
  }

  if (close_politely) {
    if (unread_body) co_await (drain(*stream) || wait_a_little());
    co_await (say_goodbye(*stream) || wait_a_little());
  }
  close_transport(*stream);
}

template asio::awaitable<void> serve_http1(std::shared_ptr<TlsStream>, std::string, ConnectionContext);
template asio::awaitable<void> serve_http1(std::shared_ptr<MemoryStream>, std::string, ConnectionContext);

}  // namespace tarnivel
