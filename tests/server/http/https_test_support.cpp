/*
 * Runs the server's router behind a TLS listener inside the test process and talks to it through
 * the curl program. LiveServer starts the listener in its constructor, and its port is what tests
 * hand to get, post or call, which fill in a Request for send. There the request becomes a shell
 * command, and curl's output files and printed status are read back into a Reply. Setup failures
 * are recorded as test failures instead of thrown, so callers continue with a null listener, port
 * 0 or descriptor -1.
 */
#include "server/http/https_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/test_dir.h"
#include "server/http/api_middleware.h"
#include "server/http/listener.h"
#include "server/http/runtime.h"
#include "server/startup/server_routes.h"
#include "server/state/server_state.h"
#include "server/http/tls_setup.h"

namespace tarnivel::https_test {

// Members are destroyed in reverse order: the listener goes before the runtime it was started on,
// and this reference to the state goes last.
struct LiveServer::Impl {
  std::shared_ptr<ServerTables> state;
  Runtime runtime{RuntimeOptions{2, 64}};
  std::unique_ptr<Listener> listener;
};

LiveServer::LiveServer(std::shared_ptr<ServerTables> state, const TransportLimits& limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->state = std::move(state);
  const std::string& dir = impl_->state->dir;
  // A certificate already in the state's directory is reused, so a second server over the same
  // state presents the same one.
  if (!load_tls_certificate(dir)) {
    auto made = make_self_signed_certificate(dir, true);
    if (!made) ADD_FAILURE() << made.error();
  }
  ServeOptions options;
  options.dir = dir;
  options.address = "127.0.0.1";
  options.port = 0;
  options.limits = limits;
  auto listener = start_listener(impl_->runtime, options, build_server_router(impl_->state));
  // The object still exists after a failed start; port() then gives 0 and use() an empty
  // TransportUse.
  if (!listener) {
    ADD_FAILURE() << listener.error();
    return;
  }
  impl_->listener = std::move(*listener);
}

// Defined here because unique_ptr can only delete Impl where its type is complete.
LiveServer::~LiveServer() = default;

std::unique_ptr<Listener> listen_in_test(Runtime& runtime, const std::string& name,
                                         std::shared_ptr<const ApiService> service, const TransportLimits& limits) {
  ServeOptions options;
  options.dir = make_test_dir(name);
  options.address = "127.0.0.1";
  options.port = 0;
  options.limits = limits;
  if (auto made = make_self_signed_certificate(options.dir, true); !made) {
    ADD_FAILURE() << made.error();
    return nullptr;
  }
  auto listener = start_listener(runtime, options, std::move(service));
  if (!listener) {
    ADD_FAILURE() << listener.error();
    return nullptr;
  }
  return std::move(*listener);
}

// The caller owns the returned descriptor and must close it.
int connect_loopback(std::uint16_t port, std::chrono::seconds wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "no connection to port " << port;
    ::close(fd);
    return -1;
  }
  // Set after connecting, so it bounds reads only. A wait of zero seconds would mean no limit at
  // all.
  timeval time_out{static_cast<time_t>(wait.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time_out, sizeof time_out);
  return fd;
}

std::uint16_t LiveServer::port() const { return impl_->listener ? impl_->listener->port() : 0; }
const std::shared_ptr<ServerTables>& LiveServer::state() const { return impl_->state; }
TransportUse LiveServer::use() const { return impl_->listener ? impl_->listener->use() : TransportUse{}; }

// Nothing is special to the shell between single quotes except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text
// becomes '', which is still an argument.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 may have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r' || text[a] == '\n')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' || text[b - 1] == '\n')) --b;
  return std::string(text.substr(a, b - a));
}

