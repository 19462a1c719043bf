// HTTP/1.1 on one TLS connection: requests one after the other, each read head first so
// that the middleware and the router decide before the body is read. The bounds of
// transport_limits.h, watched by one due time that moves with the connection's phase:
// the head within the head time and the header limit; the body within the request time
// from the complete head and the read gap between two reads; an answer's bytes taken by
// the peer within the send stall time of each other; past any of these the connection is
// closed. The head and body of a request without a live session are held within the
// sessionless shares, the answer's bytes within the server's answer share.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstring>
#include <span>
#include <tuple>

#include "server/http/connection_internal.h"
#include "server/http/error_response.h"
#include "server/http/memory_stream.h"

namespace tarnivel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kIdleBufferBytes = 16 * 1024;
// The buffer of answer heads a connection keeps between requests: an answer with its
// short body fits; a larger one's buffer goes once it is sent.
constexpr std::size_t kIdleAnswerBytes = 4 * 1024;

std::string lower_case(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_case(a) == lower_case(b);
}

// The answer `awaited` is given, taken on the awaiting coroutine's executor; nothing
// waits for it meanwhile.
asio::awaitable<HttpResponse> answer_given(std::shared_ptr<AwaitedAnswer> awaited) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpResponse)>(
      [](auto handler, std::shared_ptr<AwaitedAnswer> awaited) {
        auto ex = asio::get_associated_executor(handler);
        awaited->then([handler = std::move(handler), ex](HttpResponse answer) mutable {
          asio::post(ex, [handler = std::move(handler), answer = std::move(answer)]() mutable {
            std::move(handler)(std::move(answer));
          });
        });
      },
      asio::use_awaitable, std::move(awaited));
}

// Parses a request as the message library's request parser with a string body does,
// into the head the handlers read (HttpRequest) and the body, with no list of fields of
// the library's own to copy them out of: each field is allocated once, where it is read.
class RequestParser final : public http::basic_parser<true> {
 public:
  RequestParser() { head_.headers.reserve(8); }

  // From the request line: 10 for HTTP/1.0, 11 for HTTP/1.1.
  unsigned version() const { return version_; }
  // The Host fields the head held.
  std::size_t hosts() const { return hosts_; }
  std::string& body() { return body_; }
  // The head read, its fields named in lower case; the parser keeps none of it.
  HttpRequest take_head(const Peer& peer) {
    HttpRequest head = std::move(head_);
    head.path = path_of_target(head.target);
    head.peer = peer;
    return head;
  }

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                       error_code&) override {
    head_.method.assign(method.data(), method.size());
    head_.target.assign(target.data(), target.size());
    version_ = static_cast<unsigned>(version);
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  // The library gives the value without the spaces and tabs around it (RFC 9110, 5.5).
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     error_code&) override {
    if (name == http::field::host) ++hosts_;
    if (name == http::field::transfer_encoding) count_codings(std::string_view(value.data(), value.size()));
    head_.headers.push_back(HeaderField{lower_case(std::string_view(name_string.data(), name_string.size())),
                                        std::string(value.data(), value.size())});
  }
  // Where the body ends must be beyond doubt, or the bytes after it would be read as the
  // next request (request smuggling): a Transfer-Encoding must be chunked alone (RFC 9112,
  // 6.1: chunked comes last and once; no other coding is decoded here), and an HTTP/1.0
  // request has none. Anything else is a framing error: the connection closes unanswered.
  void on_header_impl(error_code& ec) override {
    if (codings_ == 0) return;
    if (version_ < 11 || codings_ != 1 || !only_chunked_) ec = http::error::bad_transfer_encoding;
  }
  // The codings one Transfer-Encoding field lists (a comma-separated list, empty elements
  // passed over), counted, and whether each of them is chunked.
  void count_codings(std::string_view list) {
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (coding.empty()) continue;
      ++codings_;
      only_chunked_ = only_chunked_ && equals_ignoring_case(coding, "chunked");
    }
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    if (!length) return;
    if (*length > body_.max_size()) {
      ec = http::error::buffer_overflow;
      return;
    }
    body_.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view piece, error_code&) override {
    body_.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, error_code& ec) override {
    return on_body_impl(piece, ec);
  }
  void on_finish_impl(error_code&) override {}

  HttpRequest head_;
  std::string body_;
  unsigned version_ = 11;
  std::size_t hosts_ = 0;
  std::size_t codings_ = 0;  // of every Transfer-Encoding field
  bool only_chunked_ = true;
};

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

