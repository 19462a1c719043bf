/*
 * Carries out file operations through POSIX calls and turns errno values into message text. Each
 * change is described in a FileChange and handed with a lambda to run_change, which consults the
 * installed watch, if there is one, around the system call. Reads, listings and stat queries go
 * straight to the system, though opening a File for reading passes through run_change too. The
 * durable operations are built from the single steps, and their safety rests on the order of
 * flushes and renames. The shared state is the watch pointer and the mutex that serialises watched
 * changes.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/file_watch.h"

namespace tarnivel {

namespace {

// Stored only under watch_mutex. It is atomic so that run_change can see without locking that
// there is no watch.
std::atomic<FileWatch*> installed_watch{nullptr};

// Held for the whole of a watched change and is not recursive, so a watch must not call a changing
// function of this unit from refuse or changed: the thread would wait for itself.
std::mutex& watch_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Runs one change: `apply` makes it and answers 0 or an errno. With a watch installed
// the change is asked first, told after, and no other change runs meanwhile. `apply`
// may fill in what only the change itself learns (an opened descriptor, the bytes a
// failed write wrote); `made_some` says whether a failed change changed anything all
// the same.
template <class Apply>
int run_change(FileChange& change, Apply&& apply, bool (*made_some)(const FileChange&) = nullptr) {
  // Without a watch, changes take no lock and may run in parallel.
  if (installed_watch.load(std::memory_order_acquire) == nullptr) return apply();
  std::lock_guard lock(watch_mutex());
  // Read again, because the watch may have been replaced or removed while this thread waited for
  // the mutex. Relaxed order is enough, as the store happens under the same mutex.
  FileWatch* watch = installed_watch.load(std::memory_order_relaxed);
  if (watch == nullptr) return apply();
  if (int refused = watch->refuse(change)) return refused;
  int err = apply();
  // A failed change is told only when made_some finds that part of it happened; the caller still
  // gets the error.
  if (err == 0 || (made_some != nullptr && made_some(change))) watch->changed(change);
  return err;
}

// Works because write_gathered resets length to 0 and then adds up what was written. If 4 of 10
// bytes are written before the disk is full, length is 4: the watch is told of 4 bytes and the
// call returns ENOSPC.
bool wrote_some(const FileChange& change) { return change.length > 0; }

// The default argument is evaluated at each call, so fail() must come straight after the failing
// system call, before anything else can overwrite errno.
std::unexpected<std::string> fail(int err = errno) { return std::unexpected(errno_text(err)); }

IoResult result_of(int err) {
  if (err != 0) return fail(err);
  return {};
}

// The opened file, or the errno.
std::expected<File, int> open_watched(const std::string& path, int flags, unsigned mode) {
  FileChange change;
  change.kind = FileChange::Kind::Open;
  // A view into the caller's string, so a watch that wants the path after the call must copy it.
  change.path = path;
  change.create = (flags & O_CREAT) != 0;
  change.exclusive = (flags & O_EXCL) != 0;
  int fd = -1;
  int err = run_change(change, [&] {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    change.fd = fd;
    return fd < 0 ? errno : 0;
  });
  // Gives the number rather than text, so that read_file_if_present can tell ENOENT from other
  // failures.
  if (err != 0) return std::unexpected(err);
  return File(fd);
}

std::expected<File, std::string> open_file(const std::string& path, int flags, unsigned mode) {
  auto opened = open_watched(path, flags, mode);
  if (!opened) return fail(opened.error());
  return std::move(*opened);
}

// Under a watch the close and its telling share one lock, so another thread's watched open cannot
// be told with the reused descriptor number before this close is.
void close_watched(int fd) {
  FileChange change;
  change.kind = FileChange::Kind::Close;
  change.fd = fd;
  (void)run_change(change, [&] {
    ::close(fd);
    return 0;
  });
}

}  // namespace

void watch_files(FileWatch* watch) {
  // Waits for a watched change in progress to finish its telling, which is what lets the caller
  // destroy the old watch once this returns.
  std::lock_guard lock(watch_mutex());
  installed_watch.store(watch, std::memory_order_release);
}

std::string errno_text(int err) { return std::strerror(err); }

File& File::operator=(File&& o) noexcept {
  // Without this test, assigning a File to itself would close its own descriptor.
  if (this != &o) {
    if (fd_ >= 0) close_watched(fd_);
    fd_ = o.release();
  }
  return *this;
}

File::~File() {
  // A default-constructed, released or moved-from File holds -1 and closes nothing.
  if (fd_ >= 0) close_watched(fd_);
}

std::expected<File, std::string> File::open_read(const std::string& path) { return open_file(path, O_RDONLY, 0); }

std::expected<File, std::string> File::open_write(const std::string& path, bool create) {
  // Opened for reading as well as writing, and without O_TRUNC, so existing contents stay. The
  // mode matters only when the file is created, and the umask narrows it.
  return open_file(path, O_RDWR | (create ? O_CREAT : 0), 0644);
}

std::expected<File, std::string> File::create_new(const std::string& path, unsigned mode) {
  // O_EXCL makes the call fail with EEXIST when the name is taken, even by a dangling symbolic
  // link.
  return open_file(path, O_RDWR | O_CREAT | O_EXCL, mode);
}

std::expected<std::uint64_t, std::string> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail();
  return static_cast<std::uint64_t>(st.st_size);
}

// Repeats pread until the span is full, since one call may return less. The file position is
// neither used nor moved. An empty span succeeds without a system call, and on failure the front
// of the span may already be overwritten.
IoResult File::read_at(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) return std::unexpected(std::string("unexpected end of file"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult File::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  std::span<const std::uint8_t> one[] = {bytes};
  return write_gathered(offset, one);
}

// Builds an iovec list, then calls pwritev until it is used up, moving the list forward by what
// each call took. On failure the bytes already written stay in the file.
IoResult File::write_gathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) const {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  FileChange change;
  change.kind = FileChange::Kind::Write;
  change.fd = fd_;
  change.offset = offset;
  for (const auto& piece : pieces) {
    // Empty pieces are left out because a call holding nothing else would return 0 and be taken
    // for a stalled write.
    if (piece.empty()) continue;
    // iovec has no const form; pwritev only reads from the pointer.
    iov.push_back(iovec{const_cast<std::uint8_t*>(piece.data()), piece.size()});
    change.length += piece.size();
  }
  bool stalled = false;
  int err = run_change(
      change,
      [&] {
        // Asked with the whole length; told with what was written.
        change.length = 0;
        std::size_t next = 0;
        while (next < iov.size()) {
          // The system refuses more than IOV_MAX pieces in one call, so longer lists go out in
          // batches.
          int count = static_cast<int>(std::min<std::size_t>(iov.size() - next, IOV_MAX));
          // change.length doubles as the progress count, so each call continues where the last one
          // ended.
          ssize_t n = ::pwritev(fd_, iov.data() + next, count, static_cast<off_t>(offset + change.length));
          if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
          }
          // A write that takes nothing would make this loop spin for ever.
          if (n == 0) {
            stalled = true;
            return EIO;
          }
          change.length += static_cast<std::uint64_t>(n);
          auto left = static_cast<std::size_t>(n);
          // Drops the pieces written in full and trims the one written in part. With pieces of 4
          // and 10 bytes and n = 6, the first is passed, 2 bytes are left, and the second then
          // starts 2 bytes further on with 8 to go.
          while (left > 0 && next < iov.size()) {
            if (left >= iov[next].iov_len) {
              left -= iov[next].iov_len;
              ++next;
            } else {
              iov[next].iov_base = static_cast<std::uint8_t*>(iov[next].iov_base) + left;
              iov[next].iov_len -= left;
              left = 0;
            }
          }
        }
        return 0;
      },
      wrote_some);
  // A stall is EIO to run_change, but the caller gets this text instead of the system's message
  // for EIO.
  if (stalled) return std::unexpected(std::string("failed to write whole buffer"));
  return result_of(err);
}

IoResult File::truncate(std::uint64_t length) const {
  FileChange change;
  change.kind = FileChange::Kind::Resize;
  change.fd = fd_;
  change.length = length;
  // A length past the present end grows the file, and the new part reads as zeros.
  return result_of(run_change(change, [&] { return ::ftruncate(fd_, static_cast<off_t>(length)) != 0 ? errno : 0; }));
}

// Room for [offset, offset + length): the file grown to cover it, or with keep_size its
// length left as it is (where the file system cannot, taken as done).
static IoResult allocate_room(int fd, std::uint64_t offset, std::uint64_t length, bool keep_size) {
  FileChange change;
  change.kind = FileChange::Kind::Allocate;
  change.fd = fd;
  change.offset = offset;
  change.length = length;
  change.keep_size = keep_size;
  return result_of(run_change(change, [&] {
    if (keep_size) {
      for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0)
          return 0;
        // EOPNOTSUPP counts as success, since setting room aside is then only a hint the file
        // system cannot take.
        if (errno != EINTR) return errno == EOPNOTSUPP ? 0 : errno;
      }
    }
    // posix_fallocate answers the error itself instead of setting errno.
    int err;
    do {
      err = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (err == EINTR);
    return err;
  }));
}

IoResult File::allocate(std::uint64_t offset, std::uint64_t length) const {
  return allocate_room(fd_, offset, length, /*keep_size=*/false);
}

