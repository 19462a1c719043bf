/*
 * Sends requests through a Router in the same process, with no listener, and compares status and
 * body mostly as one string. The handlers are registered on the state of a RoutesServer, which
 * also makes the sessions and adds rows behind the routes' back. A request made with call runs to
 * its end; one made with begin stops where the handler hands over a `rest`, so that a test can
 * tell what is answered at once from what is left for the pool. GoogleTest builds the fixture anew
 * for each test, so ids and tx numbers depend only on the writes within that test.
 */
#include "server/rows/rows_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <ctime>

#include "server/http/http_message.h"
#include "server/http/router.h"
#include "server/accounts/session_auth.h"
#include "server/rows/rows_routes_test_support.h"
#include "server/state/request_records.h"
#include "server/state/server_rows.h"
#include "types/time.h"

namespace tarnivel::rows_routes_test {
namespace {

using rows_route_test::RoutesServer;

class RowsRoutesTest : public ::testing::Test {
 protected:
  RowsRoutesTest() {
    register_rows_routes(router, server.state());
    owner = server.session("owner");
    staff = server.session("staff");
    stranger = server.session(std::nullopt, true);
  }

  // An empty token sends no authorization header at all, while a made-up one such as `nobody`
  // sends a header that matches no session; the tests need both.
  static HttpRequest request_of(std::string method, std::string target, const std::string& token, std::string body) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = target;
    request.path = path_of_target(target);
    request.body = std::move(body);
    if (!token.empty()) request.headers.push_back({"authorization", "Bearer " + token});
    return request;
  }
  HttpResponse call(std::string method, std::string target, const std::string& token, std::string body = "") {
    HttpRequest request = request_of(std::move(method), std::move(target), token, std::move(body));
    return router.handle(request);
  }
  // What the handler answers where the transport runs it, without running a later
  // answer's rest; the request is gone before that rest runs.
  HttpResponse begin(std::string method, std::string target, const std::string& token, std::string body = "") {
    // The request is a local that dies on return, so a `rest` must own whatever it still needs: a
    // reference into the request would dangle by the time the test runs it.
    HttpRequest request = request_of(std::move(method), std::move(target), token, std::move(body));
    RouteMatch match = router.match(request);
    // The router can settle a request by itself, and then there is no handler to run.
    if (match.answer) return std::move(*match.answer);
    // A route marked to run wholly on the pool would make an answer without `rest` say nothing
    // about the worker, so the route must not be marked so for this request.
    EXPECT_FALSE(runs_blocking(match.options, request)) << request.target;
    return Router::run(match, request);
  }
  std::string text(const HttpResponse& response) { return std::to_string(response.status) + " " + response.body; }

