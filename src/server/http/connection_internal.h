// The pieces of one connection, shared by the listener and the two HTTP layers. Only for
// .cpp files of src/server: it brings in the async runtime's and the TLS headers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "server/http/api_middleware.h"
#include "server/http/body_budget.h"
#include "server/http/runtime_internal.h"
#include "server/http/transport_limits.h"

namespace tarnivel {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

struct ConnectionContext {
  std::shared_ptr<const ApiService> service;
  Runtime::Impl* runtime = nullptr;
  Peer peer;
  // The server's share of sessionless body bytes (transport_limits.h).
  std::shared_ptr<ByteBudget> sessionless_bodies;
  // How long the connection may go without a request open past its head.
  std::chrono::steady_clock::duration head_time = kRequestHeadTime;
  // When the first request's head must be complete (the accept plus head_time).
  std::chrono::steady_clock::time_point first_head_due;
};

// Ends the connection under its TLS stream: the TCP socket is shut down and closed.
inline void close_transport(TlsStream& stream) {
  boost::system::error_code ignored;
  stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.next_layer().close(ignored);
}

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

}  // namespace tarnivel
