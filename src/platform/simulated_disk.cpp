/*
 * Follows the changes made to real files below a root and works out what a power cut would leave
 * of them. The constructor takes the tree as durable, then starts the watch; refuse can turn a
 * change down beforehand, and changed records it once made. Nodes hold the present state beside
 * the last flushed one, which syncing a file or its directory brings up to date. From these cut
 * builds a DiskImage, and write_to lays that out as real files. One mutex guards the shared state.
 */
#include "platform/simulated_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace tarnivel {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kDiskBlock = DiskFileBytes::kBlock;

// The path made absolute against the working directory, its "." and ".." resolved by
// name, split into its names.
std::vector<std::string> split_absolute(std::string_view path) {
  // With /tmp as the working directory, a/../b//c becomes tmp, b, c: the empty name is dropped and
  // .. takes away a. At the top .. has no effect.
  std::string full;
  if (path.empty() || path.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) full = cwd;
    full += '/';
  }
  full.append(path);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= full.size()) {
    std::size_t slash = full.find('/', at);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    at = slash + 1;
  }
  return parts;
}

std::string read_range(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return out;  // what could not be read stays zero
}

bool all_zero(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Sets bytes [offset, offset + data.size()) of the file, within its length.
void put_bytes(DiskFileBytes& file, std::uint64_t offset, std::string_view data) {
  // Data past the file's length is dropped, so a caller that lengthens the file calls set_size
  // first.
  std::uint64_t end = std::min<std::uint64_t>(offset + data.size(), file.size);
  while (offset < end) {
    const std::uint64_t block = offset / kDiskBlock;
    const std::uint64_t within = offset % kDiskBlock;
    const std::uint64_t n = std::min(kDiskBlock - within, end - offset);
    auto found = file.blocks.find(block);
    // A stored block may be shared with durable bytes and with images from cut, so a change goes
    // into a fresh copy.
    std::string copy = found != file.blocks.end() ? *found->second : std::string(kDiskBlock, '\0');
    std::memcpy(copy.data() + within, data.data(), static_cast<std::size_t>(n));
    // A missing block reads as zeros, so one that is all zeros need not be stored.
    if (all_zero(copy)) {
      file.blocks.erase(block);
    } else {
      file.blocks[block] = std::make_shared<const std::string>(std::move(copy));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

// Cuts or extends the file to `size`; bytes beyond it read as zeros afterwards.
void set_size(DiskFileBytes& file, std::uint64_t size) {
  file.size = size;
  const std::uint64_t kept = (size + kDiskBlock - 1) / kDiskBlock;
  file.blocks.erase(file.blocks.lower_bound(kept), file.blocks.end());
  // The rest of the last block is cleared, or the bytes cut off would come back when the file is
  // extended later.
  if (size % kDiskBlock != 0) {
    auto last = file.blocks.find(size / kDiskBlock);
    if (last != file.blocks.end()) {
      std::string copy = *last->second;
      std::fill(copy.begin() + static_cast<std::ptrdiff_t>(size % kDiskBlock), copy.end(), '\0');
      last->second = std::make_shared<const std::string>(std::move(copy));
    }
  }
}

}  // namespace

std::string DiskFileBytes::read_all() const {
  std::string out(static_cast<std::size_t>(size), '\0');
  for (const auto& [block, bytes] : blocks) {
    const std::uint64_t at = block * kBlock;
    if (at >= size) break;
    const std::uint64_t n = std::min<std::uint64_t>(kBlock, size - at);
    std::memcpy(out.data() + at, bytes->data(), static_cast<std::size_t>(n));
  }
  return out;
}

// Entries are made in list order, so a directory must come before its contents, as cut lists them.
// Existing directories are accepted and existing files overwritten; a failure leaves what was
// written so far.
IoResult DiskImage::write_to(const std::string& dir) const {
  auto fail = [](const std::string& path) { return std::unexpected(path + ": " + errno_text(errno)); };
  std::vector<std::string> parts = split_absolute(dir);
  std::string made;
  for (const std::string& part : parts) {
    made += "/" + part;
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return fail(made);
  }
  for (const Entry& entry : entries) {
    const std::string path = join_path(dir, entry.path);
    if (entry.directory) {
      if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail(path);
      continue;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(path);
    // Setting the full length first turns the blocks that are not stored into holes, which read as
    // zeros.
    bool ok = ::ftruncate(fd, static_cast<off_t>(entry.bytes->size)) == 0;
    for (const auto& [block, bytes] : entry.bytes->blocks) {
      const std::uint64_t at = block * DiskFileBytes::kBlock;
      if (!ok || at >= entry.bytes->size) break;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes->size(), entry.bytes->size - at));
      ok = ::pwrite(fd, bytes->data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    if (!ok) {
      // The text is taken before close, which could change errno.
      auto failed = fail(path);
      ::close(fd);
      return failed;
    }
    ::close(fd);
  }
  return {};
}

std::optional<std::string> DiskImage::file(const std::string& path) const {
  for (const Entry& entry : entries)
    if (!entry.directory && entry.path == path) return entry.bytes->read_all();
  return std::nullopt;
}

bool DiskImage::has(const std::string& path) const {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; });
}

SimulatedDisk::SimulatedDisk(const std::string& root) {
  for (const std::string& part : split_absolute(root)) root_ += "/" + part;
  root_id_ = adopt(root_, true);
  // The watch starts only once the tree is taken in, as a change reported earlier would find no
  // root to look below.
  watch_files(this);
}

SimulatedDisk::~SimulatedDisk() { watch_files(nullptr); }

std::uint64_t SimulatedDisk::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void SimulatedDisk::on_change(std::function<void(std::uint64_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void SimulatedDisk::set_room(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  if (bytes) {
    // Room counts from what is used now, in whole blocks rounded down: with 10 blocks used and
    // bytes for two and a half, the limit is 12.
    capacity_blocks_ = used_blocks_ + *bytes / kDiskBlock;
  } else {
    capacity_blocks_.reset();
  }
}

void SimulatedDisk::without_exchange() {
  std::lock_guard lock(mutex_);
  exchange_ = false;
}

void SimulatedDisk::fail_changes(std::function<int(const FileChange&, const std::string&)> fails) {
  std::lock_guard lock(mutex_);
  fails_ = std::move(fails);
}

// What is at the real path now, taken as durable: a directory with everything below it,
// or a file with its bytes.
SimulatedDisk::NodeId SimulatedDisk::adopt(const std::string& real_path, bool directory) {
  const NodeId id = next_id_++;
  Node& node = nodes_[id];
  node.directory = directory;
  if (directory) {
    if (DIR* d = ::opendir(real_path.c_str())) {
      // The names are gathered and the directory closed before going down, so a deep tree does not
      // hold a descriptor per level. Symbolic links are left out, as lstat does not follow them.
      std::vector<std::pair<std::string, bool>> found;
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string child = join_path(real_path, name);
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) found.emplace_back(name, S_ISDIR(st.st_mode));
      }
      ::closedir(d);
      for (const auto& [name, is_dir] : found) {
        const NodeId child = adopt(join_path(real_path, name), is_dir);
        nodes_[id].entries[name] = child;
        nodes_[child].names++;
      }
      nodes_[id].durable_entries = nodes_[id].entries;
    }
    return id;
  }
  auto bytes = std::make_shared<DiskFileBytes>();
  int fd = ::open(real_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0) bytes->size = static_cast<std::uint64_t>(st.st_size);
    for (std::uint64_t at = 0; at < bytes->size; at += kDiskBlock) {
      std::string block = read_range(fd, at, std::min(kDiskBlock, bytes->size - at));
      block.resize(kDiskBlock, '\0');
      if (!all_zero(block)) bytes->blocks[at / kDiskBlock] = std::make_shared<const std::string>(std::move(block));
    }
    ::close(fd);
  }
  // With low_size equal to size and no dirty sectors, nothing waits for a flush. Blocks up to the
  // length count as used, holes included.
  node.size = node.low_size = bytes->size;
  for (std::uint64_t b = 0; b * kDiskBlock < node.size; ++b) node.allocated.insert(b);
  used_blocks_ += node.allocated.size();
  node.durable = std::move(bytes);
  return id;
}

std::optional<SimulatedDisk::NodeId> SimulatedDisk::node_of_fd(int fd) {
  if (auto found = open_.find(fd); found != open_.end()) return found->second;
  // A descriptor opened before the watch: placed by the name the system gives it.
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  auto parts = below_root(std::string_view(link, static_cast<std::size_t>(n)));
  if (!parts) return std::nullopt;
  auto id = find(*parts);
  if (!id || nodes_.at(*id).directory) return std::nullopt;
  // Remembered, so the descriptor still leads to its node after the file is renamed or removed.
  open_[fd] = *id;
  return id;
}

// Compares whole names, so /data/rooms is not below /data/room. The root itself gives an empty
// list, a path outside it nothing.
std::optional<std::vector<std::string>> SimulatedDisk::below_root(std::string_view path) const {
  std::vector<std::string> parts = split_absolute(path);
  std::vector<std::string> root = split_absolute(root_);
  if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin())) return std::nullopt;
  return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(root.size()), parts.end());
}

