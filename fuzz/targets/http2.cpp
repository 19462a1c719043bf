// The HTTP/2 request path in process: the bytes are the frames one client sends after
// the connection preface; the first byte sets the size of the pieces they arrive in.
#include "fuzz_target.h"
#include "http_harness.h"

TARNIVEL_FUZZ_TARGET(http2) {
  if (size == 0) return;
  tarnivel::fuzz::serve_client_bytes(tarnivel::fuzz::HttpVersion::Http2, tarnivel::fuzz::text_of(data + 1, size - 1),
                                     data[0]);
}
