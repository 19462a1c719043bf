#include "server/http/hostile_client.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnivel::hostile {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsSocket = asio::ssl::stream<tcp::socket>;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7;
constexpr std::uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;
constexpr std::uint32_t kRefusedStream = 7, kCancel = 8;

// An HPACK integer with an n-bit prefix, the first byte's other bits given.
void hpack_integer(std::string& out, std::uint8_t first, int prefix, std::size_t value) {
  const std::size_t max = (std::size_t{1} << prefix) - 1;
  if (value < max) {
    out += static_cast<char>(first | value);
    return;
  }
  out += static_cast<char>(first | max);
  value -= max;
  while (value >= 128) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

std::uint32_t be32(std::string_view bytes) {
  return (std::uint32_t{static_cast<std::uint8_t>(bytes[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(bytes[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(bytes[2])} << 8) | static_cast<std::uint8_t>(bytes[3]);
}

std::shared_ptr<asio::ssl::context> client_tls(bool http2) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_verify_mode(asio::ssl::verify_none);
  SSL_CTX_set_options(context->native_handle(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  static const unsigned char h2[] = {2, 'h', '2'};
  static const unsigned char h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (http2) {
    SSL_CTX_set_alpn_protos(context->native_handle(), h2, sizeof h2);
  } else {
    SSL_CTX_set_alpn_protos(context->native_handle(), h1, sizeof h1);
  }
  return context;
}

// Opens a TCP socket to the target from its source address.
asio::awaitable<boost::system::error_code> connect_to(tcp::socket& socket, const Target& target) {
  boost::system::error_code ec;
  const tcp::endpoint to(asio::ip::make_address(target.address), target.port);
  socket.open(to.protocol(), ec);
  if (!ec && !target.source.empty()) socket.bind(tcp::endpoint(asio::ip::make_address(target.source), 0), ec);
  if (ec) co_return ec;
  auto [connected] = co_await socket.async_connect(to, asio::as_tuple(asio::use_awaitable));
  co_return connected;
}

std::string http1_head(const Attack& a) {
  std::string head = a.method + " " + a.path + " HTTP/1.1\r\nhost: x\r\ntarnivel-code: 0.1.0\r\n";
  if (a.token) head += "authorization: Bearer " + *a.token + "\r\n";
  if (a.length) head += "content-length: " + std::to_string(*a.length) + "\r\n";
  if (a.pad > 0) head += "x-pad: " + std::string(a.pad, 'p') + "\r\n";
  return head + "\r\n";
}

std::string http2_opening(const Attack& a) {
  std::string out(kPreface);
  // SETTINGS_INITIAL_WINDOW_SIZE 0: the server may send no DATA on any stream.
  std::string settings;
  if (a.zero_window) settings = std::string("\x00\x04\x00\x00\x00\x00", 6);
  out += http2_frame(kSettings, 0, 0, settings);
  for (int k = 0; k < a.streams; ++k) {
    const auto id = static_cast<std::uint32_t>(2 * k + 1);
    std::string block = hpack_field(":method", a.method) + hpack_field(":scheme", "https") +
                        hpack_field(":path", a.path) + hpack_field(":authority", "x") +
                        hpack_field("tarnivel-code", "0.1.0");
    if (a.token) block += hpack_field("authorization", "Bearer " + *a.token);
    if (a.length) block += hpack_field("content-length", std::to_string(*a.length));
    if (a.pad > 0) block += hpack_field("x-pad", std::string(a.pad, 'p'));
    const std::string body = a.body.empty() ? std::string(a.sent, 'b') : a.body;
    const bool ends_at_head = a.end_stream && body.empty();
    out += http2_frame(kHeaders, (a.head_unfinished ? 0 : kEndHeaders) | (ends_at_head ? kEndStream : 0), id, block);
    if (!body.empty()) out += http2_frame(kData, a.end_stream ? kEndStream : 0, id, body);
    if (a.reset_first && k == 0) {
      out += http2_frame(kRstStream, 0, id, std::string_view("\x00\x00\x00\x08", 4));  // CANCEL
    }
  }
  return out;
}

}  // namespace

std::string hpack_field(std::string_view name, std::string_view value) {
  std::string out;
  out += '\0';
  hpack_integer(out, 0, 7, name.size());
  out += name;
  hpack_integer(out, 0, 7, value.size());
  out += value;
  return out;
}

std::string http2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((stream >> shift) & 0xff);
  out += payload;
  return out;
}

// GCC 12 pairs the coroutine frames' aligned allocation with the wrong deallocation when
// it inlines a frame's release; the pairing is the runtime's own and is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
struct Crowd::Impl : std::enable_shared_from_this<Crowd::Impl> {
  Impl(Target target, Attack attack) : target(std::move(target)), attack(std::move(attack)) {}

  // One attacker's connection: its socket, closed from outside when the crowd stops.
  struct Member {
    std::function<void()> close;
  };

  const Target target;
  const Attack attack;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{asio::make_work_guard(io)};
  std::vector<std::thread> threads;
  const Clock::time_point start = Clock::now();
  std::shared_ptr<asio::ssl::context> tls = client_tls(attack.kind == Kind::Http2);

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Tally tally;
  int settled = 0;  // connections made or failed
  std::list<Member> members;
  bool stopping = false;

  void event() {
    tally.last_event = std::chrono::duration<double>(Clock::now() - start).count();
    changed.notify_all();
  }

  // `closed_by_server`: the connection was made but closed before its handshake ended
  // (a server at its connection cap may close the newest).
  void started(bool made, bool closed_by_server = false) {
    std::lock_guard lock(mutex);
    ++settled;
    ++tally.settled;
    if (closed_by_server && !stopping) {
      ++tally.closed;
      event();
    }
    if (made) {
      ++tally.connected;
      ++tally.open;
    }
    changed.notify_all();
  }

  void ended(bool by_server) {
    std::lock_guard lock(mutex);
    --tally.open;
    if (by_server && !stopping) {
      ++tally.closed;
      event();
    }
    changed.notify_all();
  }

  template <class F>
  void count(F&& f) {
    std::lock_guard lock(mutex);
    f(tally);
    changed.notify_all();
  }

  std::list<Member>::iterator join(std::function<void()> close) {
    std::lock_guard lock(mutex);
    return members.insert(members.end(), Member{std::move(close)});
  }
  void leave(std::list<Member>::iterator it) {
    std::lock_guard lock(mutex);
    members.erase(it);
  }

  static asio::awaitable<void> idle_tcp(std::shared_ptr<Impl> self) {
    auto socket = std::make_shared<tcp::socket>(co_await asio::this_coro::executor);
    if (co_await connect_to(*socket, self->target)) {
      self->started(false);
      co_return;
    }
    auto executor = socket->get_executor();
    auto me = self->join([socket, executor] { asio::post(executor, [socket] { socket->close(); }); });
    self->started(true);
    char byte;
    co_await socket->async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    self->leave(me);
    self->ended(socket->is_open());
  }

  // A TLS connection of the crowd: closing it from outside also cancels its timer.
  struct Opened {
    std::shared_ptr<TlsSocket> stream;
    std::shared_ptr<asio::steady_timer> timer;
    std::list<Member>::iterator me;
  };

  // Connects and shakes hands; none (counted as not made) when either fails.
  static asio::awaitable<std::optional<Opened>> open_tls(std::shared_ptr<Impl> self) {
    auto executor = co_await asio::this_coro::executor;
    auto stream = std::make_shared<TlsSocket>(executor, *self->tls);
    if (co_await connect_to(stream->next_layer(), self->target)) {
      self->started(false);
      co_return std::nullopt;
    }
    auto timer = std::make_shared<asio::steady_timer>(executor);
    auto me = self->join([stream, timer, executor] {
      asio::post(executor, [stream, timer] {
        boost::system::error_code ignored;
        timer->cancel();
        stream->next_layer().close(ignored);
      });
    });
    auto [handshake] =
        co_await stream->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    self->started(!handshake, handshake && stream->next_layer().is_open());
    if (handshake) {
      self->leave(me);
      co_return std::nullopt;
    }
    co_return Opened{std::move(stream), std::move(timer), me};
  }

  static asio::awaitable<void> http2(std::shared_ptr<Impl> self) {
    std::optional<Opened> opened = co_await open_tls(self);
    if (!opened) co_return;
    const std::shared_ptr<TlsSocket>& stream = opened->stream;
    const std::string opening = http2_opening(self->attack);
    auto [written, n] = co_await asio::async_write(*stream, asio::buffer(opening), asio::as_tuple(asio::use_awaitable));
    std::string in;
    char buf[16384];
    while (!written) {
      auto [ec, got] = co_await stream->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      in.append(buf, got);
      std::string replies;
      std::size_t at = 0;
      while (in.size() - at >= 9) {
        const std::size_t length = (std::size_t{static_cast<std::uint8_t>(in[at])} << 16) |
                                   (std::size_t{static_cast<std::uint8_t>(in[at + 1])} << 8) |
                                   static_cast<std::uint8_t>(in[at + 2]);
        if (in.size() - at < 9 + length) break;
        const auto type = static_cast<std::uint8_t>(in[at + 3]);
        const auto flags = static_cast<std::uint8_t>(in[at + 4]);
        const std::string_view payload(in.data() + at + 9, length);
        // A head left unfinished must go on with CONTINUATION frames alone: nothing is said.
        if (!self->attack.head_unfinished) {
          if (type == kSettings && (flags & kAck) == 0) replies += http2_frame(kSettings, kAck, 0, "");
          if (type == kPing && (flags & kAck) == 0) replies += http2_frame(kPing, kAck, 0, payload);
        }
        self->count([&](Tally& t) {
          if (type == kHeaders) ++t.answers;
          if (type == kData) t.data_bytes += length;
          if (type == kRstStream && length == 4) {
            const std::uint32_t code = be32(payload);
            if (code == kRefusedStream) ++t.refused;
            if (code == kCancel) ++t.cancelled;
            self->event();
          }
          if (type == kGoaway) ++t.goaways;
        });
        at += 9 + length;
      }
      in.erase(0, at);
      if (!replies.empty()) {
        auto [failed, sent] =
            co_await asio::async_write(*stream, asio::buffer(replies), asio::as_tuple(asio::use_awaitable));
        if (failed) break;
      }
    }
    self->leave(opened->me);
    self->ended(stream->next_layer().is_open());
  }

  static asio::awaitable<void> http1(std::shared_ptr<Impl> self) {
    std::optional<Opened> opened = co_await open_tls(self);
    if (!opened) co_return;
    const std::shared_ptr<TlsSocket>& stream = opened->stream;
    const Attack& a = self->attack;
    const std::string opening = http1_head(a) + (a.body.empty() ? std::string(a.sent, 'b') : a.body);
    auto [written, n] = co_await asio::async_write(*stream, asio::buffer(opening), asio::as_tuple(asio::use_awaitable));
    if (!written && a.trickle.count() > 0) {
      const std::uint64_t left = a.length.value_or(0) - std::min<std::uint64_t>(a.sent, a.length.value_or(0));
      asio::co_spawn(stream->get_executor(), trickle(self, stream, opened->timer, left), asio::detached);
    }
    std::string in;
    bool status_seen = false;
    char buf[16384];
    while (!written) {
      auto [ec, got] = co_await stream->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      in.append(buf, got);
      self->count([&](Tally& t) { t.data_bytes += got; });
      if (!status_seen && in.size() >= 12) {
        status_seen = true;
        const bool refusal = in[9] == '4' || in[9] == '5';
        self->count([&](Tally& t) {
          ++t.answers;
          if (refusal) {
            ++t.refusals;
            self->event();
          }
        });
      }
    }
    self->leave(opened->me);
    self->ended(stream->next_layer().is_open());
  }

  // One more body byte every period while the connection lasts.
  static asio::awaitable<void> trickle(std::shared_ptr<Impl> self, std::shared_ptr<TlsSocket> stream,
                                       std::shared_ptr<asio::steady_timer> timer, std::uint64_t left) {
    const char byte = 'b';
    while (left-- > 0) {
      timer->expires_after(self->attack.trickle);
      auto [cancelled] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (cancelled || !stream->next_layer().is_open()) co_return;
      auto [ec, n] = co_await asio::async_write(*stream, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
  }
};

#pragma GCC diagnostic pop

Crowd::Crowd(Target target, Attack attack, unsigned threads)
    : impl_(std::make_shared<Impl>(std::move(target), std::move(attack))) {
  for (int c = 0; c < impl_->attack.connections; ++c) {
    auto strand = asio::make_strand(impl_->io);
    switch (impl_->attack.kind) {
      case Kind::IdleTcp:
        asio::co_spawn(strand, Impl::idle_tcp(impl_), asio::detached);
        break;
      case Kind::Http2:
        asio::co_spawn(strand, Impl::http2(impl_), asio::detached);
        break;
      case Kind::Http1:
        asio::co_spawn(strand, Impl::http1(impl_), asio::detached);
        break;
    }
  }
  for (unsigned t = 0; t < std::max(1u, threads); ++t) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Crowd::~Crowd() {
  stop();
  impl_->guard.reset();
  // Every connection's task ends once its socket is closed, and the threads with them.
  {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return impl_->settled >= impl_->attack.connections && impl_->tally.open == 0;
    });
  }
  for (std::thread& t : impl_->threads) t.join();
}

Tally Crowd::tally() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tally;
}

double Crowd::elapsed() const { return std::chrono::duration<double>(Clock::now() - impl_->start).count(); }

void Crowd::wait_started(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, limit, [&] { return impl_->settled >= impl_->attack.connections; });
}

bool Crowd::wait_closed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] {
    return impl_->settled >= impl_->attack.connections && impl_->tally.open == 0;
  });
}

