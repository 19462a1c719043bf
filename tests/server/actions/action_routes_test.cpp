// The action and report routes over HTTPS, with a small release and a registry of test
// modules in place of the built one.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/arguments.h"
#include "logic/core/run_report.h"
#include "server/actions/action_routes_test_support.h"
#include "server/http/https_test_support.h"

namespace tarnivel::action_routes_test {
namespace {

using namespace https_test;
using action_route_test::ActionsServer;

// "echo" writes a note holding the arguments it received.
std::expected<void, ApiError> echo(ActionCall& call) {
  // The arguments are stored as serialized text, so a test can read from the "text" cell of the
  // answered row exactly what the handler was given.
  auto note = find_table(call.transaction.catalogue().tables, "note");
  add_row(call.transaction, note->number,
          make_row(note->table, {{"text", Value::Text{boost::json::serialize(call.arguments)}}}));
  return {};
}

// "set_receivables" points the settings at the ledger account "account".
std::expected<void, ApiError> set_receivables(ActionCall& call) {
  // An argument that cannot be read ends the action with its error before anything is written; one
  // read as no id becomes reference 0.
  auto account = read_id_argument(call.arguments, "account");
  if (!account) return std::unexpected(std::move(account.error()));
  auto settings = find_table(call.transaction.catalogue().tables, "settings");
  // The handler does not look at the account's "group" itself. That rule stands in the release as
  // a condition on receivables_account, and the refusal comes from there.
  set_row_column(call.transaction, *settings, 1, "receivables_account", Value::Reference{account->value_or(0)});
  return {};
}

// "summary": one row per sales document (the document, its place, the arguments), and a
// "total" mark per row when the arguments ask for marks.
std::expected<ReportResult, ApiError> summary(const ReportCall& call) {
  ReportResult result;
  // The last argument is the key of a label in the release's words. Without one the column's own
  // key serves as its label, as "document" and "params" do in the answer.
  result.columns.push_back(report_column("document", ColumnType::reference("sales_document"), std::nullopt));
  result.columns.push_back(report_column("count", ColumnType{ColumnType::Kind::Integer, ""}, "reports.count"));
  result.columns.push_back(report_column("params", ColumnType{}, std::nullopt));
  auto documents = call.transaction.table_by_name("sales_document");
  const boost::json::value* mark = call.arguments.if_contains("mark");
  std::int64_t place = 0;
  for (const Row& row : call.transaction.rows_of_table(documents->number)) {
    std::vector<Value> cells;
    cells.emplace_back(Value::Reference{row.id});
    // Counted up before use, so the first document gets place 1.
    cells.emplace_back(Value::Integer{++place});
    cells.emplace_back(Value::Text{boost::json::serialize(call.arguments)});
    result.rows.push_back(std::move(cells));
    // Only the JSON value true turns the marks on; 1 or "true" compares unequal. Marks are added
    // in row order, so mark 1 belongs to row 1, both counted from 0.
    if (mark && *mark == true) {
      ReportMark total;
      total.line = "total";
      total.target = std::make_pair(std::string("sales_document"), row.id);
      result.marks.push_back(std::move(total));
    }
  }
  return result;
}

// A null handler puts the name in the registry with nothing to run, which the routes answer with
// 501. "send" is left out on purpose of the list: the release's "from" and "to" are enough to
// carry it out.
const ActionEntry kTestActions[] = {{"echo", echo}, {"set_receivables", set_receivables}, {"unhandled", nullptr}};
const ReportEntry kTestReports[] = {{"summary", summary}, {"unhandled_report", nullptr}};
const Module kTestModules[] = {{"test", kTestActions, kTestReports, nullptr, nullptr}};

boost::json::value parse(std::string_view text) { return boost::json::parse(text); }

// A served administration with an owner, and the enrolment gate passed.
struct Served {
  Served() : live(server.state()) {
    // This account is an administrator without an access row. Its token is not kept, because the
    // tests call as the owner or as a session they make themselves.
    server.session(std::nullopt, true);
    owner = server.session("owner");
  }
  Reply action(std::string_view name, std::optional<std::string> body, std::optional<std::string> token = {},
               Protocol protocol = Protocol::Http1) {
    // A call without a token goes out as the owner, so a test that wants to be refused has to pass
    // a token of its own.
    return call(live.port(), "POST", "/a/1/actions/" + std::string(name), std::move(body), token ? token : owner,
                protocol);
  }
  Reply report(std::string_view name, std::optional<std::string> body, std::optional<std::string> token = {}) {
    return call(live.port(), "POST", "/a/1/reports/" + std::string(name), std::move(body), token ? token : owner);
  }

