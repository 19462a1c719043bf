/*
 * Takes a rows request from its raw parts to a serialized reply: the caller is granted, the body
 * read where the route has one, the route's own function run, and its result turned into a
 * RowsReply or an ApiError. A step that refuses ends the request with its error. Row writes run in
 * callback form: a `..._then` function grants and reads, a `..._granted_then` function prepares
 * the transaction, and commit_then_answer replies once the commit's outcome is known; the plain
 * forms block on that callback. The worker forms try a grant that writes nothing and, where work
 * is left over, return a closure that owns what it needs.
 */
#include "server/rows/rows_requests.h"

#include <boost/json.hpp>

#include <cstdio>
#include <future>
#include <utility>

#include "engine/db/commit.h"
#include "engine/db/transactions.h"
#include "logic/core/commit_error.h"
#include "logic/core/accessors.h"
#include "logic/core/row_json.h"
#include "release/shipped_rows.h"
#include "server/accounts/access.h"
#include "server/accounts/access_links.h"
#include "server/rows/history_route.h"
#include "server/administrations/onboarding.h"
#include "server/rows/query_route.h"
#include "server/rows/row_delete.h"
#include "server/rows/row_write_routes.h"
#include "server/rows/rows_by_ids.h"
#include "server/state/rows_json.h"
#include "server/rows/rows_server.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"
#include "server/rows/sums_route.h"

namespace tarnivel {
namespace {

// Gathers what the route functions need from the server state. `server` and `rules` are
// dereferenced unchecked, so both must be set before a request arrives.
RowsServer rows_server(const ServerTables& state) {
  return RowsServer{*state.server, state.release, state.rules->rights, state.rules->auto_columns, state.key};
}

// `status` applies to success alone: an error passes through and keeps its own status.
std::expected<RowsReply, ApiError> reply(std::expected<boost::json::object, ApiError> answer,
                                         std::uint16_t status = 200) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return RowsReply{status, boost::json::serialize(*answer)};
}

// An answer already written as text.
std::expected<RowsReply, ApiError> reply(std::expected<std::string, ApiError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The text goes out as it stands, so it must already be compact JSON, as fetch_rows_by_ids
  // writes it.
  return RowsReply{200, std::move(*answer)};
}

}  // namespace

// The caller granted the administration, then the request's body: the fixed order of
// every request that has one (the body is not read before access is granted).
struct GrantedWrite {
  // Its access holds a shared pointer to the administration's engine, so a write waiting in a
  // queue keeps the engine alive. The struct stands outside the unnamed namespace because the
  // header declares it.
  Granted granted;
  boost::json::object body;
};

namespace {

// The body read once the caller's access is granted.
std::expected<GrantedWrite, ApiError> read_body_granted(Granted granted, std::string_view body) {
  auto request = parse_json_object_body(body);
  if (!request) return std::unexpected(std::move(request.error()));
  return GrantedWrite{std::move(granted), std::move(*request)};
}

// The grant is tried first, so a malformed body from a caller without access is answered 404, not
// 400. The grant may write and wait; start_write_without_writes takes the same two steps with the
// grant that gives up instead.
std::expected<GrantedWrite, ApiError> grant_then_read_body(const ServerTables& state, const std::string* authorization,
                                                           std::uint64_t adm, std::string_view body) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  return read_body_granted(std::move(*granted), body);
}