  // Declared before the router, so the router and the handlers registered with this server's state
  // are destroyed first.
  RoutesServer server;
  Router router;
  std::string owner, staff, stranger;
};

// Several requests here are wrong in two ways, and the answer shows which check comes first:
// `nobody` sends text that is no JSON and gets 401, and the stranger sends an array and gets 404,
// not 400.
TEST_F(RowsRoutesTest, TheFrameInItsOrder) {
  // The session is checked before the body is read.
  EXPECT_EQ(text(call("POST", "/a/1/query", "nobody", "not json")),
            R"(401 {"code":"session","params":{},"column":null})");
  EXPECT_EQ(text(call("POST", "/a/1/query", "", "{}")), R"(401 {"code":"session","params":{},"column":null})");
  // A server administrator without an access row is refused like anyone else.
  EXPECT_EQ(text(call("POST", "/a/1/query", stranger, "[]")), R"(404 {"code":"missing","params":{},"column":null})");
  EXPECT_EQ(text(call("POST", "/a/2/query", owner, "{}")), R"(404 {"code":"missing","params":{},"column":null})");
  for (const char* body : {"[]", "\"x\"", "5", "null", "true"}) {
    EXPECT_EQ(text(call("POST", "/a/1/query", owner, body)),
              R"(400 {"code":"invalid","params":{"why":"a JSON object"},"column":null})")
        << body;
  }
  // For broken JSON just the code is compared, not the text of `why`.
  HttpResponse broken = call("POST", "/a/1/query", owner, "{\"table\"");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(boost::json::parse(broken.body).at("code"), "invalid");
  // An empty body counts as an empty object: the complaint is about the absent `table`, not about
  // JSON.
  EXPECT_EQ(text(call("POST", "/a/1/query", owner, "")), R"(400 {"code":"required","params":{},"column":"table"})");
  // Path numbers: "+1" and "001" name administration 1; "-1" and letters are the router's.
  EXPECT_EQ(call("POST", "/a/+1/query", owner, R"({"table": "relation"})").status, 200);
  EXPECT_EQ(call("POST", "/a/001/query", owner, R"({"table": "relation"})").status, 200);
  HttpResponse negative = call("POST", "/a/-1/query", owner, "{}");
  EXPECT_EQ(negative.status, 400);
  // Plain text marks the router's own refusal, since the handlers answer in JSON. Comparing the
  // position with 0 checks the start only, so a charset may follow.
  EXPECT_EQ(negative.header("content-type")->find("text/plain"), 0u);
  EXPECT_EQ(call("POST", "/a/one/query", owner, "{}").status, 400);
}

// The steps build on one row: the insert gives it tx 2, the update tx 3, and the delete must name
// 3. The refused writes in between use up no tx, or these numbers would shift.
TEST_F(RowsRoutesTest, WriteReadAndDeleteARow) {
  HttpResponse made = call("POST", "/a/1/rows/relation", owner, R"({"row": {"kind": "person", "name": "Ann"}})");
  EXPECT_EQ(text(made), R"(201 {"row":{"id":1,"tx":2,"kind":"person","name":"Ann","code":null,"note":null,"tax_id":null}})");
  EXPECT_EQ(text(call("POST", "/a/1/rows/relation", owner, R"({"rows": {}})")),
            R"(400 {"code":"required","params":{},"column":"row"})");

  EXPECT_EQ(text(call("PATCH", "/a/1/rows/relation/1", owner, R"({"set": {"note": "n"}})")),
            R"(400 {"code":"required","params":{},"column":"expect"})");
  EXPECT_EQ(text(call("PATCH", "/a/1/rows/relation/1", owner, R"({"expect": 2, "set": {"note": "n"}})")),
            R"(200 {"row":{"id":1,"tx":3,"kind":"person","name":"Ann","code":null,"note":"n","tax_id":null}})");
  // A stale version conflicts even when `set` is empty. The current row in the answer is cut to
  // what the caller may see: `note` holds "n" by now, but staff gets null.
  EXPECT_EQ(text(call("PATCH", "/a/1/rows/relation/1", staff, R"({"expect": 2, "set": {}})")),
            R"(409 {"code":"conflict","params":{},"column":null,"row":{"id":1,"tx":3,"kind":"person","name":"Ann","code":null,"note":null,"tax_id":null}})");
  EXPECT_EQ(text(call("PATCH", "/a/1/rows/server.access/1", owner, R"({"expect": 2})")),
            R"(403 {"code":"role","params":{},"column":null})");

  EXPECT_EQ(text(call("GET", "/a/1/rows/relation?id=1&id=5", staff)),
            R"(200 {"rows":[{"id":1,"tx":3,"kind":"person","name":"Ann","code":null,"note":null,"tax_id":null},null]})");
  EXPECT_EQ(text(call("GET", "/a/1/rows/relation?id=x", staff)),
            R"(400 {"code":"invalid","params":{"why":"id: a number"},"column":"id"})");

  EXPECT_EQ(text(call("DELETE", "/a/1/rows/relation/1", owner)), R"(400 {"code":"required","params":{},"column":"expect"})");
  // A number in quotes is not converted; it counts as no `expect` at all.
  EXPECT_EQ(text(call("DELETE", "/a/1/rows/relation/1", owner, R"({"expect": "3"})")),
            R"(400 {"code":"required","params":{},"column":"expect"})");
  HttpResponse deleted = call("DELETE", "/a/1/rows/relation/1", owner, R"({"expect": 3, "reason": 5})");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.empty());
  // The same version as the delete that succeeded, yet the answer is 404 and not a conflict,
  // because there is no current row left to compare it with.
  EXPECT_EQ(text(call("DELETE", "/a/1/rows/relation/1", owner, R"({"expect": 3})")),
            R"(404 {"code":"missing","params":{},"column":null})");

