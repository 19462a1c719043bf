#include "server/rows/attachment_requests.h"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "crypto/sha256.h"
#include "engine/db/attachments.h"
#include "engine/db/engine.h"
#include "engine/tables/row_masking.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/role_rights.h"
#include "platform/files.h"
#include "server/accounts/access.h"
#include "server/rows/file_names.h"
#include "server/state/server_state.h"
#include "types/hex.h"
#include "types/identifiers.h"

namespace tarnivel {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// The client learns only that the server failed; the cause is for the operator.
ApiError unknown_failure(std::string_view what, std::string_view text) {
  std::string line = std::string(what) + ": " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
  return make_error(500, "unknown");
}

// The positions of the table's Hash columns, hidden ones included.
std::vector<std::size_t> hash_columns(const Table& table) {
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < table.columns.size(); ++p) {
    const ColumnType& type = table.columns[p].ty;
    if (type.kind == ColumnType::Kind::Checked && type.param == "Hash") out.push_back(p);
  }
  return out;
}

struct DownloadName {
  std::string name;
  std::string media_type;
};

// What the reader may see of a row naming the hash; none when no such row is visible.
// Read rights are those of the rows routes, so a file is served exactly when a query
// could show a row that names it: an attachment row only to a caller who may read the
// row it is attached to (may_see_attached_row), since a generated file (a dossier's
// copy, a payslip) shows that row's contents.
std::optional<DownloadName> find_download_name(const ReadTransaction& reader, const RoleRights& rights,
                                               std::string_view hash) {
  const std::vector<std::string>& roles = reader.roles();
  const std::vector<Table>& tables = reader.catalogue().tables;
  const Value key = Value::Checked{std::string(hash)};
  if (auto attachment = reader.table_by_name("attachment");
      attachment && may_read_table(rights, roles, attachment->table.name)) {
    for (const Row& row : reader.find_by_index(attachment->number, "hash", std::span(&key, 1))) {
      if (!may_see_attached_row(rights, roles, tables, attachment->number, row.values)) continue;
      const Table& table = attachment->table;
      return DownloadName{std::string(cell_text(cell(table, row, "name"))),
                          std::string(cell_text(cell(table, row, "media_type")))};
    }
  }
  // Files named elsewhere (a logo, a document of a business table) cost a scan.
  for (std::uint32_t number = 0; number < tables.size(); ++number) {
    const Table& table = tables[number];
    if (table.hidden || !may_read_table(rights, roles, table.name)) continue;
    std::vector<std::size_t> columns = hash_columns(table);
    if (columns.empty()) continue;
    MaskedRowScan scan{scan_rows_at_snapshot(reader.snapshot(), tables, number), &roles};
    while (std::optional<Row> row = next_row_masked(scan)) {
      if (!may_see_attached_row(rights, roles, tables, number, row->values)) continue;
      for (std::size_t p : columns)
        if (p < row->values.size() && row->values[p] == key)
          return DownloadName{std::string(hash), std::string(kOctetStream)};
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

std::atomic<std::uint64_t> upload_counter{0};

// What a body without an announced length takes of the pending room at a time: few
// takes for a large file, little held beyond its size for a small one.
constexpr std::uint64_t kPendingRoomStep = 1048576;  // 1 MiB

}  // namespace

UploadSlots::Slot& UploadSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (slots_) slots_->close(ticket_);
    slots_ = std::move(other.slots_);
    ticket_ = other.ticket_;
    displaced_ = std::move(other.displaced_);
  }
  return *this;
}

UploadSlots::Slot::~Slot() {
  if (slots_) slots_->close(ticket_);
}

std::expected<UploadSlots::Slot, ApiError> UploadSlots::open(std::uint64_t session, std::uint64_t account) {
  std::lock_guard lock(mutex_);
  auto held = sessions_.find(session);
  if ((held != sessions_.end() && held->second >= per_session_) ||
      (holders_.size() >= per_server_ && !displace_for(account)))
    return std::unexpected(make_error(429, "pace"));
  const std::uint64_t ticket = ++next_ticket_;
  auto displaced = std::make_shared<std::atomic<bool>>(false);
  holders_.emplace(ticket, Holder{session, account, displaced});
  ++sessions_[session];
  ++accounts_[account];
  return Slot(shared_from_this(), ticket, std::move(displaced));
}

