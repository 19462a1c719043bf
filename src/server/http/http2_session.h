// The HTTP/2 library's session of a server connection, made the same way for every
// connection: its options, and the SETTINGS frame it opens with.
#pragma once

#include <nghttp2/nghttp2.h>

namespace tarnivel {

// A server session with `callbacks` and `user_data`, its SETTINGS frame submitted (the
// connection's stream limit, kStreamsPerConnection). A stream is freed when it closes:
// by default the library keeps up to the stream limit of closed streams per connection
// for the priority tree (about 220 bytes each), which this server does not use, so a
// connection idle after a hundred requests would go on holding some 22 KiB it no longer
// serves. `mem` allocates the session's memory (null: the C library's). Null when the
// library could not make it.
nghttp2_session* new_server_session(const nghttp2_session_callbacks* callbacks, void* user_data,
                                    nghttp2_mem* mem = nullptr);

}  // namespace tarnivel
