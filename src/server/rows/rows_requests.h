// The requests of the rows interface, apart from HTTP: each authenticates the session,
// binds the caller to the administration through its `access` row, reads its body (an
// empty body is {}, anything but an object 400 "invalid" why "a JSON object"), and then
// does its route's work. The order is fixed: session (401, 429), access (404), body,
// the route's own keys, the work; the body is not read before access is granted.
//
// Authentication may write the server's database (it refreshes a session's `seen`), so
// these run where a write may wait: on the blocking pool. The point read and the query
// also come in a form for the worker that serves the connection: it answers when
// authentication needs no write and the work is short, and else leaves the rest for the
// pool, with nothing done twice (a request's pace is counted once).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "types/api_error.h"

namespace tarnivel {

class ServerTables;
class RowHistoryPieces;

struct RowsReply {
  std::uint16_t status = 200;
  std::string body;  // compact JSON; empty for 204
};
using RowsResult = std::expected<RowsReply, ApiError>;

// A request begun on a worker: its result, or the rest of its work, to run on the
// blocking pool with the same server state.
using RowsRest = std::function<RowsResult(ServerTables& state)>;
using RowsOnWorker = std::variant<RowsResult, RowsRest>;

// POST /a/{adm}/query
std::expected<RowsReply, ApiError> query_request(ServerTables& state, const std::string* authorization,
                                                 std::uint64_t adm, std::string_view body);
// GET /a/{adm}/rows/{table}; `query` is the raw query string (none without "?").
std::expected<RowsReply, ApiError> rows_by_ids_request(ServerTables& state, const std::string* authorization,
                                                       std::uint64_t adm, std::string_view table,
                                                       std::optional<std::string_view> query);
// rows_by_ids_request on a worker: the rest is all of it when authentication must write.
RowsOnWorker rows_by_ids_on_worker(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                                   std::string_view table, std::optional<std::string_view> query);
// query_request on a worker: the rest is all of it when authentication must write, and
// the query's work (the caller granted, the body read) when it is not short
// (query_eval.h).
RowsOnWorker query_on_worker(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                             std::string body);
// POST /a/{adm}/rows/{table}: {"row": {...}} answered 201 {"row": the new row}. After an
// insert into a single table the product's rows are shipped to the administration; a
// failure of that is one line on the standard error stream, and the insert stands.
std::expected<RowsReply, ApiError> insert_request(ServerTables& state, const std::string* authorization,
                                                  std::uint64_t adm, std::string_view table, std::string_view body);
// The same answered through `done`, on this thread or, once the commit's record is
// flushed, on the flushing thread, so that no thread waits for the flush meanwhile.
using RowsDone = std::function<void(std::expected<RowsReply, ApiError>)>;
void insert_request_then(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                         std::string_view table, std::string_view body, RowsDone done);
// A write's first steps, taken where its request arrives when they need no write
// (grant_administration_without_writes), in the order every write takes them: the
// caller's access granted, then the body read. None when authentication would write: the
// whole request then goes to the `..._then` form above and below.
struct GrantedWrite;
using WriteStart = std::optional<std::expected<std::shared_ptr<GrantedWrite>, ApiError>>;
WriteStart start_write_without_writes(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                                      std::string_view body);
// The rest of each write after those steps, answered as its `..._then` form.
void insert_granted_then(ServerTables& state, const GrantedWrite& granted, std::uint64_t adm,
                         std::string_view table, RowsDone done);
void update_granted_then(ServerTables& state, const GrantedWrite& granted, std::uint64_t adm,
                         std::string_view table, std::uint64_t id, RowsDone done);
void delete_granted_then(ServerTables& state, const GrantedWrite& granted, std::string_view table, std::uint64_t id,
                         RowsDone done);
// PATCH /a/{adm}/rows/{table}/{id}: {"expect": tx, "set": {...}} answered {"row": ...};
// "server.access" goes to the employee link of access rows. The `..._then` forms of the
// update and the delete answer as insert_request_then does.
std::expected<RowsReply, ApiError> update_request(ServerTables& state, const std::string* authorization,
                                                  std::uint64_t adm, std::string_view table, std::uint64_t id,
                                                  std::string_view body);
void update_request_then(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                         std::string_view table, std::uint64_t id, std::string_view body, RowsDone done);
// DELETE /a/{adm}/rows/{table}/{id}: {"expect": tx, "reason": text} answered 204.
std::expected<RowsReply, ApiError> delete_request(ServerTables& state, const std::string* authorization,
                                                  std::uint64_t adm, std::string_view table, std::uint64_t id,
                                                  std::string_view body);
void delete_request_then(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                         std::string_view table, std::uint64_t id, std::string_view body, RowsDone done);
// POST /a/{adm}/sum/{table}/{index}
std::expected<RowsReply, ApiError> sum_request(ServerTables& state, const std::string* authorization,
                                               std::uint64_t adm, std::string_view table, std::string_view index,
                                               std::string_view body);
// GET /a/{adm}/history/{table}/{id}: the row's versions, newest first, a batch at a time.
std::expected<std::unique_ptr<RowHistoryPieces>, ApiError> history_request(ServerTables& state, const std::string* authorization,
                                                   std::uint64_t adm, std::string_view table, std::uint64_t id);
// GET /a/{adm}/today: {"date": "YYYY-MM-DD"}, today in the administration's zone.
std::expected<RowsReply, ApiError> today_request(ServerTables& state, const std::string* authorization,
                                                 std::uint64_t adm);
// GET /a/{adm}/settings: what GET /a/{adm}/rows/settings?id=1 answers.
std::expected<RowsReply, ApiError> settings_request(ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm);

}  // namespace tarnivel
