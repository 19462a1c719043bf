// The MCP tools that write, on a server whose blocking pool is as small as it gets: a row
// write is queued for its administration and run by a pool thread, so the tool call that
// asked for it must not keep a pool thread waiting for it meanwhile. Were it to, a pool
// whose every thread runs such a call would have none left to run their writes, and the
// server would stop; one thread shows that with a single call.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>

#include "server/http/https_test_support.h"
#include "server/http/listener.h"
#include "server/http/runtime.h"
#include "server/rows/rows_routes_test_support.h"
#include "server/startup/server_routes.h"
#include "server/state/server_state.h"

namespace tarnivel::mcp_pool_test {
namespace {

using namespace https_test;

TEST(McpPool, WritingToolsDoNotHoldThePoolThreadTheirWriteNeeds) {
  rows_route_test::RoutesServer routes;
  routes.state()->exposure.mcp = McpExposure::Any;
  routes.session(std::nullopt, true);
  const std::string owner = routes.session("owner");
  Runtime runtime(RuntimeOptions{1, 1});
  auto listener = listen_in_test(runtime, "mcp-pool", build_server_router(routes.state()));
  ASSERT_NE(listener, nullptr);

  auto tool = [&](std::string_view name, const std::string& args, Protocol protocol) {
    Reply reply = post(listener->port(), "/mcp",
                       R"({"id":1,"method":"tools/call","params":{"name":")" + std::string(name) +
                           R"(","arguments":)" + args + "}}",
                       owner, protocol);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    if (reply.status != 200) return boost::json::value();
    boost::json::value result = reply.json().at("result");
    EXPECT_EQ(result.at("isError"), false) << name << ": " << result;
    return result;
  };

  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    boost::json::value created =
        tool("create", R"({"administration":1,"table":"relation","row":{"kind":"person","name":"Ann"}})", protocol);
    if (created.is_null()) return;
    const boost::json::value& row = created.at("structuredContent").at("row");
    EXPECT_EQ(row.at("name"), "Ann");
    const std::string at = R"("administration":1,"table":"relation","id":)" + boost::json::serialize(row.at("id"));

    boost::json::value changed =
        tool("change", "{" + at + R"(,"set":{"name":"Anna"},"expect":)" + boost::json::serialize(row.at("tx")) + "}",
             protocol);
    if (changed.is_null()) return;
    const boost::json::value& now = changed.at("structuredContent").at("row");
    EXPECT_EQ(now.at("name"), "Anna");

    boost::json::value deleted = tool("delete", "{" + at + R"(,"expect":)" + boost::json::serialize(now.at("tx")) + "}",
                                      protocol);
    if (deleted.is_null()) return;
    EXPECT_EQ(deleted.at("content").at(0).at("text"), "");

    // What was deleted reads as gone, through the same endpoint.
    boost::json::value read =
        tool("rows", R"({"administration":1,"table":"relation","ids":[)" + boost::json::serialize(row.at("id")) + "]}",
             protocol);
    if (read.is_null()) return;
    EXPECT_EQ(read.at("structuredContent").at("rows"), boost::json::parse("[null]"));
  }
}

}  // namespace
}  // namespace tarnivel::mcp_pool_test
