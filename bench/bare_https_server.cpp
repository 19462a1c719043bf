// The smallest HTTPS server with the threads of ours, for the benchmarks to measure beside
// ours: what answering a request costs this machine with nothing of ours in it. As ours
// does: one thread accepts and hands each connection to the next of N threads in turn,
// each thread with an edge-triggered poller of its own; TLS 1.3 with the same certificate.
// No routing, limits, timers or sessions: a floor, not a server.
//
// Read answers (HTTP/1.1): a request's head (read up to its blank line) gets one fixed
// answer in one write, the answer ours gives to GET /status
// (`{"code":"0.1.0","enrolled":false}`), and the thread reads on until the socket is empty,
// then waits for the poller. Given an answer's body (query_page_bench gives it a query's
// page as ours answered it), every request head gets that body instead, with its length;
// a thread whose socket is full waits there until the whole answer is written.
//
// Durable answers (given a log file too; HTTP/1.1, or HTTP/2 when the client offers it):
// each request is answered as ours answers a write, with the same threads and hand-offs
// and nothing else of ours. A whole request (over HTTP/1.1 its head and its
// content-length's body, over HTTP/2 a stream's HEADERS and DATA up to its end) is handed
// to one serial thread, which spends the given microseconds on a core for it (where ours
// commits; here a spin that touches no memory) and passes it on to a flushing thread. That
// thread appends the bodies of all the requests passed to it so far to the log file in
// one write, flushes the file with fdatasync, and hands each request back to its
// connection's thread, with one write to each such thread's eventfd. The connection's
// thread then sends the answer: "201 Created" with the given body.
//
// Usage: bare_https_server <port> <threads> <certificate chain file> <key file>
//        [body file [log file serial-microseconds]]
// Prints "serving" once it listens; runs until it is killed.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nContent-Length: 33\r\n\r\n"
    "{\"code\":\"0.1.0\",\"enrolled\":false}";

// The answer each request head gets: /status's, or the given body's (as a 201 for durable
// answers); and that body alone, for HTTP/2.
std::string answer{kAnswer};
std::string answer_body;

struct Connection {
  int fd;
  SSL* ssl;
  std::size_t thread;  // the serving thread's index
  bool handshaken = false;
  // Durable answers only: the connection's descriptor and TLS are gone, while requests of
  // it may still be on the serial or flushing thread, which hold its pointer (so it is
  // left, not freed: a connection or so a run).
  bool closed = false;
  std::string unread;  // a request head not yet whole
  // HTTP/2 (durable answers): the session, and the bodies of streams not yet ended.
  nghttp2_session* h2 = nullptr;
  std::map<std::int32_t, std::string> bodies;
};

// A request handed to the serial thread and on: its connection, its HTTP/2 stream (0 over
// HTTP/1.1) and its body.
struct Request {
  Connection* connection;
  std::int32_t stream;
  std::string body;
};

// The durable answers' parts; unused without a log file.
struct Durable {
  bool on = false;
  int log = -1;
  std::chrono::nanoseconds serial{0};
  std::mutex mutex;
  std::condition_variable work, flushable;
  std::vector<Request> queued, committed;
};
Durable durable;

// A serving thread's answers to send (the requests flushed), and the eventfd that wakes
// the thread for them.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<Connection*, std::int32_t>> ready;
  int wake = -1;
};
std::vector<Answers>* answers_of = nullptr;

constexpr int kWakeTag = 0;  // an eventfd's poller entry; a connection's holds its pointer

// Closes the connection; `why` (with the TLS and system errors at hand) goes to the
// standard error stream for the first few, so that a client that saw its connection end
// can be told why.
void close_connection(Connection* c, const char* why, int ssl_error = 0) {
  static std::atomic<int> told{0};
  if (why != nullptr && told.fetch_add(1) < 16) {
    const int system_error = errno;
    char library[256] = "";
    if (const unsigned long e = ERR_peek_last_error(); e != 0) ERR_error_string_n(e, library, sizeof library);
    std::fprintf(stderr, "bare_https_server: a connection closed: %s (TLS error %d, errno %d, %s)\n", why, ssl_error,
                 system_error, library);
  }
  ERR_clear_error();
  if (c->h2 != nullptr) nghttp2_session_del(c->h2);
  c->h2 = nullptr;
  SSL_free(c->ssl);
  ::close(c->fd);
  if (durable.on) {
    c->closed = true;
    return;
  }
  delete c;
}

