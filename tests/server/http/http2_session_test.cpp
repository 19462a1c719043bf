// The server's HTTP/2 sessions, driven in memory by a client session of the same library:
// what a connection holds once its streams have closed.
#include "server/http/http2_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unordered_map>

namespace tarnivel::http2_session_test {
namespace {

// Counts the bytes a session holds through its allocator.
struct Counted {
  std::unordered_map<void*, std::size_t> sizes;
  std::size_t live = 0;

  void* took(void* p, std::size_t n) {
    if (p != nullptr) {
      sizes[p] = n;
      live += n;
    }
    return p;
  }
  void gave(void* p) {
    if (p == nullptr) return;
    live -= sizes.at(p);
    sizes.erase(p);
  }
  static Counted& of(void* data) { return *static_cast<Counted*>(data); }
  nghttp2_mem mem() {
    return nghttp2_mem{
        this,
        [](std::size_t n, void* d) { return of(d).took(std::malloc(n), n); },
        [](void* p, void* d) {
          of(d).gave(p);
          std::free(p);
        },
        [](std::size_t count, std::size_t size, void* d) { return of(d).took(std::calloc(count, size), count * size); },
        [](void* p, std::size_t n, void* d) {
          of(d).gave(p);
          return of(d).took(std::realloc(p, n), n);
        },
    };
  }
};

// Moves what `from` has to send into `to`.
void deliver(nghttp2_session* from, nghttp2_session* to) {
  const std::uint8_t* data = nullptr;
  for (ssize_t n; (n = nghttp2_session_mem_send(from, &data)) > 0;)
    ASSERT_EQ(nghttp2_session_mem_recv(to, data, static_cast<std::size_t>(n)), n);
}

nghttp2_nv field(const char* name, const char* value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value)), std::char_traits<char>::length(name),
                    std::char_traits<char>::length(value), NGHTTP2_NV_FLAG_NONE};
}

// A connection's memory does not grow with the requests it has answered: a closed stream
// is not kept. (The library keeps one of about 220 bytes per closed stream, up to the
// stream limit, unless told not to.)
TEST(Http2Session, HoldsNoClosedStreams) {
  Counted counted;
  nghttp2_mem mem = counted.mem();
  nghttp2_session_callbacks* callbacks = nullptr;
  ASSERT_EQ(nghttp2_session_callbacks_new(&callbacks), 0);
  // Every request is answered 204 as its head ends it.
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      callbacks, [](nghttp2_session* session, const nghttp2_frame* frame, void*) {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
          nghttp2_nv status = field(":status", "204");
          return nghttp2_submit_response(session, frame->hd.stream_id, &status, 1, nullptr);
        }
        return 0;
      });
  nghttp2_session* server = new_server_session(callbacks, nullptr, &mem);
  nghttp2_session_callbacks_del(callbacks);
  ASSERT_NE(server, nullptr);
  nghttp2_session_callbacks* client_callbacks = nullptr;
  ASSERT_EQ(nghttp2_session_callbacks_new(&client_callbacks), 0);
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      client_callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* answered) {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_RESPONSE)
          ++*static_cast<int*>(answered);
        return 0;
      });
  int answered = 0;
  nghttp2_session* client = nullptr;
  ASSERT_EQ(nghttp2_session_client_new(&client, client_callbacks, &answered), 0);
  nghttp2_session_callbacks_del(client_callbacks);
  ASSERT_EQ(nghttp2_submit_settings(client, NGHTTP2_FLAG_NONE, nullptr, 0), 0);

  std::size_t after_first = 0;
  std::int32_t last = 0;
  constexpr int kRequests = 150;  // past the stream limit of 100
  for (int i = 0; i < kRequests; ++i) {
    nghttp2_nv head[] = {field(":method", "GET"), field(":path", "/status"), field(":scheme", "https"),
                         field(":authority", "localhost")};
    const std::int32_t id = nghttp2_submit_request(client, nullptr, head, std::size(head), nullptr, nullptr);
    ASSERT_GT(id, 0);
    for (int turn = 0; turn < 3; ++turn) {
      deliver(client, server);
      deliver(server, client);
    }
    ASSERT_EQ(answered, i + 1) << "request " << i << " was not answered";
    last = id;
    if (i == 0) after_first = counted.live;
  }
  EXPECT_EQ(nghttp2_session_find_stream(server, last), nullptr) << "the last stream was kept after it closed";
  EXPECT_EQ(counted.live, after_first) << "bytes held after " << kRequests << " requests against after the first";
  nghttp2_session_del(client);
  nghttp2_session_del(server);
  EXPECT_EQ(counted.live, 0u);
}

}  // namespace
}  // namespace tarnivel::http2_session_test