IoResult File::reserve(std::uint64_t offset, std::uint64_t length) const {
  return allocate_room(fd_, offset, length, /*keep_size=*/true);
}

IoResult File::sync_data() const {
  // Reported as the same kind of change as sync, so a watch does not distinguish the two.
  FileChange change;
  change.kind = FileChange::Kind::Sync;
  change.fd = fd_;
  return result_of(run_change(change, [&] { return ::fdatasync(fd_) != 0 ? errno : 0; }));
}

IoResult File::sync() const {
  FileChange change;
  change.kind = FileChange::Kind::Sync;
  change.fd = fd_;
  return result_of(run_change(change, [&] { return ::fsync(fd_) != 0 ? errno : 0; }));
}

// Reads from the descriptor's current position to the end without asking for the size first, so it
// also works for files that report a size of 0, such as those under /proc.
static std::expected<std::string, std::string> read_all_of(const File& f, std::uint64_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) break;
    // Compares with the room left instead of adding, so the largest limit cannot overflow. With a
    // limit of 10 and 8 bytes held, a read of 2 is accepted and a read of 3 is refused.
    if (static_cast<std::uint64_t>(n) > limit - std::min<std::uint64_t>(limit, out.size()))
      return std::unexpected(std::string(kFileOverLimit));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::string> read_file(const std::string& path, std::uint64_t limit) {
  auto f = File::open_read(path);
  if (!f) return std::unexpected(f.error());
  return read_all_of(*f, limit);
}

