// The MCP endpoint over real HTTPS: who may reach it, how a message is vetted, the
// protocol-version and header rules, and the five methods.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "server/http/http_message.h"
#include "server/http/https_test_support.h"
#include "server/mcp/mcp_catalogue.h"
#include "server/mcp/mcp_routes.h"
#include "server/startup/server_routes.h"
#include "server/rows/rows_routes_test_support.h"
#include "server/state/server_state.h"

namespace tarnivel::mcp_routes_test {
namespace {

using namespace https_test;
using rows_route_test::RoutesServer;

// Expected from both initialize and server/discover. It is pasted between quotes without escaping,
// so it must hold no quote or backslash, and a change of wording in the server has to be repeated
// here.
constexpr std::string_view kInstructions =
    "Tarnivel's administration server. Every tool is a call of its protocol under your session: an administration "
    "is named by its id from the status tool, a table by its name in the release tool's catalogue. A refusal comes "
    "back as the protocol's { code, params, column }.";
// A bare member to paste into a params object. Its version equals the header that the consistent
// rows send; under that header a ping without it is refused.
constexpr std::string_view kMeta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})";

std::shared_ptr<ServerTables> exposed(std::shared_ptr<ServerTables> state, McpExposure mcp,
                                      std::vector<std::string> origins) {
  // Changes the shared state in place and hands the same pointer back, so the exposure can be set
  // inside Served's initialiser list, before the server that uses it is built.
  state->exposure.mcp = mcp;
  state->exposure.mcp_origins = std::move(origins);
  return state;
}

// A served server with the MCP exposure given, an administrator (past the enrolment
// gate) and an owner of administration 1.
struct Served {
  // live is built from the state of routes with the exposure already set. The sessions are opened
  // afterwards, and the server knows them because both work on that one state.
  explicit Served(McpExposure mcp = McpExposure::Any, std::vector<std::string> origins = {})
      : live(exposed(routes.state(), mcp, std::move(origins))) {
    routes.session(std::nullopt, true);
    owner = routes.session("owner");
  }
  // One message to POST /mcp under the owner's session (or `token`; none sends none).
  Reply rpc(std::string body, std::vector<std::string> headers = {}, Protocol protocol = Protocol::Http1) {
    return rpc_as(owner, std::move(body), std::move(headers), protocol);
  }
  // A nullopt token sends no session, while an unknown one such as "nobody" is sent and refused by
  // the server.
  Reply rpc_as(std::optional<std::string> token, std::string body, std::vector<std::string> headers = {},
               Protocol protocol = Protocol::Http1) {
    return send(live.port(), Request{"POST", "/mcp", std::move(body), std::nullopt, std::move(token),
                                     std::move(headers), protocol});
  }

  // The order of these members matters: routes is built first because live takes its state, and it
  // is destroyed after live.
  RoutesServer routes;
  LiveServer live;
  std::string owner;
};

TEST(McpRoutes, InitializePingDiscoverAndList) {
  Served s;
  const std::string info = R"("serverInfo":{"name":"tarnivel","version":"0.1.0"})";
  // params is pasted straight after the method, so a row either starts with a comma or is empty,
  // which leaves the member out.
  struct Case {
    std::string_view params;
    std::string_view chosen;
  };
  // Only the two older versions are answered as asked; everything else gets 2025-11-25.
  const Case cases[] = {
      {"", "2025-11-25"},
      {R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"(,"params":{"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"(,"params":{"protocolVersion":"2026-07-28"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":20250618})", "2025-11-25"},
      {R"(,"params":[1,2])", "2025-11-25"},
  };
  for (const Case& c : cases) {
    // Any version header passes "initialize", and its result never gets "resultType".
    Reply reply = s.rpc(R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + std::string(c.params) + "}",
                        {"mcp-protocol-version: 2026-07-28"});
    ASSERT_EQ(reply.status, 200) << c.params;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + std::string(c.chosen) +
                              R"(","capabilities":{"tools":{}},)" + info + R"(,"instructions":")" +
                              std::string(kInstructions) + "\"}}")
        << c.params;
  }
  // Also shows that a message without "jsonrpc" is accepted. With ping, a version outside the
  // supported list is answered 400.
  EXPECT_EQ(s.rpc(R"({"id":1,"method":"initialize"})", {"mcp-protocol-version: nonsense"}).status, 200);

  // The id comes back as it was sent, whatever JSON it is.
  EXPECT_EQ(s.rpc(R"({"id":{"a":[1,"b"]},"method":"ping"})").body, R"({"jsonrpc":"2.0","id":{"a":[1,"b"]},"result":{}})");
  // An id that is null is still an id: the member's presence makes this a request with an answer.
  // Without the member it would be a notification and get 202.
  EXPECT_EQ(s.rpc(R"({"id":null,"method":"ping"})", {}, Protocol::Http2).body,
            R"({"jsonrpc":"2.0","id":null,"result":{}})");

  // Discover names 2026-07-28 first, though initialize answers a client that asks for it with
  // 2025-11-25. The server's name and version stand under _meta here and not as a serverInfo
  // member of the result.
  EXPECT_EQ(s.rpc(R"({"id":"d","method":"server/discover"})").body,
            R"({"jsonrpc":"2.0","id":"d","result":{"supportedVersions":["2026-07-28","2025-11-25","2025-06-18",)"
            R"("2025-03-26"],"capabilities":{"tools":{}},"_meta":{"io.modelcontextprotocol/serverInfo":)"
            R"({"name":"tarnivel","version":"0.1.0"}},"instructions":")" +
                std::string(kInstructions) + "\"}}");

  // The whole catalogue, never paged; a cursor changes nothing.
  const std::string tools = boost::json::serialize(list_mcp_tools());
  for (std::string_view params : {"", R"(,"params":{"cursor":"abc"})"}) {
    Reply listed = s.rpc(R"({"id":2,"method":"tools/list")" + std::string(params) + "}", {}, Protocol::Http2);
    EXPECT_EQ(listed.body, R"({"jsonrpc":"2.0","id":2,"result":{"tools":)" + tools + "}}");
  }
}

