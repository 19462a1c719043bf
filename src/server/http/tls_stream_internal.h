// A TLS stream straight on a TCP socket: OpenSSL reads and writes the socket's descriptor
// itself (through a BIO of this stream's), and the stream waits for the socket to be
// ready in between. Its one buffer is small: with SSL_MODE_RELEASE_BUFFERS (tls_setup.cpp)
// a connection that waits for its peer holds little more than its SSL object and that
// buffer, where the async runtime's own TLS stream holds four record buffers (about
// 68 KiB) for as long as the connection lasts.
//
// A wait to read is a read of the socket into that buffer (the inbox), made by the
// runtime's reactor when the socket becomes readable; the BIO hands the inbox's bytes to
// OpenSSL before it reads the socket again. A plain wait for readiness costs a change of
// the poller's interest (epoll_ctl) every time it starts, a system call a request; a read
// the reactor makes waits on the interest registered once. The reactor tries that read
// at once when it starts (it stops trying only after an end of stream), so a wait for a
// peer that has sent nothing yet still costs a read that finds nothing: the trade is one
// call for another, and measured with a /status load the read is the cheaper of the two
// (about 1 µs a request).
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
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <unistd.h>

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
    if (ssl_ == nullptr) return;
    BIO* bio = BIO_new(bio_method());
    if (bio == nullptr) {
      SSL_free(ssl_);
      ssl_ = nullptr;
      return;
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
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

  // Whether bytes of the peer wait to be read out: in the inbox, or in the TLS library (a
  // record read ahead, or the rest of one). A read then needs no wait for the socket.
  bool holds_unread() const {
    return inbox_begin_ < inbox_end_ || (ssl_ != nullptr && SSL_has_pending(ssl_) == 1);
  }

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
      if (first && wait_first && !stream->holds_unread()) return stream->wait(*wait_first, std::move(self));
      std::size_t n = 0;
      boost::system::error_code ec;
      next_layer_type::wait_type want{};
      if (!stream->attempt(step, n, ec, want)) return stream->wait(want, std::move(self));
      return finish(self, first, ec, n);
    }

    // The inbox's read ended: its bytes are OpenSSL's to read next, and the peer's close
    // is left for the BIO to report as the socket would (a read of none). A cancelled
    // read touches nothing: the stream may be gone.
    template <class Self>
    void operator()(Self& self, boost::system::error_code read_error, std::size_t read) {
      if (read_error == boost::asio::error::operation_aborted) return (*this)(self, read_error);
      stream->inbox_reading_ = false;
      stream->inbox_end_ += read;
      if (read_error == boost::asio::error::eof) {
        stream->inbox_closed_ = true;
        read_error = {};
      }
      return (*this)(self, read_error);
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

  // Waits until the socket is ready as `want` says, then calls `self` again. A wait to
  // read reads into the inbox, unless another operation's read of it is under way.
  template <class Self>
  void wait(next_layer_type::wait_type want, Self&& self) {
    if (want != next_layer_type::wait_read || inbox_reading_ || inbox_closed_)
      return socket_.async_wait(want, std::forward<Self>(self));
    if (!inbox_) inbox_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInboxBytes);
    // OpenSSL asks for bytes only once the inbox is empty.
    inbox_begin_ = inbox_end_ = 0;
    inbox_reading_ = true;
    socket_.async_read_some(boost::asio::buffer(inbox_.get(), kInboxBytes), std::forward<Self>(self));
  }

  // The BIO between OpenSSL and the socket: reads take the inbox's bytes first.
  static int bio_read(BIO* bio, char* into, int size) {
    auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    if (stream->inbox_begin_ < stream->inbox_end_) {
      const std::size_t n = std::min(static_cast<std::size_t>(size), stream->inbox_end_ - stream->inbox_begin_);
      std::memcpy(into, stream->inbox_.get() + stream->inbox_begin_, n);
      stream->inbox_begin_ += n;
      return static_cast<int>(n);
    }
    if (stream->inbox_closed_) return 0;
    const ssize_t n = ::read(stream->socket_.native_handle(), into, static_cast<std::size_t>(size));
    if (n < 0 && retry_later(errno)) BIO_set_retry_read(bio);
    // The peer's close, as the socket's own BIO keeps it: OpenSSL asks (BIO_eof) whether a
    // read of none was one.
    if (n == 0) stream->inbox_closed_ = true;
    return static_cast<int>(n);
  }
  static int bio_write(BIO* bio, const char* from, int size) {
    auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    const ssize_t n = ::write(stream->socket_.native_handle(), from, static_cast<std::size_t>(size));
    if (n < 0 && retry_later(errno)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
  }
  static long bio_ctrl(BIO* bio, int command, long, void*) {
    auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_PENDING:
        return static_cast<long>(stream->inbox_end_ - stream->inbox_begin_);
      case BIO_CTRL_EOF:
        return stream->inbox_closed_ && stream->inbox_begin_ == stream->inbox_end_ ? 1 : 0;
      default:
        return 0;
    }
  }
  static bool retry_later(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
  static BIO_METHOD* bio_method() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnivel socket");
      if (m == nullptr) return m;
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_ctrl(m, bio_ctrl);
      return m;
    }();
    return method;
  }

  template <bool kBytes, class Token, class S>
  auto run(Token&& token, S step, std::optional<next_layer_type::wait_type> wait_first = std::nullopt) {
    using Signature = std::conditional_t<kBytes, void(boost::system::error_code, std::size_t),
                                         void(boost::system::error_code)>;
    return boost::asio::async_compose<Token, Signature>(Operation<kBytes, S>(this, std::move(step), wait_first), token,
                                                        socket_);
  }


  // What a waiting read of the socket brought and OpenSSL has not taken yet; it goes
  // before the socket so that it outlives the socket's last read into it. A request is
  // one small record: this holds it whole, and a longer one's rest is read by OpenSSL.
  static constexpr std::size_t kInboxBytes = 1024;
  std::unique_ptr<std::uint8_t[]> inbox_;
  std::size_t inbox_begin_ = 0;
  std::size_t inbox_end_ = 0;
  bool inbox_reading_ = false;
  bool inbox_closed_ = false;  // the peer closed its side: the BIO reads none from now on
  next_layer_type socket_;
  SSL* ssl_;
};

}  // namespace tarnivel
