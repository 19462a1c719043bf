// MCP bodies: one JSON-RPC message to POST /mcp of a served state over the shipped
// release, under a live session, through the whole route table (the tools' routes run).
// The first byte picks the headers: the session or none, and the protocol version.
#include "fuzz_state.h"
#include "fuzz_target.h"
#include "server/http/api_middleware.h"
#include "server/mcp/mcp_routes.h"
#include "server/startup/server_routes.h"
#include "server/state/server_state.h"

TARNIVEL_FUZZ_TARGET(mcp) {
  if (size == 0) return;
  static const std::shared_ptr<tarnivel::ServerTables> state = [] {
    std::shared_ptr<tarnivel::ServerTables> served = tarnivel::fuzz::fuzz_server();
    served->exposure.mcp = tarnivel::McpExposure::Any;
    return served;
  }();
  static const tarnivel::RouteTableBuilder routes = [] { return tarnivel::build_server_router(state); };
  static int calls = 0;
  tarnivel::HttpRequest request;
  request.method = "POST";
  request.target = request.path = "/mcp";
  request.peer.address = "127.0.0.1";
  if (data[0] & 1)
    request.headers.push_back(
        {"authorization", "Bearer FUZZ-SESSION-" + std::to_string(++calls % tarnivel::fuzz::kFuzzSessions)});
  if (data[0] & 2) request.headers.push_back({"mcp-protocol-version", "2025-06-18"});
  if (data[0] & 4) {
    request.headers.push_back({"mcp-protocol-version", "2026-07-28"});
    request.headers.push_back({"mcp-method", "tools/call"});
    request.headers.push_back({"mcp-name", "query"});
  }
  request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)tarnivel::handle_mcp_request(state, routes, request);
}
