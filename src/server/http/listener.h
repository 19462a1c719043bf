// server/http holds the HTTP stack: the listener with TLS and its certificates (this
// file, certs.h, tls_setup.h), HTTP/1.1 and HTTP/2, the async runtime, the router, the
// API middleware and the error answers. Invariant: it knows no route's meaning; the
// heavy headers of the runtime and TLS stay in the *_internal.h files and the .cpp files
// here.
//
// The listener: TLS set-up, the TCP listener, and one task per accepted connection that
// performs the TLS handshake, closes ACME validation handshakes ("acme-tls/1") at once,
// and serves HTTP/2 when the client opens with the connection preface, else HTTP/1.1.
// Every request, tagged with the connection's Peer, goes to the service (the router in
// the API middleware). The bounds of transport_limits.h hold for every connection: a
// connection that has no request open past its head for the head time is closed, the
// handshake counting towards its first request; the TLS stream is made only once the
// client's first byte arrives, so that a silent connection costs little; at the cap on
// open connections the connection idle longest makes room, or the new one is closed.
// The listener also hands the heap's free pages back to the system from time to time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/http/api_middleware.h"
#include "server/http/certs.h"
#include "server/http/runtime.h"
#include "server/http/transport_limits.h"

namespace tarnivel {

struct ServeOptions {
  std::string dir;                    // the server directory: tls/cert.pem and tls/key.pem
  std::string address = "0.0.0.0";   // IPv4 address to listen on
  std::uint16_t port = 4730;          // 0 takes any free port
  std::optional<std::string> domain;  // the --domain value: the store's `domain`
  // Called with the certificate store when a domain is given: starts the renewal task.
  std::function<void(std::shared_ptr<Certs>)> start_acme;
  // Called once the port is bound, before the first connection is accepted, with the port
  // bound: says where the server serves and starts the periodic tasks.
  std::function<void(std::uint16_t port)> on_listening;
  // The transport's bounds; only tests change them.
  TransportLimits limits;
};

// A listener that accepts connections on the runtime's workers until it is dropped.
class Listener {
 public:
  struct Impl;
  explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Stops accepting; connections already accepted go on while the runtime runs.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const;
  const std::shared_ptr<Certs>& certs() const;
  // What its connections hold now of the bounds.
  TransportUse use() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Sets up TLS, binds, calls on_listening and starts accepting. Errors: the texts of
// set_up_tls, "port " + port + ": " + the system's text.
std::expected<std::unique_ptr<Listener>, std::string> start_listener(Runtime& runtime, const ServeOptions& options,
                                                                     std::shared_ptr<const ApiService> service);

// start_listener, then serves for the rest of the process: returns only with the error
// text of a set-up that failed.
std::string serve(Runtime& runtime, const ServeOptions& options, std::shared_ptr<const ApiService> service);

}  // namespace tarnivel
