// Attachment files of an engine, named by the SHA-256 of their bytes (64 lowercase
// hexadecimal digits, no extension).
//
//   attachments/<hash>          files that committed rows name
//   attachments/pending/<hash>  files written by store_attachment and not yet named by a
//                               committed row; while being written a file is
//                               "<hash>.<n>.part", n unique to the writer
//
// Rows name a file by a Checked text of the identifier kind "Hash". A file is durable
// in pending once written (its bytes, then its name); the commit moves each file its
// rows name from pending into place, durably, before it is answered. Pending files
// nobody names are deleted by the hourly purge.
//
// The bytes and the files in pending are counted (PendingSpace), so that what callers
// upload and no row names yet cannot fill the disk within the hour before the purge, nor
// one caller take the room from the others.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnivel {

struct Engine;
class WriteTransaction;

using AttachmentDigest = std::array<std::uint8_t, 32>;

// One hour in microseconds: the age at which a pending file is purged.
inline constexpr std::int64_t kPendingMaxAge = 3'600'000'000;

// The most bytes an administration's pending folder holds for uploads: its files under
// their hash plus what uploads still being written have taken. A day's documents of a
// busy office (scanned invoices and receipts, a few MiB each) come to some hundreds of
// MiB, and a file leaves pending when the row naming it is committed, so 1 GiB is never
// met by use; it stops one caller from filling the disk with files no row names in the
// hour before they are purged.
inline constexpr std::uint64_t kPendingBytesLimit = 1073741824;  // 1 GiB
// The most files it holds for uploads, those being written included. Each file costs a
// block and an inode whatever its size, so the bytes alone do not bound what small
// uploads hold on disk; a client uploads a file and then commits the row naming it, so a
// few thousand uncommitted files is far beyond use.
inline constexpr std::uint64_t kPendingFilesLimit = 4096;
// What one account's uploads may hold of that room, in bytes and in files: a quarter.
// Uploads need no right beyond access to the administration, so without a share one
// account of any role could keep every other from uploading for the hour its files wait
// (as the server's upload slots are shared out by account, not by session: a session
// costs only a pairing).
inline constexpr std::uint64_t kPendingBytesPerCaller = kPendingBytesLimit / 4;  // 256 MiB
inline constexpr std::uint64_t kPendingFilesPerCaller = kPendingFilesLimit / 4;
// How long the purge trusts the ages it keeps before it goes through the folder again: a
// file that came into pending, left it or had its time set by other ways than this
// header's is found then (the periodic sweep calls the purge as often).
inline constexpr std::int64_t kPendingWalkInterval = 600'000'000;  // ten minutes

// The count of an engine's pending files. Made empty with the engine; counted from the
// folder at its first use (so again after every opening of the engine), then kept by the
// functions of this header: a file placed in pending is recorded with its size and time
// (replacing the record of a file of the same name), one moved into place or removed is
// taken off, and purge_stale_pending goes through the folder again every
// kPendingWalkInterval. Files named "*.part" are not counted from the folder: those of
// open writers are counted in `taken` (and, for uploads of a caller, in `writers`), and
// what a crash left goes with the next purge. Files that the engine's own erasure removes
// from pending are off the count from the next walk on. Only through the functions below.
struct PendingSpace {
  // A file under its hash: its size, its last modification (microseconds since 1970) and
  // the caller whose upload wrote it last (0: none, a file the engine stored itself or
  // found in the folder).
  struct File {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::uint64_t caller = 0;
  };
  // What one caller holds: its files' bytes and count, with those of its open claims.
  struct Holding {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
  };

  std::mutex mutex;
  bool counted = false;
  std::uint64_t stored = 0;  // the files under their hash
  std::uint64_t taken = 0;   // what open writers took for the files they write
  std::map<std::string, File> files;                     // by name
  std::set<std::pair<std::int64_t, std::string>> by_age;  // (modified, name), oldest first
  std::uint64_t writers = 0;                             // open PendingClaims
  std::unordered_map<std::uint64_t, Holding> callers;    // by caller, none for 0
  std::optional<std::int64_t> walked;                    // when the purge last went through
  // A test may make these small.
  std::atomic<std::uint64_t> limit{kPendingBytesLimit};
  std::atomic<std::uint64_t> file_limit{kPendingFilesLimit};
  std::atomic<std::uint64_t> caller_bytes{kPendingBytesPerCaller};
  std::atomic<std::uint64_t> caller_files{kPendingFilesPerCaller};
};

