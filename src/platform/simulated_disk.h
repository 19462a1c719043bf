// A test double of a disk: it watches the file functions of files.h (file_watch.h) and
// keeps, for everything below one directory, what a power cut would leave.
//
// The files themselves stay real files in that directory, so the engine works on them
// as on any disk, its memory map included. Beside them the double keeps the durable
// state, as POSIX promises it and as file systems without ordered journals keep it:
//   - a file's bytes and length as of its last flush (fsync, fdatasync);
//   - a directory's entries as of its last flush: a name made, renamed, linked or
//     removed is durable only once its directory is flushed.
// A cut answers the disk as it would be found after a power cut at that moment: the
// durable state alone, or (torn) with a random part of what was not flushed: each
// written 512-byte sector of a file kept or not, its length as flushed or as it stands,
// and the directories' unflushed changes kept in the order they were made up to a
// random point (a rename kept in both of its directories or in neither). The image is
// then written into another directory, where the engine or the server opens again.
//
// It also plays a full file system (set_room), a failing one (fail_changes) and one
// without the exchange of two names (without_exchange).
//
// Paths are taken as the process gave them, made absolute against the working
// directory; the double follows names, not inodes (a descriptor opened before the watch
// is placed by the name the system gives it). Changes outside the root and files the
// process changed other than through files.h are not seen: the latter count as durable
// as they stood when first met.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_watch.h"
#include "platform/files.h"

namespace tarnivel {

// A file's bytes as blocks of 4096; a missing block reads as zeros, and so do the bytes
// of the last block beyond the length.
struct DiskFileBytes {
  static constexpr std::uint64_t kBlock = 4096;
  std::uint64_t size = 0;
  std::map<std::uint64_t, std::shared_ptr<const std::string>> blocks;
  std::string read_all() const;
};

// What a power cut left: directories and files by their path below the root, parents
// before what they hold.
struct DiskImage {
  struct Entry {
    std::string path;  // relative to the root, "" for none
    bool directory = false;
    std::shared_ptr<const DiskFileBytes> bytes;  // files only
  };
  std::vector<Entry> entries;

  // Writes the image into `dir`, which must not exist or be empty (made when missing).
  // Writes outside the watch: the double does not see it.
  IoResult write_to(const std::string& dir) const;
  // The bytes of the file at `path` below the root; none when the image has none there.
  std::optional<std::string> file(const std::string& path) const;
  bool has(const std::string& path) const;
};

class SimulatedDisk final : public FileWatch {
 public:
  // Watches `root` (a directory that exists) from now until destroyed; what is below it
  // now counts as durable.
  explicit SimulatedDisk(const std::string& root);
  ~SimulatedDisk() override;
  SimulatedDisk(const SimulatedDisk&) = delete;
  SimulatedDisk& operator=(const SimulatedDisk&) = delete;

  const std::string& root() const { return root_; }

  // The disk as a power cut now would leave it: the durable state, or with `torn` also a
  // random part of what was not flushed.
  DiskImage cut(std::mt19937_64* torn = nullptr);

  // The number of changes below the root so far: each write, resize, allocation, flush
  // and each name made, renamed, linked or removed counts one.
  std::uint64_t changes() const;
  // Called after each change below the root with its number, while no other change
  // runs; it may call cut(). Empty: none.
  void on_change(std::function<void(std::uint64_t)> hook);

  // A full file system: from now on, writes and allocations that need more than `bytes`
  // of room beyond what the files below the root hold now fail with "No space left on
  // device" (ENOSPC), as do new directories; none lifts the limit. Room that removed
  // files free counts again.
  void set_room(std::optional<std::uint64_t> bytes);
  // A file system that cannot swap two names in one step: from now on every exchange
  // below the root fails with EINVAL, before anything changes.
  void without_exchange();
  // Every change below the root for which `fails` answers an errno fails with it
  // (0: it goes ahead). The path is the name the change is about (for changes through a
  // descriptor, a current name of its file). Empty: none fails.
  void fail_changes(std::function<int(const FileChange& change, const std::string& path)> fails);

  int refuse(const FileChange& change) override;
  void changed(const FileChange& change) override;

 private:
  using NodeId = std::uint64_t;
  struct DirectoryChange {
    std::uint64_t seq = 0;
    std::string name;
    std::optional<NodeId> node;  // none: the name was removed
  };
  struct Node {
    bool directory = false;
    // Files.
    std::shared_ptr<const DiskFileBytes> durable = std::make_shared<DiskFileBytes>();
    std::uint64_t size = 0;       // as it stands
    std::uint64_t low_size = 0;   // the least length since the last flush
    std::set<std::uint64_t> dirty_sectors;
    std::set<std::uint64_t> allocated;  // blocks that hold room
    // Directories.
    std::map<std::string, NodeId> entries;
    std::map<std::string, NodeId> durable_entries;
    std::vector<DirectoryChange> unflushed;
    int names = 0;  // entries naming it
  };

  std::optional<NodeId> node_of_fd(int fd);
  std::optional<std::vector<std::string>> below_root(std::string_view path) const;
  std::optional<NodeId> find(const std::vector<std::string>& parts) const;
  NodeId adopt(const std::string& real_path, bool directory);
  void set_entry(NodeId dir, const std::string& name, std::optional<NodeId> node, std::uint64_t seq);
  void flush_file(Node& node, int fd);
  void free_if_unused(NodeId id);
  std::uint64_t blocks_needed(const Node& node, std::uint64_t offset, std::uint64_t length) const;
  std::string path_of(NodeId id) const;
  std::optional<std::string> real_path_of(NodeId id) const;
  std::string current_bytes(NodeId id, std::uint64_t offset, std::uint64_t length) const;

  mutable std::mutex mutex_;
  std::string root_;
  std::unordered_map<NodeId, Node> nodes_;
  NodeId next_id_ = 1;
  NodeId root_id_ = 0;
  std::unordered_map<int, NodeId> open_;
  std::uint64_t seq_ = 0;
  std::uint64_t changes_ = 0;
  std::uint64_t used_blocks_ = 0;
  std::optional<std::uint64_t> capacity_blocks_;
  std::function<void(std::uint64_t)> hook_;
  std::function<int(const FileChange&, const std::string&)> fails_;
  bool exchange_ = true;
};

}  // namespace tarnivel
