// What one caller may make the server hold before it has shown a session: the bounds of
// the transport, stated here once.
//
//   kRequestHeadTime      a connection closes when this passes while it has no request
//                         open past its head: from the accept (TLS handshake included)
//                         to the first complete request head, and from the end of one
//                         answer to the next head (HTTP/1.1), or from the moment its last
//                         open stream closed (HTTP/2). Requests being read, handled or
//                         answered (event streams included) keep their connection.
//   kHeaderBytesLimit     the bytes of one request head's fields: 431 past it
//   kSessionlessBodyBytesPerConnection, kSessionlessBodyBytesPerServer
//                         the bytes buffered for the bodies of requests that carry no
//                         live session, on one connection and on the whole server; a body
//                         that does not fit is refused with 413 (HTTP/1.1) or
//                         REFUSED_STREAM (HTTP/2), never taken by growing memory
//   kCredentialBodyLimit, kPairBodyLimit
//                         the body limits of the routes that take no session: e-mail,
//                         password, device name and token (/enrol, /accept, /session);
//                         the pairing exchange's fixed-size hexadecimal fields (/pair)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarnivel {

inline constexpr std::chrono::seconds kRequestHeadTime{30};
inline constexpr std::size_t kHeaderBytesLimit = 16 * 1024;
inline constexpr std::uint64_t kSessionlessBodyBytesPerConnection = 64 * 1024;
inline constexpr std::uint64_t kSessionlessBodyBytesPerServer = 16 * 1024 * 1024;
inline constexpr std::uint64_t kCredentialBodyLimit = 16 * 1024;
inline constexpr std::uint64_t kPairBodyLimit = 4 * 1024;

}  // namespace tarnivel
