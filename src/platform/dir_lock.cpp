#include "platform/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace tarnivel {

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
}

std::expected<DirectoryLock, std::pair<LockFailure, std::string>> DirectoryLock::acquire(
    const std::string& dir) {
  std::string path = join_path(dir, "lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::pair{LockFailure::Io, errno_text(errno)});
  // flock locks belong to the open file description, so a second open in this
  // process conflicts too, unlike classic fcntl record locks.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(std::pair{LockFailure::Held, std::string()});
    return std::unexpected(std::pair{LockFailure::Io, errno_text(err)});
  }
  return DirectoryLock(fd);
}

}  // namespace tarnivel