// Text that does not parse, an object with a repeated key among it, gives -32700 without an id.
// JSON that is no request gives -32600, with the id when an object carries one. A missing or
// unknown session gives 401 and an unknown method 404, while an unknown tool is a JSON-RPC error
// under status 200.
TEST(McpRoutes, MessagesThatAreRefused) {
  Served s;
  struct Case {
    std::string_view what;
    std::string body;
    std::optional<std::string> token;
    int status;
    // Two forms are expected: JSON-RPC errors, and for the session the server's own { code,
    // params, column }.
    std::string answer;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"not JSON", "{\"id\":1,", s.owner, 400, R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error"}})"},
      {"empty body", "", s.owner, 400, R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error"}})"},
      {"a key twice", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","method":"ping"})", s.owner, 400,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error"}})"},
      {"a batch", R"([{"id":1,"method":"ping"}])", s.owner, 400,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"not a request"}})"},
      {"JSON but no object", "17", s.owner, 400,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"not a request"}})"},
      {"method not a string", R"({"id":5,"method":7})", s.owner, 400,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"not a request"},"id":5})"},
      // Vetted before the session: no token needed to be told so.
      {"no method, no session", R"({"id":"x"})", none, 400,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"not a request"},"id":"x"})"},
      {"no session", R"({"id":1,"method":"ping"})", none, 401, R"({"code":"session","params":{},"column":null})"},
      {"unknown session", R"({"id":1,"method":"ping"})", "nobody", 401,
       R"({"code":"session","params":{},"column":null})"},
      {"unknown method", R"({"id":3,"method":"resources/list"})", s.owner, 404,
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":3})"},
      {"unknown method, null id", R"({"id":null,"method":"Ping"})", s.owner, 404,
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"}})"},
      {"a tool that refuses", R"({"id":4,"method":"tools/call","params":{"name":"Status"}})", s.owner, 200,
       R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Unknown tool: Status"},"id":4})"},
      {"a tool without a name", R"({"id":4,"method":"tools/call","params":{"name":5}})", s.owner, 200,
       R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Unknown tool: "},"id":4})"},
  };
  // The checks are non-fatal, so one wrong row does not hide the rows after it.
  for (const Case& c : cases) {
    Reply reply = s.rpc_as(c.token, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.answer) << c.what;
  }
}

// A message without an id is a notification. It gets 202 and no body even when its method is
// unknown, where the same message with an id would get 404.
TEST(McpRoutes, NotificationsAreOnlyAcknowledgedAfterTheSession) {
  Served s;
  for (std::string_view body : {R"({"method":"notifications/initialized"})", R"({"method":"tools/call","params":{}})",
                                R"({"jsonrpc":"2.0","method":"no/such"})"}) {
    Reply reply = s.rpc(std::string(body));
    EXPECT_EQ(reply.status, 202) << body;
    EXPECT_EQ(reply.body, "") << body;
  }
  EXPECT_EQ(s.rpc_as("nobody", R"({"method":"ping"})").code(), "session");
  // A notification still needs a method.
  EXPECT_EQ(s.rpc(R"({"params":{}})").status, 400);
}

