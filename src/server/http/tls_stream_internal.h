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
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tarnivel {

class TlsStream {
 private:
  // One try of an operation: > 0 when done (n set), else OpenSSL's result to examine.
  template <class F>
  struct Step {
    F f;
    int operator()(SSL* ssl, std::size_t& n) { return f(ssl, n); }
  };

  // The try of a read into one buffer (SSL_read_ex) or of a write of one (SSL_write_ex).
  template <auto kTransfer, class Buffer>
  static auto transfer_step(Buffer buffer) {
    return Step{[buffer](SSL* ssl, std::size_t& n) {
      if (buffer.size() == 0) {
        n = 0;
        return 1;
      }
      return kTransfer(ssl, buffer.data(), buffer.size(), &n);
    }};
  }
  static auto read_step(boost::asio::mutable_buffer into) { return transfer_step<SSL_read_ex>(into); }
  static auto write_step(boost::asio::const_buffer from) { return transfer_step<SSL_write_ex>(from); }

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
    return run<true>(std::forward<Token>(token), read_step(into));
  }

  // A read or a write tried now, on the caller's thread, with no completion to post: it
  // ended (its bytes, or its error), or it found the socket not ready and `want` says what
  // to wait for; the caller then goes on with async_read_some_after or
  // async_write_some_after, which wait for that first instead of trying again at once. A
  // caller that takes these in a row should let other work run now and then: nothing here
  // gives the executor back.
  struct Now {
    std::size_t bytes = 0;
    boost::system::error_code ec;
    std::optional<next_layer_type::wait_type> want;
  };
  Now read_some_now(boost::asio::mutable_buffer into) { return now(read_step(into)); }
  Now write_some_now(boost::asio::const_buffer from) { return now(write_step(from)); }

  // Whether the TLS library holds bytes of the peer not yet read out (a record read ahead,
  // or the rest of one): a read then needs no wait for the socket.
  bool holds_unread() const { return ssl_ != nullptr && SSL_has_pending(ssl_) == 1; }

  // async_read_some into one buffer, or async_write_some of one, once the socket is ready
  // as `want` says. Complete as those do.
  template <class Token>
  auto async_read_some_after(next_layer_type::wait_type want, boost::asio::mutable_buffer into, Token&& token) {
    return run<true>(std::forward<Token>(token), read_step(into), want);
  }
  template <class Token>
  auto async_write_some_after(next_layer_type::wait_type want, boost::asio::const_buffer from, Token&& token) {
    return run<true>(std::forward<Token>(token), write_step(from), want);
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

  template <class S>
  Now now(S step) {
    Now result;
    next_layer_type::wait_type want{};
    if (!attempt(step, result.bytes, result.ec, want)) result.want = want;
    return result;
  }

  // One try of `step` now: true when it ended (n and ec set), false when the socket must
  // first be ready as `want` says.
  template <class S>
  bool attempt(S& step, std::size_t& n, boost::system::error_code& ec, next_layer_type::wait_type& want) {
    n = 0;
    // SSL_get_error reads the thread's error queue: it must hold nothing older. Its
    // clearing walks every slot, so an empty queue is left as it is.
    if (ERR_peek_error() != 0) ERR_clear_error();
    errno = 0;
    const int ret = ssl_ == nullptr ? -1 : step(ssl_, n);
    const int system_error = errno;
    if (ret > 0) {
      ec = {};
      return true;
    }
    const int error = ssl_ == nullptr ? SSL_ERROR_SSL : SSL_get_error(ssl_, ret);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      want = error == SSL_ERROR_WANT_READ ? next_layer_type::wait_read : next_layer_type::wait_write;
      return false;
    }
    ec = error_of(error, system_error);
    n = 0;
    return true;
  }

  template <bool kBytes, class S>
  struct Operation {
    Operation(TlsStream* stream, S step, std::optional<next_layer_type::wait_type> wait_first)
        : stream(stream), step(std::move(step)), wait_first(wait_first) {}

    TlsStream* stream;
    S step;
    // The socket was found not ready just now: wait for it before the first try.
    std::optional<next_layer_type::wait_type> wait_first;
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
      if (first && wait_first) return stream->socket_.async_wait(*wait_first, std::move(self));
      std::size_t n = 0;
      boost::system::error_code ec;
      next_layer_type::wait_type want{};
      if (!stream->attempt(step, n, ec, want)) return stream->socket_.async_wait(want, std::move(self));
      return finish(self, first, ec, n);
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
  auto run(Token&& token, S step, std::optional<next_layer_type::wait_type> wait_first = std::nullopt) {
    using Signature = std::conditional_t<kBytes, void(boost::system::error_code, std::size_t),
                                         void(boost::system::error_code)>;
    return boost::asio::async_compose<Token, Signature>(Operation<kBytes, S>(this, std::move(step), wait_first), token,
                                                        socket_);
  }


  next_layer_type socket_;
  SSL* ssl_;
};

}  // namespace tarnivel
