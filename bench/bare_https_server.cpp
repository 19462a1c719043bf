// The smallest HTTPS server with the threads of ours, for https_bench.sh to measure beside
// it: what answering GET /status over HTTP/1.1 costs this machine with nothing of ours in
// it. As ours does: one thread accepts and hands each connection to the next of N threads
// in turn, each thread with an edge-triggered poller of its own; TLS 1.3 with the same
// certificate. A request's head (read up to its blank line) gets one fixed answer in one
// write, the answer ours gives (`{"code":"0.1.0","enrolled":false}`), and the thread
// reads on until the socket is empty, then waits for the poller. No parsing, routing,
// limits, timers or allocation a request: a floor, not a server.
//
// Given an answer's body (query_page_bench gives it a query's page as ours answered it),
// every request head gets that body instead, with its length; a thread whose socket is
// full waits there until the whole answer is written.
//
// Usage: bare_https_server <port> <threads> <certificate chain file> <key file> [body file]
// Prints "serving" once it listens; runs until it is killed.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nContent-Length: 33\r\n\r\n"
    "{\"code\":\"0.1.0\",\"enrolled\":false}";

// The answer each request head gets: /status's, or the given body's.
std::string answer{kAnswer};

struct Connection {
  int fd;
  SSL* ssl;
  bool handshaken = false;
  std::string unread;  // a request head not yet whole
};

void close_connection(Connection* c) {
  SSL_free(c->ssl);
  ::close(c->fd);
  delete c;
}

// The whole answer, waiting for room in the socket when it is full; false once the
// connection failed.
bool write_answer(Connection* c) {
  std::size_t at = 0;
  while (at < answer.size()) {
    const int n = SSL_write(c->ssl, answer.data() + at, static_cast<int>(answer.size() - at));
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

// Serves the connection until its socket is empty, or closes it.
void serve(Connection* c) {
  for (;;) {
    if (!c->handshaken) {
      const int r = SSL_accept(c->ssl);
      if (r == 1) {
        c->handshaken = true;
        continue;
      }
      const int e = SSL_get_error(c->ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
      close_connection(c);
      return;
    }
    char buffer[4096];
    const int n = SSL_read(c->ssl, buffer, sizeof buffer);
    if (n <= 0) {
      if (SSL_get_error(c->ssl, n) == SSL_ERROR_WANT_READ) return;
      close_connection(c);
      return;
    }
    c->unread.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = c->unread.find("\r\n\r\n")) != std::string::npos;) {
      c->unread.erase(0, end + 4);
      if (!write_answer(c)) {
        close_connection(c);
        return;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: bare_https_server <port> <threads> <certificate chain file> <key file> [body file]\n");
    return 2;
  }
  if (argc == 6) {
    std::ifstream in(argv[5], std::ios::binary);
    if (!in) {
      std::perror("bare_https_server: body file");
      return 1;
    }
    const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    answer = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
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
  SSL_CTX_set_alpn_select_cb(
      tls,
      [](SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in, unsigned in_length,
         void*) {
        static const unsigned char h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        unsigned char* chosen = nullptr;
        if (SSL_select_next_proto(&chosen, out_length, h1, sizeof h1, in, in_length) != OPENSSL_NPN_NEGOTIATED)
          return SSL_TLSEXT_ERR_ALERT_FATAL;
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
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([poller = pollers[static_cast<std::size_t>(t)]] {
      epoll_event events[64];
      for (;;) {
        const int n = ::epoll_wait(poller, events, 64, -1);
        for (int i = 0; i < n; ++i) serve(static_cast<Connection*>(events[i].data.ptr));
      }
    });
  std::printf("serving\n");
  std::fflush(stdout);
  for (unsigned next = 0;; ++next) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* c = new Connection{fd, SSL_new(tls), false, {}};
    SSL_set_fd(c->ssl, fd);
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLET;
    interest.data.ptr = c;
    ::epoll_ctl(pollers[next % static_cast<unsigned>(threads)], EPOLL_CTL_ADD, fd, &interest);
  }
}
