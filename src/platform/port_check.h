// Whether the server could listen on a TCP port, asked before a command writes anything
// that is only of use to a server that serves.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace tarnivel {

// Binds and listens on every IPv4 interface at `port`, as the server's listener does,
// and lets the port go again. Error: "port " + port + ": " + the system's text (for
// instance "Address already in use", or "Permission denied" below 1024 without the
// right).
IoResult check_port_free(std::uint16_t port);

}  // namespace tarnivel