// A version header must name one of the four supported versions, and this is tested before the
// method is looked up. Under 2026-07-28 the header must also agree with params._meta and
// Mcp-Method with the method, and for tools/call Mcp-Name with params.name. An absent header or an
// older version asks for none of this agreement.
TEST(McpRoutes, ProtocolVersionHeaderAndConsistencyChecks) {
  Served s;
  const std::string meta(kMeta);
  struct Case {
    std::string_view what;
    std::string body;
    // A row that expects a mismatch breaks one agreement and keeps the others, so the answer shows
    // which check spoke. The row without _meta, for one, still sends a matching mcp-method.
    std::vector<std::string> headers;
    int status;
    std::string answer;
  };
  // The common start of the mismatch answers. It ends inside the message string, so a row adds the
  // reason, the closing quote and brace, and the id.
  const std::string mismatch = R"({"jsonrpc":"2.0","error":{"code":-32020,"message":"Header mismatch: )";
  const Case cases[] = {
      {"no header", R"({"id":1,"method":"ping"})", {}, 200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"an older version", R"({"id":1,"method":"ping"})", {"mcp-protocol-version: 2025-06-18"}, 200,
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"an encoded header", R"({"id":1,"method":"ping"})", {"mcp-protocol-version: =?base64?MjAyNS0wNi0xOA==?="}, 200,
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"a version outside the list", R"({"id":1,"method":"ping"})", {"mcp-protocol-version: 2024-11-05"}, 400,
       R"({"jsonrpc":"2.0","error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":)"
       R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"requested":"2024-11-05"}},"id":1})"},
      {"checked before the method", R"({"id":1,"method":"no/such"})", {"mcp-protocol-version: x"}, 400,
       R"({"jsonrpc":"2.0","error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":)"
       R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"requested":"x"}},"id":1})"},
      {"no _meta", R"({"id":1,"method":"ping"})", {"mcp-protocol-version: 2026-07-28", "mcp-method: ping"}, 400,
       mismatch + R"(MCP-Protocol-Version does not match _meta"},"id":1})"},
      {"another _meta version", R"({"id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: ping"}, 400,
       mismatch + R"(MCP-Protocol-Version does not match _meta"},"id":1})"},
      {"no mcp-method", R"({"id":1,"method":"ping","params":{)" + meta + "}}", {"mcp-protocol-version: 2026-07-28"},
       400, mismatch + R"(Mcp-Method does not match method"},"id":1})"},
      {"another mcp-method", R"({"id":1,"method":"ping","params":{)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: tools/list"}, 400,
       mismatch + R"(Mcp-Method does not match method"},"id":1})"},
      {"consistent", R"({"id":1,"method":"ping","params":{)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: ping"}, 200,
       R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete"}})"},
      {"encoded mcp-method", R"({"id":1,"method":"ping","params":{)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: =?base64?cGluZw?="}, 200,
       R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete"}})"},
      {"mcp-name without a name", R"({"id":1,"method":"tools/call","params":{)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: tools/call", "mcp-name: status"}, 400,
       mismatch + R"(Mcp-Name does not match params.name"},"id":1})"},
      {"a name without mcp-name", R"({"id":1,"method":"tools/call","params":{"name":"status",)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: tools/call"}, 400,
       mismatch + R"(Mcp-Name does not match params.name"},"id":1})"},
      {"mcp-name and name differ", R"({"id":1,"method":"tools/call","params":{"name":"status",)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: tools/call", "mcp-name: release"}, 400,
       mismatch + R"(Mcp-Name does not match params.name"},"id":1})"},
      // Neither passes the checks, and the empty name is then no tool.
      {"neither mcp-name nor name", R"({"id":1,"method":"tools/call","params":{)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: tools/call"}, 200,
       R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Unknown tool: "},"id":1})"},
      // The name header only matters to tools/call.
      {"mcp-name on ping", R"({"id":1,"method":"ping","params":{)" + meta + "}}",
       {"mcp-protocol-version: 2026-07-28", "mcp-method: ping", "mcp-name: x"}, 200,
       R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete"}})"},
  };
  for (const Case& c : cases) {
    Reply reply = s.rpc(c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.answer) << c.what;
  }

  // Under the checked version a tool's result gets "resultType" after its own members.
  Reply called = s.rpc(R"({"id":9,"method":"tools/call","params":{"name":"today","arguments":{"administration":1},)" +
                           meta + "}}",
                       {"mcp-protocol-version: 2026-07-28", "mcp-method: tools/call", "mcp-name: today"},
                       Protocol::Http2);
  ASSERT_EQ(called.status, 200) << called.body;
  const boost::json::value answer = called.json();
  std::vector<std::string> keys;
  // Boost.JSON keeps members in the order they were parsed, so the list of keys tests the order of
  // the answer as well as its content.
  for (const auto& member : answer.at("result").as_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "isError", "structuredContent", "resultType"}));
  EXPECT_EQ(answer.at("result").at("isError"), false);
}

