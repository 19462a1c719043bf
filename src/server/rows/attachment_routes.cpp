#include "server/rows/attachment_routes.h"

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

#include "engine/db/attachments.h"
#include "server/accounts/access.h"
#include "server/accounts/session_auth.h"
#include "server/rows/attachment_requests.h"
#include "server/http/error_response.h"
#include "server/rows/file_names.h"
#include "server/http/http_message.h"
#include "server/http/router.h"
#include "server/state/server_state.h"

namespace tarnivel {
namespace {

const RouteOptions kDownloadOptions{kGeneralBodyLimit, RunOn::Blocking};

// What an answer may carry as a header value: no control byte but the tab, no DEL.
bool header_value(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 32 && u != '\t') || u == 127) return false;
  }
  return true;
}

HttpResponse size_refusal() { return error_response(upload_size_refusal(kUploadBodyLimit)); }

// 413 "size" for an upload of the caller that the administration's pending room, or the
// caller's share of it, cannot take.
ApiError room_refusal(const Engine& engine, std::uint64_t caller) {
  return upload_size_refusal(pending_limit_for(engine, caller));
}

// A refusal of an upload before upload_request authenticates it: the request is counted
// against its session's pace here, and past the pace the answer is 429 "pace".
ApiError refused_uncounted(const ServerTables& state, std::uint64_t session, ApiError refusal) {
  if (auto paced = check_request_pace(state, session); !paced) return std::move(paced.error());
  return refusal;
}

// The caller of an upload, its access and the claim its file makes on the pending room
// (attachments.h), checked before upload_request authenticates the request (and counts
// it): none when authentication would write and `may_write` is false.
struct UploadCaller {
  Granted granted;
  PendingClaim claim;
};

std::optional<std::expected<UploadCaller, ApiError>> upload_caller(const ServerTables& state,
                                                                   const std::string* authorization,
                                                                   std::uint64_t adm, std::uint64_t bytes,
                                                                   bool may_write) {
  auto session = identify_session(state, authorization, may_write);
  if (!session) return std::nullopt;
  if (!*session) return std::unexpected(std::move(session->error()));
  const std::uint64_t id = (*session)->session;
  auto access = resolve_access(state, **session, adm);
  if (!access) return std::unexpected(refused_uncounted(state, id, std::move(access.error())));
  const std::shared_ptr<Engine>& engine = access->administration;
  auto claim = claim_pending_upload(engine, (*session)->account, bytes);
  if (!claim) return std::unexpected(refused_uncounted(state, id, room_refusal(*engine, (*session)->account)));
  return UploadCaller{Granted{**session, std::move(*access)}, std::move(*claim)};
}

// An upload's body written into pending as it arrives (PendingUpload), within the
// caller's share of the room: a body that passes it is no longer written, and is refused
// by the handler.
class ClaimedUpload : public BodySink {
 public:
  ClaimedUpload(std::shared_ptr<Engine> engine, std::uint64_t taken, UploadSlots::Slot slot, UploadCaller caller)
      : upload_(std::move(engine), taken, std::move(slot)), caller_(std::move(caller)) {}

  void write(std::string_view piece) override {
    if (past_share_) return;
    received_ += piece.size();
    if (received_ > caller_.claim.bytes() && !caller_.claim.grow(received_ - caller_.claim.bytes())) {
      past_share_ = true;
      return;
    }
    upload_.write(piece);
  }
  bool past_share() const { return past_share_; }
  PendingUpload& upload() { return upload_; }
  UploadCaller& caller() { return caller_; }

 private:
  PendingUpload upload_;
  UploadCaller caller_;  // after upload_: its claim goes before the file
  std::uint64_t received_ = 0;
  bool past_share_ = false;
};

HttpResponse file_response(AttachmentFile file) {
  HttpResponse response;
  response.status = 200;
  response.body = std::move(file.bytes);
  response.set_header("content-type",
                      header_value(file.media_type) ? std::string_view(file.media_type) : "application/octet-stream");
  std::string disposition = attachment_disposition(file.name);
  response.set_header("content-disposition", header_value(disposition) ? std::string_view(disposition) : "attachment");
  response.set_header("x-content-type-options", "nosniff");
  return response;
}

}  // namespace

