// The work of the attachment routes apart from HTTP (attachment_routes.h tells what they
// answer): each authenticates the session and binds the caller to the administration
// first (401 "session", 429 "pace", 404 "missing"), then does its own work.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "crypto/sha256.h"
#include "engine/db/attachments.h"
#include "platform/files.h"
#include "server/http/http_message.h"
#include "types/api_error.h"

namespace tarnivel {

class ServerTables;
struct Engine;

// The uploads streamed into pending files at once. Each holds a file of up to 32 MiB
// until it completes or the transport's times end it; a client uploads a few files at a
// time, so a session has at most kUploadsPerSession open and the server
// kUploadsPerServer: 64 uploads hold at most 2 GiB of unfinished files, and a session
// at most 128 MiB, however fast it makes requests.
inline constexpr std::size_t kUploadsPerSession = 4;
inline constexpr std::size_t kUploadsPerServer = 64;

// The open uploads, per session and on the server. Thread-safe. When the server has all its
// uploads open, a new one of an account that holds at least two fewer than the account
// holding most takes the place of that account's oldest upload, which is then refused: one
// account's sessions cannot keep every other account from uploading.
class UploadSlots : public std::enable_shared_from_this<UploadSlots> {
 public:
  UploadSlots(std::size_t per_session = kUploadsPerSession, std::size_t per_server = kUploadsPerServer)
      : per_session_(per_session), per_server_(per_server) {}

  // One open upload; it closes when destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept
        : slots_(std::move(other.slots_)), ticket_(other.ticket_), displaced_(std::move(other.displaced_)) {}
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();
    // Whether another account's upload took its place: the upload is then refused.
    bool displaced() const { return displaced_ && displaced_->load(); }

   private:
    friend class UploadSlots;
    Slot(std::shared_ptr<UploadSlots> slots, std::uint64_t ticket, std::shared_ptr<std::atomic<bool>> displaced)
        : slots_(std::move(slots)), ticket_(ticket), displaced_(std::move(displaced)) {}
    std::shared_ptr<UploadSlots> slots_;
    std::uint64_t ticket_ = 0;
    std::shared_ptr<std::atomic<bool>> displaced_;
  };

  // A slot for one more upload of the session, of the account; 429 "pace" when the session
  // has all its uploads open, or the server has and no account holds more than its share
  // (the client may send it again once one is done).
  std::expected<Slot, ApiError> open(std::uint64_t session, std::uint64_t account);
  std::size_t open_count() const;

 private:
  struct Holder {
    std::uint64_t session = 0;
    std::uint64_t account = 0;
    std::shared_ptr<std::atomic<bool>> displaced;
  };
  void close(std::uint64_t ticket);
  // Takes the oldest upload of the account holding most, when it holds at least two more
  // than `account`. Called with the mutex held.
  bool displace_for(std::uint64_t account);
  void forget(std::map<std::uint64_t, Holder>::iterator holder);

  const std::size_t per_session_;
  const std::size_t per_server_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Holder> holders_;  // by ticket, so oldest first
  std::unordered_map<std::uint64_t, std::size_t> sessions_;
  std::unordered_map<std::uint64_t, std::size_t> accounts_;
  std::uint64_t next_ticket_ = 0;
};

// An upload's body written as it arrives into a file of the administration's `pending`
// folder, named "upload.<n>.part" until it is complete, while its SHA-256 is taken. It
// holds its upload's slot, and the bytes of the pending room it took (kPendingBytesLimit):
// the announced length at the head, or, without one, more as the body arrives; a body
// that finds no more room is cut off (its file removed, the rest dropped) and refused by
// finish_refusal. The file and what it holds go when the upload does not complete (the
// object is destroyed unfinished).
class PendingUpload : public BodySink {
 public:
  // The temporary file in the engine's pending folder, with `taken` bytes of its pending
  // room already taken for it; a file that cannot be made is kept as the upload's
  // failure, reported by finish.
  PendingUpload(std::shared_ptr<Engine> engine, std::uint64_t taken, UploadSlots::Slot slot = {});
  ~PendingUpload() override;
  PendingUpload(const PendingUpload&) = delete;
  PendingUpload& operator=(const PendingUpload&) = delete;

  // Appends the bytes; after a failure or the cut-off they are dropped.
  void write(std::string_view piece) override;
  std::uint64_t size() const { return size_; }
  // For a body that was cut off for want of pending room: 413 "size" with the bytes it
  // could have had as the limit; for one whose slot another account's upload took: 429
  // "pace".
  std::optional<ApiError> refusal() const;
  // Flushes the file and renames it, durably, under its hash in pending (as
  // write_pending_attachment does); the digest, or the first failure (nothing is left).
  std::expected<AttachmentDigest, std::string> finish();

 private:
  void drop_file();
  // Drops the file and gives back the pending room it took: an upload cut off or displaced.
  void let_go();

  std::shared_ptr<Engine> engine_;
  std::string part_;
  File file_;
  Sha256 hash_;
  std::uint64_t size_ = 0;
  std::uint64_t taken_ = 0;
  std::optional<std::uint64_t> cut_off_;  // the room it had, once it was cut off
  bool dropped_for_displacement_ = false;
  std::optional<std::string> failure_;
  bool finished_ = false;
  UploadSlots::Slot slot_;
};

// 413 "size" with {"limit": limit}: a body longer than the route or the room takes.
ApiError upload_size_refusal(std::uint64_t limit);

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
// A body past the administration's pending room is 413 "size" with the room it had as
// the limit, and nothing of it is kept.
// A file that cannot be stored is 500 "unknown" (the cause goes to standard error). The
// body's size is the route's to judge.
struct StoredUpload {
  std::string hash;   // the file's SHA-256 in lower-case hex
  std::string reply;  // the JSON reply
};
std::expected<StoredUpload, ApiError> upload_request(const ServerTables& state, const std::string* authorization,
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