std::expected<std::optional<std::string>, std::string> read_file_if_present(const std::string& path) {
  auto f = open_watched(path, O_RDONLY, 0);
  if (!f) {
    // Only a missing name gives an empty optional; an existing empty file gives an empty string.
    if (f.error() == ENOENT) return std::optional<std::string>{};
    return fail(f.error());
  }
  auto bytes = read_all_of(*f, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>{std::move(*bytes)};
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". A trailing slash
// counts as a separator, so "a/b/" gives "a/b".
std::string parent_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_single_name(std::string_view name) {
  // A NUL would cut the name short once it is passed to the system as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// An empty dir gives the name alone, so the result stays relative instead of starting at the root.
std::string join_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

IoResult sync_directory(const std::string& dir) {
  FileChange change;
  change.kind = FileChange::Kind::SyncDirectory;
  change.path = dir;
  return result_of(run_change(change, [&] {
    // This open and the close below are part of the one SyncDirectory change and are not told
    // separately.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = ::fsync(fd);
    // Saved before close, which may set errno itself.
    int err = errno;
    ::close(fd);
    return rc != 0 ? err : 0;
  }));
}

IoResult make_durable(const std::string& path) {
  // The contents are flushed before the parent directory, so the name is not made durable here
  // ahead of what it stands for.
  if (is_directory(path)) {
    if (auto synced = sync_directory(path); !synced) return synced;
  } else {
    auto file = File::open_read(path);
    if (!file) return std::unexpected(file.error());
    if (auto synced = file->sync(); !synced) return synced;
  }
  return sync_directory(parent_directory(path));
}

IoResult rename_path(const std::string& from, const std::string& to) {
  FileChange change;
  change.kind = FileChange::Kind::Rename;
  change.path = from;
  change.to = to;
  // rename replaces an existing file at the target in one step, which write_file_durably relies
  // on.
  return result_of(run_change(change, [&] { return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0; }));
}

IoResult exchange_paths(const std::string& first, const std::string& second) {
  FileChange change;
  change.kind = FileChange::Kind::Exchange;
  change.path = first;
  change.to = second;
  return result_of(run_change(change, [&] {
    // Both names must exist already; the exchange creates neither.
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0 ? errno : 0;
  }));
}

IoResult link_file(const std::string& existing, const std::string& name) {
  FileChange change;
  change.kind = FileChange::Kind::Link;
  change.path = existing;
  change.to = name;
  return result_of(run_change(change, [&] { return ::link(existing.c_str(), name.c_str()) != 0 ? errno : 0; }));
}

IoResult rename_durably(const std::string& from, const std::string& to) {
  if (auto renamed = rename_path(from, to); !renamed) return renamed;
  // The new name first: until the old one's removal is durable too, a crash leaves the
  // file under both names rather than under neither.
  auto d = sync_directory(parent_directory(to));
  // An error here means the flush failed, not the rename: the file already has its new name.
  if (!d) return d;
  // The directories are compared as text, so two spellings of one directory cost only a second
  // flush.
  if (parent_directory(from) != parent_directory(to)) return sync_directory(parent_directory(from));
  return {};
}

IoResult write_file_durably(const std::string& path, std::string_view bytes, unsigned mode) {
  // Placed beside the target so that the rename stays within one file system. A leftover of this
  // name is removed first, as create_new would otherwise fail on it.
  std::string tmp = path + ".tmp";
  (void)remove_file(tmp);
  auto f = File::create_new(tmp, mode);
  if (!f) return std::unexpected(f.error());
  auto r = f->write_at(0, bytes);
  // Must come before the rename: otherwise a crash could leave the new name in place with its
  // bytes missing.
  if (r) r = f->sync();
  if (!r) {
    f = File();
    (void)remove_file(tmp);
    return r;
  }
  // Assigning an empty File closes the descriptor before the rename.
  f = File();
  r = rename_durably(tmp, path);
  // When the rename succeeded and only a directory flush failed, the temporary name is already
  // gone and this removal does nothing.
  if (!r) (void)remove_file(tmp);
  return r;
}

IoResult make_directory(const std::string& dir, unsigned mode) {
  FileChange change;
  change.kind = FileChange::Kind::MakeDirectory;
  change.path = dir;
  return result_of(
      run_change(change, [&] { return ::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 ? errno : 0; }));
}

// Walks the path from the front, one slash at a time: "/a/b" tries "/a", then "/a/b". An empty
// path succeeds, and directories that are already there are not flushed.
IoResult make_directories(const std::string& dir) {
  if (dir.empty()) return {};
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash, so the root itself is never tried.
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty() || is_directory(cur)) continue;
    auto made = make_directory(cur);
    if (!made) {
      // The name may have been made meanwhile by someone else, or be a symbolic link, which
      // is_directory does not follow. The walk goes on, and the stat at the end decides. Errors
      // are compared as text because IoResult carries nothing else.
      if (made.error() == errno_text(EEXIST)) continue;
      return made;
    }
    // Its parent holds the new name.
    if (auto synced = sync_directory(parent_directory(cur)); !synced) return synced;
  }
  struct stat st;
  // stat follows links, so a link to a directory is accepted as the last component; a plain file
  // there gives ENOTDIR.
  if (::stat(dir.c_str(), &st) != 0) return fail();
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  return {};
}

bool path_exists(const std::string& path) {
  struct stat st;
  // Follows links, so a dangling one counts as missing, as does a path that cannot be examined.
  return ::stat(path.c_str(), &st) == 0;
}

bool is_plain_file(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> plain_file_size(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<std::vector<std::string>, std::string> list_directory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail();
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int err = errno;
  ::closedir(d);
  if (err) return fail(err);
  std::sort(names.begin(), names.end());
  return names;
}

// Unlike list_directory, which gives up on the first read failure, this records the failure as an
// entry and reads on.
std::expected<std::vector<ListedEntry>, std::string> list_directory_entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail();
  std::vector<ListedEntry> entries;
  long failed_at = -1;
  for (;;) {
    // Taken before the read, so that a repeated failure at one position can be recognised. If
    // reading fails at position 5 and the next attempt starts at 5 and fails again, the listing
    // ends; if it starts elsewhere, it goes on.
    const long at = ::telldir(d);
    errno = 0;
    dirent* e = ::readdir(d);
    if (e != nullptr) {
      std::string n = e->d_name;
      if (n != "." && n != "..") entries.emplace_back(std::move(n));
      continue;
    }
    if (errno == 0) break;
    // A failure that leaves the position where it was would fail again for ever.
    if (at == failed_at) break;
    entries.emplace_back(std::unexpected(errno_text(errno)));
    failed_at = at;
  }
  ::closedir(d);
  return entries;
}

IoResult remove_file(const std::string& path) {
  FileChange change;
  change.kind = FileChange::Kind::Remove;
  change.path = path;
  return result_of(run_change(change, [&] { return ::unlink(path.c_str()) != 0 ? errno : 0; }));
}

IoResult remove_directory(const std::string& dir) {
  FileChange change;
  change.kind = FileChange::Kind::RemoveDirectory;
  change.path = dir;
  return result_of(run_change(change, [&] { return ::rmdir(dir.c_str()) != 0 ? errno : 0; }));
}

// Works depth first, since rmdir removes only empty directories. The first failure stops it, and
// what was removed by then stays removed.
IoResult remove_tree(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a link to a directory takes the remove_file branch and its
  // target is untouched.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail();
  }
  if (!S_ISDIR(st.st_mode)) {
    auto removed = remove_file(path);
    // The name may vanish between the lstat and the removal; that is the outcome wanted, so it
    // counts as success.
    if (!removed && removed.error() == errno_text(ENOENT)) return {};
    return removed;
  }
  auto names = list_directory(path);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names)
    if (auto removed = remove_tree(join_path(path, name)); !removed) return removed;
  auto removed = remove_directory(path);
  if (!removed && removed.error() == errno_text(ENOENT)) return {};
  return removed;
}

