#include "server/http/listener.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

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
  Impl(Runtime::Impl& runtime, TlsSetup tls, std::shared_ptr<const ApiService> service,
       std::chrono::steady_clock::duration head_time)
      : runtime(runtime),
        strand(asio::make_strand(runtime.io)),
        acceptor(strand),
        tls(std::move(tls)),
        service(std::move(service)),
        head_time(head_time) {}

  Runtime::Impl& runtime;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  TlsSetup tls;
  std::shared_ptr<const ApiService> service;
  const std::chrono::steady_clock::duration head_time;
  const std::shared_ptr<ByteBudget> sessionless_bodies = std::make_shared<ByteBudget>(kSessionlessBodyBytesPerServer);
  std::uint16_t port = 0;
};

void report_stopped_request(const HttpRequest& request, const char* what) {
  std::string line = "the request " + request.method + " " + request.path + " stopped: " + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// One connection: the TLS handshake, then HTTP/1.1 or HTTP/2 as the client opens.
asio::awaitable<void> serve_connection(std::shared_ptr<Listener::Impl> listener, tcp::socket socket, Peer peer) {
  const auto first_head_due = std::chrono::steady_clock::now() + listener->head_time;
  auto stream = std::make_shared<TlsStream>(std::move(socket), listener->tls.acceptor->context);
  // The handshake and the protocol's first bytes count towards the first request's head
  // time: past it the socket is closed under them.
  asio::steady_timer watch(co_await asio::this_coro::executor, first_head_due);
  watch.async_wait([stream](const error_code& ec) {
    if (!ec) close_socket(stream->next_layer());
  });
  auto [handshake_error] =
      co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (handshake_error) {
    close_socket(stream->next_layer());
    co_return;
  }
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(stream->native_handle(), &alpn, &alpn_len);
  if (std::string_view(reinterpret_cast<const char*>(alpn), alpn_len) == kAcmeAlpn) {
    // A validation handshake only proves the challenge certificate; it never carries HTTP.
    close_socket(stream->next_layer());
    co_return;
  }

  // The protocol is decided at the first byte that differs from the HTTP/2 preface.
  std::string preread;
  bool http2 = true;
  char buf[4096];
  while (preread.size() < kPreface.size()) {
    auto [ec, n] = co_await stream->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      close_socket(stream->next_layer());
      co_return;
    }
    std::size_t from = preread.size();
    preread.append(buf, n);
    std::size_t to = std::min(preread.size(), kPreface.size());
    if (std::string_view(preread).substr(from, to - from) != kPreface.substr(from, to - from)) {
      http2 = false;
      break;
    }
  }

  // A watch that could no longer be cancelled has closed the socket or is about to.
  if (watch.cancel() == 0) co_return;
  ConnectionContext ctx{listener->service, &listener->runtime, std::move(peer), listener->sessionless_bodies,
                        listener->head_time, first_head_due};
  listener.reset();
  if (http2) {
    co_await serve_http2(std::move(stream), std::move(preread), std::move(ctx));
  } else {
    co_await serve_http1(std::move(stream), std::move(preread), std::move(ctx));
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener::Impl> listener) {
  for (;;) {
    auto [ec, socket] =
        co_await listener->acceptor.async_accept(listener->runtime.next_io(), asio::as_tuple(asio::use_awaitable));
    if (!listener->acceptor.is_open()) co_return;
    if (ec) {
      // Accepting failed (for instance no file descriptors left): wait a moment, go on.
      asio::steady_timer pause(listener->strand, kAcceptRetry);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    Peer peer;
    tcp::endpoint remote = socket.remote_endpoint(ignored);
    if (!ignored) peer.address = remote.address().to_string();
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(listener, std::move(socket), std::move(peer)), asio::detached);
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

std::expected<std::unique_ptr<Listener>, std::string> start_listener(Runtime& runtime, const ServeOptions& options,
                                                                     std::shared_ptr<const ApiService> service) {
  auto tls = set_up_tls(options.dir, options.domain);
  if (!tls) return std::unexpected(tls.error());
  if (options.domain && options.start_acme) options.start_acme(tls->certs);

  auto impl = std::make_shared<Listener::Impl>(runtime.impl(), std::move(*tls), std::move(service),
                                               options.request_head_time);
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
