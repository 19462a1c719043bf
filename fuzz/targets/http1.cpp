// The HTTP/1.1 request path in process: the bytes are what one client sends on its
// connection; the first byte sets the size of the pieces they arrive in.
#include "fuzz_target.h"
#include "http_harness.h"

TARNIVEL_FUZZ_TARGET(http1) {
  if (size == 0) return;
  tarnivel::fuzz::serve_client_bytes(tarnivel::fuzz::HttpVersion::Http1, tarnivel::fuzz::text_of(data + 1, size - 1),
                                     data[0]);
}
