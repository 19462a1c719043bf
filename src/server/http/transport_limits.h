// What one caller may make the server hold, and for how long: the bounds of the
// transport, stated here once, each with the reason for its value. TransportLimits
// gathers them for one listener, so that tests can make them small.
//
// Time
//   kRequestHeadTime      30 s. A connection closes when this passes while it has no
//                         request open past its head: from the accept (TLS handshake
//                         included) to the first complete request head, and from the end
//                         of one answer to the next head (HTTP/1.1), or from the moment
//                         its last open stream closed (HTTP/2). A working client sends a
//                         head in one round trip; 30 s covers a phone waking its radio on
//                         a bad link many times over.
//   kHandshakeTime        10 s. From the accept to the end of the TLS handshake (the
//                         client's first byte included); a connection past it is closed.
//                         A client sends its hello at once and the handshake takes two
//                         round trips: even a satellite link with losses is done in a
//                         few seconds, and a connection that holds its place without
//                         starting TLS gives it back three times sooner than the head time.
//   kBodyReadGap          30 s. Between two reads of a request's body (HTTP/1.1) or two
//                         DATA frames of a stream (HTTP/2), and from the head to the first.
//                         TCP retransmission on a live but poor link stalls for seconds,
//                         not half a minute; half of the usual 60 s, so that a body that
//                         stopped gives back what it holds sooner.
//   kRequestTime          300 s. From the first byte of a request (HTTP/2: its HEADERS
//                         frame; HTTP/1.1: its complete head, whose own bound is the head
//                         time) to its complete body. The largest body, a 32 MiB upload,
//                         takes about 270 s at 1 Mbit/s.
//   kSessionlessRequestTime 30 s. The same for a request without a live session, whose
//                         head and body (64 KiB at most) any working link delivers in a
//                         few seconds.
//   kSendStallTime        30 s. A peer that takes no byte of an answer for this long
//                         (its flow-control window shut, or its socket full) loses the
//                         stream (HTTP/2) or the connection (HTTP/1.1); an HTTP/2
//                         connection on which no answer moves for this long while answers
//                         wait is closed. Half of the usual 60 s.
//   kDrainTime            1 s, kDrainBytes 64 MiB: after answering a request whose body
//                         it did not read (a refusal), an HTTP/1.1 connection reads and
//                         drops what the client still sends for at most this long and
//                         this many bytes before it closes, so that the close does not
//                         reset the connection before the client has read the answer.
//                         One round trip of a poor link; twice the largest body. The
//                         connection is the caller's own.
//   A request or stream past one of these is reset (HTTP/2 RST_STREAM CANCEL) or its
//   connection closed (HTTP/1.1); a connection past the head time or a send stall is
//   closed. Time spent running a handler never counts against the caller.
//
// Memory
//   kHeaderBytesLimit     16 KiB: the bytes of one request head's fields: 431 past it.
//   kHeaderBytesReset     64 KiB: over HTTP/2, a head whose fields go on past this is
//                         reset and its connection ended (GOAWAY ENHANCE_YOUR_CALM)
//                         instead: the header compression lets a
//                         field of 4 KiB be repeated by one byte each, and every field
//                         decoded costs its length in checks however little is kept, so
//                         that a head of 150 KB decoded to 600 MB and a few such
//                         connections held every core.
//   kSessionlessBytesPerConnection 64 KiB, kSessionlessBytesPerAddress 1 MiB,
//   kSessionlessBytesPerServer 16 MiB
//                         the bytes held for requests that carry no live session, from
//                         their complete head (its fields count) until their handler has
//                         run: on one connection (64 KiB of bodies and one head's fields
//                         more, so that the largest head and body fit together; a body past
//                         64 KiB is refused 413 with that limit), for one remote address
//                         and on the whole server. A request that does not fit is refused
//                         with 413 (HTTP/1.1) or REFUSED_STREAM (HTTP/2), never taken by
//                         growing memory. One address holds at most 1/16 of the server's bytes: an
//                         office behind one address signs in 64 devices at once with the
//                         largest credential bodies. When the server's bytes are all held,
//                         a request from an address that holds less than another takes the
//                         place of that address's oldest unfinished body, which is ended;
//                         so no caller is refused for bytes that callers of other
//                         addresses hold. A body whose time ends gives its bytes back.
//   kSessionlessRequestLeast 16 KiB: what a request without a live session holds of its
//                         address's share and the server's at the least, whatever the size
//                         of its head and body: one address keeps at most 64 such requests
//                         open at once (an office's 64 devices signing in together),
//                         however small it makes them. Each holds a connection beside its
//                         bytes, some 40 KiB of TLS state and buffers while its body waits:
//                         eight addresses holding 128 each kept 40 MiB.
//   kSignedInBytesPerSession 40 MiB, kSignedInBytesPerServer 96 MiB
//                         the bytes held in memory for the bodies of signed-in callers'
//                         requests, from their complete head until their handler has run:
//                         for one session (the largest upload, 32 MiB, and eight general
//                         bodies beside it) and on the whole server (three of the largest
//                         uploads at once). A body is taken from them before a byte of it
//                         is read: its announced length, or without one the route's limit
//                         (HTTP/1.1), or as its DATA frames arrive (HTTP/2). A body that does
//                         not fit is refused with 413 (HTTP/1.1) or REFUSED_STREAM (HTTP/2).
//                         When the server's bytes are all held, a session that holds less
//                         than another takes the place of that session's oldest unfinished
//                         body, as addresses do for sessionless bytes.
//   kGeneralBodyLimit     1 MiB: the body of any route that names no other limit; past
//                         it 413. A row write of the largest rows with their texts.
//   kUploadBodyLimit      32 MiB: an attachment upload's body; past it 413. A scanned
//                         document of many pages.
//   kStreamedBodyBuffer   256 KiB: the most of a streamed body (an upload, handed to its
//                         sink) held in memory at once: the transport hands what arrived to
//                         the sink once half of it is taken, and one read adds less than the
//                         other half.
//   kCredentialBodyLimit, kPairBodyLimit
//                         the body limits of the routes that take no session: e-mail,
//                         password, device name and token (/enrol, /accept, /session);
//                         the pairing exchange's fixed-size hexadecimal fields (/pair).
//   kAnswerBytesPerConnection 4 MiB, kHandlersPerConnection 2
//                         an HTTP/2 connection starts no further handler while the bytes
//                         of its answers that wait for its peer reach 4 MiB, or while 2
//                         of its handlers run on the blocking pool (a handler that answers
//                         on the connection's worker is done before the next starts); its
//                         other requests wait their turn. One answer of any size is always
//                         sent. A handler may take many times its answer's size while it
//                         runs (the release document's answer is built from a copy of it):
//                         two per connection keep what one client makes the server hold
//                         near what it asked for, and writes wait for the one writer anyway.
//   kStreamsPerConnection 100: the streams an HTTP/2 connection may have open at once
//                         (its SETTINGS); past it the peer's protocol refuses the stream.
//                         The usual value: a client's own connection, no one else's.
//   kAnswerBytesPerServer 32 MiB: the bytes of answers that wait for their peers on the
//                         whole server. Past it, the connection whose peer took a byte
//                         least recently is closed, until the bytes fit again (a new
//                         answer is never the one to go, so that a 32 MiB attachment is
//                         always sent).
//
// Connections
//   The cap on open connections is the descriptor limit less a quarter of it (at least
//   256): that quarter stays for the administrations' page and log files, attachments,
//   backups and the runtime's own descriptors.
//   kConnectionsPerAddress 512: the open connections of one remote address; past it a
//                         new one takes the place of the address's own connection that
//                         waits for its client (one that never had a request first, then
//                         the one that has waited longest), and is closed at once only
//                         when all of them are busy: connections an address opened first
//                         never keep out its later ones, of everyone behind the same
//                         address. An office of 50 people behind one
//                         address, each with a phone, a computer and a browser's six
//                         HTTP/1.1 connections, holds 400 at the most.
//   kHandshakesAtOnce 256, kHandshakesPerAddress 16
//                         the TLS handshakes that run at once on a listener, and of them
//                         those of one remote address; a connection whose client has
//                         spoken waits for its turn (its handshake time runs meanwhile), and
//                         a free turn goes to the waiting address that holds the fewest.
//                         A turn lasts until the connection first waits for its client
//                         after a request (its first answer sent, or its sessionless body
//                         awaited), the handshake time at the most: a connection past its
//                         handshake holds its TLS state whether or not it asks for
//                         anything, and one whose first request is refused holds it while
//                         the refusal lingers (a crowd of refused requests lingered 4,000
//                         at once, 90 MiB). When
//                         every turn is held, a connection from an address holding fewer
//                         than the address holding the most takes that address's oldest
//                         turn, and the connection that held it is closed: clients of a
//                         few addresses that shake hands and then say nothing never keep
//                         every other caller's handshake waiting. A handshake
//                         holds some 40 KiB of record buffers and key exchange while its
//                         client answers, and a millisecond of a core: a crowd shaking
//                         hands all at once held that much for each of thousands, and a
//                         client of another address waited behind all of them. 256 at once
//                         is some 2,500 handshakes a second at a 100 ms round trip; an
//                         office behind one address reconnecting at once queues for a few
//                         round trips.
//   At the cap, a new connection takes the place of one that waits for its client: idle
//   (no request open past its head), or whose only open requests are without a live
//   session and wait for their body, which their client may send again. Of those, one
//   of the address that holds the most connections goes, the one that has waited longest;
//   when none waits, the new one is closed at once. The server raises its soft
//   descriptor limit to the hard limit at start. A connection that has sent nothing holds
//   its socket alone (TLS is set up at its first byte), and a TLS connection that waits
//   for its peer holds no record buffers (tls_stream_internal.h): some 24 KiB each.
//
// The heap
//   kHeapTrimInterval     10 s; kHeapTrimFree 16 MiB: every interval, when the process or
//                         the heap's free bytes have grown by more than this since the heap
//                         last gave its free pages back to the system, it does so again: what
//                         a burst of connections took is returned once they are gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarnivel {

