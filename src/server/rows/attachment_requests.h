// The work of the attachment routes apart from HTTP (attachment_routes.h tells what they
// answer): each authenticates the session and binds the caller to the administration
// first (401 "session", 429 "pace", 404 "missing"), then does its own work.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <string_view>

#include "crypto/sha256.h"
#include "engine/db/attachments.h"
#include "platform/files.h"
#include "server/http/http_message.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;
struct Engine;

// An upload's body written as it arrives into a file of the administration's `pending`
// folder, named "upload.<n>.part" until it is complete, while its SHA-256 is taken. The
// file goes when the upload does not complete (the object is destroyed unfinished).
class PendingUpload : public BodySink {
 public:
  // The temporary file in the engine's pending folder; a file that cannot be made is
  // kept as the upload's failure, reported by finish.
  explicit PendingUpload(const Engine& engine);
  ~PendingUpload() override;
  PendingUpload(const PendingUpload&) = delete;
  PendingUpload& operator=(const PendingUpload&) = delete;

  // Appends the bytes; after a failure they are dropped.
  void write(std::string_view piece) override;
  std::uint64_t size() const { return size_; }
  // Flushes the file and renames it, durably, under its hash in pending (as
  // write_pending_attachment does); the digest, or the first failure (nothing is left).
  std::expected<AttachmentDigest, std::string> finish();

 private:
  std::string pending_dir_;
  std::string part_;
  File file_;
  Sha256 hash_;
  std::uint64_t size_ = 0;
  std::optional<std::string> failure_;
  bool finished_ = false;
};

// What an upload request carries besides the session and the administration.
struct UploadRequest {
  const std::string* content_type = nullptr;  // the header, when present
  const std::string* name = nullptr;          // the `tarnivel-name` header, when present
  std::string_view body;  // the whole body, or with `stored` the rest of it
  // The body's start written so far, when it went to pending as it arrived.
  PendingUpload* stored = nullptr;
};

// Stores the body as a pending file (or completes the one it went to) and answers the JSON reply
// {"hash", "name", "size", "media_type"}; then purges pending files older than an hour.
// A file that cannot be stored is 500 "unknown" (the cause goes to standard error). The
// body's size is the route's to judge.
std::expected<std::string, ApiError> upload_request(const ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm, const UploadRequest& upload);

// A committed file as the caller may have it.
struct AttachmentFile {
  std::string bytes;
  std::string name;
  std::string media_type;  // not checked: the answer's headers judge it
};

// The file named by the hash, when a row the caller may read names it (see
// attachment_routes.h); else 404 "missing".
std::expected<AttachmentFile, ApiError> download_request(const ServerTables& state, const std::string* authorization,
                                                         std::uint64_t adm, std::string_view hash);

// The media type of an upload's `content-type` header: its text before the first ";",
// trimmed and checked as the identifier kind MediaType (lower case type/subtype). No
// header, or one with bytes other than tabs and 32..126, counts as
// "application/octet-stream". A refusal is 400 "invalid", why "not a MediaType", column
// "media_type".
std::expected<std::string, ApiError> upload_media_type(const std::string* content_type);

// The whole file at the path. A file that does not exist is 404 "missing"; any other
// failure is 500 "unknown", and the system's text goes to standard error only.
std::expected<std::string, ApiError> read_attachment_file(const std::string& path);

}  // namespace tarnivel
