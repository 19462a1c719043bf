/*
 * Runs one in-memory client connection through the HTTP/1.1 or HTTP/2 server code and blocks the
 * caller until its stream is destroyed. The runtime, the transport shares and the routed service
 * are built once and serve every call; the strand, stream and context are new each time. The
 * connection runs as a coroutine on the runtime while the calling thread waits on a future that
 * the stream's deleter fulfils.
 */
#include "http_harness.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <future>
#include <memory>

#include "server/http/connection_internal.h"
#include "server/http/memory_stream.h"
#include "server/http/router.h"
#include "server/http/runtime.h"
#include "server/state/api_state.h"

namespace tarnivel::fuzz {
namespace {

// Passed to serve_http2 apart from the stream, so an input starts directly with frames and need
// not contain the preface.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Three pieces, or one and then a break.
class PiecesBody final : public ResponseStream {
 public:
  explicit PiecesBody(bool breaks) : breaks_(breaks) {}
  void next(Deliver deliver) override {
    ++asked_;
    if (breaks_ && asked_ > 1) {
      deliver(std::nullopt);
      return;
    }
    // A whole body gives pieces 1 to 3 and ends on the fourth request; a breaking one ends on the
    // second, with failed() true.
    deliver(asked_ <= 3 ? std::optional<std::string>("piece " + std::to_string(asked_) + "\n") : std::nullopt);
  }
  bool failed() const override { return breaks_; }

 private:
  bool breaks_;
  int asked_ = 0;
};

std::shared_ptr<const ApiService> harness_service() {
  static const std::shared_ptr<const ApiService> service = [] {
    auto state = std::make_shared<MemoryApiState>();
    state->set_enrolled(true);
    auto router = std::make_shared<Router>();
    router->add("POST", "/echo/{n:u64}", [](RouteRequest& r) { return HttpResponse::text(200, r.http.body); });
    router->add(
        "POST", "/small", [](RouteRequest& r) { return HttpResponse::text(201, std::to_string(r.http.body.size())); },
        RouteOptions{64, RunOn::Blocking});
    router->add("GET", "/stream", [](RouteRequest&) {
      HttpResponse response;
      // A new body per request, because asked_ counts the pieces of a single answer.
      response.stream = std::make_shared<PiecesBody>(false);
      return response;
    });
    router->add(
        "GET", "/broken",
        [](RouteRequest&) {
          HttpResponse response;
          response.stream = std::make_shared<PiecesBody>(true);
          return response;
        },
        RouteOptions{kGeneralBodyLimit, RunOn::Blocking});
    return std::make_shared<const ApiService>(state, router);
  }();
  return service;
}

}  // namespace

void serve_client_bytes(HttpVersion version, std::string_view bytes, std::size_t piece) {
  static Runtime runtime(RuntimeOptions{1, 4});
  static const auto shares = std::make_shared<const TransportShares>(TransportLimits{});
  Runtime::Impl& impl = runtime.impl();
  auto strand = asio::make_strand(impl.io);

  auto gone = std::make_shared<std::promise<void>>();
  std::future<void> done = gone->get_future();
  std::vector<std::size_t> cuts;
  if (piece > 0) cuts.push_back(piece);
  // The deleter signals after the delete, so the stream's destructor has finished when the wait
  // ends. The promise is shared because a deleter must be copyable and a promise is not.
  std::shared_ptr<MemoryStream> stream(new MemoryStream(strand, std::string(bytes), cuts),
                                       [gone](MemoryStream* s) {
                                         delete s;
                                         gone->set_value();
                                       });
  ConnectionContext ctx{harness_service(), &impl, Peer{"127.0.0.1"}, shares,
                        std::chrono::steady_clock::now() + shares->limits.head_time, nullptr};
  if (version == HttpVersion::Http2) {
    // The stream must be moved, not copied: a reference kept in this function would hold off the
    // deleter, and the wait below would never end.
    asio::co_spawn(strand, serve_http2(std::move(stream), std::string(kPreface), std::move(ctx)), asio::detached);
  } else {
    asio::co_spawn(strand, serve_http1(std::move(stream), std::string(), std::move(ctx)), asio::detached);
  }
  done.wait();
}

}  // namespace tarnivel::fuzz