std::optional<SimulatedDisk::NodeId> SimulatedDisk::find(const std::vector<std::string>& parts) const {
  NodeId at = root_id_;
  for (const std::string& part : parts) {
    const Node& node = nodes_.at(at);
    if (!node.directory) return std::nullopt;
    auto found = node.entries.find(part);
    if (found == node.entries.end()) return std::nullopt;
    at = found->second;
  }
  return at;
}

// Points a name at a node, or removes the name when none is given, and notes the change until the
// directory is flushed. The new node's count rises before the old one's falls, so setting a name
// to the node it already has does not free that node.
void SimulatedDisk::set_entry(NodeId dir, const std::string& name, std::optional<NodeId> node, std::uint64_t seq) {
  Node& d = nodes_.at(dir);
  std::optional<NodeId> before;
  if (auto found = d.entries.find(name); found != d.entries.end()) before = found->second;
  if (node) {
    d.entries[name] = *node;
    nodes_.at(*node).names++;
  } else {
    d.entries.erase(name);
  }
  d.unflushed.push_back({seq, name, node});
  if (before) {
    nodes_.at(*before).names--;
    free_if_unused(*before);
  }
}

// Gives back the blocks of a file that has neither a name nor an open descriptor. The node itself
// stays: a flushed directory may still list it, and cut then brings it back with its flushed
// bytes.
void SimulatedDisk::free_if_unused(NodeId id) {
  Node& node = nodes_.at(id);
  if (node.names > 0 || node.allocated.empty()) return;
  for (const auto& [fd, open] : open_)
    if (open == id) return;
  used_blocks_ -= std::min<std::uint64_t>(used_blocks_, node.allocated.size());
  node.allocated.clear();
}