bool UploadSlots::displace_for(std::uint64_t account) {
  auto most = std::ranges::max_element(accounts_, {}, [](const auto& entry) { return entry.second; });
  auto mine = accounts_.find(account);
  const std::size_t held = mine == accounts_.end() ? 0 : mine->second;
  if (most == accounts_.end() || most->second < held + 2) return false;
  const std::uint64_t heaviest = most->first;
  auto oldest = std::ranges::find_if(holders_, [&](const auto& entry) { return entry.second.account == heaviest; });
  oldest->second.displaced->store(true);
  forget(oldest);
  return true;
}

void UploadSlots::forget(std::map<std::uint64_t, Holder>::iterator holder) {
  auto drop = [](std::unordered_map<std::uint64_t, std::size_t>& counts, std::uint64_t key) {
    auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
  };
  drop(sessions_, holder->second.session);
  drop(accounts_, holder->second.account);
  holders_.erase(holder);
}

std::size_t UploadSlots::open_count() const {
  std::lock_guard lock(mutex_);
  return holders_.size();
}

void UploadSlots::close(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  // A displaced upload's place was given up when it was taken.
  if (auto it = holders_.find(ticket); it != holders_.end()) forget(it);
}

ApiError upload_size_refusal(std::uint64_t limit) {
  boost::json::object params;
  params["limit"] = limit;
  return set_error_params(make_error(413, "size"), std::move(params));
}

PendingUpload::PendingUpload(std::shared_ptr<Engine> engine, std::uint64_t taken, UploadSlots::Slot slot)
    : engine_(std::move(engine)),
      part_(join_path(engine_->pending_dir, "upload." + std::to_string(upload_counter.fetch_add(1)) + ".part")),
      taken_(taken),
      slot_(std::move(slot)) {
  auto file = File::create_new(part_, 0644);
  if (file) {
    file_ = std::move(*file);
  } else {
    failure_ = std::move(file.error());
  }
}

void PendingUpload::let_go() {
  drop_file();
  give_pending_room(*engine_, taken_);
  taken_ = 0;
}

PendingUpload::~PendingUpload() {
  if (!finished_) drop_file();
  give_pending_room(*engine_, taken_);
}

void PendingUpload::drop_file() {
  if (!file_.is_open()) return;
  file_ = File();
  (void)remove_file(part_);
}

void PendingUpload::write(std::string_view piece) {
  if (!dropped_for_displacement_ && slot_.displaced()) {
    // Another account's upload took its place: what it wrote goes now, and its room.
    dropped_for_displacement_ = true;
    let_go();
  }
  if (failure_ || cut_off_ || dropped_for_displacement_ || finished_ || piece.empty()) return;
  if (size_ + piece.size() > taken_) {
    const std::uint64_t needed = size_ + piece.size() - taken_;
    const std::uint64_t step = std::max(needed, kPendingRoomStep);
    if (take_pending_room(*engine_, step)) {
      taken_ += step;
    } else if (take_pending_room(*engine_, needed)) {
      taken_ += needed;
    } else {
      // No more room: what it wrote goes now, and its room with it.
      cut_off_ = taken_ + pending_room(*engine_);
      let_go();
      return;
    }
  }
  if (auto w = file_.write_at(size_, piece); !w) {
    failure_ = std::move(w.error());
    return;
  }
  hash_.update(piece);
  size_ += piece.size();
}

std::optional<ApiError> PendingUpload::refusal() const {
  if (slot_.displaced()) return make_error(429, "pace");
  if (!cut_off_) return std::nullopt;
  return upload_size_refusal(*cut_off_);
}