// The pointer leads into the request's headers, which may be gone when a deferred closure runs. A
// missing header stays none, apart from one that is present but empty.
std::optional<std::string> authorization_copy(const std::string* text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The answer {"row": ...} with the row as the caller may see it now (read_row_json's,
// null when there is none), written as serializing that object would write it, with no
// object built: the answer of a commit is made on the thread that flushed it, beside the
// commits' answers and publications, and building the row's objects first cost that
// thread more than the row's read.
RowsReply read_row_reply(Engine& administration, const TransactionContext& caller, std::uint32_t table,
                         std::uint64_t id, std::uint16_t status) {
  // The read begins after the commit, so it may show the row as a still later write left it, or
  // null if that write deleted it.
  ReadTransaction reader = begin_read(administration, caller);
  const std::vector<Table>& tables = reader.catalogue().tables;
  // The table number comes from the write's catalogue, while this reader has its own, so it is
  // checked before use. With 12 tables, 0 to 11 are read and 12 is answered {"row":null}.
  std::optional<Row> row = table < tables.size() ? reader.read_row(table, id) : std::nullopt;
  std::string text = "{\"row\":";
  if (row)
    kept_row_writer(reader.shared_catalogue(), table)->append(text, *row);
  else
    text += "null";
  text += '}';
  return RowsReply{status, std::move(text)};
}

// Commits `write` and answers through `done` once its record is flushed, with the reply
// `answer` makes then (a refusal: its ApiError), so that no thread waits for the flush.
// `done` runs here or on the flushing thread; the completion holds the engine open
// until it is answered.
void commit_then_answer(WriteTransaction&& write, std::shared_ptr<Engine> administration,
                        std::function<RowsReply(Engine&)> answer, RowsDone done) {
  // The catalogue names a refusal's table and column.
  SharedCatalogue catalogue = write.shared_catalogue();
  // The catalogue had to be taken before `write` is moved away here. The completion owns
  // everything it uses, because this function may have returned long before it runs.
  commit_then(std::move(write), [catalogue, administration = std::move(administration), answer = std::move(answer),
                                 done = std::move(done)](std::expected<std::uint64_t, EngineError> committed) {
    // A failed commit never reaches `answer`, so no row is read back for a write that did not
    // happen.
    if (!committed) return done(std::unexpected(map_commit_error(catalogue->tables, committed.error())));
    // Starts as an empty 200 reply, which either the try or the catch replaces before `done` sees
    // it.
    std::expected<RowsReply, ApiError> reply;
    try {
      reply = answer(*administration);
    } catch (const std::exception& e) {
      // On the flushing thread nothing may go unanswered: the write is committed, its
      // answer could not be made.
      std::string line = std::string("the answer of a row write stopped: ") + e.what() + "\n";
      // One call writes the whole line, so that output from another thread does not fall inside
      // it, and a % in the exception's text is not taken for a format.
      std::fwrite(line.data(), 1, line.size(), stderr);
      // This 500 does not mean that nothing was written: a client that repeats an insert after it
      // may add a second row.
      reply = std::unexpected(make_error(500, "unknown"));
    }
    // Called outside the try, so that an exception thrown by `done` itself is not taken for a
    // failed answer and `done` is not called a second time.
    done(std::move(reply));
  });
}

// The answer a request made through its `..._then` form gives, waited for here.
template <class Start>
std::expected<RowsReply, ApiError> wait_for_answer(Start start) {
  // The promise lives on this stack and the callback refers to it, so `start` must see to it that
  // the callback is called exactly once: a second call would throw, and none would leave get()
  // waiting for ever.
  std::promise<std::expected<RowsReply, ApiError>> answered;
  std::future<std::expected<RowsReply, ApiError>> answer = answered.get_future();
  start([&answered](std::expected<RowsReply, ApiError> result) { answered.set_value(std::move(result)); });
  // Returns at once if the callback already ran inside `start`, as it does for an early refusal.
  // On the flushing thread this would wait for an answer that the same thread has yet to give.
  return answer.get();
}

}  // namespace

// Runs the query to its end however long it takes, so it belongs on a thread that may block.
// query_on_worker falls back on it when the grant would need a write.
std::expected<RowsReply, ApiError> query_request(ServerTables& state, const std::string* authorization,
                                                 std::uint64_t adm, std::string_view body) {
  auto read = grant_then_read_body(state, authorization, adm, body);
  if (!read) return std::unexpected(std::move(read.error()));
  const Granted* granted = &read->granted;
  const boost::json::object* request = &read->body;
  return reply(run_query(rows_server(state), granted->session.administrator, granted->access.caller,
                         *granted->access.administration, adm, *request));
}

// The ids are still raw text when the grant is made, so ?id=x from a caller without access is
// answered 404, not 400.
std::expected<RowsReply, ApiError> rows_by_ids_request(ServerTables& state, const std::string* authorization,
                                                       std::uint64_t adm, std::string_view table,
                                                       std::optional<std::string_view> query) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  return reply(fetch_rows_by_ids(rows_server(state), granted->session.administrator, granted->access.caller,
                                 *granted->access.administration, adm, table, query));
}

