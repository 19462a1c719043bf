// platform holds what the server asks of the operating system: durable file operations
// (this file), key files, the directory lock, child processes, the console, the
// environment and the system service. Invariant: failures are returned as values with the
// system's message, never thrown.
//
// Thin, durable file operations over POSIX. Failures are returned as the system's
// message text ("No such file or directory"), never thrown.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivel {

using IoResult = std::expected<void, std::string>;

// An open file descriptor, closed when the owner goes.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.release()) {}
  File& operator=(File&& o) noexcept;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static std::expected<File, std::string> open_read(const std::string& path);
  static std::expected<File, std::string> open_write(const std::string& path, bool create);
  // Creates a new file that must not exist yet, with the given permission bits.
  static std::expected<File, std::string> create_new(const std::string& path, unsigned mode = 0644);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() { int f = fd_; fd_ = -1; return f; }

  std::expected<std::uint64_t, std::string> size() const;
  // Reads exactly bytes.size() bytes at offset; a short file is an error.
  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
  // Writes all the bytes at offset (retrying short writes and EINTR).
  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
  IoResult write_at(std::uint64_t offset, std::string_view bytes) const {
    return write_at(offset, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  IoResult truncate(std::uint64_t length) const;
  // fdatasync: the data and the length reach stable storage.
  IoResult sync_data() const;
  // fsync: data and all metadata.
  IoResult sync() const;

 private:
  int fd_ = -1;
};

std::string errno_text(int err);

std::expected<std::string, std::string> read_file(const std::string& path);
// The whole file, or none when nothing is at the path; any other failure (a directory,
// no permission, an I/O error) is the system's text.
std::expected<std::optional<std::string>, std::string> read_file_if_present(const std::string& path);
// The whole file when it holds at most `limit` bytes; a longer one gives kFileOverLimit
// without more than limit + 1 bytes read.
inline constexpr std::string_view kFileOverLimit = "the file is longer than the limit";
std::expected<std::string, std::string> read_file(const std::string& path, std::uint64_t limit);
// Writes a whole file through a temporary beside it, flushes it, renames it into place
// and flushes the directory, so that a crash leaves the old or the new file.
IoResult write_file_durably(const std::string& path, std::string_view bytes, unsigned mode = 0644);
// Flushes a directory, so that entries created, renamed or removed in it survive a crash.
IoResult sync_directory(const std::string& dir);
IoResult rename_durably(const std::string& from, const std::string& to);
IoResult make_directories(const std::string& dir);
bool path_exists(const std::string& path);
// The names in a directory (not "." or ".."), sorted bytewise.
std::expected<std::vector<std::string>, std::string> list_directory(const std::string& dir);
// One entry of a directory listing: its name, or the system's text when it could not be
// read.
using ListedEntry = std::expected<std::string, std::string>;
// The entries of a directory in the order the system lists them ("." and ".." left
// out). An entry that cannot be read is listed as its error and the listing goes on past
// it; when the system cannot move past it, the listing ends there. Fails only when the
// directory cannot be opened.
std::expected<std::vector<ListedEntry>, std::string> list_directory_entries(const std::string& dir);
IoResult remove_file(const std::string& path);
std::string parent_directory(const std::string& path);
std::string join_path(std::string_view dir, std::string_view name);
// One name inside a directory: not empty, not "." or "..", without a slash or a NUL, so
// that joining it to the directory cannot lead anywhere else.
bool is_single_name(std::string_view name);

}  // namespace tarnivel