std::expected<AttachmentDigest, std::string> PendingUpload::finish() {
  if (finished_) return std::unexpected(std::string("the upload was finished already"));
  if (cut_off_) return std::unexpected(std::string("the upload was cut off for want of pending room"));
  if (slot_.displaced()) return std::unexpected(std::string("another account's upload took the upload's place"));
  finished_ = true;
  // Durable before it is answered: the bytes, then the name in pending.
  IoResult done = failure_ ? IoResult(std::unexpected(*failure_)) : file_.sync_data();
  AttachmentDigest digest = hash_.finish();
  if (done) done = place_pending_file(*engine_, part_, to_hex(digest), size_);
  // Placed, the file counts among the stored bytes; else it is gone.
  give_pending_room(*engine_, taken_);
  taken_ = 0;
  if (!done) {
    drop_file();
    return std::unexpected(std::move(done.error()));
  }
  file_ = File();
  return digest;
}

std::expected<StoredUpload, ApiError> upload_request(const ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm, const UploadRequest& upload) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  auto media_type = upload_media_type(upload.content_type);
  if (!media_type) return std::unexpected(std::move(media_type.error()));
  std::string name = upload_file_name(upload.name);

  Engine& engine = *granted->access.administration;
  std::uint64_t size = upload.body.size();
  std::expected<AttachmentDigest, std::string> digest;
  if (upload.stored != nullptr) {
    upload.stored->write(upload.body);
    if (auto refused = upload.stored->refusal()) return std::unexpected(std::move(*refused));
    size = upload.stored->size();
    digest = upload.stored->finish();
  } else {
    if (!take_pending_room(engine, size)) return std::unexpected(upload_size_refusal(pending_room(engine)));
    digest = write_pending_attachment(engine, upload.body);
    give_pending_room(engine, size);
  }
  if (!digest) {
    return std::unexpected(
        unknown_failure("administration " + std::to_string(adm) + ": an upload was not stored", digest.error()));
  }
  purge_stale_pending(engine, kPendingMaxAge);

  std::string hash = to_hex(*digest);
  boost::json::object reply;
  reply["hash"] = hash;
  reply["name"] = name;
  reply["size"] = size;
  reply["media_type"] = std::move(*media_type);
  return StoredUpload{std::move(hash), boost::json::serialize(reply)};
}

std::expected<AttachmentFile, ApiError> download_request(const ServerTables& state, const std::string* authorization,
                                                         std::uint64_t adm, std::string_view hash) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  if (!is_lower_hex64(hash)) return std::unexpected(missing());

  Engine& engine = *granted->access.administration;
  std::optional<DownloadName> named;
  {
    ReadTransaction reader = begin_read(engine, granted->access.caller);
    named = find_download_name(reader, state.rules->rights, hash);
  }
  if (!named) return std::unexpected(missing());
  std::optional<std::string> path = attachment_exists(engine, hash);
  if (!path) return std::unexpected(missing());
  auto bytes = read_attachment_file(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A file is named by the digest of its bytes; one that no longer matches it is damaged
  // (a disk that lost part of it) and is not served as the file.
  if (to_hex(sha256(*bytes)) != hash)
    return std::unexpected(unknown_failure("administration " + std::to_string(adm) + ": the attachment " +
                                               std::string(hash) + " is damaged",
                                           "its bytes do not match its name"));
  return AttachmentFile{std::move(*bytes), std::move(named->name), std::move(named->media_type)};
}

std::expected<std::string, ApiError> upload_media_type(const std::string* content_type) {
  std::string_view text = kOctetStream;
  if (content_type != nullptr && header_text(*content_type)) text = *content_type;
  text = trim_white_space(text.substr(0, text.find(';')));
  auto checked = check_identifier_named("MediaType", text);
  if (!checked) {
    return std::unexpected(set_error_column(make_invalid_error_from(std::move(checked.error())), "media_type"));
  }
  return std::move(*checked);
}

std::expected<std::string, ApiError> read_attachment_file(const std::string& path) {
  auto bytes = read_file_if_present(path);
  if (!bytes) return std::unexpected(unknown_failure("an attachment cannot be read: " + path, bytes.error()));
  if (!*bytes) return std::unexpected(missing());
  return std::move(**bytes);
}

}  // namespace tarnivel
