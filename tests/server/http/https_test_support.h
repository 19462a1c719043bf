// Requests over real HTTPS for the route tests: a listener in this process serving the
// whole route table of the server (build_server_router) over a given server state, and a
// client that sends one request by curl, over HTTP/1.1 or HTTP/2, and gives back the
// status, the header fields and the body.
//
// Like rows_routes_test_support.h, this header names neither the engine's transactions
// nor the HTTP messages, so that any test can include it.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/transport_limits.h"

namespace tarnivel {
class ApiService;
class Listener;
class Runtime;
class ServerTables;
}

namespace tarnivel::https_test {

// Serves the state on 127.0.0.1 and a free port from a runtime of its own, within the
// given bounds of the transport, until it is dropped. A self-signed certificate is made under the state's directory when it has none.
// Until the state holds an active administrator account, the enrolment gate answers
// 403 "enrol" outside /pair, /enrol and /status.
class LiveServer {
 public:
  explicit LiveServer(std::shared_ptr<ServerTables> state, const TransportLimits& limits = {});
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  std::uint16_t port() const;
  const std::shared_ptr<ServerTables>& state() const;
  TransportUse use() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class Protocol { Http1, Http2 };

struct Request {
  std::string method = "GET";
  std::string path;                        // with any query
  std::optional<std::string> body;         // sent as it is
  std::optional<std::string> body_file;    // or the bytes of this file
  std::optional<std::string> token;        // "authorization: Bearer " + token
  std::vector<std::string> headers;        // more "name: value" lines
  Protocol protocol = Protocol::Http1;
  // body_file is sent as curl reads it (a pipe's bytes as they come), without a length.
  bool streamed = false;
};

struct Reply {
  int status = 0;  // 0 when curl reached no answer
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case, in order
  std::string body;

  // The first value of the header, or none.
  std::optional<std::string> header(std::string_view name) const;
  // The body as JSON (null when empty); a failed test when it is no JSON. A new value at
  // every call: keep it in a variable before taking references into it.
  boost::json::value json() const;
  // The "code" of an error body, or "".
  std::string code() const;
};

// Sends one request to 127.0.0.1:port and waits for the whole answer (30 s at most).
Reply send(std::uint16_t port, const Request& request);

// Shorthands over send, HTTP/1.1 unless told otherwise.
Reply get(std::uint16_t port, std::string path, std::optional<std::string> token,
          Protocol protocol = Protocol::Http1);
Reply post(std::uint16_t port, std::string path, std::string body, std::optional<std::string> token,
           Protocol protocol = Protocol::Http1);
Reply call(std::uint16_t port, std::string method, std::string path, std::optional<std::string> body,
           std::optional<std::string> token, Protocol protocol = Protocol::Http1);

// A listener on the runtime serving `service` on 127.0.0.1 and a free port, over TLS with a
// self-signed certificate made in a fresh test directory named `name`, within `limits`;
// null, and a failed test, when it does not start.
std::unique_ptr<Listener> listen_in_test(Runtime& runtime, const std::string& name,
                                         std::shared_ptr<const ApiService> service, const TransportLimits& limits = {});

// A TCP connection to 127.0.0.1:port whose reads give up after `wait`; -1, and a failed
// test, when it cannot connect.
int connect_loopback(std::uint16_t port, std::chrono::seconds wait = std::chrono::seconds(10));

// The text quoted for a POSIX shell.
std::string shell_quote(std::string_view text);

}  // namespace tarnivel::https_test
