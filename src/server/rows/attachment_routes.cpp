#include "server/rows/attachment_routes.h"

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

#include "engine/db/attachments.h"
#include "server/accounts/access.h"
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
  // handler instead, its body collected in memory within its session's share.
  //
  // What unfinished uploads hold on disk is bounded on the head too: a session past its
  // open uploads (or the server past its) is refused 429 "pace", and a body whose
  // announced length the administration's pending room cannot take 413 "size" with the
  // room as the limit; one without a length takes room as it arrives.
  auto slots = std::make_shared<UploadSlots>();
  upload_options.open_sink = [state, slots](const HttpRequest& head, const std::vector<RouteParam>& params)
      -> std::expected<std::shared_ptr<BodySink>, HttpResponse> {
    std::uint64_t adm = 0;
    for (const RouteParam& p : params)
      if (p.name == "adm") adm = p.number;
    auto granted = grant_administration_without_writes(*state, head.header("authorization"), adm);
    if (!granted) return nullptr;
    if (!*granted) return std::unexpected(error_response(std::move(granted->error())));
    auto slot = slots->open((*granted)->session.session, (*granted)->session.account);
    if (!slot) return std::unexpected(error_response(std::move(slot.error())));
    const std::shared_ptr<Engine>& engine = (*granted)->access.administration;
    const std::uint64_t announced = announced_length(head).value_or(0);
    if (!take_pending_room(*engine, announced))
      return std::unexpected(error_response(upload_size_refusal(pending_room(*engine))));
    return std::make_shared<PendingUpload>(engine, announced, std::move(*slot));
  };
  router.add(
      "POST", "/a/{adm:u64}/attachments",
      [state](RouteRequest& r) {
        // The transports refuse a longer body before the route runs, with this same
        // answer; kept so that the route stands by itself.
        if (r.http.body.size() > kUploadBodyLimit) return size_refusal();
        auto* stored = dynamic_cast<PendingUpload*>(r.http.body_sink.get());
        UploadRequest upload{r.http.header("content-type"), r.http.header("tarnivel-name"), r.http.body, stored};
        auto stored_reply = upload_request(*state, r.http.header("authorization"), r.number("adm"), upload);
        if (!stored_reply) return error_response(std::move(stored_reply.error()));
        return HttpResponse::json(201, std::move(*stored_reply));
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