// Takes n bytes of the engine's pending room for a file being written, when the stored
// and taken bytes leave room for them; false (nothing taken) otherwise.
bool take_pending_room(const Engine& engine, std::uint64_t n);
// Gives back bytes take_pending_room took.
void give_pending_room(const Engine& engine, std::uint64_t n);
// The bytes take_pending_room could take now.
std::uint64_t pending_room(const Engine& engine);
// The bytes counted: stored plus taken.
std::uint64_t pending_bytes(const Engine& engine);
// The files counted: those under their hash plus the open claims.
std::uint64_t pending_files(const Engine& engine);

// One caller's upload's place in pending beside the bytes it takes of the room
// (take_pending_room): one of the administration's pending files and, within the caller's
// share, one of its files and its bytes. Given back when destroyed, unless keep() made
// the file it wrote the caller's. Holds the engine.
class PendingClaim {
 public:
  PendingClaim() = default;
  PendingClaim(PendingClaim&& other) noexcept;
  PendingClaim& operator=(PendingClaim&& other) noexcept;
  ~PendingClaim();

  // Takes n more bytes of the caller's share; false, nothing taken, past it.
  bool grow(std::uint64_t n);
  std::uint64_t bytes() const { return bytes_; }
  // The upload is stored as pending/<name>: the file counts against the caller's share
  // as long as it waits there, and what the claim held goes back.
  void keep(std::string_view name);

 private:
  friend std::optional<PendingClaim> claim_pending_upload(std::shared_ptr<const Engine> engine,
                                                          std::uint64_t caller, std::uint64_t bytes);
  void release();

  std::shared_ptr<const Engine> engine_;
  std::uint64_t caller_ = 0;
  std::uint64_t bytes_ = 0;
};

// A claim for an upload of `caller` (an account, not 0) that takes `bytes` at first; none
// when the administration has all its pending files, or the caller its share of the files
// or of the bytes.
std::optional<PendingClaim> claim_pending_upload(std::shared_ptr<const Engine> engine, std::uint64_t caller,
                                                 std::uint64_t bytes);
// The limit to tell a caller refused for want of pending room: the bytes it could still
// upload there, when there are any (the room, within what its share leaves); else its
// share of the bytes, the most it may hold.
std::uint64_t pending_limit_for(const Engine& engine, std::uint64_t caller);
// What the caller holds (its files and open claims).
PendingSpace::Holding pending_holding(const Engine& engine, std::uint64_t caller);

// Renames the finished, flushed file `part` of the pending folder to pending/<name>,
// durably, and counts its `size` bytes among the stored ones (less those of a file of
// that name it replaces). When the rename fails nothing is counted and the part is left
// to the caller; when only the flush after it fails, the file is there and counted.
std::expected<void, std::string> place_pending_file(const Engine& engine, const std::string& part,
                                                    std::string_view name, std::uint64_t size);

// Writes the bytes into pending under their hash, durably; answers the digest or the
// I/O error, in which case nothing of the write is left.
std::expected<AttachmentDigest, std::string> write_pending_attachment(const Engine& engine, std::string_view bytes);
// The same for the transaction's engine. A failure is not the transaction's refusal.
std::expected<AttachmentDigest, std::string> store_attachment(WriteTransaction& transaction, std::string_view bytes);

// The path of attachments/<name> when the name is 64 lowercase hexadecimal digits and
// names a regular file there; none otherwise.
std::optional<std::string> attachment_exists(const Engine& engine, std::string_view name);
// For a name of exactly 64 hexadecimal digits (either case): attachments/<name> when it
// is a regular file, else pending/<name> when that is one; none otherwise.
std::optional<std::string> find_attachment_file(const Engine& engine, std::string_view name);

// Deletes every entry of pending last modified more than max_age microseconds ago, except
// files that a committed row names, which are moved into place instead. Entries dated in
// the future, unreadable entries and failed deletions are passed over; an unreadable
// directory ends the walk. The files' ages are those counted (PendingSpace): the folder
// itself is gone through at the first purge and then at most every kPendingWalkInterval,
// without the log lock, and a purge that finds nothing stale returns at once. What is
// stale is judged again and removed under the log lock, so that no commit moves or names
// a file meanwhile. REQUIRES: the calling thread holds no write transaction of this
// engine.
void purge_stale_pending(Engine& engine, std::int64_t max_age);

// Moves pending/<name> into attachments for each name (64 lowercase hexadecimal digits)
// whose pending file exists, durably: each file is flushed and linked into attachments,
// the directory flushed, and only then the pending name removed. Failures are passed
// over (a later commit or opening moves the file).
void move_pending_into_place(const Engine& engine, const std::vector<std::string>& names);

// At the opening: removes the ".part" files of uploads that the process before this one
// left half written, and moves into place every pending file that a row version of the
// page file names (after a replay, or a commit whose moves failed).
// REQUIRES: no upload into the engine runs (nothing else has the engine yet).
void settle_pending_files(Engine& engine);

}  // namespace tarnivel