  // The history keeps the deleted row; a reason that is no string was not recorded.
  HttpResponse history = call("GET", "/a/1/history/relation/1", staff);
  ASSERT_EQ(history.status, 200);
  ASSERT_TRUE(history.stream);  // history is read from the log piece by piece
  const std::optional<std::string> history_body = collect_response_stream(*history.stream, 1 << 20);
  ASSERT_TRUE(history_body);
  auto versions = boost::json::parse(*history_body).as_array();
  // Newest first: the delete, whose row is null, then the update, then the insert. The update's
  // `note` is null below because older versions are also cut to the columns staff may see.
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].at("row"), nullptr);
  EXPECT_EQ(versions[0].at("reason"), nullptr);
  EXPECT_EQ(versions[1].at("row").at("note"), nullptr);
  EXPECT_EQ(text(call("GET", "/a/1/history/server.access/1", staff)), R"(403 {"code":"role","params":{},"column":null})");
}

TEST_F(RowsRoutesTest, QueriesAndSums) {
  server.add("ledger_account", R"({"code": "1000"})");
  server.add("ledger_line", R"({"account": 1, "period": "2026-01", "amount": "10.50"})");
  server.add("ledger_line", R"({"account": 1, "period": "2026-02", "amount": "-0.50"})");
  EXPECT_EQ(text(call("POST", "/a/1/query", owner, R"({"table": "ledger_line", "filter": {"amount": {"text": "", "side": "credit"}}})")),
            R"(200 {"keys":[2],"rows":[{"id":2,"tx":4,"account":1,"period":"2026-02","amount":"-0.50","hours":null,"count":null,"rate":null,"note":null}],"more":false})");
  // 10.50 and -0.50 make 10.00 over two lines.
  EXPECT_EQ(text(call("POST", "/a/1/sum/ledger_line/balance", owner, R"({"by": ["account"]})")),
            R"(200 {"rows":[{"key":[1],"sum":"10.00","count":2}]})");
  // Without `by` all lines fall into one group with an empty key; an empty body is enough to ask
  // for that.
  EXPECT_EQ(text(call("POST", "/a/1/sum/ledger_line/balance", owner, "")), R"(200 {"rows":[{"key":[],"sum":"10.00","count":2}]})");
  EXPECT_EQ(text(call("POST", "/a/1/sum/ledger_line/balance", staff, "{}")), R"(404 {"code":"missing","params":{},"column":null})");
}