// All of `bytes`, waiting for room in the socket when it is full; false once the
// connection failed.
bool write_all(Connection* c, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int n = SSL_write(c->ssl, bytes.data() + at, static_cast<int>(bytes.size() - at));
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      continue;
    }
    if (SSL_get_error(c->ssl, n) != SSL_ERROR_WANT_WRITE) return false;
    pollfd room{c->fd, POLLOUT, 0};
    ::poll(&room, 1, -1);
  }
  return true;
}

// What the HTTP/2 session has to send, in one write; false once the connection failed.
bool send_h2(Connection* c) {
  std::string out;
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(c->h2, &data);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return out.empty() || write_all(c, out);
}

void hand_over(Connection* c, std::int32_t stream, std::string body) {
  std::lock_guard hold(durable.mutex);
  durable.queued.push_back({c, stream, std::move(body)});
  if (durable.queued.size() == 1) durable.work.notify_one();
}

// Every whole HTTP/1.1 request read (head and body) goes to the serial thread.
void hand_over_requests(Connection* c) {
  for (;;) {
    const std::size_t end = c->unread.find("\r\n\r\n");
    if (end == std::string::npos) return;
    // The field's name in any case, found in place: nothing copied a request.
    constexpr std::string_view kLength = "\r\ncontent-length:";
    const std::string_view head(c->unread.data(), end);
    const auto field = std::search(head.begin(), head.end(), kLength.begin(), kLength.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
    const std::size_t length =
        field == head.end() ? 0 : std::strtoull(head.data() + (field - head.begin()) + kLength.size(), nullptr, 10);
    if (c->unread.size() < end + 4 + length) return;
    std::string body = c->unread.substr(end + 4, length);
    c->unread.erase(0, end + 4 + length);
    hand_over(c, 0, std::move(body));
  }
}

// An HTTP/2 session for a durable connection: each stream's DATA kept, the stream handed
// over once it ends.
nghttp2_session* h2_session(Connection* c) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      callbacks, [](nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data, std::size_t length,
                    void* self) {
        static_cast<Connection*>(self)->bodies[stream].append(reinterpret_cast<const char*>(data), length);
        return 0;
      });
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* self) {
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
          auto* c = static_cast<Connection*>(self);
          auto body = c->bodies.extract(frame->hd.stream_id);
          hand_over(c, frame->hd.stream_id, body.empty() ? std::string() : std::move(body.mapped()));
        }
        return 0;
      });
  nghttp2_session* session = nullptr;
  nghttp2_session_server_new(&session, callbacks, c);
  nghttp2_session_callbacks_del(callbacks);
  const nghttp2_settings_entry streams{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100};
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, &streams, 1);
  return session;
}

// The 201 on an HTTP/2 stream: its headers and its body in one DATA frame.
bool answer_h2(Connection* c, std::int32_t stream) {
  static const std::string length = std::to_string(answer_body.size());
  auto field = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  const nghttp2_nv fields[] = {field(":status", "201"), field("content-type", "application/json"),
                               field("content-length", length)};
  nghttp2_data_provider body{};
  body.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t room,
                          std::uint32_t* flags, nghttp2_data_source*, void*) -> ssize_t {
    const std::size_t n = std::min(room, answer_body.size());
    std::memcpy(buffer, answer_body.data(), n);
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  };
  return nghttp2_submit_response(c->h2, stream, fields, std::size(fields), &body) == 0 && send_h2(c);
}