// The first message is wrong in its origin, its body and its missing session, the second in none
// of them. Both get the same 404, in the server's own error form and not JSON-RPC's.
TEST(McpRoutes, ExposureOff) {
  Served s(McpExposure::Off);
  // Before any origin, body or session is looked at.
  for (const Reply& reply : {s.rpc_as(std::nullopt, "not json", {"origin: https://elsewhere.example"}),
                             s.rpc(R"({"id":1,"method":"ping"})")}) {
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"code":"unknown","params":{},"column":null})");
  }
  // There is no stream to open, whatever the exposure.
  EXPECT_EQ(get(s.live.port(), "/mcp", s.owner).status, 405);
}

TEST(McpRoutes, ExposureLocalOverLoopback) {
  Served s(McpExposure::Local);
  EXPECT_EQ(s.rpc(R"({"id":1,"method":"ping"})").body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(s.rpc(R"({"id":1,"method":"ping"})", {}, Protocol::Http2).status, 200);
}

// A connection made by the test comes from loopback, so the handler is called directly with a peer
// address set by hand.
TEST(McpRoutes, ExposureLocalRefusesOtherPeers) {
  RoutesServer routes;
  routes.state()->exposure.mcp = McpExposure::Local;
  const std::string owner = routes.session("owner");
  HttpRequest request;
  request.method = "POST";
  request.target = request.path = "/mcp";
  request.headers.push_back({"authorization", "Bearer " + owner});
  request.body = R"({"id":1,"method":"ping"})";
  for (std::string_view address : {"203.0.113.5", "::", "::127.0.0.1", "172.32.0.1", ""}) {
    request.peer.address = address;
    // The router is passed as a function that builds it. The lambda holds routes by reference,
    // which suffices since the call ends before routes does.
    HttpResponse answer = handle_mcp_request(routes.state(), [&] { return build_server_router(routes.state()); }, request);
    EXPECT_EQ(answer.status, 403) << address;
    // The message has id 1, but this refusal does not echo it, unlike an error found in the
    // message itself.
    EXPECT_EQ(answer.body, R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"not reachable from this network"}})")
        << address;
  }
  request.peer.address = "::ffff:10.0.0.9";
  EXPECT_EQ(handle_mcp_request(routes.state(), [&] { return build_server_router(routes.state()); }, request).status, 200);
}

TEST(McpRoutes, OriginsUnderExposureAny) {
  const std::string refused = R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"origin not allowed"}})";
  const std::string ping = R"({"id":1,"method":"ping"})";
  {
    // No --mcp-origin: any text origin is refused, none passes.
    Served s;
    // The session is valid, so the 403 comes from the origin alone.
    Reply browser = s.rpc(ping, {"origin: https://app.example"});
    EXPECT_EQ(browser.status, 403);
    EXPECT_EQ(browser.body, refused);
    EXPECT_EQ(s.rpc(ping, {"origin: app://tarnivel"}).body, refused);
    // A client that is no browser usually sends no Origin header, and is not held to the list.
    EXPECT_EQ(s.rpc(ping).status, 200);
    // An origin that is not visible ASCII is not text, and passes.
    EXPECT_EQ(s.rpc(ping, {"origin: https://caf\xC3\xA9.example"}).status, 200);
  }
  {
    Served s(McpExposure::Any, {"https://app.example", "http://localhost:5173"});
    Reply listed = s.rpc(ping, {"origin: https://app.example"}, Protocol::Http2);
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.header("access-control-allow-origin"), "https://app.example");
    // A browser lets a page send just the headers named here, besides a few basic ones, so a
    // header the endpoint comes to need has to join this list.
    EXPECT_EQ(listed.header("access-control-allow-headers"),
              "authorization, content-type, accept, mcp-protocol-version, mcp-method, mcp-name");
    // Byte for byte: case and a trailing slash count.
    for (std::string_view origin : {"https://APP.example", "https://app.example/", "http://localhost:5174"}) {
      Reply other = s.rpc(ping, {"origin: " + std::string(origin)});
      EXPECT_EQ(other.status, 403) << origin;
      EXPECT_EQ(other.body, refused) << origin;
      // Without this header a browser would keep the answer from the page as well.
      EXPECT_FALSE(other.header("access-control-allow-origin")) << origin;
    }
  }
}

TEST(McpRoutes, StreamMethodsAnswer405) {
  Served s;
  for (std::string_view method : {"GET", "DELETE"}) {
    // Sent with a valid session, so that the 405 can be put down to the method.
    Reply reply = call(s.live.port(), std::string(method), "/mcp", std::nullopt, s.owner);
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.body, "") << method;
  }
}

}  // namespace
}  // namespace tarnivel
