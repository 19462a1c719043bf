// A TLS stream straight on a TCP socket: OpenSSL reads and writes the socket's descriptor
// itself, and the stream waits for the socket to be ready in between. It keeps no buffers
// of its own: with SSL_MODE_RELEASE_BUFFERS (tls_setup.cpp) a connection that waits for
// its peer holds little more than its SSL object, where the async runtime's own TLS stream
// holds four record buffers (about 68 KiB) for as long as the connection lasts.
//
// Reads, writes, the handshake and the close_notify are composed operations on the
// socket's executor: one read and one write may be in progress at once; every completion
// is posted, never run inside the call that started it; cancelling the operation's slot
// or closing the socket ends a wait. Only for .cpp files of src/server: it brings in the
// TLS and the async runtime's headers.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace tarnivel {

class TlsStream {
 public:
  using next_layer_type = boost::asio::ip::tcp::socket;
  using executor_type = next_layer_type::executor_type;

  TlsStream(next_layer_type socket, boost::asio::ssl::context& context)
      : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    if (ssl_ != nullptr) SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle()));
  }
  ~TlsStream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  next_layer_type& next_layer() { return socket_; }
  SSL* native_handle() { return ssl_; }

  // Completes with void(error_code).
  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    const bool server = type == boost::asio::ssl::stream_base::server;
    return run<false>(std::forward<Token>(token), Step{[server](SSL* ssl, std::size_t& n) {
                        n = 0;
                        return server ? SSL_accept(ssl) : SSL_connect(ssl);
                      }});
  }

  // Sends the close_notify; does not wait for the peer's. Completes with void(error_code).
  template <class Token>
  auto async_shutdown(Token&& token) {
    return run<false>(std::forward<Token>(token), Step{[](SSL* ssl, std::size_t& n) {
                        n = 0;
                        const int sent = SSL_shutdown(ssl);
                        return sent >= 0 ? 1 : sent;
                      }});
  }

  // Reads into the first buffer that has room. Completes with void(error_code, size_t).
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    boost::asio::mutable_buffer into;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      into = boost::asio::mutable_buffer(*it);
      if (into.size() > 0) break;
    }
    return run<true>(std::forward<Token>(token), Step{[into](SSL* ssl, std::size_t& n) {
                       if (into.size() == 0) {
                         n = 0;
                         return 1;
                       }
                       return SSL_read_ex(ssl, into.data(), into.size(), &n);
                     }});
  }

  // Writes at most one record's worth: the first buffer, or the buffers' first bytes
  // gathered when the first is short. Completes with void(error_code, size_t).
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    boost::asio::const_buffer first;
    for (; it != end; ++it) {
      first = boost::asio::const_buffer(*it);
      if (first.size() > 0) break;
    }
    std::string gathered;
    if (first.size() < kRecordBytes && boost::asio::buffer_size(buffers) > first.size()) {
      gathered.resize(std::min(kRecordBytes, boost::asio::buffer_size(buffers)));
      boost::asio::buffer_copy(boost::asio::buffer(gathered), buffers);
    }
    // The gathered bytes move with the operation: the SSL object accepts a retry from
    // another address (SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER).
    return run<true>(std::forward<Token>(token),
                     Step{[first, gathered = std::move(gathered)](SSL* ssl, std::size_t& n) {
                       const void* data = gathered.empty() ? first.data() : gathered.data();
                       const std::size_t size = gathered.empty() ? first.size() : gathered.size();
                       if (size == 0) {
                         n = 0;
                         return 1;
                       }
                       return SSL_write_ex(ssl, data, size, &n);
                     }});
  }

 private:
  static constexpr std::size_t kRecordBytes = 16 * 1024;

  // One try of an operation: > 0 when done (n set), else OpenSSL's result to examine.
  template <class F>
  struct Step {
    F f;
    int operator()(SSL* ssl, std::size_t& n) { return f(ssl, n); }
  };

  template <bool kBytes, class S>
  struct Operation {
    Operation(TlsStream* stream, S step) : stream(stream), step(std::move(step)) {}

    TlsStream* stream;
    S step;
    bool started = false;
    bool finished = false;
    boost::system::error_code result;
    std::size_t bytes = 0;

    template <class Self>
    void operator()(Self& self, boost::system::error_code waited = {}) {
      if (finished) return complete(self);
      const bool first = !started;
      started = true;
      if (waited) return finish(self, first, waited, 0);
      for (;;) {
        std::size_t n = 0;
        // SSL_get_error reads the thread's error queue: it must hold nothing older. Its
        // clearing walks every slot, so an empty queue is left as it is.
        if (ERR_peek_error() != 0) ERR_clear_error();
        errno = 0;
        const int ret = stream->ssl_ == nullptr ? -1 : step(stream->ssl_, n);
        const int system_error = errno;
        if (ret > 0) return finish(self, first, {}, n);
        const int error = stream->ssl_ == nullptr ? SSL_ERROR_SSL : SSL_get_error(stream->ssl_, ret);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          stream->socket_.async_wait(error == SSL_ERROR_WANT_READ ? next_layer_type::wait_read
                                                                  : next_layer_type::wait_write,
                                     std::move(self));
          return;
        }
        return finish(self, first, error_of(error, system_error), 0);
      }
    }

    // Completes now, or (when still inside the call that started the operation) as if
    // posted.
    template <class Self>
    void finish(Self& self, bool first, boost::system::error_code ec, std::size_t n) {
      result = ec;
      bytes = n;
      finished = true;
      if (first) {
        boost::asio::post(stream->socket_.get_executor(), std::move(self));
        return;
      }
      complete(self);
    }

    template <class Self>
    void complete(Self& self) {
      if constexpr (kBytes) {
        self.complete(result, bytes);
      } else {
        self.complete(result);
      }
    }
  };

  // What a failed try means: the peer's close (with or without its close_notify), the
  // system's error, or the TLS library's.
  static boost::system::error_code error_of(int error, int system_error) {
    if (error == SSL_ERROR_ZERO_RETURN) return boost::asio::error::eof;
    if (error == SSL_ERROR_SYSCALL) {
      const unsigned long queued = ERR_get_error();
      if (queued != 0) return {static_cast<int>(queued), boost::asio::error::get_ssl_category()};
      if (system_error == 0) return boost::asio::error::eof;
      return {system_error, boost::system::system_category()};
    }
    const unsigned long queued = ERR_get_error();
    if (queued != 0) return {static_cast<int>(queued), boost::asio::error::get_ssl_category()};
    return boost::asio::ssl::error::stream_truncated;
  }

  template <bool kBytes, class Token, class S>
  auto run(Token&& token, S step) {
    using Signature = std::conditional_t<kBytes, void(boost::system::error_code, std::size_t),
                                         void(boost::system::error_code)>;
    return boost::asio::async_compose<Token, Signature>(Operation<kBytes, S>(this, std::move(step)), token, socket_);
  }

  next_layer_type socket_;
  SSL* ssl_;
};

}  // namespace tarnivel
