/*
 * Takes the steps of a real listener on a short-lived socket, so the answer holds only for the
 * moment it is given.
 */
#include "platform/port_check.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnivel {

IoResult check_port_free(std::uint16_t port) {
  auto failure = [port](int err) { return std::unexpected("port " + std::to_string(port) + ": " + errno_text(err)); };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(errno);
  File socket(fd);
  // The listener sets it too: a port whose last connections still linger may be bound.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failure(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failure(errno);
  // With SO_REUSEADDR, Linux lets two sockets bind one port while neither listens, so a successful
  // bind alone does not settle it.
  if (::listen(fd, 1) != 0) return failure(errno);
  return {};
}

}  // namespace tarnivel