// The serial thread: each request's microseconds on a core, one after another.
void run_serially() {
  std::vector<Request> taken;
  for (;;) {
    {
      std::unique_lock hold(durable.mutex);
      durable.work.wait(hold, [] { return !durable.queued.empty(); });
      taken.swap(durable.queued);
    }
    for (Request& request : taken) {
      const auto until = std::chrono::steady_clock::now() + durable.serial;
      while (std::chrono::steady_clock::now() < until) {
      }
      std::lock_guard hold(durable.mutex);
      durable.committed.push_back(std::move(request));
      if (durable.committed.size() == 1) durable.flushable.notify_one();
    }
    taken.clear();
  }
}

// The flushing thread: what was passed to it, appended in one write and flushed, then
// handed back to the connections' threads.
void run_flushes() {
  std::vector<Request> taken;
  std::string bytes;
  off_t at = 0;
  std::vector<bool> woken(answers_of->size());
  for (;;) {
    {
      std::unique_lock hold(durable.mutex);
      durable.flushable.wait(hold, [] { return !durable.committed.empty(); });
      taken.swap(durable.committed);
    }
    bytes.clear();
    for (const Request& request : taken) bytes += request.body;
    if (::pwrite(durable.log, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()) ||
        ::fdatasync(durable.log) != 0) {
      std::perror("bare_https_server: the log");
      std::exit(1);
    }
    at += static_cast<off_t>(bytes.size());
    std::fill(woken.begin(), woken.end(), false);
    for (const Request& request : taken) {
      Answers& to = (*answers_of)[request.connection->thread];
      std::lock_guard hold(to.mutex);
      to.ready.emplace_back(request.connection, request.stream);
      woken[request.connection->thread] = true;
    }
    for (std::size_t t = 0; t < woken.size(); ++t)
      if (woken[t]) {
        const std::uint64_t one = 1;
        if (::write((*answers_of)[t].wake, &one, sizeof one) < 0) std::perror("bare_https_server: eventfd");
      }
    taken.clear();
  }
}