// Overwriting blocks the file already has needs no room. Length 0 leaves early, as offset + length
// - 1 would wrap around at offset 0.
std::uint64_t SimulatedDisk::blocks_needed(const Node& node, std::uint64_t offset, std::uint64_t length) const {
  if (length == 0) return 0;
  std::uint64_t needed = 0;
  for (std::uint64_t b = offset / kDiskBlock; b <= (offset + length - 1) / kDiskBlock; ++b)
    if (!node.allocated.contains(b)) ++needed;
  return needed;
}

// Searches the present tree from the root and gives the first name found, though a linked file may
// have others. A node without a name gives an empty string.
std::string SimulatedDisk::path_of(NodeId id) const {
  std::function<std::optional<std::string>(NodeId, const std::string&, int)> search =
      [&](NodeId dir, const std::string& at, int depth) -> std::optional<std::string> {
    if (depth > 64) return std::nullopt;
    for (const auto& [name, child] : nodes_.at(dir).entries) {
      std::string path = at + "/" + name;
      if (child == id) return path;
      if (nodes_.at(child).directory)
        if (auto found = search(child, path, depth + 1)) return found;
    }
    return std::nullopt;
  };
  if (id == root_id_) return root_;
  return search(root_id_, root_, 0).value_or(std::string());
}

