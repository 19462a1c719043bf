// The MCP tools: how each forms its request of the server's own interface, and, over
// real HTTPS, that each tool answers what its route answers, under the caller's session
// and rights.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/run_report.h"
#include "server/actions/action_routes_test_support.h"
#include "server/http/https_test_support.h"
#include "server/mcp/mcp_tools.h"
#include "server/rows/rows_routes_test_support.h"
#include "server/state/server_state.h"

namespace tarnivel::mcp_tools_test {
namespace {

using namespace https_test;
using boost::json::value;

value parse(std::string_view text) { return boost::json::parse(text); }
// parse throws on text that is not JSON, and as_object on JSON that is no object, so a slip in a
// table ends the test with an exception instead of a wrong comparison.
boost::json::object arguments(std::string_view text) { return boost::json::parse(text).as_object(); }

// Calls the forming step alone, with no server: a tool name and its arguments give a method, a
// target and perhaps a body. The step builds a path and passes the other values on without judging
// them. A limit of 5000 goes through, although the catalogue states a maximum of 1000, and a query
// without a table becomes the body {}.
TEST(McpTools, FormsTheRequestOfEachTool) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view method;
    std::string_view target;
    // nullopt means no body at all; {} is a body with no members, as query sends when nothing but
    // the administration is given.
    std::optional<std::string_view> body;
  };
  // Arguments a tool does not take are dropped: ids from query, limit from rows, set from create.
  // Those that name a place go into the path and not into the body. rows repeats id for each
  // entry, so [3, 7] becomes ?id=3&id=7 and an empty list leaves the bare question mark.
  // 18446744073709551615 is the largest 64-bit unsigned number and must come through without
  // rounding. A null reason is kept as null, since the argument is present.
  const Case cases[] = {
      {"status", R"({"administration": "ignored"})", "GET", "/status", std::nullopt},
      {"release", "{}", "GET", "/release", std::nullopt},
      {"query", R"({"limit": 5000, "administration": 1, "ids": [1], "table": "relation", "filter": {"name": "A"}})",
       "POST", "/a/1/query", R"({"table":"relation","filter":{"name":"A"},"limit":5000})"},
      {"query", R"({"administration": 0})", "POST", "/a/0/query", "{}"},
      {"rows", R"({"administration": 1, "table": "relation", "ids": [3, 7], "limit": 1})", "GET",
       "/a/1/rows/relation?id=3&id=7", std::nullopt},
      {"rows", R"({"administration": 1, "table": "relation", "ids": []})", "GET", "/a/1/rows/relation?", std::nullopt},
      {"create", R"({"administration": 18446744073709551615, "table": "a.b_C9", "row": {"x": 1}, "set": {}})", "POST",
       "/a/18446744073709551615/rows/a.b_C9", R"({"row":{"x":1}})"},
      // The body keeps the listed order, whatever order the arguments came in.
      {"change", R"({"administration": 1, "table": "relation", "id": 4, "expect": 9, "set": {"name": "B"}})", "PATCH",
       "/a/1/rows/relation/4", R"({"set":{"name":"B"},"expect":9})"},
      {"change", R"({"reason": "typo", "expect": 9, "set": {}, "id": 4, "table": "relation", "administration": 1})",
       "PATCH", "/a/1/rows/relation/4", R"({"set":{},"expect":9,"reason":"typo"})"},
      {"delete", R"({"administration": 1, "table": "relation", "id": 4, "reason": null, "expect": "x"})", "DELETE",
       "/a/1/rows/relation/4", R"({"expect":"x","reason":null})"},
      {"history", R"({"administration": 2, "table": "relation", "id": 0})", "GET", "/a/2/history/relation/0",
       std::nullopt},
      {"action", R"({"administration": 1, "name": "send", "params": [1], "id": 3})", "POST", "/a/1/actions/send",
       R"({"id":3,"params":[1]})"},
      {"report", R"({"administration": 1, "name": "vat_return"})", "POST", "/a/1/reports/vat_return", "{}"},
      {"sum", R"({"administration": 1, "table": "ledger_line", "index": "balance", "ranges": {}, "by": ["account"]})",
       "POST", "/a/1/sum/ledger_line/balance", R"({"by":["account"],"ranges":{}})"},
      {"today", R"({"administration": 1})", "GET", "/a/1/today", std::nullopt},
      {"settings", R"({"administration": 1})", "GET", "/a/1/settings", std::nullopt},
  };
  for (const Case& c : cases) {
    auto formed = form_mcp_tool_request(c.tool, arguments(c.arguments));
    ASSERT_TRUE(formed) << c.tool << " " << c.arguments << ": " << formed.error();
    EXPECT_EQ(formed->method, c.method) << c.arguments;
    EXPECT_EQ(formed->target, c.target) << c.arguments;
    // Compared as text, so the order of the members counts, and nullopt does not equal an empty
    // string.
    EXPECT_EQ(formed->body, c.body) << c.arguments;
  }
}

