// The JSON-RPC answers of the MCP endpoint and the address test of `--mcp local`.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/mcp/mcp_envelope.h"

namespace tarnivel::mcp_envelope_test {
namespace {

TEST(McpEnvelope, LocalAddresses) {
  struct Case {
    std::string_view address;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},       {"10.1.2.3", true},         {"172.31.255.255", true}, {"172.16.0.1", true},
      {"192.168.0.1", true},     {"169.254.1.1", true},      {"::1", true},            {"fd00::1", true},
      {"fc00::1", true},         {"fe80::1", true},          {"febf::1", true},        {"::ffff:192.168.1.1", true},
      {"::ffff:127.0.0.1", true}, {"fe80::1%1", true},
      {"172.32.0.1", false},     {"172.15.255.255", false},  {"100.64.0.1", false},    {"0.0.0.0", false},
      {"255.255.255.255", false}, {"192.169.0.1", false},    {"169.253.1.1", false},   {"8.8.8.8", false},
      {"::", false},             {"::127.0.0.1", false},     {"fec0::1", false},       {"fe00::1", false},
      {"2001:db8::1", false},    {"::ffff:8.8.8.8", false},  {"", false},              {"localhost", false},
      {"127.0.0.1:4730", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_address(c.address), c.local) << c.address;
}

TEST(McpEnvelope, AnswersAndTheirMemberOrder) {
  boost::json::object result;
  result["tools"] = boost::json::array{};
  // The last argument asks for resultType, which is placed after the result's own members.
  HttpResponse typed = write_rpc_result(boost::json::value(7), result, true);
  EXPECT_EQ(typed.status, 200);
  EXPECT_EQ(*typed.header("content-type"), "application/json");
  EXPECT_EQ(typed.body, R"({"jsonrpc":"2.0","id":7,"result":{"tools":[],"resultType":"complete"}})");
  // A null id is echoed in a result ...
  EXPECT_EQ(write_rpc_result(nullptr, {}, false).body, R"({"jsonrpc":"2.0","id":null,"result":{}})");
  // ... but left out of an error.
  EXPECT_EQ(write_rpc_error(404, nullptr, kRpcMethodNotFound, "Method not found").body,
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"}})");
  // In an error the id comes after the error member, where a result has it before. header_mismatch
  // puts its own prefix before the reason and fixes the status and code.
  HttpResponse mismatch = header_mismatch(boost::json::value("a"), "Mcp-Method does not match method");
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_EQ(mismatch.body,
            R"({"jsonrpc":"2.0","error":{"code":-32020,"message":"Header mismatch: Mcp-Method does not match method"},)"
            R"("id":"a"})");
  // The optional data is written inside the error, after the message.
  EXPECT_EQ(write_rpc_error(400, boost::json::value(1), kRpcUnsupportedVersion, "Unsupported protocol version",
                            boost::json::value(boost::json::object{{"requested", "x"}}))
                .body,
            R"({"jsonrpc":"2.0","error":{"code":-32022,"message":"Unsupported protocol version",)"
            R"("data":{"requested":"x"}},"id":1})");
}

}  // namespace
}  // namespace tarnivel
