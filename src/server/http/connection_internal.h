// The pieces of one connection, shared by the listener and the two HTTP layers. Only for
// .cpp files of src/server: it brings in the async runtime's and the TLS headers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

#include "server/http/api_middleware.h"
#include "server/http/runtime_internal.h"

namespace tarnivel {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

struct ConnectionContext {
  std::shared_ptr<const ApiService> service;
  Runtime::Impl* runtime = nullptr;
  Peer peer;
};

// Serves HTTP/1.1 on an encrypted stream whose first bytes were read already.
// Runs on the connection's executor (one worker's context); ends when the connection closes.
asio::awaitable<void> serve_http1(std::shared_ptr<TlsStream> stream, std::string preread, ConnectionContext ctx);
// Serves HTTP/2 likewise; `preread` starts with the connection preface.
asio::awaitable<void> serve_http2(std::shared_ptr<TlsStream> stream, std::string preread, ConnectionContext ctx);

// Reports a handler that stopped (threw): the request's work ends and its connection or
// stream is closed.
void report_stopped_request(const HttpRequest& request, const char* what);

}  // namespace tarnivel