// A refusal is a plain text that starts with the argument's name, except for an unknown tool. Just
// the first fault found is told, so a case with two faults pins the order of the tests.
TEST(McpTools, RefusesArgumentsItCannotFormAPathFrom) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view refusal;
  };
  // Whole means held as an integer by the JSON parser. 1.0 and 1e2 are parsed as floating point
  // and refused despite their value; so is 18446744073709551616, one more than 64 unsigned bits
  // hold. A name has two refusals: absent or not a string gives "a name", while a string that is
  // empty or has another character gives the list of what is allowed. That list keeps a/b from
  // adding a path segment and a?b from starting a query string. For ids, a value that is no list
  // and a list with an entry such as "7" or -7 are told apart.
  const Case cases[] = {
      {"Status", "{}", "Unknown tool: Status"},
      {"", "{}", "Unknown tool: "},
      {"today", R"({"administration": "1"})", "administration: a whole number"},
      {"today", R"({"administration": -1})", "administration: a whole number"},
      {"today", R"({"administration": 1.5})", "administration: a whole number"},
      {"today", R"({"administration": 1.0})", "administration: a whole number"},
      {"today", R"({"administration": 1e2})", "administration: a whole number"},
      {"today", R"({"administration": 18446744073709551616})", "administration: a whole number"},
      {"today", "{}", "administration: a whole number"},
      {"create", R"({"administration": 1, "table": "ledger-account"})", "table: letters, digits, _ and ."},
      {"create", R"({"administration": 1, "table": ""})", "table: letters, digits, _ and ."},
      {"create", R"({"administration": 1, "table": "a/b"})", "table: letters, digits, _ and ."},
      {"create", R"({"administration": 1, "table": "caf\u00e9"})", "table: letters, digits, _ and ."},
      {"create", R"({"administration": 1, "table": 5})", "table: a name"},
      {"create", R"({"administration": 1})", "table: a name"},
      // The administration is tested before the table.
      {"create", R"({"table": 5})", "administration: a whole number"},
      {"history", R"({"administration": 1, "table": "relation", "id": -4})", "id: a whole number"},
      {"sum", R"({"administration": 1, "table": "t", "index": "by name"})", "index: letters, digits, _ and ."},
      {"action", R"({"administration": 1, "name": null})", "name: a name"},
      {"report", R"({"administration": 1, "name": "a?b"})", "name: letters, digits, _ and ."},
      // "ids" comes first in "rows".
      {"rows", R"({"ids": [3, "7"]})", "ids: whole numbers"},
      {"rows", R"({"ids": [3, -7], "administration": 1, "table": "t"})", "ids: whole numbers"},
      {"rows", R"({"administration": 1, "table": "t"})", "ids: a list of ids"},
      {"rows", R"({"ids": "3", "administration": 1, "table": "t"})", "ids: a list of ids"},
      {"rows", R"({"ids": [], "table": "t"})", "administration: a whole number"},
  };
  for (const Case& c : cases) {
    auto formed = form_mcp_tool_request(c.tool, arguments(c.arguments));
    // Fatal because error() may only be read when no request was formed.
    ASSERT_FALSE(formed) << c.tool << " " << c.arguments;
    EXPECT_EQ(formed.error(), c.refusal) << c.tool << " " << c.arguments;
  }
}

// ---- over HTTPS -------------------------------------------------------------------------

