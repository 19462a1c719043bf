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
// The bytes in pending are counted (PendingSpace), so that what callers upload and no
// row names yet cannot fill the disk within the hour before the purge.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// The count of an engine's pending bytes. Made empty with the engine; counted from the
// folder at its first use (so again after every opening of the engine), then kept by the
// functions of this header: a file placed in pending adds its size (less a file of the
// same name it replaces), one moved into place or removed takes it off, and
// purge_stale_pending counts the folder again. Files named "*.part" are not counted
// from the folder: those of open writers are counted in `taken`, and what a crash left
// goes with the next purge. Files that the engine's own erasure removes from pending are
// off the count from the next purge on. Only through the functions below.
struct PendingSpace {
  std::mutex mutex;
  bool counted = false;
  std::uint64_t stored = 0;  // the files under their hash
  std::uint64_t taken = 0;   // what open writers took for the files they write
  std::atomic<std::uint64_t> limit{kPendingBytesLimit};  // a test may make it small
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
// directory ends the pass. Takes the log lock for its length, so that no commit moves or
// names a file meanwhile. REQUIRES: the calling thread holds no write transaction of
// this engine.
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
