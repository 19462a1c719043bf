// The TLS configuration as the transport uses it. Only for .cpp files of src/server: it
// brings in the TLS headers of the async runtime.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "server/http/certs.h"
#include "server/http/tls_setup.h"

namespace tarnivel {

class TlsAcceptor {
 public:
  explicit TlsAcceptor(std::shared_ptr<Certs> certs)
      : context(boost::asio::ssl::context::tls_server), certs(std::move(certs)) {}

  boost::asio::ssl::context context;
  std::shared_ptr<Certs> certs;  // read by the client-hello callback of every handshake
};

}  // namespace tarnivel
