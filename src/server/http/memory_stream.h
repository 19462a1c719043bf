// A connection's byte stream held in memory, for driving the HTTP/1.1 and HTTP/2 layers
// in process without a socket (the fuzz targets of the request paths, the tests of the
// transport's bounds): reads give the client's bytes in the pieces it was cut into and
// then the end of the stream, or, for a client that holds its connection open, wait
// until finish(); writes are counted and kept up to a bound. Every completion is posted,
// never run inline, as a socket's would be. Only for .cpp files of src/server, their
// tests and the fuzz targets: it brings in the async runtime's headers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnivel {

class MemoryStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  // `cuts`: the sizes of the pieces that successive reads give (the last one repeats; an
  // empty list gives everything at once).
  MemoryStream(executor_type executor, std::string input, std::vector<std::size_t> cuts = {},
               bool held_open = false)
      : executor_(std::move(executor)), input_(std::move(input)), cuts_(std::move(cuts)), held_open_(held_open) {}

  executor_type get_executor() const { return executor_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& target) {
          boost::system::error_code ec;
          std::size_t n = 0;
          if (!closed_ && at_ >= input_.size() && held_open_) {
            // The client says nothing more until finish().
            parked_ = std::make_unique<Parked<decltype(handler)>>(std::move(handler));
            return;
          }
          if (closed_ || at_ >= input_.size()) {
            ec = boost::asio::error::eof;
          } else {
            std::size_t piece = input_.size() - at_;
            if (!cuts_.empty()) piece = std::min(piece, std::max<std::size_t>(1, cuts_[std::min(cut_, cuts_.size() - 1)]));
            ++cut_;
            n = boost::asio::buffer_copy(target, boost::asio::buffer(input_.data() + at_, piece));
            at_ += n;
          }
          complete(std::move(handler), ec, n);
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& source) {
          boost::system::error_code ec;
          std::size_t n = 0;
          if (closed_) {
            ec = boost::asio::error::broken_pipe;
          } else {
            n = boost::asio::buffer_size(source);
            written_ += n;
            for (auto it = boost::asio::buffer_sequence_begin(source); it != boost::asio::buffer_sequence_end(source);
                 ++it) {
              const boost::asio::const_buffer piece(*it);
              const std::size_t keep = std::min(piece.size(), kKeptOutput - std::min(kKeptOutput, output_.size()));
              output_.append(static_cast<const char*>(piece.data()), keep);
            }
          }
          complete(std::move(handler), ec, n);
        },
        token, buffers);
  }

  // The TLS close_notify of a real connection: nothing to say here.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler, executor_);
          boost::asio::post(ex, [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
        },
        token);
  }

  void close() {
    closed_ = true;
    wake_parked();
  }
  bool closed() const { return closed_; }
  // The held-open client closes its side: a waiting read gets the end of the stream.
  // Call it on the stream's executor.
  void finish() {
    held_open_ = false;
    wake_parked();
  }
  // Whether every byte of the input has been read.
  bool drained() const { return at_ >= input_.size(); }
  std::size_t written() const { return written_; }
  // The first kKeptOutput bytes written.
  const std::string& output() const { return output_; }

  static constexpr std::size_t kKeptOutput = 1 << 20;

 private:
  template <class Handler>
  void complete(Handler handler, boost::system::error_code ec, std::size_t n) {
    auto ex = boost::asio::get_associated_executor(handler, executor_);
    boost::asio::post(ex, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); });
  }

  struct ParkedRead {
    virtual ~ParkedRead() = default;
    virtual void complete(MemoryStream& stream) = 0;
  };
  template <class Handler>
  struct Parked final : ParkedRead {
    explicit Parked(Handler h) : handler(std::move(h)) {}
    void complete(MemoryStream& stream) override {
      stream.complete(std::move(handler), boost::asio::error::eof, 0);
    }
    Handler handler;
  };

  void wake_parked() {
    if (auto parked = std::move(parked_)) parked->complete(*this);
  }

  executor_type executor_;
  std::string input_;
  std::vector<std::size_t> cuts_;
  std::size_t at_ = 0;
  std::size_t cut_ = 0;
  bool closed_ = false;
  bool held_open_ = false;
  std::unique_ptr<ParkedRead> parked_;
  std::size_t written_ = 0;
  std::string output_;
};

inline void close_transport(MemoryStream& stream) { stream.close(); }

}  // namespace tarnivel