  // The order of these members matters: live is built from server.state(), so server has to come
  // first. Destruction runs the other way, so the live server ends before the state and its
  // directory are cleared away.
  ActionsServer server{kTestModules};
  LiveServer live;
  std::string owner;
};

TEST(ActionRoute, StateOnlyActionMovesTheRowFromItsStateToTheNext) {
  Served s;
  // An Enum cell holds the position of its choice in the release's list [draft, sent, paid]: 0 is
  // draft and 1, expected after sending, is sent.
  Value draft = Value::Enum{0};
  std::uint64_t first = s.server.add("sales_document", {{"number", Value::Text{"F1"}}, {"state", draft}});
  std::uint64_t second = s.server.add("sales_document", {{"number", Value::Text{"F2"}}, {"state", draft}});

  Reply sent = s.action("send", R"({"id": )" + std::to_string(first) + "}", std::nullopt, Protocol::Http2);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.header("content-type"), "application/json");
  const boost::json::value& answer = sent.json();
  ASSERT_EQ(answer.as_object().size(), 1u);
  const boost::json::array& rows = answer.at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u);
  // Comparing JSON objects ignores the order of their keys, so the keys are collected into a
  // vector to pin the order as well.
  std::vector<std::string> keys;
  for (const auto& entry : rows[0].as_object()) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"table", "id", "row", "made"}));
  EXPECT_EQ(rows[0].at("table"), "sales_document");
  EXPECT_EQ(rows[0].at("id"), first);
  EXPECT_EQ(rows[0].at("row").at("number"), "F1");
  EXPECT_EQ(rows[0].at("row").at("state"), "sent");
  // "made" tells a changed row from a new one: false here, true for the note that "echo" adds.
  EXPECT_EQ(rows[0].at("made"), false);
  // Read from the engine instead of the answer, which shows that the new state was committed.
  EXPECT_TRUE(are_values_equal(s.server.cell_of("sales_document", first, "state"), Value::Enum{1}));

  // Once sent it may not be sent again; the answer names the state it is in.
  Reply again = s.action("send", R"({"id": )" + std::to_string(first) + "}");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json(), parse(R"({"code":"state","params":{},"column":null,"state":"sent"})"));

  // The right to send comes from the table: staff writes sales documents, a bookkeeper
  // nothing, and a role the client schema never names is denied everything.
  std::string staff = s.server.session("staff");
  EXPECT_EQ(s.action("send", R"({"id": )" + std::to_string(second) + "}", staff).status, 200);
  // Staff has just sent the second document, so a check of the state would answer 409. The 403
  // with "role" shows that the right is checked before the state.
  for (std::string_view role : {"bookkeeper", "auditor"}) {
    Reply refused = s.action("send", R"({"id": )" + std::to_string(second) + "}", s.server.session(role));
    EXPECT_EQ(refused.status, 403) << role;
    EXPECT_EQ(refused.code(), "role") << role;
  }
  // "echo" has no table to take a right from. It appears on a screen of the owner's domain only,
  // so staff is refused.
  EXPECT_EQ(s.action("echo", "{}", staff).code(), "role");
}

// Both kinds of refusal carry the code "unknown" and the name as it was asked for; the status
// tells them apart. 400 means the release does not list the action, 501 that it does but nothing
// can carry it out.
TEST(ActionRoute, NamesOutsideTheRegistry) {
  Served s;
  struct Case {
    std::string_view name;
    std::string body;
    int status;
    std::string_view answer;
  };
  const Case cases[] = {
      // Not an action of the release, whatever the registry holds.
      {"no_such_action", "{}", 400, R"({"code":"unknown","params":{},"column":null,"action":"no_such_action"})"},
      // Names compare byte for byte: "Backup" is not the server's own "backup".
      {"Backup", "{}", 400, R"({"code":"unknown","params":{},"column":null,"action":"Backup"})"},
      // The release lists it, no module handles it, and it sets no state.
      {"unhandled", "{}", 501, R"({"code":"unknown","params":{},"column":null,"action":"unhandled"})"},
  };
  for (const Case& c : cases) {
    Reply reply = s.action(c.name, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.json(), parse(c.answer)) << c.name;
  }
}