TEST_F(RowsRoutesTest, ShortReadsAnswerOnTheWorkerAndLeaveWritesAndLongQueriesToThePool) {
  server.add("relation", R"({"kind": "person", "name": "Ann"})");
  const std::string ann = R"({"id":1,"tx":2,"kind":"person","name":"Ann","code":null,"note":null,"tax_id":null})";
  const std::string rows = R"(200 {"rows":[)" + ann + "]}";
  const std::string keys = R"(200 {"keys":[1],"rows":[)" + ann + R"(],"more":false})";
  const std::string session = R"(401 {"code":"session","params":{},"column":null})";
  const std::string missing = R"(404 {"code":"missing","params":{},"column":null})";
  struct Case {
    const char* method;
    const char* target;
    std::string token;
    const char* body;
    bool later;  // left for the pool
    std::string answer;
  };
  // A query that fixes `kind` to one value is answered at once; one without a filter, or with a
  // text search on `name`, is left for the pool. The refusals in this table all come at once, even
  // for the stranger's unfiltered query, which would go to the pool if it were allowed.
  const Case cases[] = {
      {"GET", "/a/1/rows/relation?id=1", staff, "", false, rows},
      {"GET", "/a/1/rows/relation?id=1", "nobody", "", false, session},
      {"GET", "/a/1/rows/relation?id=1", "", "", false, session},
      {"GET", "/a/1/rows/relation?id=1", stranger, "", false, missing},
      {"GET", "/a/2/rows/relation?id=1", owner, "", false, missing},
      {"GET", "/a/1/rows/ledger_account?id=1", staff, "", false, missing},
      {"GET", "/a/1/rows/secret_table?id=1", owner, "", false, missing},
      {"GET", "/a/1/rows/server.session?id=1", owner, "", false, missing},
      {"GET", "/a/1/rows/relation?id=x", staff, "", false,
       R"(400 {"code":"invalid","params":{"why":"id: a number"},"column":"id"})"},
      {"POST", "/a/1/query", staff, R"({"table": "relation", "filter": {"kind": "person"}})", false, keys},
      {"POST", "/a/1/query", staff, R"({"table": "relation"})", true, keys},
      {"POST", "/a/1/query", staff, R"({"table": "relation", "filter": {"name": {"text": "ann"}}})", true, keys},
      {"POST", "/a/1/query", "nobody", "[]", false, session},
      {"POST", "/a/1/query", stranger, R"({"table": "relation"})", false, missing},
      {"POST", "/a/1/query", staff, R"({"table": "ledger_account"})", false, missing},
      {"POST", "/a/1/query", staff, "[]", false, R"(400 {"code":"invalid","params":{"why":"a JSON object"},"column":null})"},
      {"POST", "/a/1/query", staff, R"({"table": "relation", "filter": {"nope": 1}})", false,
       R"(400 {"code":"unknown","params":{},"column":"nope"})"},
  };
  for (const Case& c : cases) {
    HttpResponse got = begin(c.method, c.target, c.token, c.body);
    EXPECT_EQ(static_cast<bool>(got.rest), c.later) << c.method << " " << c.target << " " << c.body;
    // The rest returns a complete response, status included, so a query left for the pool is held
    // to the same `keys` text as one answered at once.
    if (got.rest) got = got.rest();
    EXPECT_EQ(text(got), c.answer) << c.method << " " << c.target << " " << c.body;
  }
  // A server table's query scans it: on the pool, its private columns left out there too.
  HttpResponse access = begin("POST", "/a/1/query", owner, R"({"table": "server.access"})");
  ASSERT_TRUE(access.rest);
  EXPECT_EQ(text(access.rest()), text(call("POST", "/a/1/query", owner, R"({"table": "server.access"})")));

  // Authentication that must write leaves all of the request for the pool, where a session
  // due its refresh has `seen` moved (its next request is answered on the worker) and an
  // expired one is removed (its next request finds no session).
  std::shared_ptr<RequestRecords> records = request_records(*server.state());
  const std::int64_t now = now_micros();
  // The staff session was made moments ago, so a clock two refresh periods ahead makes it due to
  // be marked as seen without being expired.
  records->set_test_clock(now + 2 * in_micros(kSeenRefresh));
  HttpResponse due = begin("GET", "/a/1/rows/relation?id=1", staff);
  ASSERT_TRUE(due.rest);
  EXPECT_EQ(text(due.rest()), rows);
  // The clock has not changed since, so this is answered at once only because the rest above has
  // run and moved `seen`.
  HttpResponse fresh = begin("GET", "/a/1/rows/relation?id=1", staff);
  EXPECT_FALSE(fresh.rest);
  EXPECT_EQ(text(fresh), rows);
  // The owner's session is used here because its `seen` was not moved forward like that of staff:
  // it is past the idle limit by about two refresh periods.
  records->set_test_clock(now + in_micros(kSessionIdleLimit) + 2 * in_micros(kSeenRefresh));
  HttpResponse expired = begin("POST", "/a/1/query", owner, R"({"table": "relation", "filter": {"kind": "person"}})");
  ASSERT_TRUE(expired.rest);
  EXPECT_EQ(text(expired.rest()), session);
  // The filter fixes `kind`, so nothing in the query itself asks for the pool. The session is
  // already removed, which leaves authentication nothing to write, and the refusal comes at once.
  HttpResponse gone = begin("POST", "/a/1/query", owner, R"({"table": "relation", "filter": {"kind": "person"}})");
  EXPECT_FALSE(gone.rest);
  EXPECT_EQ(text(gone), session);

  // The pace counts each request once, a query that went on on the pool too: the 100th
  // request of a second is answered, the 101st refused.
  const std::string paced = server.session("staff");
  // Brings the clock back from far ahead, where sessions come due or expire. The 101 requests
  // below must fall within one second of it.
  records->set_test_clock(now_micros());
  for (int i = 0; i < 99; ++i) ASSERT_EQ(begin("GET", "/a/1/rows/relation?id=1", paced).status, 200) << i;
  HttpResponse hundredth = begin("POST", "/a/1/query", paced, R"({"table": "relation"})");
  ASSERT_TRUE(hundredth.rest);
  // 99 reads and this query make 100. If running the rest counted again, it would be the 101st
  // request and answer 429 instead of the keys.
  EXPECT_EQ(text(hundredth.rest()), keys);
  HttpResponse refused = begin("GET", "/a/1/rows/relation?id=1", paced);
  EXPECT_FALSE(refused.rest);
  EXPECT_EQ(text(refused), R"(429 {"code":"pace","params":{},"column":null})");
  records->clear_test_clock();
}

