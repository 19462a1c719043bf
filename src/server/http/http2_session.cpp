/*
 * Builds an nghttp2 server session from a temporary option object and queues its first SETTINGS
 * frame, giving the caller either a session ready to send or null with nothing left to free.
 */
#include "server/http/http2_session.h"

#include <iterator>

#include "server/http/transport_limits.h"

namespace tarnivel {

nghttp2_session* new_server_session(const nghttp2_session_callbacks* callbacks, void* user_data,
                                    nghttp2_mem* mem) {
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) return nullptr;
  nghttp2_option_set_no_closed_streams(option, 1);
  nghttp2_session* session = nullptr;
  const int made = nghttp2_session_server_new3(&session, callbacks, user_data, option, mem);
  // The library does not refer to the options once the session is made, so they go on both paths.
  nghttp2_option_del(option);
  if (made != 0) return nullptr;
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kStreamsPerConnection}};
  if (nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) {
    nghttp2_session_del(session);
    return nullptr;
  }
  return session;
}

}  // namespace tarnivel
