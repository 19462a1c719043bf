// Columns restricted to a role, on the release that ships, through every route that
// answers from an index or from the log: sums, queries (filter, sort and the rows they
// give), the event stream's catch-up, and the MCP tools over sums and queries. A caller
// whose roles lack the column's role learns nothing of its cells from any of them: the
// cells read null, a filter or sort on them finds what a column of nulls would give, and a
// Sum index gathering them is unknown to the caller.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "release/release_json.h"
#include "server/administrations/administration_test_support.h"
#include "server/administrations/administrations.h"
#include "server/http/api_middleware.h"
#include "server/http/runtime.h"
#include "server/startup/server_routes.h"
#include "server/startup/startup_test_support.h"
#include "server/state/server_state.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::restricted_columns_test {
namespace {

using administration_test::insert_row;
using startup_test::change_cells;
using boost::json::value;

boost::json::object shipped_document() {
  auto document = read_release_json(startup_test::release_file());
  if (!document) throw std::runtime_error(document.error());
  return std::move(document->as_object());
}

// The shipped release with administration 1, a respondent with two scored responses to
// one questionnaire, and a session for each role.
struct Shipped : administration_test::Server {
  Shipped() : Server(shipped_document()) {
    const std::uint64_t admin = account("admin@example.nl", true);
    auto made = create_administration(*state, "One", "nl", {admin});
    if (!made) throw std::runtime_error("no administration");
    engine = made->engine;
    respondent = insert_row(*engine, "relation", {{"kind", Value::Enum{0}}, {"name", Value::Text{"Ann"}}});
    // Scored by the sum of its answers, as the release computes it: the number answered
    // to its one number question is each response's score.
    questionnaire = insert_row(*engine, "questionnaire",
                               {{"code", Value::Code{"PHQ"}}, {"name", Value::Text{"PHQ-9"}},
                                {"scoring", choice("questionnaire", "scoring", "sum")},
                                {"higher_is_better", Value::Boolean{false}}, {"active", Value::Boolean{true}}});
    const std::uint64_t question = insert_row(
        *engine, "question",
        {{"questionnaire", Value::Reference{questionnaire}}, {"position", Value::Integer{1}},
         {"text", Value::Text{"How often?"}}, {"kind", choice("question", "kind", "number")},
         {"required", Value::Boolean{true}}, {"weight", Value::Integer{1}}});
    for (std::int64_t score : {7, 12}) {
      const std::uint64_t response =
          insert_row(*engine, "response",
                     {{"questionnaire", Value::Reference{questionnaire}}, {"respondent", Value::Reference{respondent}},
                      {"state", choice("response", "state", "in_progress")}, {"sent", Value::Timestamp{now_micros()}},
                      {"filled_by", choice("response", "filled_by", "staff")}});
      insert_row(*engine, "answer",
                 {{"response", Value::Reference{response}}, {"question", Value::Reference{question}},
                  {"number", Value::Quantity{*parse_decimal(std::to_string(score), 10, 10)}}});
      change_cells(*engine, "response", response, {{"state", choice("response", "state", "done")}});
    }
    service = build_server_router(state);
  }
  ~Shipped() { engine.reset(); }

  // The choice of an Enum column of the administration's table.
  Value choice(std::string_view table, std::string_view column, std::string_view word) {
    FoundTable found = *begin_read(*engine, TransactionContext{}).table_by_name(table);
    const Column& c = found.table.columns[*visible_column_position(found.table, column)];
    std::uint16_t index = 0;
    while (index < c.values.size() && c.values[index] != word) ++index;
    if (index == c.values.size()) throw std::runtime_error("no choice " + std::string(word));
    return Value::Enum{index};
  }

  // A session of a new account whose access row to administration 1 has the role.
  std::string session_as(const std::string& role) {
    const std::uint64_t id = account(role + std::to_string(++accounts) + "@example.nl", false);
    FoundTable access = *begin_read(*state->server, TransactionContext{}).table_by_name("access");
    const Column& column = access.table.columns[*visible_column_position(access.table, "role")];
    std::uint16_t choice = 0;
    while (choice < column.values.size() && column.values[choice] != role) ++choice;
    insert_row(*state->server, "access",
               {{"account", Value::Reference{id}}, {"administration", Value::Reference{1}}, {"role", Value::Enum{choice}}});
    return session(id);
  }

  HttpResponse call(const std::string& authorization, std::string method, std::string target, std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.path = path_of_target(request.target);
    request.headers = {{"authorization", authorization}, {"tarnivel-code", "0.1.0"},
                       {"content-type", "application/json"}};
    request.body = std::move(body);
    request.peer.address = "127.0.0.1";
    HttpResponse answer;
    // The event stream lives on the runtime: every call is made from its blocking pool.
    runtime.run_blocking([&] { answer = service->handle(request); });
    return answer;
  }