// A served rows administration with the MCP endpoint open to any address.
struct Served {
  // routes is declared before live, so its state exists when open_mcp opens the endpoint on it and
  // live is built. The administrator session follows in the body.
  Served() : live(open_mcp(routes.state())) { routes.session(std::nullopt, true); }
  static std::shared_ptr<ServerTables> open_mcp(std::shared_ptr<ServerTables> state) {
    state->exposure.mcp = McpExposure::Any;
    return state;
  }
  std::uint16_t port() const { return live.port(); }

  // The JSON-RPC answer of one "tools/call".
  value tool(const std::string& token, std::string_view name, std::string_view args,
             Protocol protocol = Protocol::Http1) {
    boost::json::object params;
    params["name"] = name;
    // Parsing the arguments and serializing the message again means that malformed arguments throw
    // here and never reach the server.
    params["arguments"] = parse(args);
    boost::json::object message;
    message["jsonrpc"] = "2.0";
    message["id"] = 1;
    message["method"] = "tools/call";
    message["params"] = std::move(params);
    Reply reply = send(port(), Request{"POST", "/mcp", boost::json::serialize(message), std::nullopt, token, {}, protocol});
    // A refusal by a route still comes as 200, with a result marked isError. The check is
    // non-fatal because Google Test's fatal ones return without a value, which this function
    // cannot do.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }
  // The tool's result, checked for its shape: the body as text, and as structured content
  // when it is JSON.
  value result(const std::string& token, std::string_view name, std::string_view args,
               Protocol protocol = Protocol::Http1) {
    value answer = tool(token, name, args, protocol);
    const boost::json::object& r = answer.at("result").as_object();
    const boost::json::array& content = r.at("content").as_array();
    EXPECT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].at("type"), "text");
    const std::string text(content[0].at("text").as_string());
    if (text.empty()) {
      EXPECT_FALSE(r.contains("structuredContent")) << text;
    } else {
      // parse throws when the text is not JSON, so this helper fits tools whose routes answer JSON
      // or nothing.
      EXPECT_EQ(r.at("structuredContent"), parse(text));
    }
    return r;
  }

  rows_route_test::RoutesServer routes;
  LiveServer live;
};

// What the route answers the same caller directly, as a tool result would carry it.
struct Direct {
  bool is_error;
  value structured;
};
Direct direct(std::uint16_t port, const std::string& token, std::string method, std::string path,
              std::optional<std::string> body) {
  Reply reply = call(port, std::move(method), std::move(path), std::move(body), token);
  // Success is 200 to 299. parse would throw on an empty body, so that becomes a null value.
  return {reply.status < 200 || reply.status > 299, reply.body.empty() ? value() : parse(reply.body)};
}