void register_attachment_routes(Router& router, std::shared_ptr<ServerTables> state) {
  RouteOptions upload_options{kUploadBodyLimit, RunOn::Blocking};
  // The session and the access are checked on the head: a caller who may not upload
  // there is refused before a byte of up to 32 MiB is read. One who may has the body
  // written into the administration's pending folder as it arrives, so that it holds a
  // buffer, not its size. A session due a write of its own (a refresh) is checked by the
  // handler instead, its body collected in memory within its session's share. The head
  // does not count the request against the session's pace when it lets it through:
  // upload_request authenticates it again, and counts it then.
  //
  // What unfinished uploads hold on disk is bounded on the head too: a session past its
  // open uploads (or the server past its) is refused 429 "pace", and a body whose
  // announced length the administration's pending room, or the caller's share of it,
  // cannot take 413 "size" (pending_limit_for as the limit); one without a length takes
  // room as it arrives.
  auto slots = std::make_shared<UploadSlots>();
  upload_options.open_sink = [state, slots](const HttpRequest& head, const std::vector<RouteParam>& params)
      -> std::expected<std::shared_ptr<BodySink>, HttpResponse> {
    std::uint64_t adm = 0;
    for (const RouteParam& p : params)
      if (p.name == "adm") adm = p.number;
    const std::uint64_t announced = announced_length(head).value_or(0);
    auto caller = upload_caller(*state, head.header("authorization"), adm, announced, false);
    if (!caller) return nullptr;
    if (!*caller) return std::unexpected(error_response(std::move(caller->error())));
    const SessionContext& session = (*caller)->granted.session;
    auto slot = slots->open(session.session, session.account);
    if (!slot) return std::unexpected(error_response(refused_uncounted(*state, session.session, std::move(slot.error()))));
    std::shared_ptr<Engine> engine = (*caller)->granted.access.administration;
    if (!take_pending_room(*engine, announced)) {
      const std::uint64_t id = session.session, account = session.account;
      caller.reset();
      return std::unexpected(error_response(refused_uncounted(*state, id, room_refusal(*engine, account))));
    }
    return std::make_shared<ClaimedUpload>(std::move(engine), announced, std::move(*slot), std::move(**caller));
  };
  router.add(
      "POST", "/a/{adm:u64}/attachments",
      [state](RouteRequest& r) {
        // The transports refuse a longer body before the route runs, with this same
        // answer; kept so that the route stands by itself.
        if (r.http.body.size() > kUploadBodyLimit) return size_refusal();
        auto* claimed = dynamic_cast<ClaimedUpload*>(r.http.body_sink.get());
        std::optional<UploadCaller> held;  // a body held whole: its caller is checked here
        if (claimed != nullptr) {
          claimed->write(r.http.body);
          if (claimed->past_share()) {
            // The limit told is what the caller had for this upload: its claim goes first.
            claimed->caller().claim = PendingClaim();
            const SessionContext& session = claimed->caller().granted.session;
            return error_response(refused_uncounted(
                *state, session.session, room_refusal(*claimed->caller().granted.access.administration, session.account)));
          }
        } else {
          auto caller = upload_caller(*state, r.http.header("authorization"), r.number("adm"), r.http.body.size(), true);
          if (!*caller) return error_response(std::move(caller->error()));
          held = std::move(**caller);
        }
        UploadRequest upload{r.http.header("content-type"), r.http.header("tarnivel-name"),
                             claimed != nullptr ? std::string_view() : std::string_view(r.http.body),
                             claimed != nullptr ? &claimed->upload() : nullptr};
        auto stored = upload_request(*state, r.http.header("authorization"), r.number("adm"), upload);
        if (!stored) return error_response(std::move(stored.error()));
        // The file counts against the caller's share while it waits in pending.
        (claimed != nullptr ? claimed->caller() : *held).claim.keep(stored->hash);
        return HttpResponse::json(201, std::move(stored->reply));
      },
      std::move(upload_options));
  router.add(
      "GET", "/a/{adm:u64}/attachments/{hash}",
      [state](RouteRequest& r) {
        auto file = download_request(*state, r.http.header("authorization"), r.number("adm"), r.param("hash"));
        if (!file) return error_response(std::move(file.error()));
        return file_response(std::move(*file));
      },
      kDownloadOptions);
}

}  // namespace tarnivel
