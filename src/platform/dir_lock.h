// The lock on a server directory: the file `lock` inside it, held with an exclusive
// flock for the life of the owner. Another process (or another DirectoryLock in this
// process) finds it taken.
#pragma once

#include <expected>
#include <string>

namespace tarnivel {

enum class LockFailure { Held, Io };

class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirectoryLock& operator=(DirectoryLock&& o) noexcept;
  ~DirectoryLock();

  // Creates `lock` in dir when missing and takes it without waiting. On Io the
  // message is the system's text.
  static std::expected<DirectoryLock, std::pair<LockFailure, std::string>> acquire(const std::string& dir);

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarnivel
