// The tool result made of a route's answer: its text, its error mark, and its structured
// content exactly when the body is JSON, whatever JSON it is.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "server/http/http_message.h"
#include "server/mcp/mcp_tools.h"

namespace tarnivel::mcp_tool_result_test {
namespace {

// An array nested `depth` deep around one number.
std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

TEST(McpToolResult, StructuredContentExactlyWhenTheBodyIsJson) {
  struct Case {
    std::uint16_t status;
    std::string body;
    bool json;
  };
  const Case cases[] = {
      {200, R"({"rows":[]})", true},
      {409, R"({"code":"conflict","params":{},"column":null})", true},
      {201, "7", true},
      {200, "", false},
      {200, "not json", false},
      {200, R"({"a":1} {"b":2})", false},
      // As deep as the release's client half may nest (GET /release answers it whole).
      {200, nested(40), true},
      {200, "{\"client\":" + nested(500) + "}", true},
  };
  for (const Case& c : cases) {
    HttpResponse answer = HttpResponse::json(c.status, c.body);
    auto result = mcp_tool_result(answer);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(std::string(result->at("content").at(0).at("text").as_string()), c.body);
    EXPECT_EQ(result->at("isError"), c.status > 299) << c.body;
    ASSERT_EQ(result->contains("structuredContent"), c.json) << c.body.substr(0, 60);
    if (c.json) {
      EXPECT_EQ(boost::json::serialize(result->at("structuredContent")), c.body);
    }
  }
}

}  // namespace
}  // namespace tarnivel::mcp_tool_result_test
