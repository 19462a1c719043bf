#include "server/http/listener.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/memory.h"
#include "server/http/connection_internal.h"
#include "server/http/tls_acceptor_internal.h"
#include "server/http/tls_setup.h"

namespace tarnivel {

namespace {

using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::string_view kAcmeAlpn = "acme-tls/1";
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);

void close_socket(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

struct Listener::Impl {
  Impl(Runtime::Impl& runtime, TlsSetup tls, std::shared_ptr<const ApiService> service, const TransportLimits& limits)
      : runtime(runtime),
        strand(asio::make_strand(runtime.accept_io)),
        acceptor(strand),
        tls(std::move(tls)),
        service(std::move(service)),
        shares(std::make_shared<const TransportShares>(limits)),
        table(std::make_shared<ConnectionTable>(
            limits.connections != 0 ? limits.connections : tarnivel::connection_cap(descriptor_limit()),
            limits.connections_per_address)),
        turns(std::make_shared<HandshakeTurns>(limits.handshakes_at_once, limits.handshakes_per_address)) {}

  Runtime::Impl& runtime;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  TlsSetup tls;
  std::shared_ptr<const ApiService> service;
  const std::shared_ptr<const TransportShares> shares;
  const std::shared_ptr<ConnectionTable> table;
  const std::shared_ptr<HandshakeTurns> turns;
  std::uint16_t port = 0;
};

void report_stopped_request(const HttpRequest& request, const char* what) {
  std::string line = "the request " + request.method + " " + request.path + " stopped: " + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::size_t head_bytes(const HttpRequest& request) {
  constexpr std::size_t kFieldCost = 32;
  std::size_t n = request.method.size() + request.target.size() + 2 * kFieldCost;
  for (const HeaderField& field : request.headers) n += field.name.size() + field.value.size() + kFieldCost;
  return n;
}

namespace {

// The client's first bytes, and whether they are the HTTP/2 preface: the protocol is
// decided at the first byte that differs from it. None when the connection broke first.
// A task of its own, so that its buffer is not kept for the connection's life.
struct Opening {
  std::string preread;
  bool http2 = true;
};
asio::awaitable<std::optional<Opening>> read_opening(TlsStream& stream) {
  Opening opening;
  char buf[4096];
  while (opening.preread.size() < kPreface.size()) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    const std::size_t from = opening.preread.size();
    opening.preread.append(buf, n);
    const std::size_t to = std::min(opening.preread.size(), kPreface.size());
    if (std::string_view(opening.preread).substr(from, to - from) != kPreface.substr(from, to - from)) {
      opening.http2 = false;
      break;
    }
  }
  co_return opening;
}

// After the client's first byte: the TLS handshake, then HTTP/1.1 or HTTP/2 as the
// client opens. The head time runs on from the accept.
asio::awaitable<void> serve_tls(std::shared_ptr<Listener::Impl> listener, std::shared_ptr<TlsStream> stream, Peer peer,
                                std::shared_ptr<ConnectionSlot> slot, std::shared_ptr<HandshakeTurns::Turn> turn,
                                std::chrono::steady_clock::time_point handshake_due,
                                std::chrono::steady_clock::time_point first_head_due) {
  auto end = [weak = std::weak_ptr<TlsStream>(stream)] {
    if (auto s = weak.lock()) close_transport(*s);
  };
  slot->on_close(end);
  auto watch = std::make_shared<DueWatch>(co_await asio::this_coro::executor, end);
  watch->due(std::min(handshake_due, first_head_due));
  auto [handshake_error] =
      co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  // The turn is held on until the connection first waits for its client after a request,
  // for the handshake time at the most: a connection past its handshake holds its TLS
  // state whether or not it asks for anything, or while a refusal of its first request
  // lingers, and a crowd of them must come through the turns as its handshakes do.
  slot->hold_until_settled(std::move(turn));
  asio::steady_timer turn_due(co_await asio::this_coro::executor, handshake_due);
  turn_due.async_wait([weak_slot = std::weak_ptr<ConnectionSlot>(slot)](const error_code&) {
    if (auto s = weak_slot.lock()) s->let_go();
  });
  watch->due(first_head_due);
  if (handshake_error || watch->fired()) {
    watch->stop();
    close_transport(*stream);
    co_return;
  }
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(stream->native_handle(), &alpn, &alpn_len);
  if (std::string_view(reinterpret_cast<const char*>(alpn), alpn_len) == kAcmeAlpn) {
    // A validation handshake only proves the challenge certificate; it never carries HTTP.
    watch->stop();
    close_transport(*stream);
    co_return;
  }

  std::optional<Opening> opening = co_await read_opening(*stream);
  watch->stop();
  if (!opening) {
    close_transport(*stream);
    co_return;
  }
  if (watch->fired()) co_return;  // the socket is closed
  auto [preread, http2] = std::move(*opening);
  ConnectionContext ctx{listener->service, &listener->runtime, std::move(peer), listener->shares, first_head_due,
                        std::move(slot)};
  listener.reset();
  if (http2) {
    co_await serve_http2(std::move(stream), std::move(preread), std::move(ctx));
  } else {
    co_await serve_http1(std::move(stream), std::move(preread), std::move(ctx));
  }
}

// One connection. Nothing of TLS is made until the client's first byte arrives and the
// connection's turn to shake hands comes, so that a connection that says nothing, or
// waits for its turn, costs no more than its socket and this task.
asio::awaitable<void> serve_connection(std::shared_ptr<Listener::Impl> listener, tcp::socket socket, Peer peer,
                                       std::shared_ptr<ConnectionSlot> slot) {
  const auto accepted = std::chrono::steady_clock::now();
  const auto first_head_due = accepted + listener->shares->limits.head_time;
  const auto handshake_due = accepted + listener->shares->limits.handshake_time;
  auto executor = co_await asio::this_coro::executor;
  auto raw = std::make_shared<tcp::socket>(std::move(socket));
  // Wakes the connection when its turn comes, or when it is closed while it waits.
  auto turn_came = std::make_shared<asio::steady_timer>(executor, std::chrono::steady_clock::time_point::max());
  auto end = [weak = std::weak_ptr<tcp::socket>(raw), weak_timer = std::weak_ptr<asio::steady_timer>(turn_came)] {
    if (auto s = weak.lock()) close_socket(*s);
    if (auto t = weak_timer.lock()) t->cancel();
  };
  slot->on_close(end);
  auto watch = std::make_shared<DueWatch>(executor, end);
  watch->due(std::min(handshake_due, first_head_due));
  auto [ec] = co_await raw->async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  if (ec || watch->fired() || !raw->is_open()) {
    watch->stop();
    close_socket(*raw);
    co_return;
  }
  auto turn = std::make_shared<std::shared_ptr<HandshakeTurns::Turn>>();
  listener->turns->wait(
      peer.address,
      [executor, turn, weak_timer = std::weak_ptr<asio::steady_timer>(turn_came)](
          std::shared_ptr<HandshakeTurns::Turn> given) {
        asio::post(executor, [turn, weak_timer, given = std::move(given)]() mutable {
          // A connection that has gone drops the turn, which passes it on.
          if (auto t = weak_timer.lock()) {
            *turn = std::move(given);
            t->cancel();
          }
        });
      },
      // A turn taken for another address ends its connection, as room made at the cap does.
      [weak_slot = std::weak_ptr<ConnectionSlot>(slot)] {
        if (auto s = weak_slot.lock()) s->close();
      });
  co_await turn_came->async_wait(asio::as_tuple(asio::use_awaitable));
  watch->stop();
  if (!*turn || watch->fired() || !raw->is_open()) {
    close_socket(*raw);
    co_return;
  }
  auto stream = std::make_shared<TlsStream>(std::move(*raw), listener->tls.acceptor->context);
  raw.reset();
  turn_came.reset();
  co_await serve_tls(std::move(listener), std::move(stream), std::move(peer), std::move(slot), std::move(*turn),
                     handshake_due, first_head_due);
}

// An accepted descriptor not yet given to a socket: shut down and closed, as a socket is,
// if it never is.
class AcceptedDescriptor {
 public:
  explicit AcceptedDescriptor(int fd) : fd_(fd) {}
  AcceptedDescriptor(AcceptedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AcceptedDescriptor& operator=(AcceptedDescriptor&&) = delete;
  ~AcceptedDescriptor() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  int get() const { return fd_; }
  void release() { fd_ = -1; }

 private:
  int fd_;
};

// The peer's address as the accept gave it; empty when it gave none.
std::string peer_address(const sockaddr_storage& from, socklen_t length) {
  tcp::endpoint remote;
  if (length > remote.capacity()) return {};
  std::memcpy(remote.data(), &from, length);
  remote.resize(length);
  return remote.address().to_string();
}

// Starts one accepted connection on the worker it is given to: its socket (registered with
// that worker's reactor), then its task.
void start_connection(const std::shared_ptr<Listener::Impl>& listener, asio::io_context& io, AcceptedDescriptor fd,
                      sa_family_t family, Peer peer, std::shared_ptr<ConnectionSlot> slot) {
  tcp::socket socket(io);
  error_code ec;
  socket.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd.get(), ec);
  if (ec) return;  // the descriptor is closed with `fd`, and its place with `slot`
  fd.release();
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::co_spawn(io, serve_connection(listener, std::move(socket), std::move(peer), std::move(slot)), asio::detached);
}

// Takes one accepted connection: a place in the table, then its start on its worker.
void take_connection(const std::shared_ptr<Listener::Impl>& listener, AcceptedDescriptor fd,
                     const sockaddr_storage& from, socklen_t length) {
  asio::io_context& io = listener->runtime.next_io();
  Peer peer;
  peer.address = peer_address(from, length);
  std::shared_ptr<ConnectionSlot> slot = listener->table->admit(
      [executor = io.get_executor()](std::function<void()> work) { asio::post(executor, std::move(work)); },
      peer.address);
  // Without a place (its address holds its limit, or at the cap no connection waits for
  // its client) the connection goes at once, with `fd`.
  if (!slot) return;
  asio::post(io, [listener, &io, fd = std::move(fd), family = from.ss_family, peer = std::move(peer),
                  slot = std::move(slot)]() mutable {
    start_connection(listener, io, std::move(fd), family, std::move(peer), std::move(slot));
  });
}

// Errors of accept that belong to the connection being accepted (it went, or its network
// did), not to the listening socket: the next one is taken at once.
bool connection_error(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener::Impl> listener) {
  error_code ignored;
  listener->acceptor.non_blocking(true, ignored);
  for (;;) {
    auto [ec] =
        co_await listener->acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (!listener->acceptor.is_open()) co_return;
    bool pause = static_cast<bool>(ec);
    // Every connection the kernel holds ready, without a round through the reactor for
    // each, and on this thread no more than the accept and the place in the table: the
    // connection's registration with a reactor and its socket options are made on the
    // worker it goes to. A burst of connects must not fill the accept queue, whose
    // overflow drops the SYN of whoever connects next.
    while (!pause) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const int fd = ::accept4(listener->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&from), &length,
                               SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // Accepting failed (for instance no file descriptors left): wait a moment, go on.
        pause = !connection_error(errno);
        continue;
      }
      take_connection(listener, AcceptedDescriptor(fd), from, length);
    }
    if (pause) {
      asio::steady_timer wait(listener->strand, kAcceptRetry);
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

// Hands the heap's free pages back once the process has grown, or the heap's free bytes
// have, by kHeapTrimFree since it last did: what a burst of connections took returns once
// they are gone, also when they go after a hand-back made while they were there.
asio::awaitable<void> trim_heap(std::weak_ptr<Listener::Impl> weak) {
  struct Mark {
    std::mutex mutex;
    std::size_t resident = resident_bytes();
    std::size_t free = free_heap_bytes();
  };
  auto mark = std::make_shared<Mark>();
  for (;;) {
    asio::steady_timer pause(co_await asio::this_coro::executor, kHeapTrimInterval);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    auto listener = weak.lock();
    if (!listener || !listener->acceptor.is_open()) co_return;
    listener->runtime.pool.post([mark] {
      std::lock_guard lock(mark->mutex);
      const std::size_t resident = resident_bytes(), free = free_heap_bytes();
      mark->resident = std::min(mark->resident, resident);
      mark->free = std::min(mark->free, free);
      if (free > kHeapTrimFree &&
          (resident > mark->resident + kHeapTrimFree || free > mark->free + kHeapTrimFree)) {
        return_free_memory();
        mark->resident = resident_bytes();
        mark->free = free_heap_bytes();
      }
    });
  }
}

}  // namespace

Listener::~Listener() {
  std::shared_ptr<Impl> impl = impl_;
  asio::post(impl->strand, [impl] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
}

std::uint16_t Listener::port() const { return impl_->port; }

const std::shared_ptr<Certs>& Listener::certs() const { return impl_->tls.certs; }

TransportUse Listener::use() const {
  TransportUse use;
  use.connections = impl_->table->open();
  use.connection_cap = impl_->table->cap();
  use.sessionless_bytes = impl_->shares->sessionless->used();
  use.sessionless_peak = impl_->shares->sessionless->peak();
  use.signed_in_bytes = impl_->shares->signed_in->used();
  use.signed_in_peak = impl_->shares->signed_in->peak();
  use.answer_bytes = impl_->shares->answers->used();
  use.answer_peak = impl_->shares->answers->peak();
  return use;
}

std::expected<std::unique_ptr<Listener>, std::string> start_listener(Runtime& runtime, const ServeOptions& options,
                                                                     std::shared_ptr<const ApiService> service) {
  auto tls = set_up_tls(options.dir, options.domain);
  if (!tls) return std::unexpected(tls.error());
  // The TLS library writes to the sockets itself: a write to a peer that has gone fails
  // with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  if (options.domain && options.start_acme) options.start_acme(tls->certs);

  auto impl = std::make_shared<Listener::Impl>(runtime.impl(), std::move(*tls), std::move(service), options.limits);
  auto fail = [&](const error_code& ec) {
    return std::unexpected("port " + std::to_string(options.port) + ": " + ec.message());
  };
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4(options.address, ec), options.port);
  if (ec) return fail(ec);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec);

  if (options.on_listening) options.on_listening(impl->port);
  asio::co_spawn(impl->strand, accept_loop(impl), asio::detached);
  asio::co_spawn(impl->strand, trim_heap(impl), asio::detached);
  return std::make_unique<Listener>(std::move(impl));
}

std::string serve(Runtime& runtime, const ServeOptions& options, std::shared_ptr<const ApiService> service) {
  auto listener = start_listener(runtime, options, std::move(service));
  if (!listener) return listener.error();
  // The accept loop runs on the runtime's workers for the rest of the process.
  std::mutex m;
  std::condition_variable never;
  std::unique_lock lock(m);
  never.wait(lock, [] { return false; });
  return {};
}

}  // namespace tarnivel
