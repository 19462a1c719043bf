// A port for a server that a test starts.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>

namespace tarnivel::test_ports {

// The kernel's range of ephemeral ports, read once; outgoing connections of the tests
// running beside this one take their ports from it.
inline std::pair<int, int> ephemeral_ports() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  if (!(in >> low >> high)) return {32768, 60999};
  return {low, high};
}

// A port that is free on every address right now and that no other test process hands
// out while this one runs. Between the pick and the server's bind a port is only a
// number, so two tests started at once could otherwise pick the same one: each handed
// port is reserved by an advisory lock on a file named after it, held until this
// process exits. Ports are taken outside the ephemeral range, so that outgoing
// connections never take one in that gap either.
inline std::uint16_t free_port() {
  static std::mt19937 pick{std::random_device{}()};
  static const auto [ephemeral_low, ephemeral_high] = ephemeral_ports();
  static const std::string locks = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnivel-test-ports";
    ::mkdir(dir.c_str(), 01777);
    return dir;
  }();
  // Below the ephemeral range where it leaves room, else above it.
  const bool below = ephemeral_low - 1 - 10000 >= 4000;
  std::uniform_int_distribution<int> range(below ? 10000 : ephemeral_high + 1, below ? ephemeral_low - 1 : 65535);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(range(pick));
    const std::string lock_path = locks + "/" + std::to_string(port);
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) continue;
    // The descriptor is kept open (and so the lock held) for the life of the process.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound) return port;
    ::close(lock);
  }
  return 0;
}

}  // namespace tarnivel::test_ports
