#include "server/rows/rows_routes.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "server/http/error_response.h"
#include "server/http/http_message.h"
#include "server/http/router.h"
#include "server/rows/history_route.h"
#include "server/rows/rows_requests.h"
#include "server/rows/write_queue.h"
#include "server/state/server_state.h"
#include "engine/db/engine.h"

namespace tarnivel {
namespace {


HttpResponse rows_answer(std::expected<RowsReply, ApiError> result) {
  if (!result) return error_response(std::move(result.error()));
  if (result->status == 204) return HttpResponse::empty(204);
  return HttpResponse::json(result->status, std::move(result->body));
}

// The answer of a request begun on a worker, or its later answer from the pool.
HttpResponse worker_answer(const std::shared_ptr<ServerTables>& state, RowsOnWorker begun) {
  if (auto* rest = std::get_if<RowsRest>(&begun))
    return HttpResponse::later([state, rest = std::move(*rest)] { return rows_answer(rest(*state)); });
  return rows_answer(std::move(std::get<RowsResult>(begun)));
}

// What a queued write keeps of its request, which is gone by the time it runs.
struct WriteParts {
  std::optional<std::string> authorization_text;
  std::uint64_t adm = 0;
  std::string table;
  std::uint64_t id = 0;
  std::string body;

  const std::string* authorization() const { return authorization_text ? &*authorization_text : nullptr; }
};

WriteParts write_parts(RouteRequest& r, bool with_id) {
  const std::string* authorization = r.http.header("authorization");
  return WriteParts{authorization ? std::optional<std::string>(*authorization) : std::nullopt, r.number("adm"),
                    std::string(r.param("table")), with_id ? r.number("id") : 0, std::move(r.http.body)};
}

// The answer of a write that `start` begins (a `..._then` request) once the writes queued
// before it for its administration ran, given once its commit's record is flushed, with
// no thread waiting for it meanwhile.
// Its first steps (access, then the body) are taken here when they need no write: a
// refusal is answered at once, and the drainer does only the rest. `granted_rest` takes
// the request past those steps, `whole` from the start.
template <class GrantedRest, class Whole>
HttpResponse queued_write(ServerTables& state, WriteQueues& queues, WriteParts parts, GrantedRest granted_rest,
                          Whole whole) {
  WriteStart started = start_write_without_writes(state, parts.authorization(), parts.adm, parts.body);
  if (started && !*started) return rows_answer(std::unexpected(std::move(started->error())));
  std::shared_ptr<GrantedWrite> granted = started ? std::move(**started) : nullptr;
  if (granted) std::string().swap(parts.body);  // read already
  auto answer = std::make_shared<AwaitedAnswer>();
  const std::uint64_t adm = parts.adm;
  queues.run(adm, [answer, parts = std::move(parts), granted = std::move(granted), granted_rest = std::move(granted_rest),
                   whole = std::move(whole)]() mutable {
    try {
      RowsDone done = [answer](std::expected<RowsReply, ApiError> result) { answer->give(rows_answer(std::move(result))); };
      if (granted) {
        granted_rest(*granted, parts, std::move(done));
      } else {
        whole(parts, std::move(done));
      }
    } catch (const std::exception& e) {
      // The handler's own failure, as if thrown where the transport runs it: reported,
      // and the request left unanswered as any handler's that throws.
      answer->give(HttpResponse::later([what = std::string(e.what())]() -> HttpResponse { throw std::runtime_error(what); }));
    }
  });
  return HttpResponse::awaiting(std::move(answer));
}

// The raw query string of the target: what follows the first "?", not decoded.
std::optional<std::string_view> query_of(const HttpRequest& request) {
  std::string_view target = request.target;
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  return query.substr(0, query.find('#'));
}

}  // namespace

void register_rows_routes(Router& router, std::shared_ptr<ServerTables> state) {
  router.add(
      "POST", "/a/{adm:u64}/query",
      [state](RouteRequest& r) {
        return worker_answer(state, query_on_worker(*state, r.http.header("authorization"), r.number("adm"),
                                                    std::move(r.http.body)));
      });
  router.add("GET", "/a/{adm:u64}/rows/{table}", [state](RouteRequest& r) {
    return worker_answer(state, rows_by_ids_on_worker(*state, r.http.header("authorization"), r.number("adm"),
                                                      r.param("table"), query_of(r.http)));
  });
  // Row writes: begun on the worker, queued there, run by the administration's drainer on
  // the pool, answered once their commit's record is flushed.
  auto queues = std::make_shared<WriteQueues>([state](std::uint64_t adm) {
    if (std::shared_ptr<Engine> administration = state->administrations.find(adm))
      run_flushes_on_pool(*administration->log.lock()->flusher);
  });
  const RouteOptions on_worker{kGeneralBodyLimit, RunOn::Worker};
  router.add(
      "POST", "/a/{adm:u64}/rows/{table}",
      [state, queues](RouteRequest& r) {
        return queued_write(
            *state, *queues, write_parts(r, false),
            [state](const GrantedWrite& g, const WriteParts& p, RowsDone done) {
              insert_granted_then(*state, g, p.adm, p.table, std::move(done));
            },
            [state](const WriteParts& p, RowsDone done) {
              insert_request_then(*state, p.authorization(), p.adm, p.table, p.body, std::move(done));
            });
      },
      on_worker);
  router.add(
      "PATCH", "/a/{adm:u64}/rows/{table}/{id:u64}",
      [state, queues](RouteRequest& r) {
        return queued_write(
            *state, *queues, write_parts(r, true),
            [state](const GrantedWrite& g, const WriteParts& p, RowsDone done) {
              update_granted_then(*state, g, p.adm, p.table, p.id, std::move(done));
            },
            [state](const WriteParts& p, RowsDone done) {
              update_request_then(*state, p.authorization(), p.adm, p.table, p.id, p.body, std::move(done));
            });
      },
      on_worker);
  router.add(
      "DELETE", "/a/{adm:u64}/rows/{table}/{id:u64}",
      [state, queues](RouteRequest& r) {
        return queued_write(
            *state, *queues, write_parts(r, true),
            [state](const GrantedWrite& g, const WriteParts& p, RowsDone done) {
              delete_granted_then(*state, g, p.table, p.id, std::move(done));
            },
            [state](const WriteParts& p, RowsDone done) {
              delete_request_then(*state, p.authorization(), p.adm, p.table, p.id, p.body, std::move(done));
            });
      },
      on_worker);
  router.add(
      "POST", "/a/{adm:u64}/sum/{table}/{index}",
      [state](RouteRequest& r) {
        return rows_answer(sum_request(*state, r.http.header("authorization"), r.number("adm"), r.param("table"),
                                  r.param("index"), r.http.body));
      },
      kBlocking);
  router.add(
      "GET", "/a/{adm:u64}/history/{table}/{id:u64}",
      [state](RouteRequest& r) {
        auto pieces = history_request(*state, r.http.header("authorization"), r.number("adm"), r.param("table"),
                                      r.number("id"));
        if (!pieces) return error_response(std::move(pieces.error()));
        return row_history_response(std::move(*pieces));
      },
      kBlocking);
  router.add(
      "GET", "/a/{adm:u64}/today",
      [state](RouteRequest& r) { return rows_answer(today_request(*state, r.http.header("authorization"), r.number("adm"))); },
      kBlocking);
  router.add(
      "GET", "/a/{adm:u64}/settings",
      [state](RouteRequest& r) {
        return rows_answer(settings_request(*state, r.http.header("authorization"), r.number("adm")));
      },
      kBlocking);
}

}  // namespace tarnivel