TEST_F(RowsRoutesTest, TodayAndSettings) {
  // With no settings saved yet the answer is still 200, with null in the row's place.
  EXPECT_EQ(text(call("GET", "/a/1/settings", owner)), R"(200 {"rows":[null]})");
  server.add("settings", R"({"time_zone": "Pacific/Kiritimati", "language": "nl", "note": "x"})");
  EXPECT_EQ(text(call("GET", "/a/1/settings", staff)),
            R"(200 {"rows":[{"id":1,"tx":2,"time_zone":"Pacific/Kiritimati","language":"nl","note":null,"logo":null}]})");
  // The settings route is a short form of reading row 1 of the settings table, and must answer
  // exactly the same.
  EXPECT_EQ(call("GET", "/a/1/settings", staff).body, call("GET", "/a/1/rows/settings?id=1", staff).body);

  // Kiritimati is UTC+14: its date is the UTC date of 14 hours later.
  auto utc_date_in = [](std::time_t shift) {
    std::time_t at = std::time(nullptr) + shift;
    std::tm parts{};
    gmtime_r(&at, &parts);
    // The date takes 10 characters and a closing null, which fits in 16.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return std::string(R"(200 {"date":")") + text + "\"}";
  };
  // The expected date is taken before and after the request, because midnight in Kiritimati may
  // pass in between; either one is right. That midnight falls at 10:00 UTC, so from then until the
  // end of the UTC day a handler that used the plain UTC date would fail here, while earlier in
  // the day both dates are equal.
  std::string before = utc_date_in(14 * 3600);
  std::string answer = text(call("GET", "/a/1/today", staff));
  std::string after = utc_date_in(14 * 3600);
  EXPECT_TRUE(answer == before || answer == after) << answer;
  EXPECT_EQ(text(call("GET", "/a/2/today", staff)), R"(404 {"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