// Neither the test release nor kTestModules has an "erase", yet no answer here is "unknown": the
// server handles this action itself. Each request below gets one check further than the one before
// it.
TEST(ActionRoute, EraseChecksTheOwnerThenTheBodyThenTheId) {
  Served s;
  std::string staff = s.server.session("staff");
  // The body is broken as well, so the answer "role" proves that the owner check comes before the
  // parsing.
  Reply refused = s.action("erase", "not json", staff);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.code(), "role");

  Reply broken = s.action("erase", "not json");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.code(), "invalid");
  EXPECT_EQ(s.action("erase", "[1]").json(),
            parse(R"({"code":"invalid","params":{"why":"a JSON object"},"column":null})"));

  // The list type is spelled out because std::nullopt and string literals have no common type to
  // deduce.
  for (std::optional<std::string> body : std::initializer_list<std::optional<std::string>>{
           std::nullopt, "{}", R"({"id": "3"})", R"({"id": -3})", R"({"id": 1.5})", R"({"id": null})"}) {
    Reply reply = s.action("erase", body);
    EXPECT_EQ(reply.status, 400) << body.value_or("(none)");
    EXPECT_EQ(reply.json(), parse(R"({"code":"required","params":{},"column":"id"})")) << body.value_or("(none)");
  }
  // This release has no table `relation`.
  Reply erase = s.action("erase", R"({"id": 3})");
  EXPECT_EQ(erase.status, 404);
  EXPECT_EQ(erase.json(), parse(R"({"code":"missing","params":{},"column":null})"));
}

TEST(ActionRoute, BodyRules) {
  Served s;
  // The handler sees "params" when it is an object, {} for anything else or none.
  struct Case {
    // std::nullopt sends no body and "" an empty one; both are accepted and count as an empty
    // object.
    std::optional<std::string> body;
    std::string_view params;
  };
  const Case cases[] = {
      {std::nullopt, "{}"},
      {"", "{}"},
      {R"({"params": [1]})", "{}"},
      {R"({"params": "x"})", "{}"},
      {R"({"params": 5})", "{}"},
      {R"({"params": null})", "{}"},
      {R"({"id": 99, "params": {"a": 1}, "other": true})", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    Reply reply = s.action("echo", c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const boost::json::value answer = reply.json();
    const boost::json::array& rows = answer.at("rows").as_array();
    // The notes of earlier cases stay in the table, so a size of 1 shows that an answer lists only
    // the rows its own action wrote.
    ASSERT_EQ(rows.size(), 1u) << reply.body;
    EXPECT_EQ(rows[0].at("table"), "note");
    EXPECT_EQ(rows[0].at("made"), true);
    // The cell is a JSON string that holds serialized JSON. It is compared as text, not parsed, so
    // "id" and "other" leaking into the arguments would show here.
    EXPECT_EQ(rows[0].at("row").at("text"), boost::json::value(c.params)) << c.body.value_or("(none)");
  }

  // An "id" that is no whole number from 0 up counts as none: an action on a row then
  // asks for one.
  for (std::string_view body : {R"({"id": -1})", R"({"id": 1.5})", R"({"id": "1"})", R"({"params": {"id": 1}})"}) {
    Reply reply = s.action("send", std::string(body));
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.json(), parse(R"({"code":"required","params":{},"column":"id"})")) << body;
  }

  // All of these are valid JSON but no object. A literal null is refused too, although a missing
  // body is accepted.
  for (std::string_view body : {"[]", R"("text")", "12", "null", "true"}) {
    Reply reply = s.action("echo", std::string(body));
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.json(), parse(R"({"code":"invalid","params":{"why":"a JSON object"},"column":null})")) << body;
  }
  Reply broken = s.action("echo", "{\"params\": ");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.code(), "invalid");

  // The session comes before the body: a stranger with a broken body is told about the
  // session; one without access to the administration learns nothing more.
  Reply stranger = s.action("echo", "not json", "NO-SUCH-TOKEN");
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(stranger.code(), "session");
  // This session is valid, but its account has no access row, so the administration is answered as
  // missing instead of forbidden.
  Reply outsider = s.action("echo", "not json", s.server.session(std::nullopt));
  EXPECT_EQ(outsider.status, 404);
  EXPECT_EQ(outsider.code(), "missing");
}