// Serves the connection until its socket is empty, or closes it.
void serve(Connection* c) {
  if (c->closed) return;
  for (;;) {
    if (!c->handshaken) {
      const int r = SSL_accept(c->ssl);
      if (r == 1) {
        c->handshaken = true;
        const unsigned char* chosen = nullptr;
        unsigned length = 0;
        SSL_get0_alpn_selected(c->ssl, &chosen, &length);
        if (std::string_view(reinterpret_cast<const char*>(chosen), length) == "h2") {
          c->h2 = h2_session(c);
          if (!send_h2(c)) {
            close_connection(c, "sending the HTTP/2 settings failed");
            return;
          }
        }
        continue;
      }
      const int e = SSL_get_error(c->ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
      close_connection(c, nullptr);  // a handshake that failed: not a served connection
      return;
    }
    char buffer[4096];
    const int n = SSL_read(c->ssl, buffer, sizeof buffer);
    if (n <= 0) {
      const int e = SSL_get_error(c->ssl, n);
      if (e == SSL_ERROR_WANT_READ) return;
      // The client's end (with or without its close_notify) is no failure.
      const bool ended = e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && n == 0) ||
                         (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
      close_connection(c, ended ? nullptr : "a read failed", e);
      return;
    }
    if (c->h2 != nullptr) {
      if (nghttp2_session_mem_recv(c->h2, reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)) <
              0 ||
          !send_h2(c)) {
        close_connection(c, "HTTP/2 refused what was read, or its answer could not be sent");
        return;
      }
      continue;
    }
    c->unread.append(buffer, static_cast<std::size_t>(n));
    if (durable.on) {
      hand_over_requests(c);
      continue;
    }
    for (std::size_t end; (end = c->unread.find("\r\n\r\n")) != std::string::npos;) {
      c->unread.erase(0, end + 4);
      if (!write_all(c, answer)) {
        close_connection(c, "an answer could not be written");
        return;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6 && argc != 8) {
    std::fprintf(stderr,
                 "usage: bare_https_server <port> <threads> <certificate chain file> <key file> "
                 "[body file [log file serial-microseconds]]\n");
    return 2;
  }
  if (argc == 8) {
    durable.on = true;
    durable.log = ::open(argv[6], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (durable.log < 0) {
      std::perror("bare_https_server: log file");
      return 1;
    }
    durable.serial = std::chrono::microseconds(std::atoi(argv[7]));
  }
  if (argc >= 6) {
    std::ifstream in(argv[5], std::ios::binary);
    if (!in) {
      std::perror("bare_https_server: body file");
      return 1;
    }
    answer_body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    answer = std::string(durable.on ? "HTTP/1.1 201 Created" : "HTTP/1.1 200 OK") +
             "\r\ncontent-type: application/json\r\nContent-Length: " + std::to_string(answer_body.size()) +
             "\r\n\r\n" + answer_body;
  }
  const int port = std::atoi(argv[1]);
  const int threads = std::max(1, std::atoi(argv[2]));
  // A peer that resets its connection during a handshake or an answer ends that write
  // with EPIPE, as in any server, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(tls, TLS1_3_VERSION);
  if (SSL_CTX_use_certificate_chain_file(tls, argv[3]) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls, argv[4], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  // As ours: no read or write buffer held while a connection waits.
  SSL_CTX_set_mode(tls, SSL_MODE_RELEASE_BUFFERS);
  // HTTP/1.1 always; HTTP/2 for durable answers, when the client offers it.
  SSL_CTX_set_alpn_select_cb(
      tls,
      [](SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in, unsigned in_length,
         void*) {
        static const unsigned char h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        static const unsigned char both[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        unsigned char* chosen = nullptr;
        const bool agreed =
            durable.on
                ? SSL_select_next_proto(&chosen, out_length, both, sizeof both, in, in_length) == OPENSSL_NPN_NEGOTIATED
                : SSL_select_next_proto(&chosen, out_length, h1, sizeof h1, in, in_length) == OPENSSL_NPN_NEGOTIATED;
        if (!agreed) return SSL_TLSEXT_ERR_ALERT_FATAL;
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4096) != 0) {
    std::perror("bare_https_server: listen");
    return 1;
  }
  std::vector<int> pollers(static_cast<std::size_t>(threads));
  for (int& p : pollers) p = ::epoll_create1(0);
  std::vector<Answers> answers(static_cast<std::size_t>(threads));
  answers_of = &answers;
  if (durable.on)
    for (std::size_t t = 0; t < answers.size(); ++t) {
      answers[t].wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      epoll_event interest{};
      interest.events = EPOLLIN | EPOLLET;
      interest.data.ptr = const_cast<int*>(&kWakeTag);
      ::epoll_ctl(pollers[t], EPOLL_CTL_ADD, answers[t].wake, &interest);
    }
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([poller = pollers[static_cast<std::size_t>(t)], &mine = answers[static_cast<std::size_t>(t)]] {
      epoll_event events[64];
      std::vector<std::pair<Connection*, std::int32_t>> ready;
      for (;;) {
        const int n = ::epoll_wait(poller, events, 64, -1);
        for (int i = 0; i < n; ++i) {
          if (events[i].data.ptr != &kWakeTag) {
            serve(static_cast<Connection*>(events[i].data.ptr));
            continue;
          }
          std::uint64_t count;
          while (::read(mine.wake, &count, sizeof count) > 0) {
          }
          {
            std::lock_guard hold(mine.mutex);
            ready.swap(mine.ready);
          }
          for (auto [c, stream] : ready) {
            if (c->closed) continue;
            if (!(c->h2 != nullptr ? answer_h2(c, stream) : write_all(c, answer)))
              close_connection(c, "a durable answer could not be sent");
          }
          ready.clear();
        }
      }
    });
  std::thread serial, flushes;
  if (durable.on) {
    serial = std::thread(run_serially);
    flushes = std::thread(run_flushes);
  }
  std::printf("serving\n");
  std::fflush(stdout);
  for (unsigned next = 0;; ++next) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* c = new Connection{fd, SSL_new(tls), next % static_cast<unsigned>(threads), false, false, {}, nullptr, {}};
    SSL_set_fd(c->ssl, fd);
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLET;
    interest.data.ptr = c;
    ::epoll_ctl(pollers[next % static_cast<unsigned>(threads)], EPOLL_CTL_ADD, fd, &interest);
  }
}