inline constexpr std::chrono::seconds kRequestHeadTime{30};
inline constexpr std::chrono::seconds kHandshakeTime{10};
inline constexpr std::chrono::seconds kBodyReadGap{30};
inline constexpr std::chrono::seconds kRequestTime{300};
inline constexpr std::chrono::seconds kSessionlessRequestTime{30};
inline constexpr std::chrono::seconds kSendStallTime{30};
// What a 503 answer tells the client to wait before it tries again: a queue that was full
// (the password checks') drains in about this.
inline constexpr std::chrono::seconds kBusyRetryAfter{2};

inline constexpr std::chrono::seconds kDrainTime{1};
inline constexpr std::size_t kDrainBytes = 64 * 1024 * 1024;

inline constexpr std::size_t kHeaderBytesLimit = 16 * 1024;
inline constexpr std::size_t kHeaderBytesReset = 4 * kHeaderBytesLimit;
inline constexpr std::uint64_t kGeneralBodyLimit = 1024 * 1024;
inline constexpr std::uint64_t kUploadBodyLimit = 32 * 1024 * 1024;
inline constexpr std::uint64_t kStreamedBodyBuffer = 256 * 1024;
inline constexpr std::uint32_t kStreamsPerConnection = 100;
inline constexpr std::uint64_t kSessionlessBytesPerConnection = 64 * 1024;
inline constexpr std::uint64_t kSessionlessBytesPerAddress = 1024 * 1024;
inline constexpr std::uint64_t kSessionlessBytesPerServer = 16 * 1024 * 1024;
inline constexpr std::uint64_t kSessionlessRequestLeast = 16 * 1024;
inline constexpr std::uint64_t kSignedInBytesPerSession = 40 * 1024 * 1024;
inline constexpr std::uint64_t kSignedInBytesPerServer = 96 * 1024 * 1024;
inline constexpr std::uint64_t kCredentialBodyLimit = 16 * 1024;
inline constexpr std::uint64_t kPairBodyLimit = 4 * 1024;
inline constexpr std::uint64_t kAnswerBytesPerConnection = 4 * 1024 * 1024;
inline constexpr std::uint32_t kHandlersPerConnection = 2;
inline constexpr std::uint64_t kAnswerBytesPerServer = 32 * 1024 * 1024;