std::optional<std::string> SimulatedDisk::real_path_of(NodeId id) const {
  std::string path = path_of(id);
  if (path.empty()) return std::nullopt;
  return path;
}

// Reads the real file, which holds the unflushed data too. An open descriptor is tried first
// because it also reaches a removed file; with neither descriptor nor name the bytes are zeros.
std::string SimulatedDisk::current_bytes(NodeId id, std::uint64_t offset, std::uint64_t length) const {
  for (const auto& [fd, open] : open_)
    if (open == id) return read_range(fd, offset, length);
  if (auto path = real_path_of(id)) {
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      std::string bytes = read_range(fd, offset, length);
      ::close(fd);
      return bytes;
    }
  }
  return std::string(static_cast<std::size_t>(length), '\0');
}

// Makes the present bytes and length durable, rereading only the blocks that may differ: those
// with dirty sectors and those from low_size on, the shortest length since the last flush. A file
// of 2048 bytes shortened to 512 and extended to 2048 has no dirty sectors, yet its flushed bytes
// past 512 are stale.
void SimulatedDisk::flush_file(Node& node, int fd) {
  std::set<std::uint64_t> blocks;
  for (std::uint64_t sector : node.dirty_sectors) blocks.insert(sector * kSector / kDiskBlock);
  for (std::uint64_t at = node.low_size / kDiskBlock * kDiskBlock; at < node.size; at += kDiskBlock)
    blocks.insert(at / kDiskBlock);
  auto bytes = std::make_shared<DiskFileBytes>(*node.durable);
  set_size(*bytes, node.size);
  for (std::uint64_t block : blocks) {
    const std::uint64_t at = block * kDiskBlock;
    if (at >= node.size) continue;
    put_bytes(*bytes, at, read_range(fd, at, std::min(kDiskBlock, node.size - at)));
  }
  node.durable = std::move(bytes);
  node.dirty_sectors.clear();
  node.low_size = node.size;
}

// Answers with the errno value the change is to fail with, or 0 to let it go on. Closing and
// changes outside the root pass; a rename is looked at when either end is below the root.
int SimulatedDisk::refuse(const FileChange& change) {
  std::lock_guard lock(mutex_);
  using Kind = FileChange::Kind;
  const bool by_descriptor = change.kind == Kind::Write || change.kind == Kind::Resize ||
                             change.kind == Kind::Allocate || change.kind == Kind::Sync || change.kind == Kind::Close;
  std::optional<NodeId> node;
  if (by_descriptor) {
    node = change.kind == Kind::Close ? std::nullopt : node_of_fd(change.fd);
    if (!node) return 0;
  } else if (!below_root(change.path) && !(change.kind == Kind::Rename && below_root(change.to))) {
    return 0;
  }
  // As Linux answers renameat2 on a file system that has no RENAME_EXCHANGE.
  if (!exchange_ && change.kind == Kind::Exchange) return EINVAL;
  // Called with the lock held, and asked before the room check. The path is empty for a file that
  // has lost its name.
  if (fails_ && change.kind != Kind::Close) {
    std::string path = node ? path_of(*node) : std::string(change.path);
    if (int err = fails_(change, path)) return err;
  }
  if (capacity_blocks_) {
    std::uint64_t needed = 0;
    if (change.kind == Kind::Write || change.kind == Kind::Allocate)
      needed = blocks_needed(nodes_.at(*node), change.offset, change.length);
    if (change.kind == Kind::MakeDirectory) needed = 1;
    // Filling the limit exactly is allowed: with 9 of 10 blocks used, a write needing one more
    // passes and one needing two fails.
    if (needed > 0 && used_blocks_ + needed > *capacity_blocks_) return ENOSPC;
  }
  return 0;
}