// One relation is created, changed, read and deleted in turn, so the steps depend on each other:
// id and tx come from the create, the history counts on the one change that succeeded, and the
// delete needs the tx of that change.
TEST(McpToolsHttps, EachToolOnRealRows) {
  Served s;
  const std::uint16_t port = s.port();
  // A session per step keeps the steps well within any one session's request pace.
  auto owner = [&] { return s.routes.session("owner"); };

  value created = s.result(owner(), "create", R"({"administration":1,"table":"relation","row":{"kind":"person","name":"Ann"}})");
  ASSERT_EQ(created.at("isError"), false) << created;
  const value& row = created.at("structuredContent").at("row");
  EXPECT_EQ(row.at("name"), "Ann");
  // Boost.JSON parses a number that fits into a signed 64-bit integer as one, so as_uint64 would
  // throw on 4. to_number converts it, and throws if the value does not fit.
  const std::uint64_t ann = row.at("id").to_number<std::uint64_t>();
  const std::uint64_t ann_tx = row.at("tx").to_number<std::uint64_t>();
  const std::string at = R"("administration":1,"table":"relation","id":)" + std::to_string(ann);

  // A change at the version read, then one at a stale version: the route's conflict,
  // with the row as it is, comes back as a result marked as an error.
  value changed = s.result(owner(), "change", "{" + at + R"(,"set":{"name":"Anna"},"expect":)" +
                                                  std::to_string(ann_tx) + "}", Protocol::Http2);
  ASSERT_EQ(changed.at("isError"), false) << changed;
  EXPECT_EQ(changed.at("structuredContent").at("row").at("name"), "Anna");
  value stale = s.result(owner(), "change", "{" + at + R"(,"set":{"name":"Annie"},"expect":)" +
                                                std::to_string(ann_tx) + "}");
  EXPECT_EQ(stale.at("isError"), true);
  EXPECT_EQ(stale.at("structuredContent").at("code"), "conflict");
  // The row comes back with the name from the first change, so Annie was not written.
  EXPECT_EQ(stale.at("structuredContent").at("row").at("name"), "Anna");

  // Written through the fixture and not through a tool. Both lines belong to one account in
  // different periods, so the sum read below, grouped by account, has two amounts to work on:
  // 12.50 and -2.25.
  std::uint64_t account = s.routes.add("ledger_account", R"({"code": "1000", "name": "Cash"})");
  s.routes.add("ledger_line", R"({"account": )" + std::to_string(account) + R"(, "period": "2026-01", "amount": "12.50"})");
  s.routes.add("ledger_line", R"({"account": )" + std::to_string(account) + R"(, "period": "2026-02", "amount": "-2.25"})");

  // The reading tools answer exactly what their routes answer.
  struct Read {
    // The same question in two forms: args for the tool, and method, path and body for its route.
    // They must ask for the same thing, since the answers are compared whole.
    std::string_view tool;
    std::string args;
    std::string method;
    std::string path;
    std::optional<std::string> body;
  };
  const Read reads[] = {
      {"status", "{}", "GET", "/status", std::nullopt},
      {"release", "{}", "GET", "/release", std::nullopt},
      {"rows", R"({"administration":1,"table":"relation","ids":[)" + std::to_string(ann) + ",999]}", "GET",
       "/a/1/rows/relation?id=" + std::to_string(ann) + "&id=999", std::nullopt},
      {"history", "{" + at + "}", "GET", "/a/1/history/relation/" + std::to_string(ann), std::nullopt},
      {"query", R"({"administration":1,"table":"relation","filter":{"name":"Anna"},"limit":10})", "POST", "/a/1/query",
       R"({"table":"relation","filter":{"name":"Anna"},"limit":10})"},
      {"sum", R"({"administration":1,"table":"ledger_line","index":"balance","by":["account"]})", "POST",
       "/a/1/sum/ledger_line/balance", R"({"by":["account"]})"},
      {"today", R"({"administration":1})", "GET", "/a/1/today", std::nullopt},
      {"settings", R"({"administration":1})", "GET", "/a/1/settings", std::nullopt},
  };
  for (const Read& r : reads) {
    // One token for both calls, because an answer such as that of status depends on the session.
    const std::string token = owner();
    value result = s.result(token, r.tool, r.args);
    Direct expected = direct(port, token, r.method, r.path, r.body);
    // Without this, two equal refusals would pass as agreement.
    EXPECT_EQ(expected.is_error, false) << r.tool << ": " << expected.structured;
    EXPECT_EQ(result.at("isError"), false) << r.tool;
    EXPECT_EQ(result.at("structuredContent"), expected.structured) << r.tool;
  }
  // What the routes found is really there.
  value history = s.result(owner(), "history", "{" + at + "}");
  // Two versions: the create and the first change. The stale change added none.
  EXPECT_EQ(history.at("structuredContent").as_array().size(), 2u);
  // The status route lists administrations only to a session it accepted: the token went along.
  value status = s.result(owner(), "status", "{}");
  EXPECT_TRUE(status.at("structuredContent").as_object().contains("administrations")) << status;

  // A delete answers 204 with no body: an empty text and no structured content.
  value current = s.result(owner(), "rows", R"({"administration":1,"table":"relation","ids":[)" + std::to_string(ann) + "]}");
  // The change gave the row a new tx, so the delete reads it afresh; ann_tx would be answered as a
  // conflict.
  const std::string tx = boost::json::serialize(current.at("structuredContent").at("rows").at(0).at("tx"));
  value deleted = s.result(owner(), "delete", "{" + at + R"(,"expect":)" + tx + R"(,"reason":"test"})");
  EXPECT_EQ(deleted.at("isError"), false) << deleted;
  EXPECT_EQ(deleted.at("content").at(0).at("text"), "");
  EXPECT_FALSE(deleted.as_object().contains("structuredContent"));
}

