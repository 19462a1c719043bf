// server/mcp holds the Model Context Protocol endpoint for AI assistants and its tools.
// Invariant: each tool is one request of the server's own HTTP interface, made under the
// assistant's own authorization, so the endpoint grants nothing the routes would not.
//
// The Model Context Protocol endpoint: JSON-RPC 2.0, one message per POST /mcp answered by
// one JSON body, with no event stream and no MCP session. Every message is judged on its
// own headers and body, under the caller's own session (the client's bearer token), so
// an assistant may do exactly what its user may do.
//
// The middleware has run before (body limit, enrolment gate, CORS for the --mcp-origin
// list). Then, in this order, the first refusal ending the request:
//   exposure      off: 404 "unknown" (the API's error value); local: the peer must be a
//                 local address, else 403 -32600 "not reachable from this network"
//   origin        an `origin` of visible ASCII must be one of --mcp-origin, byte for byte,
//                 else 403 -32600 "origin not allowed"; other origins pass
//   body          not JSON: 400 -32700 "parse error"; no object with a string "method"
//                 (a batch array included): 400 -32600 "not a request"
//   session       authenticate_session; its refusal as the API's error value
//   notification  no member "id": 202 with no body, whatever the method
//   version       `mcp-protocol-version` (except for "initialize"): absent or one of the
//                 three older versions passes; "2026-07-28" adds "resultType" to the
//                 result and checks _meta, `mcp-method` and, for "tools/call",
//                 `mcp-name` (400 -32020 "Header mismatch: ..."); anything else gives
//                 400 -32022 "Unsupported protocol version"
//   method        "initialize", "ping", "tools/list", "tools/call", "server/discover";
//                 else 404 -32601 "Method not found"
// A tool's own refusal is 200 -32602 with its text; a route's refusal inside a tool is
// a result with "isError" true.
#pragma once

#include <memory>

#include "server/http/http_message.h"
#include "server/mcp/mcp_tools.h"

namespace tarnivel {

class Router;
class ServerTables;

// POST /mcp. REQUIRES: the body is collected; may write the server database (the
// session check) and run any route: call it on the blocking pool. The answer of a tool
// whose route answers later (a row write, once its commit is flushed) is an awaited one.
HttpResponse handle_mcp_request(const std::shared_ptr<ServerTables>& state, const RouteTableBuilder& build_routes,
                                const HttpRequest& request);
// GET and DELETE /mcp: 405 with an empty body (there is no event stream).
HttpResponse refuse_mcp_stream();

void register_mcp_routes(Router& router, std::shared_ptr<ServerTables> state, RouteTableBuilder build_routes);

}  // namespace tarnivel