TEST(ActionRoute, ReferenceConditionRefusesTheWrite) {
  Served s;
  // The release asks {"group": false} of the account that receivables_account names. This one
  // breaks the condition and the next one meets it; otherwise the two requests are alike.
  std::uint64_t group = s.server.add("ledger_account", {{"name", Value::Text{"Debtors"}}, {"group", Value::Boolean{true}}});
  std::uint64_t account =
      s.server.add("ledger_account", {{"name", Value::Text{"Debtors NL"}}, {"group", Value::Boolean{false}}});

  Reply refused = s.action("set_receivables", R"({"params": {"account": )" + std::to_string(group) + "}}");
  EXPECT_EQ(refused.status, 400);
  const boost::json::value& error = refused.json();
  EXPECT_EQ(error.at("code"), "invalid");
  // The error names the column that was written, not the argument "account" that supplied the
  // value.
  EXPECT_EQ(error.at("column"), "receivables_account");
  EXPECT_EQ(error.at("params").at("why"),
            boost::json::value("ledger_account " + std::to_string(group) + " has not group false, which this column asks"));
  // The cell is still null, so the refused action left nothing behind.
  EXPECT_TRUE(s.server.cell_of("settings", 1, "receivables_account").is_null());

  Reply accepted = s.action("set_receivables", R"({"params": {"account": )" + std::to_string(account) + "}}");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  const boost::json::value answer = accepted.json();
  const boost::json::array& rows = answer.at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("table"), "settings");
  EXPECT_EQ(rows[0].at("row").at("receivables_account"), account);
  // The settings row was there from the start, so the action changes it and makes none.
  EXPECT_EQ(rows[0].at("made"), false);
}

TEST(ReportRoute, AnswersColumnsRowsAndMarksOnlyWhenThereAreAny) {
  Served s;
  std::uint64_t first = s.server.add("sales_document", {{"number", Value::Text{"F1"}}});
  std::uint64_t second = s.server.add("sales_document", {{"number", Value::Text{"F2"}}});

  // The labels are in the administration's language (nl), not the release's first (en).
  const boost::json::value columns = parse(R"([
      {"key":"document","type":"Reference","label":"document","table":"sales_document"},
      {"key":"count","type":"Integer","label":"Aantal"},
      {"key":"params","type":"Text","label":"params"}])");
  Reply plain = s.report("summary", std::nullopt);
  ASSERT_EQ(plain.status, 200) << plain.body;
  // The expected object has no "marks" key. Objects of different size are unequal, so an answer
  // with an empty "marks" list would fail here.
  boost::json::object expected;
  expected["columns"] = columns;
  // Cells have no names in the answer; they follow the order of "columns": document, count,
  // params.
  expected["rows"] = boost::json::array{boost::json::array{first, 1, "{}"}, boost::json::array{second, 2, "{}"}};
  EXPECT_EQ(plain.json(), expected);

  // A report reads only "params"; "id" is ignored.
  Reply marked = s.report("summary", R"({"id": 5, "params": {"mark": true}})");
  ASSERT_EQ(marked.status, 200) << marked.body;
  const boost::json::value reply = marked.json();
  const boost::json::object& answer = reply.as_object();
  std::vector<std::string> keys;
  for (const auto& entry : answer) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"columns", "rows", "marks"}));
  EXPECT_EQ(answer.at("rows").at(0).at(2), R"({"mark":true})");
  // Index 1 is the mark of the second document. The table and id that the report set as the mark's
  // target come out as "ref".
  EXPECT_EQ(answer.at("marks").at(1),
            parse(R"({"line":"total","ref":{"table":"sales_document","id":)" + std::to_string(second) + "}}"));

  EXPECT_EQ(s.report("summary", R"({"params": [1]})").json().at("rows").at(0).at(2), "{}");
}

TEST(ReportRoute, Refusals) {
  Served s;
  struct Case {
    std::string_view name;
    std::string body;
    std::optional<std::string> token;
    int status;
    std::string_view answer;
  };
  // An empty token means the owner, so the first two and the last case are refused for the request
  // and not for the role. Staff is refused because the report is on a screen of the owner's
  // domain; the auditor has no rights at all.
  const Case cases[] = {
      {"no_such_report", "{}", {}, 400, R"({"code":"unknown","params":{},"column":null,"report":"no_such_report"})"},
      {"unhandled_report", "{}", {}, 501, R"({"code":"unknown","params":{},"column":null,"report":"unhandled_report"})"},
      {"summary", "{}", s.server.session("staff"), 403, R"({"code":"role","params":{},"column":null})"},
      {"summary", "{}", s.server.session("auditor"), 403, R"({"code":"role","params":{},"column":null})"},
      {"summary", "[1]", {}, 400, R"({"code":"invalid","params":{"why":"a JSON object"},"column":null})"},
  };
  for (const Case& c : cases) {
    Reply reply = s.report(c.name, c.body, c.token);
    EXPECT_EQ(reply.status, c.status) << c.name << " " << c.body;
    EXPECT_EQ(reply.json(), parse(c.answer)) << c.name << " " << c.body;
  }
  // The same broken body is sent twice. The owner hears about the body, the unknown token about
  // the session, so the session is checked first here as well.
  EXPECT_EQ(s.report("summary", "not json").code(), "invalid");
  EXPECT_EQ(s.report("summary", "not json", "NO-SUCH-TOKEN").code(), "session");
}

}  // namespace
}  // namespace tarnivel