TEST(McpToolsHttps, ACallRunsUnderTheCallersSessionAndRights) {
  Served s;
  const std::uint16_t port = s.port();
  std::uint64_t account = s.routes.add("ledger_account", R"({"code": "1000", "name": "Cash"})");
  std::uint64_t person = s.routes.add("relation", R"({"kind": "person", "name": "Bo"})");

  // The calls, each also made directly against its route with the same session: the
  // result marks an error exactly when the route refuses, and carries its answer.
  struct Call {
    std::string_view tool;
    std::string args;
    std::string method;
    std::string path;
    std::optional<std::string> body;
  };
  // The create also runs for every caller, by tool and by route. The comparison expects the same
  // answer twice, which a refused write gives; an accepted one would get a new id each time.
  const Call calls[] = {
      {"query", R"({"administration":1,"table":"relation"})", "POST", "/a/1/query", R"({"table":"relation"})"},
      {"query", R"({"administration":1,"table":"ledger_account"})", "POST", "/a/1/query",
       R"({"table":"ledger_account"})"},
      {"rows", R"({"administration":1,"table":"ledger_account","ids":[)" + std::to_string(account) + "]}", "GET",
       "/a/1/rows/ledger_account?id=" + std::to_string(account), std::nullopt},
      {"create", R"({"administration":1,"table":"ledger_account","row":{"code":"2000"}})", "POST",
       "/a/1/rows/ledger_account", R"({"row":{"code":"2000"}})"},
      {"history", R"({"administration":1,"table":"relation","id":)" + std::to_string(person) + "}", "GET",
       "/a/1/history/relation/" + std::to_string(person), std::nullopt},
      {"settings", R"({"administration":1})", "GET", "/a/1/settings", std::nullopt},
      {"today", R"({"administration":2})", "GET", "/a/2/today", std::nullopt},
  };
  struct Caller {
    std::string_view who;
    std::optional<std::string_view> role;
  };
  // Staff reads relations and settings but not the ledger; a bookkeeper may do nothing;
  // an account without access to the administration does not find it.
  const Caller callers[] = {{"staff", "staff"}, {"bookkeeper", "bookkeeper"}, {"no access", std::nullopt}};
  // Agreement alone would also hold if nothing were refused. Three callers with seven calls make
  // 21 pairs, of which at least 10 have to be refusals.
  int refusals = 0;
  for (const Caller& caller : callers) {
    for (const Call& c : calls) {
      // A new session for each pair of calls, used for both, so that the two are judged by the
      // same rights.
      const std::string token = s.routes.session(caller.role);
      value result = s.result(token, c.tool, c.args);
      Direct expected = direct(port, token, c.method, c.path, c.body);
      EXPECT_EQ(result.at("isError"), expected.is_error) << caller.who << " " << c.tool << " " << c.args;
      // at throws when the member is absent, so a call belongs in this table only if its route
      // answers JSON, as the refusals here do.
      EXPECT_EQ(result.at("structuredContent"), expected.structured) << caller.who << " " << c.tool << " " << c.args;
      refusals += expected.is_error ? 1 : 0;
    }
  }
  EXPECT_GE(refusals, 10);  // the table does exercise the refusals

  // The refusals that matter, spelled out.
  value role = s.result(s.routes.session("staff"), "create",
                        R"({"administration":1,"table":"ledger_account","row":{"code":"2000"}})");
  EXPECT_EQ(role.at("isError"), true);
  EXPECT_EQ(role.at("structuredContent").at("code"), "role");
  // Without a role the administration is reported as missing, not as forbidden, so the answer does
  // not tell this account that it exists.
  value missing = s.result(s.routes.session(std::nullopt), "today", R"({"administration":1})");
  EXPECT_EQ(missing.at("isError"), true);
  EXPECT_EQ(missing.at("structuredContent"), parse(R"({"code":"missing","params":{},"column":null})"));
  // Nothing of the refused writes was written.
  value ledger = s.result(s.routes.session("owner"), "query", R"({"administration":1,"table":"ledger_account"})");
  // Seven creates were tried: three callers by tool and by route, and the staff call above. The
  // one row left is the account added at the start.
  EXPECT_EQ(ledger.at("structuredContent").at("rows").as_array().size(), 1u) << ledger;
}

// ---- actions and reports -----------------------------------------------------------------

