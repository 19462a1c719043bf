#include "server/rows/rows_routes.h"

#include <utility>
#include <variant>

#include "server/http/error_response.h"
#include "server/http/http_message.h"
#include "server/http/router.h"
#include "server/rows/history_route.h"
#include "server/rows/rows_requests.h"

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

// The answer of a write started by `start` (a `..._then` request), given once its
// commit's record is flushed, with no thread waiting for it meanwhile.
template <class Start>
HttpResponse answer_awaited(Start start) {
  auto answer = std::make_shared<AwaitedAnswer>();
  start([answer](std::expected<RowsReply, ApiError> result) { answer->give(rows_answer(std::move(result))); });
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
  router.add(
      "POST", "/a/{adm:u64}/rows/{table}",
      [state](RouteRequest& r) {
        return answer_awaited([&](RowsDone done) {
          insert_request_then(*state, r.http.header("authorization"), r.number("adm"), r.param("table"), r.http.body,
                              std::move(done));
        });
      },
      kBlocking);
  router.add(
      "PATCH", "/a/{adm:u64}/rows/{table}/{id:u64}",
      [state](RouteRequest& r) {
        return answer_awaited([&](RowsDone done) {
          update_request_then(*state, r.http.header("authorization"), r.number("adm"), r.param("table"),
                              r.number("id"), r.http.body, std::move(done));
        });
      },
      kBlocking);
  router.add(
      "DELETE", "/a/{adm:u64}/rows/{table}/{id:u64}",
      [state](RouteRequest& r) {
        return answer_awaited([&](RowsDone done) {
          delete_request_then(*state, r.http.header("authorization"), r.number("adm"), r.param("table"),
                              r.number("id"), r.http.body, std::move(done));
        });
      },
      kBlocking);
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
