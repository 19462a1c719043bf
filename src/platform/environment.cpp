/*
 * Answers questions about the process and its surroundings by asking the system afresh on each
 * call, keeping no state between calls.
 */
#include "platform/environment.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace tarnivel {

std::optional<std::string> environment_variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string default_server_directory() {
  auto pd = environment_variable("ProgramData");
  // A variable set to the empty string counts as unset here, so the fixed path is used.
  if (pd && !pd->empty()) return join_path(*pd, "Tarnivel");
  return "/var/lib/tarnivel";
}

bool running_as_root() { return ::geteuid() == 0; }

std::optional<std::string> executable_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink adds no terminating NUL, so the string is built from the returned length.
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string plain_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

bool random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    // getrandom may deliver fewer bytes than asked, hence the loop.
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tarnivel