// Brings the tree up to date after the real change. Closing, and opening a file already there, are
// not counted; flushes are, since they alter what a cut would leave.
void SimulatedDisk::changed(const FileChange& change) {
  using Kind = FileChange::Kind;
  std::function<void(std::uint64_t)> hook;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    bool counted = false;
    auto parent_and_name = [&](std::string_view path) -> std::optional<std::pair<NodeId, std::string>> {
      auto parts = below_root(path);
      if (!parts || parts->empty()) return std::nullopt;
      std::string name = parts->back();
      parts->pop_back();
      auto parent = find(*parts);
      if (!parent || !nodes_.at(*parent).directory) return std::nullopt;
      return std::pair{*parent, std::move(name)};
    };
    auto by_fd = [&]() -> Node* {
      auto id = node_of_fd(change.fd);
      return id ? &nodes_.at(*id) : nullptr;
    };
    auto allocate = [&](Node& node, std::uint64_t offset, std::uint64_t length) {
      if (length == 0) return;
      for (std::uint64_t b = offset / kDiskBlock; b <= (offset + length - 1) / kDiskBlock; ++b)
        if (node.allocated.insert(b).second) ++used_blocks_;
    };

    switch (change.kind) {
      case Kind::Open: {
        auto at = parent_and_name(change.path);
        if (!at) break;
        auto& [parent, name] = *at;
        NodeId id = 0;
        if (auto found = nodes_.at(parent).entries.find(name); found != nodes_.at(parent).entries.end()) {
          id = found->second;
        } else if (change.create) {
          id = next_id_++;
          // The node must exist before set_entry looks it up. Its name waits for a flush of the
          // directory, so until then a cut can lose the file even if its own bytes were synced.
          nodes_[id];
          set_entry(parent, name, id, ++seq_);
          counted = true;
        } else {
          // Made other than through the file functions: taken as it stands.
          id = adopt(std::string(change.path), false);
          nodes_.at(parent).entries[name] = id;
          nodes_.at(parent).durable_entries[name] = id;
          nodes_.at(id).names++;
        }
        open_[change.fd] = id;
        break;
      }
      case Kind::Close: {
        auto found = open_.find(change.fd);
        if (found == open_.end()) break;
        const NodeId id = found->second;
        // Erased first, or free_if_unused would still find the descriptor holding the file.
        open_.erase(found);
        free_if_unused(id);
        break;
      }
      case Kind::Write: {
        Node* node = by_fd();
        if (!node || change.length == 0) break;
        // From the first to the last sector touched: 100 bytes at offset 1000 end at byte 1099 and
        // mark sectors 1 and 2.
        for (std::uint64_t s = change.offset / kSector; s <= (change.offset + change.length - 1) / kSector; ++s)
          node->dirty_sectors.insert(s);
        node->size = std::max(node->size, change.offset + change.length);
        allocate(*node, change.offset, change.length);
        counted = true;
        break;
      }
      case Kind::Resize: {
        Node* node = by_fd();
        if (!node) break;
        // Sectors wholly past the new end no longer wait for a flush: shortening to 1000 bytes
        // keeps marks 0 and 1 and drops those from 2 on. low_size remembers the shortening even if
        // the file grows again before a flush. Growing takes no blocks.
        if (change.length < node->size) {
          node->low_size = std::min(node->low_size, change.length);
          node->dirty_sectors.erase(node->dirty_sectors.lower_bound((change.length + kSector - 1) / kSector),
                                    node->dirty_sectors.end());
          const std::uint64_t kept = (change.length + kDiskBlock - 1) / kDiskBlock;
          for (auto b = node->allocated.lower_bound(kept); b != node->allocated.end();) {
            b = node->allocated.erase(b);
            --used_blocks_;
          }
        }
        node->size = change.length;
        counted = true;
        break;
      }
      case Kind::Allocate: {
        Node* node = by_fd();
        if (!node) break;
        // The added length lies past low_size, so it counts as unflushed without any dirty
        // sectors.
        if (!change.keep_size) node->size = std::max(node->size, change.offset + change.length);
        allocate(*node, change.offset, change.length);
        counted = true;
        break;
      }
      case Kind::Sync: {
        Node* node = by_fd();
        if (!node) break;
        flush_file(*node, change.fd);
        counted = true;
        break;
      }
      case Kind::SyncDirectory: {
        auto parts = below_root(change.path);
        if (!parts) break;
        auto id = find(*parts);
        if (!id || !nodes_.at(*id).directory) break;
        Node& dir = nodes_.at(*id);
        // Only this directory's names become durable; the bytes of its files and the names further
        // down wait for flushes of their own.
        dir.durable_entries = dir.entries;
        dir.unflushed.clear();
        counted = true;
        break;
      }
      case Kind::MakeDirectory: {
        auto at = parent_and_name(change.path);
        if (!at) break;
        const NodeId id = next_id_++;
        nodes_[id].directory = true;
        ++used_blocks_;
        nodes_.at(id).allocated.insert(0);
        set_entry(at->first, at->second, id, ++seq_);
        counted = true;
        break;
      }
      case Kind::Rename:
      case Kind::Exchange: {
        auto from = parent_and_name(change.path);
        auto to = parent_and_name(change.to);
        if (!from && !to) break;
        std::optional<NodeId> moving;
        if (from) {
          auto found = nodes_.at(from->first).entries.find(from->second);
          if (found != nodes_.at(from->first).entries.end()) moving = found->second;
        } else if (below_root(change.to)) {
          // A file from outside is already at its new name, so it is read there. Its bytes count
          // as flushed, its name not yet.
          moving = adopt(std::string(change.to), is_directory(std::string(change.to)));
        }
        // Both halves carry one number, so a torn cut keeps both or neither, unless one of two
        // directories was flushed alone.
        const std::uint64_t seq = ++seq_;
        if (change.kind == Kind::Exchange) {
          if (!from || !to) break;
          std::optional<NodeId> other;
          if (auto found = nodes_.at(to->first).entries.find(to->second); found != nodes_.at(to->first).entries.end())
            other = found->second;
          if (!moving || !other) break;
          // With one name its count goes 2, 1, 2, 1; without the extra one it would reach 0 at the
          // first set_entry and could lose its blocks.
          nodes_.at(*other).names++;  // held while both entries change
          set_entry(to->first, to->second, moving, seq);
          set_entry(from->first, from->second, other, seq);
          nodes_.at(*other).names--;
        } else {
          if (from && to && from->first == to->first && from->second == to->second) break;
          // Held here too: a file moved out of the root gets no new name, and its blocks are
          // judged once, at the end.
          if (moving) nodes_.at(*moving).names++;
          if (to && moving) set_entry(to->first, to->second, moving, seq);
          if (from) set_entry(from->first, from->second, std::nullopt, seq);
          if (moving) {
            nodes_.at(*moving).names--;
            free_if_unused(*moving);
          }
        }
        counted = true;
        break;
      }
      case Kind::Link: {
        auto from = below_root(change.path);
        auto to = parent_and_name(change.to);
        if (!from || !to) break;
        auto id = find(*from);
        if (!id) break;
        set_entry(to->first, to->second, *id, ++seq_);
        counted = true;
        break;
      }
      case Kind::Remove:
      case Kind::RemoveDirectory: {
        auto at = parent_and_name(change.path);
        if (!at) break;
        // Until the directory is flushed its durable entries still hold the name, so a cut can
        // bring the file back.
        set_entry(at->first, at->second, std::nullopt, ++seq_);
        counted = true;
        break;
      }
    }
    if (counted) {
      number = ++changes_;
      // Copied under the lock but called after its release, so the hook may itself call cut.
      hook = hook_;
    }
  }
  if (hook) hook(number);
}