RowsOnWorker rows_by_ids_on_worker(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                                   std::string_view table, std::optional<std::string_view> query) {
  // The grant has three outcomes: none, when it would have to write; an error, which is final and
  // answered here; or a granted caller, whose rows are read here on the worker.
  auto granted = grant_administration_without_writes(state, authorization, adm);
  if (!granted) {
    // Table and query are views into the request, so the closure takes copies. An empty query
    // stays apart from no query. The closure then starts again from the grant, this time with the
    // form that may write.
    return RowsRest([authorization = authorization_copy(authorization), adm, table = std::string(table),
                     query = std::optional<std::string>(query)](ServerTables& state) {
      return rows_by_ids_request(state, authorization ? &*authorization : nullptr, adm, table, query);
    });
  }
  if (!*granted) return std::unexpected(std::move(granted->error()));
  const Granted& g = **granted;
  return reply(fetch_rows_by_ids(rows_server(state), g.session.administrator, g.access.caller,
                                 *g.access.administration, adm, table, query));
}

RowsOnWorker query_on_worker(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                             std::string body) {
  auto granted = grant_administration_without_writes(state, authorization, adm);
  if (!granted) {
    // The body is moved away on this path only; past this block it is parsed in place.
    return RowsRest([authorization = authorization_copy(authorization), adm, body = std::move(body)](ServerTables& state) {
      return query_request(state, authorization ? &*authorization : nullptr, adm, body);
    });
  }
  if (!*granted) return std::unexpected(std::move(granted->error()));
  auto request = parse_json_object_body(body);
  if (!request) return std::unexpected(std::move(request.error()));
  const Granted& g = **granted;
  // The result has two layers: the outer one holds a refusal, the inner one is empty when the
  // query is not short and was left undone.
  auto answer = run_query_if_short(rows_server(state), g.session.administrator, g.access.caller,
                                   *g.access.administration, adm, *request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (*answer) return reply(std::move(**answer));
  // Carries on from the granted caller and the parsed body, so neither step is repeated. `g`
  // refers to the object moved from here and must not be used after this line. RowsRest is a
  // std::function, so whatever is captured must be copyable.
  return RowsRest([granted = std::move(**granted), request = std::move(*request), adm](ServerTables& state) {
    return reply(run_query(rows_server(state), granted.session.administrator, granted.access.caller,
                           *granted.access.administration, adm, request));
  });
}

std::expected<RowsReply, ApiError> insert_request(ServerTables& state, const std::string* authorization,
                                                  std::uint64_t adm, std::string_view table, std::string_view body) {
  // Capturing by reference holds because wait_for_answer does not return before the answer is
  // given. The same goes for the update and the delete.
  return wait_for_answer(
      [&](RowsDone done) { insert_request_then(state, authorization, adm, table, body, std::move(done)); });
}

WriteStart start_write_without_writes(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                                      std::string_view body) {
  auto granted = grant_administration_without_writes(state, authorization, adm);
  if (!granted) return std::nullopt;
  if (!*granted) return std::unexpected(std::move(granted->error()));
  // The parsed object owns its strings, so once a write is returned the caller may drop the body's
  // text, as queued_write does. When the result is none the text must be kept, for the whole
  // request is then run from it.
  auto read = read_body_granted(std::move(**granted), body);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_shared<GrantedWrite>(std::move(*read));
}

void insert_request_then(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                         std::string_view table, std::string_view body, RowsDone done) {
  auto read = grant_then_read_body(state, authorization, adm, body);
  if (!read) return done(std::unexpected(std::move(read.error())));
  // `read` dies when this function returns, perhaps before the flush, so insert_granted_then
  // copies the caller and the engine pointer into what runs later.
  insert_granted_then(state, *read, adm, table, std::move(done));
}

void insert_granted_then(ServerTables& state, const GrantedWrite& read, std::uint64_t adm, std::string_view table,
                         RowsDone done) {
  const Granted* granted = &read.granted;
  auto row = read_row_member(read.body);
  if (!row) return done(std::unexpected(std::move(row.error())));
  std::shared_ptr<Engine> administration = granted->access.administration;
  auto prepared = prepare_insert(rows_server(state), *administration, granted->access.caller, table, **row);
  if (!prepared) return done(std::unexpected(std::move(prepared.error())));
  // A copy, because the callback that reads the row back outlives `prepared`.
  const InsertedRow inserted = prepared->row;
  if (inserted.single) {
    // The product's rows shipped after it write again: this thread waits for the commit.
    auto committed = commit_or_error(std::move(prepared->write));
    if (!committed) return done(std::unexpected(std::move(committed.error())));
    // Shipping needs the insert committed, and it comes before the read below so that the 201
    // answer shows the row as shipping left it.
    ship_rows_after_single_insert(state, *administration, adm);
    return done(read_row_reply(*administration, granted->access.caller, inserted.table, inserted.id, 201));
  }
  // The outer `administration` is moved into the completion; the callback's parameter of the same
  // name is the engine handed back to it after the flush.
  commit_then_answer(std::move(prepared->write), std::move(administration),
                     [caller = granted->access.caller, inserted](Engine& administration) {
                       return read_row_reply(administration, caller, inserted.table, inserted.id, 201);
                     },
                     std::move(done));
}

std::expected<RowsReply, ApiError> update_request(ServerTables& state, const std::string* authorization,
                                                  std::uint64_t adm, std::string_view table, std::uint64_t id,
                                                  std::string_view body) {
  return wait_for_answer(
      [&](RowsDone done) { update_request_then(state, authorization, adm, table, id, body, std::move(done)); });
}

void update_request_then(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                         std::string_view table, std::uint64_t id, std::string_view body, RowsDone done) {
  auto read = grant_then_read_body(state, authorization, adm, body);
  if (!read) return done(std::unexpected(std::move(read.error())));
  update_granted_then(state, *read, adm, table, id, std::move(done));
}

void update_granted_then(ServerTables& state, const GrantedWrite& read, std::uint64_t adm, std::string_view table,
                         std::uint64_t id, RowsDone done) {
  const Granted* granted = &read.granted;
  const boost::json::object* request = &read.body;
  const boost::json::object& set = read_set_member(*request);
  // Read before the branch on the table, so a malformed "expect" is refused for "server.access"
  // too.
  auto expect = read_expect_member(*request);
  if (!expect) return done(std::unexpected(std::move(expect.error())));
  // These rows go by the session rather than by the administration's caller, and
  // save_employee_access has finished when it returns: its text is the reply, and no commit is
  // awaited here.
  if (table == "server.access") {
    auto saved = save_employee_access(state, granted->session, adm, id, *expect, set);
    if (!saved) return done(std::unexpected(std::move(saved.error())));
    return done(RowsReply{200, std::move(*saved)});
  }
  std::shared_ptr<Engine> administration = granted->access.administration;
  auto prepared = prepare_update(rows_server(state), *administration, granted->access.caller, table, id, *expect, set);
  if (!prepared) return done(std::unexpected(std::move(prepared.error())));
  // The callback keeps only the caller, the table's number and the id. `table` and `set` may refer
  // to a request that is gone after the flush, so they must not be captured.
  commit_then_answer(std::move(prepared->write), std::move(administration),
                     [caller = granted->access.caller, number = prepared->table, id](Engine& administration) {
                       return read_row_reply(administration, caller, number, id, 200);
                     },
                     std::move(done));
}

std::expected<RowsReply, ApiError> delete_request(ServerTables& state, const std::string* authorization,
                                                  std::uint64_t adm, std::string_view table, std::uint64_t id,
                                                  std::string_view body) {
  return wait_for_answer(
      [&](RowsDone done) { delete_request_then(state, authorization, adm, table, id, body, std::move(done)); });
}

void delete_request_then(ServerTables& state, const std::string* authorization, std::uint64_t adm,
                         std::string_view table, std::uint64_t id, std::string_view body, RowsDone done) {
  auto read = grant_then_read_body(state, authorization, adm, body);
  if (!read) return done(std::unexpected(std::move(read.error())));
  // Unlike the insert and the update, the delete needs no administration number past the grant:
  // the engine pointer in `read` is enough.
  delete_granted_then(state, *read, table, id, std::move(done));
}

void delete_granted_then(ServerTables& state, const GrantedWrite& read, std::string_view table, std::uint64_t id,
                         RowsDone done) {
  const Granted* granted = &read.granted;
  const boost::json::object* request = &read.body;
  auto expect = read_expect_member(*request);
  if (!expect) return done(std::unexpected(std::move(expect.error())));
  std::shared_ptr<Engine> administration = granted->access.administration;
  // Nothing is refused here over the reason: it goes to prepare_delete as read, together with the
  // expected transaction.
  auto prepared = prepare_delete(rows_server(state), *administration, granted->access.caller, table, id, *expect,
                                 read_reason_member(*request));
  if (!prepared) return done(std::unexpected(std::move(prepared.error())));
  // With the row gone there is nothing to read back, so the callback ignores the engine and gives
  // an empty 204. A refused commit still answers with its error.
  commit_then_answer(std::move(prepared->write), std::move(administration),
                     [](Engine&) { return RowsReply{204, {}}; }, std::move(done));
}

// Unlike the query, a sum has no short form for the worker: it holds the calling thread to its
// end, which is why its route is registered as blocking.
std::expected<RowsReply, ApiError> sum_request(ServerTables& state, const std::string* authorization,
                                               std::uint64_t adm, std::string_view table, std::string_view index,
                                               std::string_view body) {
  auto read = grant_then_read_body(state, authorization, adm, body);
  if (!read) return std::unexpected(std::move(read.error()));
  const Granted* granted = &read->granted;
  const boost::json::object* request = &read->body;
  return reply(sum_index_rows(rows_server(state), granted->access.caller, *granted->access.administration, table,
                              index, *request));
}

std::expected<std::unique_ptr<RowHistoryPieces>, ApiError> history_request(ServerTables& state,
                                                                           const std::string* authorization,
                                                                           std::uint64_t adm, std::string_view table,
                                                                           std::uint64_t id) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  // The engine is passed as a shared pointer, not a reference, because the pieces are read after
  // this function and `granted` are gone.
  return open_row_history(rows_server(state), granted->access.caller, granted->access.administration, table, id);
}

std::expected<RowsReply, ApiError> today_request(ServerTables& state, const std::string* authorization,
                                                 std::uint64_t adm) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  // The day depends on the administration, so a read of its data is needed. At 23:30 UTC on 1
  // March, one whose zone is an hour ahead gets 2 March.
  ReadTransaction reader = begin_read(*granted->access.administration, granted->access.caller);
  boost::json::object answer;
  answer["date"] = format_date(today_for_administration(reader).today);
  return RowsReply{200, boost::json::serialize(answer)};
}

std::expected<RowsReply, ApiError> settings_request(ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm) {
  // The answer therefore has the shape {"rows": [...]} with one entry, which is null when the
  // caller may not read row 1 or there is none.
  return rows_by_ids_request(state, authorization, adm, "settings", std::string_view("id=1"));
}

}  // namespace tarnivel