// "echo" writes a note holding the arguments it received.
std::expected<void, ApiError> echo(ActionCall& call) {
  auto note = find_table(call.transaction.catalogue().tables, "note");
  // The row joins the action's own transaction, and the test finds it among the rows of the
  // route's answer. The arguments are stored as text so that the test can read back exactly what
  // arrived.
  add_row(call.transaction, note->number,
          make_row(note->table, {{"text", Value::Text{boost::json::serialize(call.arguments)}}}));
  return {};
}

// "summary": one row holding the arguments it received.
std::expected<ReportResult, ApiError> summary(const ReportCall& call) {
  ReportResult result;
  result.columns.push_back(report_column("params", ColumnType{}, std::nullopt));
  result.rows.push_back({Value::Text{boost::json::serialize(call.arguments)}});
  return result;
}

const ActionEntry kActions[] = {{"echo", echo}};
const ReportEntry kReports[] = {{"summary", summary}};
// Namespace scope keeps the three arrays alive until the program ends, whether the server copies
// them or refers to them.
const Module kModules[] = {{"test", kActions, kReports, nullptr, nullptr}};

TEST(McpToolsHttps, ActionsAndReports) {
  action_route_test::ActionsServer server{kModules};
  server.state()->exposure.mcp = McpExposure::Any;
  LiveServer live(server.state());
  server.session(std::nullopt, true);
  const std::string owner = server.session("owner");
  const std::string staff = server.session("staff");
  const std::uint16_t port = live.port();

  auto tool = [&](const std::string& token, std::string_view name, std::string_view args) {
    Reply reply = post(port, "/mcp",
                       R"({"id":1,"method":"tools/call","params":{"name":")" + std::string(name) +
                           R"(","arguments":)" + std::string(args) + "}}",
                       token, Protocol::Http2);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().at("result");
  };

  // An action on a row: the state moves, and the route's answer comes back.
  const std::uint64_t draft =
      server.add("sales_document", {{"number", Value::Text{"F1"}}, {"state", Value::Enum{0}}});
  value sent = tool(staff, "action", R"({"administration":1,"name":"send","id":)" + std::to_string(draft) + "}");
  EXPECT_EQ(sent.at("isError"), false) << sent;
  EXPECT_EQ(sent.at("structuredContent").at("rows").at(0).at("row").at("state"), "sent");
  // Reads the stored cell itself: the answer names the state as sent, while the table holds it as
  // number 1, where the draft had 0.
  EXPECT_TRUE(are_values_equal(server.cell_of("sales_document", draft, "state"), Value::Enum{1}));

  // Without a row, with params; a staff member may not run it.
  value echoed = tool(owner, "action", R"({"administration":1,"name":"echo","params":{"a":1}})");
  EXPECT_EQ(echoed.at("isError"), false) << echoed;
  EXPECT_EQ(echoed.at("structuredContent").at("rows").at(0).at("row").at("text"), R"({"a":1})");
  value refused = tool(staff, "action", R"({"administration":1,"name":"echo"})");
  EXPECT_EQ(refused.at("isError"), true);
  EXPECT_EQ(refused.at("structuredContent").at("code"), "role");

  // A report without params is run with {}.
  value report = tool(owner, "report", R"({"administration":1,"name":"summary"})");
  EXPECT_EQ(report.at("isError"), false) << report;
  // Rows are lists of cells, and the single cell is text. The report received {} and not null,
  // though the call named no params.
  EXPECT_EQ(report.at("structuredContent").at("rows"), parse(R"([["{}"]])"));
  value with_params = tool(owner, "report", R"({"administration":1,"name":"summary","params":{"year":2026}})");
  // The cell is a string that itself holds JSON, hence the escaped quotes.
  EXPECT_EQ(with_params.at("structuredContent").at("rows"), parse(R"([["{\"year\":2026}"]])"));
  EXPECT_EQ(tool(staff, "report", R"({"administration":1,"name":"summary"})").at("structuredContent").at("code"),
            "role");
  // A release without the report: the route's 400 "unknown", as a result.
  value unknown = tool(owner, "report", R"({"administration":1,"name":"vat_return"})");
  // The tool named report exists, so the refusal is a result marked as an error. An unknown tool
  // would be a JSON-RPC error with no result.
  EXPECT_EQ(unknown.at("isError"), true);
  EXPECT_EQ(unknown.at("structuredContent").at("code"), "unknown");
}

}  // namespace
}  // namespace tarnivel