// Without torn, only flushed names and bytes are in the image. With it, unflushed changes survive
// at random, and names are drawn apart from bytes, so a new name may survive without its data.
DiskImage SimulatedDisk::cut(std::mt19937_64* torn) {
  std::lock_guard lock(mutex_);
  // Directory changes are kept in the order they were made, up to a random point.
  std::uint64_t keep_below = 0;
  if (torn) {
    // A quarter of the draws lose all waiting names, a quarter keep them all, and half take a
    // random point, the same for the whole disk. With seq_ at 5 that point is 0 to 6, and 3 keeps
    // changes 1 and 2.
    switch ((*torn)() % 4) {
      case 0: keep_below = 0; break;
      case 1: keep_below = seq_ + 1; break;
      default: keep_below = (*torn)() % (seq_ + 2); break;
    }
  }
  auto entries_at = [&](const Node& dir) {
    std::map<std::string, NodeId> entries = dir.durable_entries;
    for (const DirectoryChange& c : dir.unflushed) {
      if (c.seq >= keep_below) break;
      if (c.node) {
        entries[c.name] = *c.node;
      } else {
        entries.erase(c.name);
      }
    }
    return entries;
  };
  auto bytes_at = [&](NodeId id) -> std::shared_ptr<const DiskFileBytes> {
    const Node& node = nodes_.at(id);
    // The last test catches a file that was only shortened: low_size equals size, but the flushed
    // length is still the longer one.
    const bool unflushed = !node.dirty_sectors.empty() || node.low_size != node.size || node.size != node.durable->size;
    if (!torn || !unflushed) return node.durable;
    auto bytes = std::make_shared<DiskFileBytes>(*node.durable);
    // The flushed or the present length survives with even odds, and so does each waiting sector
    // within it. If 1024 flushed bytes grew to 2048, sectors 2 and 3 are drawn separately, and a
    // lost one reads as zeros when the new length survives.
    const std::uint64_t size = (*torn)() % 2 == 0 ? node.durable->size : node.size;
    std::set<std::uint64_t> sectors = node.dirty_sectors;
    for (std::uint64_t at = node.low_size / kSector * kSector; at < node.size; at += kSector) sectors.insert(at / kSector);
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (std::uint64_t sector : sectors) {
      const std::uint64_t at = sector * kSector;
      if (at >= node.size || at >= size || (*torn)() % 2 == 0) continue;
      kept.emplace_back(at, current_bytes(id, at, std::min(kSector, node.size - at)));
    }
    // The length comes first, because put_bytes drops what lies past the end.
    set_size(*bytes, size);
    for (const auto& [at, data] : kept) put_bytes(*bytes, at, data);
    return bytes;
  };

  DiskImage image;
  std::function<void(NodeId, const std::string&, int)> visit = [&](NodeId dir, const std::string& at, int depth) {
    if (depth > 64) return;
    for (const auto& [name, child] : entries_at(nodes_.at(dir))) {
      const std::string path = at.empty() ? name : at + "/" + name;
      const Node& node = nodes_.at(child);
      if (node.directory) {
        // Listed before its contents, the order write_to needs.
        image.entries.push_back({path, true, nullptr});
        visit(child, path, depth + 1);
      } else {
        image.entries.push_back({path, false, bytes_at(child)});
      }
    }
  };
  visit(root_id_, "", 0);
  return image;
}

}  // namespace tarnivel
