// The request paths of the HTTP/1.1 and HTTP/2 layers in process: one connection whose
// client sends the given bytes (in pieces of the given size, 0: all at once) and then
// closes, served over MemoryStream with the server's middleware and a route table of a
// few routes: bodies echoed on the workers, a small body limit on the blocking pool,
// answers streamed whole and broken off. No session is ever live, so every body is held
// within the sessionless shares. Returns when the connection is gone.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnivel::fuzz {

enum class HttpVersion { Http1, Http2 };
void serve_client_bytes(HttpVersion version, std::string_view bytes, std::size_t piece);

}  // namespace tarnivel::fuzz