void Crowd::stop() {
  std::list<Impl::Member> members;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    members = impl_->members;
  }
  for (const Impl::Member& m : members) m.close();
}

Timed request(const Target& target, const std::string& method, const std::string& path, const std::string& body,
              const std::optional<std::string>& token) {
  namespace http = boost::beast::http;
  Timed timed;
  const auto start = Clock::now();
  asio::io_context io;
  auto tls = client_tls(false);
  TlsSocket stream(io, *tls);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        if (co_await connect_to(stream.next_layer(), target)) co_return;
        auto [handshake] =
            co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (handshake) co_return;
        // The group is a setting of the TLS library on both sides (the machine's, where
        // neither sets one), and its key exchange much of a new connection's cost.
        SSL* tls_session = stream.native_handle();
        if (const char* group = SSL_group_to_name(tls_session, SSL_get_negotiated_group(tls_session)))
          timed.key_exchange = group;
        http::request<http::string_body> req(http::string_to_verb(method), path, 11);
        req.set(http::field::host, "x");
        req.set("tarnivel-code", "0.1.0");
        if (token) req.set(http::field::authorization, "Bearer " + *token);
        if (!body.empty() || method == "POST") req.body() = body;
        req.keep_alive(false);
        req.prepare_payload();
        auto [written, n] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
        if (written) co_return;
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        auto [read, m] = co_await http::async_read(stream, buffer, res, asio::as_tuple(asio::use_awaitable));
        if (read) co_return;
        timed.status = static_cast<int>(res.result_int());
        timed.body = std::move(res.body());
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return timed;
}

}  // namespace tarnivel::hostile