inline constexpr std::uint64_t kDescriptorHeadroomLeast = 256;
inline constexpr std::size_t kConnectionsPerAddress = 512;
inline constexpr std::size_t kHandshakesAtOnce = 256;
inline constexpr std::size_t kHandshakesPerAddress = 16;

inline constexpr std::chrono::seconds kHeapTrimInterval{10};
inline constexpr std::size_t kHeapTrimFree = 16 * 1024 * 1024;

// The bounds of one listener's connections; the defaults are the values above.
struct TransportLimits {
  std::chrono::steady_clock::duration head_time = kRequestHeadTime;
  std::chrono::steady_clock::duration handshake_time = kHandshakeTime;
  std::chrono::steady_clock::duration body_gap = kBodyReadGap;
  std::chrono::steady_clock::duration request_time = kRequestTime;
  std::chrono::steady_clock::duration sessionless_request_time = kSessionlessRequestTime;
  std::chrono::steady_clock::duration send_stall = kSendStallTime;
  std::uint64_t sessionless_per_connection = kSessionlessBytesPerConnection;  // bodies; one head more
  std::uint64_t sessionless_per_address = kSessionlessBytesPerAddress;
  std::uint64_t sessionless_per_server = kSessionlessBytesPerServer;
  std::uint64_t sessionless_least = kSessionlessRequestLeast;
  std::uint64_t signed_in_per_session = kSignedInBytesPerSession;
  std::uint64_t signed_in_per_server = kSignedInBytesPerServer;
  std::uint64_t answer_bytes_per_connection = kAnswerBytesPerConnection;
  std::uint32_t handlers_per_connection = kHandlersPerConnection;
  std::uint64_t answer_bytes_per_server = kAnswerBytesPerServer;
  // Open connections at most; 0: from the descriptor limit (connection_cap.h).
  std::size_t connections = 0;
  std::size_t connections_per_address = kConnectionsPerAddress;
  std::size_t handshakes_at_once = kHandshakesAtOnce;
  std::size_t handshakes_per_address = kHandshakesPerAddress;
};

// What a listener's connections hold of the bounds now, and the most they held at once.
struct TransportUse {
  std::size_t connections = 0;
  std::size_t connection_cap = 0;
  std::uint64_t sessionless_bytes = 0, sessionless_peak = 0;
  std::uint64_t signed_in_bytes = 0, signed_in_peak = 0;
  std::uint64_t answer_bytes = 0, answer_peak = 0;
};

}  // namespace tarnivel