  // The "tx" events of the catch-up from the start of the log, then the stream ends.
  std::vector<value> catch_up(const std::string& authorization) {
    HttpResponse answer = call(authorization, "GET", "/a/1/events?since=0");
    std::vector<value> events;
    if (!answer.stream) {
      ADD_FAILURE() << answer.status << " " << answer.body;
      return events;
    }
    const std::uint64_t last = begin_read(*engine, TransactionContext{}).tx();
    for (;;) {
      auto piece = std::make_shared<std::promise<std::optional<std::string>>>();
      std::future<std::optional<std::string>> next = piece->get_future();
      answer.stream->next([piece](std::optional<std::string> p) { piece->set_value(std::move(p)); });
      if (next.wait_for(std::chrono::seconds(10)) != std::future_status::ready) break;
      std::optional<std::string> text = next.get();
      if (!text || !text->starts_with("event: tx\ndata: ")) break;
      const std::string data = text->substr(16, text->find('\n', 16) - 16);
      events.push_back(boost::json::parse(data));
      if (events.back().at("tx").to_number<std::uint64_t>() >= last) break;
    }
    answer.stream->cancel();
    return events;
  }

  Runtime runtime{RuntimeOptions{1, 8}};
  std::shared_ptr<Engine> engine;
  std::shared_ptr<const ApiService> service;
  std::uint64_t respondent = 0, questionnaire = 0;
  int accounts = 0;
};

// The MCP result of a tool, as the route's body would read.
value tool(Shipped& s, const std::string& authorization, std::string_view name, std::string_view arguments) {
  s.state->exposure.mcp = McpExposure::Any;
  std::string message = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + std::string(name) +
                        R"(","arguments":)" + std::string(arguments) + "}}";
  HttpResponse answer = s.call(authorization, "POST", "/mcp", message);
  value rpc = boost::json::parse(answer.body);
  const value& content = rpc.at("result").at("content").at(0).at("text");
  return boost::json::parse(content.as_string());
}

TEST(RestrictedColumns, EveryRouteOverAnIndexOrTheLogHidesWhatTheRoleMayNotSee) {
  Shipped s;
  // What each role may see of response.score (restricted to "owner"): the owner role
  // alone carries it; the others read response but not its score.
  struct Role {
    std::string name;
    bool sees_score;
  };
  const std::vector<Role> roles = {
      {"owner", true}, {"accountant", false}, {"bookkeeper", false}, {"practitioner", false}, {"staff", false}};
  const std::string scores_unknown = R"({"code":"unknown","params":{"index":"scores"},"column":null})";
  int readers_without_score = 0;

  for (const Role& role : roles) {
    SCOPED_TRACE(role.name);
    const std::string who = s.session_as(role.name);
    const bool reads = s.call(who, "POST", "/a/1/query", R"({"table": "response"})").status == 200;
    if (!reads) continue;  // a role without the table sees none of it, which other tests show
    if (!role.sees_score) ++readers_without_score;

    // Sums: the index that totals score per questionnaire and respondent.
    HttpResponse sum = s.call(who, "POST", "/a/1/sum/response/scores", R"({"by": ["questionnaire"]})");
    value mcp_sum = tool(s, who, "sum", R"({"administration": 1, "table": "response", "index": "scores"})");
    if (role.sees_score) {
      EXPECT_EQ(sum.status, 200);
      EXPECT_EQ(boost::json::parse(sum.body).at("rows").at(0).at("sum"), 19);
      EXPECT_EQ(mcp_sum.at("rows").at(0).at("sum"), 19);
    } else {
      EXPECT_EQ(sum.status, 400);
      EXPECT_EQ(sum.body, scores_unknown);
      EXPECT_EQ(boost::json::serialize(mcp_sum), scores_unknown);
    }

    // Queries: the cells, a filter on the score, a sort by it.
    value rows = boost::json::parse(s.call(who, "POST", "/a/1/query", R"({"table": "response"})").body).at("rows");
    ASSERT_EQ(rows.as_array().size(), 2u);
    for (const value& row : rows.as_array()) EXPECT_EQ(row.at("score").is_null(), !role.sees_score) << row;
    value found = boost::json::parse(
        s.call(who, "POST", "/a/1/query", R"({"table": "response", "filter": {"score": 12}})").body);
    EXPECT_EQ(found.at("rows").as_array().size(), role.sees_score ? 1u : 0u) << found;
    value sorted = boost::json::parse(
        s.call(who, "POST", "/a/1/query", R"({"table": "response", "sort": [{"key": "score", "dir": "desc"}]})").body);
    // Without the score every row sorts as having none: by id.
    EXPECT_EQ(sorted.at("keys").at(0), rows.at(role.sees_score ? 1 : 0).at("id")) << sorted;
    value mcp_found = tool(s, who, "query", R"({"administration": 1, "table": "response", "filter": {"score": 12}})");
    EXPECT_EQ(mcp_found.at("rows").as_array().size(), role.sees_score ? 1u : 0u) << mcp_found;
    value mcp_rows = tool(s, who, "query", R"({"administration": 1, "table": "response"})");
    for (const value& row : mcp_rows.at("rows").as_array()) EXPECT_EQ(row.at("score").is_null(), !role.sees_score);

    // The event stream's catch-up from the log.
    std::size_t responses = 0;
    for (const value& event : s.catch_up(who)) {
      for (const value& change : event.at("rows").as_array()) {
        if (change.at("table") != "response") continue;
        ++responses;
        EXPECT_EQ(change.at("row").at("score").is_null(), !role.sees_score) << change;
      }
    }
    EXPECT_EQ(responses, 6u);  // each response written thrice: sent, answered, done
  }
  EXPECT_GT(readers_without_score, 0);
}

}  // namespace
}  // namespace tarnivel::restricted_columns_test
