// Watching the changes the file functions of files.h make, for tests.
//
// A watch installed with watch_files is asked before every change that those functions
// make to files and directories, and told after it; while one is installed the changes
// run one at a time, each with its asking and telling. Reads are not watched. A test
// double of a disk (simulated_disk.h) keeps with this what a power cut would leave, and
// refuses changes as a full file system would.
//
// Descriptors opened elsewhere and wrapped in a File are unknown to the watch: their
// changes are told with that descriptor all the same, and a watch passes over what it
// cannot place.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnivel {

struct FileChange {
  enum class Kind : std::uint8_t {
    Open,             // path, fd (told only), create (O_CREAT), exclusive (O_EXCL)
    Close,            // fd
    Write,            // fd, offset, length (asked: all of it; told: what was written, also when a write
                      // failed part way)
    Resize,           // fd, length
    Allocate,         // fd, offset, length
    Sync,             // fd: the file's bytes and length are flushed
    SyncDirectory,    // path: the directory's entries are flushed
    MakeDirectory,    // path
    Rename,           // path, to
    Exchange,         // path, to
    Link,             // path (the existing name), to (the new one)
    Remove,           // path
    RemoveDirectory,  // path
  };
  Kind kind = Kind::Open;
  int fd = -1;
  std::string_view path;
  std::string_view to;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool create = false;
  bool exclusive = false;
  bool keep_size = false;  // Allocate: the room only, the length stays
};

class FileWatch {
 public:
  virtual ~FileWatch() = default;
  // Before the change: an errno value refuses it, and the call fails with that error
  // without changing anything; 0 lets it go ahead.
  virtual int refuse(const FileChange& change) = 0;
  // After the change was made (for a write, also after part of it was).
  virtual void changed(const FileChange& change) = 0;
};

// Installs the watch for the whole process, or removes it (nullptr). The caller keeps it
// alive while installed; once this returns, no change is asked of or told to a watch
// it replaced.
void watch_files(FileWatch* watch);

}  // namespace tarnivel