// A stream that tries a read or a write at once, with no completion to post (TlsStream):
// most reads of a busy connection and most writes of an answer end there.
template <class Stream>
concept TriesNow = requires(Stream& s, asio::mutable_buffer into, asio::const_buffer from) {
  s.read_some_now(into);
  s.write_some_now(from);
  { s.holds_unread() } -> std::same_as<bool>;
};

// Reads until the parser holds a request's head, as the message library's own read of a
// head does (what the buffer holds first, then reads of up to 64 KiB into it), in one
// coroutine instead of its two layers of composed operations.
template <class Stream>
asio::awaitable<error_code> read_head(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                      NextRead* next = nullptr) {
  error_code ec;
  for (bool first = true;; first = false) {
    if (buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == http::error::need_more) {
        ec = {};
      } else if (ec || parser.is_header_done()) {
        co_return ec;
      }
    }
    const std::size_t room = beast::read_size(buffer, 64 * 1024);
    if (room == 0) co_return http::error::buffer_overflow;
    const asio::mutable_buffer space = buffer.prepare(room);
    std::size_t n = 0;
    if constexpr (TriesNow<Stream>) {
      if (first && next != nullptr && next->wait_first() && buffer.size() == 0 && !stream.holds_unread()) {
        next->waited();
        std::tie(ec, n) = co_await stream.async_read_some_after(Stream::next_layer_type::wait_read, space,
                                                                asio::as_tuple(asio::use_awaitable));
      } else if (const auto now = stream.read_some_now(space); now.want) {
        if (first && next != nullptr) next->tried(false);
        std::tie(ec, n) = co_await stream.async_read_some_after(*now.want, space, asio::as_tuple(asio::use_awaitable));
      } else {
        if (first && next != nullptr) next->tried(true);
        ec = now.ec;
        n = now.bytes;
      }
    } else {
      std::tie(ec, n) = co_await stream.async_read_some(space, asio::as_tuple(asio::use_awaitable));
    }
    buffer.commit(n);
    if (ec == asio::error::eof) {
      // The end of the stream: a head cut off is the parser's error, none at all the end.
      if (!parser.got_some()) co_return http::error::end_of_stream;
      ec = {};
      parser.put_eof(ec);
      co_return ec;
    }
    if (ec) co_return ec;
  }
}

// Reads and drops what the client still sends (an unread request body), so that closing
// the socket does not reset the connection before the client has read the answer.
template <class Stream>
asio::awaitable<void> drain(Stream& stream) {
  char buf[2048];
  std::size_t total = 0;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    total += n;
    if (ec || total > kDrainBytes) co_return;
  }
}

