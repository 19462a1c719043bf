// Callers as a hostile client would be: many connections at once, run on threads of their
// own, each holding on to what it made the server keep (streams that never end, bodies
// that never come, answers never read, sockets that say nothing), and tallying what the
// server did to them. Beside them a legitimate client that times its requests.
//
// For the tests of the transport's bounds (small crowds, a listener in process) and for
// bench/transport_bounds_bench.cpp (crowds of full size, against the built server).
// Names neither the runtime's nor the TLS library's types, so that any test can include it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivel::hostile {

struct Target {
  std::uint16_t port = 0;
  std::string address = "127.0.0.1";
  std::string source;  // the local address to connect from ("127.0.0.2"); empty: any
};

enum class Kind {
  IdleTcp,  // connects and says nothing, not even TLS
  Http2,    // HTTP/2 streams, each sending its head and part of its body, then nothing
  Http1,    // one HTTP/1.1 request, its head and part of its body, then nothing
};

struct Attack {
  Kind kind = Kind::IdleTcp;
  int connections = 1;
  int streams = 1;  // HTTP/2: per connection
  std::string method = "POST";
  std::string path = "/pair";
  std::optional<std::string> token = std::nullopt;  // "authorization: Bearer " + token
  std::size_t pad = 0;                  // the bytes of one more header field's value
  std::optional<std::uint64_t> length = std::nullopt;  // the content-length announced
  std::size_t sent = 0;                 // body bytes sent after the head
  std::string body = {};                // when not empty: sent after the head instead
  bool end_stream = false;              // the request is complete after its head (and `sent`)
  bool zero_window = false;             // HTTP/2: the client's streams open no window
  bool head_unfinished = false;         // HTTP/2: the head's HEADERS frame says more follows
  bool reset_first = false;             // HTTP/2: the first stream is reset (CANCEL) after its request
  // One more body byte this often on every request (HTTP/1.1), until `length`; 0: never.
  std::chrono::milliseconds trickle{0};
};

// What the attackers got, summed over their connections.
struct Tally {
  std::size_t settled = 0;     // connections tried: made, or failed to connect or shake hands
  std::size_t connected = 0;   // connections made
  std::size_t open = 0;        // connections open now
  std::size_t closed = 0;      // connections the server closed, during the handshake too
  std::size_t answers = 0;     // answers begun: HTTP/1.1 status lines, HTTP/2 HEADERS frames
  std::size_t refusals = 0;    // HTTP/1.1 status 4xx/5xx lines
  std::size_t refused = 0;     // HTTP/2 RST_STREAM REFUSED_STREAM
  std::size_t cancelled = 0;   // HTTP/2 RST_STREAM CANCEL
  std::size_t goaways = 0;     // HTTP/2 GOAWAY frames
  std::uint64_t data_bytes = 0;  // answer bytes: HTTP/2 DATA payloads, HTTP/1.1 bytes read
  double last_event = 0;       // seconds from the start to the last close, reset or refusal
};

// A crowd of connections making one attack; starts at once, ends (closing every connection
// still open) when dropped.
class Crowd {
 public:
  Crowd(Target target, Attack attack, unsigned threads = 2);
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  Tally tally() const;
  // Seconds since the crowd started.
  double elapsed() const;
  // Waits until every connection is made (or failed).
  void wait_started(std::chrono::milliseconds limit) const;
  // Waits until the server has closed every connection; false when `limit` passed first.
  bool wait_closed(std::chrono::milliseconds limit) const;
  // Closes every connection now.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// One legitimate request over HTTP/1.1 on a new TLS connection, timed from the connect to
// the whole answer; status 0 when none came within ten seconds.
struct Timed {
  int status = 0;
  std::string body;
  double seconds = 0;
  std::string key_exchange;  // the handshake's group, as the TLS library names it ("x25519")
};
Timed request(const Target& target, const std::string& method, const std::string& path, const std::string& body = {},
              const std::optional<std::string>& token = std::nullopt);

// The HPACK form of one header field, a literal without indexing: what a client sends
// that wants the server to keep nothing of it in its table.
std::string hpack_field(std::string_view name, std::string_view value);
// One HTTP/2 frame.
std::string http2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload);

}  // namespace tarnivel::hostile
