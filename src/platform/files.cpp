#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tarnivel {

std::string errno_text(int err) { return std::strerror(err); }

static std::unexpected<std::string> fail(int err = errno) { return std::unexpected(errno_text(err)); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<File, std::string> File::open_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail();
  return File(fd);
}

std::expected<File, std::string> File::open_write(const std::string& path, bool create) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return fail();
  return File(fd);
}

std::expected<File, std::string> File::create_new(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL, mode);
  if (fd < 0) return fail();
  return File(fd);
}

std::expected<std::uint64_t, std::string> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail();
  return static_cast<std::uint64_t>(st.st_size);
}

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
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    // A write that takes nothing would make this loop spin for ever.
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult File::truncate(std::uint64_t length) const {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail();
  return {};
}

IoResult File::sync_data() const {
  if (::fdatasync(fd_) != 0) return fail();
  return {};
}

IoResult File::sync() const {
  if (::fsync(fd_) != 0) return fail();
  return {};
}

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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail();
  }
  auto bytes = read_all_of(File(fd), std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>{std::move(*bytes)};
}

std::string parent_directory(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

IoResult sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail();
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(err);
  return {};
}

IoResult rename_durably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail();
  auto d = sync_directory(parent_directory(to));
  if (!d) return d;
  if (parent_directory(from) != parent_directory(to)) return sync_directory(parent_directory(from));
  return {};
}

IoResult write_file_durably(const std::string& path, std::string_view bytes, unsigned mode) {
  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  auto f = File::create_new(tmp, mode);
  if (!f) return std::unexpected(f.error());
  auto r = f->write_at(0, bytes);
  if (r) r = f->sync();
  if (!r) {
    ::unlink(tmp.c_str());
    return r;
  }
  f = File();
  r = rename_durably(tmp, path);
  if (!r) ::unlink(tmp.c_str());
  return r;
}

IoResult make_directories(const std::string& dir) {
  if (dir.empty()) return {};
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return fail();
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail();
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  return {};
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::vector<std::string>, std::string> list_directory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail();
  std::vector<std::string> names;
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

std::expected<std::vector<ListedEntry>, std::string> list_directory_entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail();
  std::vector<ListedEntry> entries;
  long failed_at = -1;
  for (;;) {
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
  if (::unlink(path.c_str()) != 0) return fail();
  return {};
}

}  // namespace tarnivel