// The header fields of the last answer in a curl -D dump (a 100 Continue comes first).
void read_header_dump(std::string_view dump, Reply& reply) {
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t end = dump.find('\n', at);
    std::string_view line = dump.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? dump.size() : end + 1;
    // Each status line starts a new answer, so fields gathered from an interim one are dropped.
    if (line.starts_with("HTTP/")) {
      reply.headers.clear();
      continue;
    }
    // Only the first colon separates, so a value such as "localhost:80" stays whole. The blank
    // line ending a head has no colon and is skipped.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    reply.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
}

}  // namespace

// Names are stored in lower case and compared exactly, so "Content-Type" finds nothing where
// "content-type" does.
std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

boost::json::value Reply::json() const {
  if (body.empty()) return nullptr;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec) ADD_FAILURE() << "not JSON: " << body;
  return v;
}

// Unlike json(), records no test failure: an empty body, one that is not JSON, or a "code" that is
// not a string all give "".
std::string Reply::code() const {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return "";
  const auto* code = v.as_object().if_contains("code");
  return code && code->is_string() ? std::string(code->as_string()) : "";
}

Reply send(std::uint16_t port, const Request& request) {
  static const std::string dir = make_test_dir("https");
  std::string stem = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  std::string body_file = stem + ".request", out_file = stem + ".body", header_file = stem + ".headers";
  // -k accepts the self-signed certificate, and -X overrides the method that the body options
  // below would otherwise imply.
  std::string command = "curl -sk --max-time 30 -X " + shell_quote(request.method);
  // --http2 only offers HTTP/2 in the TLS handshake; curl falls back to HTTP/1.1 if the server
  // does not choose it.
  command += request.protocol == Protocol::Http2 ? " --http2" : " --http1.1";
  command += " -H 'tarnivel-code: 0.1.0'";
  if (request.token) command += " -H " + shell_quote("authorization: Bearer " + *request.token);
  for (const std::string& h : request.headers) command += " -H " + shell_quote(h);
  // The body travels by file, so its bytes need no quoting and meet no limit on command length. An
  // empty string still counts as a body, and body wins when body_file is set too.
  if (request.body) {
    if (!write_file_durably(body_file, *request.body)) ADD_FAILURE() << "cannot write " << body_file;
    command += " --data-binary @" + shell_quote(body_file);
  } else if (request.body_file) {
    command += (request.streamed ? " -T " : " --data-binary @") + shell_quote(*request.body_file);
  }
  // With the body sent to a file by -o, the status code is all that curl prints to the pipe.
  command += " -D " + shell_quote(header_file) + " -o " + shell_quote(out_file) + " -w '%{http_code}' " +
             shell_quote("https://127.0.0.1:" + std::to_string(port) + request.path);
  Reply reply;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return reply;
  char buffer[64] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  // curl prints 000 when it got no answer, which becomes status 0.
  reply.status = std::atoi(std::string(buffer, n).c_str());
  reply.body = read_file(out_file).value_or("");
  read_header_dump(read_file(header_file).value_or(""), reply);
  std::remove(out_file.c_str());
  std::remove(header_file.c_str());
  // This is the file written above for request.body, if any; the caller's own request.body_file is
  // left in place.
  std::remove(body_file.c_str());
  return reply;
}

Reply get(std::uint16_t port, std::string path, std::optional<std::string> token, Protocol protocol) {
  return send(port, Request{"GET", std::move(path), std::nullopt, std::nullopt, std::move(token), {}, protocol});
}

Reply post(std::uint16_t port, std::string path, std::string body, std::optional<std::string> token,
           Protocol protocol) {
  return send(port, Request{"POST", std::move(path), std::move(body), std::nullopt, std::move(token), {}, protocol});
}

// Passing nullopt as the body sends none, whereas post always sends one, even if empty.
Reply call(std::uint16_t port, std::string method, std::string path, std::optional<std::string> body,
           std::optional<std::string> token, Protocol protocol) {
  return send(port,
              Request{std::move(method), std::move(path), std::move(body), std::nullopt, std::move(token), {}, protocol});
}

}  // namespace tarnivel::https_test