asio::awaitable<void> wait_a_little() {
  asio::steady_timer t(co_await asio::this_coro::executor, kDrainTime);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

template <class Stream>
asio::awaitable<void> say_goodbye(Stream& stream) {
  co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

// Writes the buffers whole; each byte the peer takes moves the watch's due time on by the
// send stall time.
template <class Stream, class Buffers>
asio::awaitable<error_code> write_watched(Stream& stream, const Buffers& buffers, DueWatch& watch,
                                          std::chrono::steady_clock::duration stall) {
  error_code ec;
  watch.due(std::chrono::steady_clock::now() + stall);
  co_await asio::async_write(
      stream, buffers,
      [&watch, stall](const error_code& failed, std::size_t) -> std::size_t {
        watch.due(std::chrono::steady_clock::now() + stall);
        return failed ? 0 : 64 * 1024;
      },
      asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// The bytes of an answer that wait for the peer, counted in the connection's account
// from the moment they wait (waiting()): an answer the socket takes whole at the first
// write never waits, and is not counted. The account's lock is the whole server's, and
// every connection's worker would take it two or three times for each answer.
class Unsent {
 public:
  Unsent(AnswerShares::Account& account, std::uint64_t n) : account_(account), n_(n) {}
  ~Unsent() {
    if (counted_) account_.drop(n_);
  }
  Unsent(const Unsent&) = delete;
  Unsent& operator=(const Unsent&) = delete;
  // The bytes not yet sent wait for the peer: called before each wait for the socket.
  void waiting() {
    if (counted_ || n_ == 0) return;
    account_.add(n_);
    counted_ = true;
  }
  // The peer took n more bytes (of the answer's head too: what passes the body's count
  // is ignored).
  void sent(std::uint64_t n) {
    n = std::min(n, n_);
    if (n == 0) return;
    if (counted_) account_.sent(n);
    n_ -= n;
  }
  void all_sent() { sent(n_); }

 private:
  AnswerShares::Account& account_;
  std::uint64_t n_;
  bool counted_ = false;
};

// How an answer's body is delimited (RFC 9112, 6).
enum class Framing { kNone, kLength, kChunked, kClose };

// Appends the answer's head, status line and fields, to `out`. The fields the transport
// owns follow the handler's, named as the message library names them: Connection as
// `keep` and the version need it, then Content-Length or Transfer-Encoding.
void append_head(std::string& out, const HttpResponse& res, unsigned version, bool keep, Framing framing,
                 std::size_t length) {
  char number[24];
  out.append("HTTP/1.");
  out.push_back(version >= 11 ? '1' : '0');
  out.push_back(' ');
  out.append(number, std::to_chars(number, number + sizeof number, static_cast<unsigned>(res.status)).ptr);
  out.push_back(' ');
  const auto reason = http::obsolete_reason(http::int_to_status(res.status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const HeaderField& h : res.headers) {
    out.append(h.name);
    out.append(": ");
    out.append(h.value);
    out.append("\r\n");
  }
  if (version >= 11 && !keep) out.append("Connection: close\r\n");
  if (version < 11 && keep) out.append("Connection: keep-alive\r\n");
  if (framing == Framing::kLength) {
    out.append("Content-Length: ");
    out.append(number, std::to_chars(number, number + sizeof number, length).ptr);
    out.append("\r\n");
  } else if (framing == Framing::kChunked) {
    out.append("Transfer-Encoding: chunked\r\n");
  }
  out.append("\r\n");
}

// A body this short goes out in the same buffer as its head: one TLS record, one write.
constexpr std::size_t kJoinedBodyBytes = 16 * 1024;

// Sends the answer; false when the connection broke. `out` is the connection's buffer for
// answer heads, reused from one answer to the next.
template <class Stream>
asio::awaitable<bool> write_response(Stream& stream, HttpResponse res, unsigned version, bool keep, DueWatch& watch,
                                     AnswerShares::Account& answers, std::chrono::steady_clock::duration stall,
                                     std::string& out) {
  error_code ec;
  out.clear();
  if (!res.stream) {
    const bool bodiless = res.bodiless();
    append_head(out, res, version, keep, bodiless ? Framing::kNone : Framing::kLength, res.body.size());
    std::string_view body = bodiless ? std::string_view() : std::string_view(res.body);
    Unsent unsent(answers, body.size());
    if (body.size() <= kJoinedBodyBytes) {
      out.append(body);
      body = {};
    }
    std::array<asio::const_buffer, 2> parts{asio::buffer(out), asio::buffer(body)};
    std::size_t at = 0;
    while (at < parts.size()) {
      if (parts[at].size() == 0) {
        ++at;
        continue;
      }
      watch.due(std::chrono::steady_clock::now() + stall);
      std::size_t n = 0;
      bool written = false;
      if constexpr (TriesNow<Stream>) {
        if (at + 1 == parts.size() || parts[at + 1].size() == 0) {
          const auto now = stream.write_some_now(parts[at]);
          if (now.want) {
            unsent.waiting();
            std::tie(ec, n) =
                co_await stream.async_write_some_after(*now.want, parts[at], asio::as_tuple(asio::use_awaitable));
          } else {
            ec = now.ec;
            n = now.bytes;
          }
          written = true;
        }
      }
      if (!written) {
        unsent.waiting();
        std::tie(ec, n) = co_await stream.async_write_some(std::span<const asio::const_buffer>(parts).subspan(at),
                                                           asio::as_tuple(asio::use_awaitable));
      }
      if (ec) co_return false;
      unsent.sent(n);
      for (std::size_t i = at; i < parts.size() && n > 0; ++i) {
        const std::size_t taken = std::min(n, parts[i].size());
        parts[i] += taken;
        n -= taken;
      }
    }
    co_return true;
  }
  const bool chunked = version >= 11;
  // A body up to the connection's close cannot leave the connection open.
  append_head(out, res, version, keep && chunked, chunked ? Framing::kChunked : Framing::kClose, 0);
  ec = co_await write_watched(stream, asio::buffer(out), watch, stall);
  if (ec) {
    res.stream->cancel();
    co_return false;
  }
  for (;;) {
    // Waiting for the source is no fault of the peer's.
    watch.due(std::chrono::steady_clock::time_point::max());
    std::optional<std::string> piece = co_await next_piece(*res.stream);
    if (!piece) {
      // A body that broke off gets no last chunk: the connection closes under it.
      if (res.stream->failed()) co_return false;
      break;
    }
    if (piece->empty()) continue;  // an empty chunk would end the body
    Unsent unsent(answers, piece->size());
    unsent.waiting();
    if (chunked) {
      ec = co_await write_watched(stream, http::make_chunk(asio::buffer(*piece)), watch, stall);
    } else {
      ec = co_await write_watched(stream, asio::buffer(*piece), watch, stall);
    }
    if (ec) {
      res.stream->cancel();
      co_return false;
    }
    unsent.all_sent();
  }
  if (chunked) ec = co_await write_watched(stream, http::make_chunk_last(), watch, stall);
  co_return !ec && chunked;
}

}  // namespace

template <class Stream>
asio::awaitable<void> serve_http1(std::shared_ptr<Stream> stream, std::string preread, ConnectionContext ctx) {
  using Clock = std::chrono::steady_clock;
  const TransportLimits& limits = ctx.shares->limits;
  const auto executor = co_await asio::this_coro::executor;
  beast::flat_buffer buffer;
  // An empty buffer has no storage yet: copying nothing to its null start is still undefined.
  if (!preread.empty()) {
    auto space = buffer.prepare(preread.size());
    std::memcpy(space.data(), preread.data(), preread.size());
    buffer.commit(preread.size());
  }
  std::string out;  // the answers' heads (and short bodies), one after the other
  bool close_politely = false;  // we end the connection: say so in TLS
  bool unread_body = false;
  auto connection_share = std::make_shared<ByteBudget>(limits.sessionless_per_connection + kHeaderBytesLimit);
  // Signed-in bodies are bounded by their session's share, not the connection's.
  auto signed_in_connection = std::make_shared<ByteBudget>(UINT64_MAX);
  // Closes the transport from any thread: when another caller's request takes the place of
  // this one's body, or the server's answers need this connection's room.
  auto close_soon = [executor, weak = std::weak_ptr<Stream>(stream)] {
    asio::post(executor, [weak] {
      if (auto s = weak.lock()) close_transport(*s);
    });
  };
  std::unique_ptr<AnswerShares::Account> answers = ctx.shares->answers->open(close_soon);
  auto watch = std::make_shared<DueWatch>(executor, [weak = std::weak_ptr<Stream>(stream)] {
    if (auto s = weak.lock()) close_transport(*s);
  });
  Clock::time_point head_due = ctx.first_head_due;
  bool answered = false;
  NextRead next_read;

  for (;;) {
    if constexpr (TriesNow<Stream>) {
      // An answer written at once gave the worker to no one: the worker's other
      // connections run first, and meanwhile the client has had time to send its next
      // request, which the read then finds without waiting for the socket.
      if (answered) co_await asio::post(executor, asio::use_awaitable);
      answered = true;
    }
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(kHeaderBytesLimit));
    parser.body_limit(boost::none);  // an announced length is judged after routing
    error_code ec;
    if (ctx.slot) ctx.slot->set_idle(true);
    watch->due(head_due);
    ec = co_await read_head(*stream, buffer, parser, &next_read);
    if (watch->fired()) break;  // too slow: closed unanswered
    watch->due(Clock::time_point::max());
    if (ctx.slot) ctx.slot->set_idle(false);
    if (ec == http::error::header_limit) {
      HttpResponse refusal = HttpResponse::text(431, "request header fields too large\n");
      if (co_await write_response(*stream, std::move(refusal), 11, false, *watch, *answers, limits.send_stall, out)) {
        close_politely = true;
        unread_body = true;
      }
      break;
    }
    if (ec) break;  // the client closed, or a protocol error: nothing is answered

    const unsigned version = parser.version();
    bool keep = parser.keep_alive();
    const std::size_t hosts = parser.hosts();
    HttpRequest request = parser.take_head(ctx.peer);
    // An HTTP/1.1 request names its host exactly once (RFC 9112, 3.2); two names are
    // refused in any version. Nothing of it is read further.
    if (hosts > 1 || (hosts == 0 && version >= 11)) {
      HttpResponse refusal = error_response(make_invalid_error("exactly one host header"));
      if (co_await write_response(*stream, std::move(refusal), version, false, *watch, *answers, limits.send_stall, out)) {
        close_politely = true;
        unread_body = !parser.is_done();
      }
      break;
    }
    ApiDispatch dispatch;
    try {
      dispatch = ctx.service->begin(request);
    } catch (const std::exception& e) {
      report_stopped_request(request, e.what());
      break;
    }
    std::optional<HttpResponse> answer;
    BodyHold hold;  // the sessionless shares' bytes for this request's head and body

    if (dispatch.immediate) {
      answer = std::move(dispatch.immediate);
      if (!parser.is_done()) {
        keep = false;
        unread_body = true;
      }
    } else if (!parser.is_done()) {
      const std::uint64_t limit = dispatch.route.options.body_limit;
      std::uint64_t read_limit = limit;
      Clock::time_point body_due = Clock::now() + limits.request_time;
      bool signed_in = false;
      if (parser.content_length() && *parser.content_length() > limit) {
        answer = ctx.service->body_too_long(dispatch);
      } else if (!(signed_in = ctx.service->carries_session(request))) {
        // One request at a time: the connection's share bounds the body, and it is taken
        // from the server's before a byte of it is read.
        const std::uint64_t share = std::min(limit, limits.sessionless_per_connection);
        read_limit = parser.content_length() ? *parser.content_length() : share;
        body_due = Clock::now() + limits.sessionless_request_time;
        hold = BodyHold(connection_share, ctx.shares->sessionless, ctx.peer.address, close_soon);
        if (read_limit > share || !hold.cover(head_bytes(request) + read_limit))
          answer = ctx.service->body_not_held(dispatch, share);
      } else {
        // A signed-in body is taken from its session's share and the server's before a
        // byte of it is read: its announced length, or the route's limit.
        read_limit = parser.content_length() ? *parser.content_length() : limit;
        hold = BodyHold(signed_in_connection, ctx.shares->signed_in, *request.header("authorization"), close_soon);
        // A body that goes to its route's sink as it arrives holds a buffer, not its size.
        request.body_sink = std::move(dispatch.sink);
        const std::uint64_t held = request.body_sink ? std::min(read_limit, kStreamedBodyBuffer) : read_limit;
        if (!hold.cover(held))
          answer = ctx.service->body_not_held(dispatch, ctx.shares->signed_in->room(*request.header("authorization")));
      }
      if (answer) {
        keep = false;
        unread_body = true;
      } else {
        if (const std::string* expect = request.header("expect");
            version >= 11 && expect != nullptr && equals_ignoring_case(*expect, "100-continue")) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          ec = co_await write_watched(*stream, asio::buffer(kContinue), *watch, limits.send_stall);
          if (ec) break;
        }
        parser.body_limit(read_limit);
        // A sessionless body may be sent again: at the cap, its connection may make room.
        if (ctx.slot && !signed_in) ctx.slot->set_state(ConnectionSlot::State::Waiting);
        while (!parser.is_done() && !ec) {
          watch->due(std::min(body_due, Clock::now() + limits.body_gap));
          co_await http::async_read_some(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
          if (!ec && request.body_sink) {
            // The parser reserves an announced length at once: a body that goes to its
            // sink keeps no more than the buffer.
            std::string& gathered = parser.body();
            pass_body_to_sink(request, gathered);
            if (gathered.capacity() > kStreamedBodyBuffer) gathered.shrink_to_fit();
          }
        }
        watch->due(Clock::time_point::max());
        if (ctx.slot) ctx.slot->set_idle(false);
        if (watch->fired()) break;  // too slow: closed unanswered
        if (ec == http::error::body_limit) {
          answer = read_limit < limit ? ctx.service->body_not_held(dispatch, read_limit)
                                      : ctx.service->body_too_long(dispatch);
          keep = false;
          unread_body = true;
        } else if (ec || !hold.close()) {
          break;  // the body broke off, or gave way to another caller's
        }
      }
    }

    if (!answer) {
      request.body = std::move(parser.body());
      try {
        if (runs_blocking(dispatch.route.options, request)) {
          answer = co_await ctx.runtime->pool.run([&] {
            HttpResponse done = ctx.service->complete(dispatch, request);
            // An awaited answer comes back to this connection below: the pool's thread
            // does not wait for it.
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
        if (answer->awaited) {
          // The handler started work that gives the answer once it ends (a commit, once
          // its record is flushed): the connection waits for it here, no thread does.
          // One request at a time, so the connection holds at most one such wait.
          HttpResponse given = co_await answer_given(std::move(answer->awaited));
          if (given.rest || given.awaited) {
            answer = co_await ctx.runtime->pool.run([&] { return ctx.service->complete_later(dispatch, std::move(given)); });
          } else {
            answer = ctx.service->complete_later(dispatch, std::move(given));
          }
        }
      } catch (const std::exception& e) {
        report_stopped_request(request, e.what());
        break;
      }
    }
    // The handler has run: what the request held goes back before the answer is sent, and
    // what a refused body's sink took goes with it.
    hold.release();
    std::string().swap(request.body);
    request.body_sink.reset();
    dispatch.sink.reset();

    if (!co_await write_response(*stream, std::move(*answer), version, keep, *watch, *answers, limits.send_stall, out))
      break;
    watch->due(Clock::time_point::max());
    head_due = Clock::now() + limits.head_time;
    if (!keep) {
      close_politely = true;
      break;
    }
    // A connection that waits for its next request keeps no large buffer.
    if (buffer.size() == 0 && buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
    if (out.capacity() > kIdleAnswerBytes) std::string().swap(out);
  }

  watch->stop();
  if (close_politely) {
    if (unread_body) co_await (drain(*stream) || wait_a_little());
    co_await (say_goodbye(*stream) || wait_a_little());
  }
  close_transport(*stream);
}

template asio::awaitable<void> serve_http1(std::shared_ptr<TlsStream>, std::string, ConnectionContext);
template asio::awaitable<void> serve_http1(std::shared_ptr<MemoryStream>, std::string, ConnectionContext);

}  // namespace tarnivel