IoResult copy_file(const std::string& from, const std::string& to, std::optional<std::uint64_t> length,
                   unsigned mode, const CopyCounter* counted) {
  auto source = File::open_read(from);
  if (!source) return std::unexpected(from + ": " + source.error());
  auto size = source->size();
  if (!size) return std::unexpected(from + ": " + size.error());
  // Checked before the target is opened, so a source that is too short leaves an existing target
  // as it was.
  if (length && *length > *size) return std::unexpected(from + ": shorter than " + std::to_string(*length) + " bytes");
  // Fixed at the start: bytes appended to the source during the copy are left out, while a source
  // that shrinks makes read_at fail.
  const std::uint64_t total = length ? *length : *size;
  auto target = open_file(to, O_RDWR | O_CREAT, mode);
  if (!target) return std::unexpected(to + ": " + target.error());
  // Emptied in a step of its own rather than with O_TRUNC, so a watch is told of the resize.
  if (auto cut = target->truncate(0); !cut) return std::unexpected(to + ": " + cut.error());
  // A copy of 2.5 MiB uses a 1 MiB buffer and goes in pieces of 1, 1 and 0.5 MiB. With nothing to
  // copy the buffer is empty and the loop does not run.
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(total, std::uint64_t{1} << 20)), '\0');
  for (std::uint64_t at = 0; at < total;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - at));
    std::span<std::uint8_t> chunk(reinterpret_cast<std::uint8_t*>(buffer.data()), n);
    if (auto r = source->read_at(at, chunk); !r) return std::unexpected(from + ": " + r.error());
    if (auto w = target->write_at(at, std::string_view(buffer.data(), n)); !w)
      return std::unexpected(to + ": " + w.error());
    at += n;
    if (counted) (*counted)(n);
  }
  // Flushes the file but not its directory, so a newly created name needs make_durable or
  // sync_directory as well.
  if (auto synced = target->sync(); !synced) return std::unexpected(to + ": " + synced.error());
  return {};
}

}  // namespace tarnivel
