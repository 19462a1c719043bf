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
#pragma once

#include <array>
#include <cstdint>
#include <expected>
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

// Moves into place every pending file that a row version of the page file names (after
// a replay, or a commit whose moves failed).
void settle_pending_files(Engine& engine);

}  // namespace tarnivel
