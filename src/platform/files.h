// platform holds what the server asks of the operating system: durable file operations
// (this file), key files, the directory lock, child processes, the console, the
// environment and the system service. Invariant: failures are returned as values with the
// system's message, never thrown.
//
// Thin, durable file operations over POSIX. Failures are returned as the system's
// message text ("No such file or directory"), never thrown.
//
// Durability. A file's bytes survive a power cut once the file is flushed (sync,
// sync_data); a name made, renamed or removed in a directory survives once that
// directory is flushed (sync_directory). make_durable does both for one name;
// make_directories, rename_durably, write_file_durably and copy_file flush what they
// make. Nothing else is flushed unasked.
//
// Every change these functions make to files and directories (opening, writing,
// resizing, flushing, making, renaming, linking and removing names) can be watched: a
// FileWatch installed with watch_files is asked before each change and told after it.
// The engine and the server change files only through these functions, so that a test
// double can keep what a power cut would leave (file_watch.h, simulated_disk.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
  // Takes a descriptor opened elsewhere (not watched: see watch_files).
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
  // Writes the pieces one after the other from offset, with as few calls as the system
  // allows.
  IoResult write_gathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) const;
  IoResult truncate(std::uint64_t length) const;
  // Gives the file its blocks from offset for length bytes (growing it when that runs
  // past its end), so that writing or mapping them later needs no room the file system
  // may not have. "No space left on device" when it has not.
  IoResult allocate(std::uint64_t offset, std::uint64_t length) const;
  // Room for the bytes from offset on without changing the length, so that writing them
  // later does not fail for want of room. A file system that cannot set room aside this
  // way answers success: writes there may then still find the disk full.
  IoResult reserve(std::uint64_t offset, std::uint64_t length) const;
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
// Makes the name at `path` survive a power cut: flushes what it names (a file's bytes, a
// directory's entries), then the directory that holds it. For a file just created or a
// directory just made; a name renamed into place needs rename_durably.
IoResult make_durable(const std::string& path);
// Renames, then flushes the target's directory and, when it is another, the source's:
// the name is in its new place once this returns, and never in neither.
IoResult rename_durably(const std::string& from, const std::string& to);
// Creates the missing directories of the path, each made durable in its parent.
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

// The single steps below flush nothing themselves.
// Makes one directory; one that exists already is an error ("File exists").
IoResult make_directory(const std::string& dir, unsigned mode = 0755);
IoResult rename_path(const std::string& from, const std::string& to);
// Swaps two names in one step, so that a crash leaves both as they were or both swapped.
// Where the file system cannot, the system's text ("Invalid argument").
IoResult exchange_paths(const std::string& first, const std::string& second);
// A second name for an existing file.
IoResult link_file(const std::string& existing, const std::string& name);
// Removes an empty directory.
IoResult remove_directory(const std::string& dir);
// Removes what the path names, with everything below it; a missing path is no failure.
// Symbolic links are removed, never followed. Flushes nothing.
IoResult remove_tree(const std::string& path);
// Whether the path names a regular file or a directory (symbolic links not followed).
bool is_plain_file(const std::string& path);
// The size of a regular file (symbolic links not followed); none for anything else.
std::optional<std::uint64_t> plain_file_size(const std::string& path);
bool is_directory(const std::string& path);
// Told the bytes of each piece a long copy has written.
using CopyCounter = std::function<void(std::uint64_t bytes)>;
// Copies the first `length` bytes of a file (all of them when none) into `to`, created
// or emptied with the given mode, and flushes the copy, telling `counted` (when given)
// of each piece of at most 1 MiB. The error names the file it is about: path + ": " +
// the system's text.
IoResult copy_file(const std::string& from, const std::string& to, std::optional<std::uint64_t> length = std::nullopt,
                   unsigned mode = 0644, const CopyCounter* counted = nullptr);

}  // namespace tarnivel
