// The MCP tools: each turns its arguments into one request of the server's own HTTP
// interface, answered in process by a router built for the call, under the assistant's
// own `authorization`. The routes do every check of substance (session, pace, access,
// roles, rows); a tool checks only what it needs to form the path.
//
//   tool      request                                    arguments tested, in order  body
//   status    GET    /status                             -                           -
//   release   GET    /release                            -                           -
//   query     POST   /a/{adm}/query                      administration              table kind filter sort from limit
//   rows      GET    /a/{adm}/rows/{table}?id=..&id=..   ids administration table    -
//   create    POST   /a/{adm}/rows/{table}               administration table        row
//   change    PATCH  /a/{adm}/rows/{table}/{id}          administration table id     set expect reason
//   delete    DELETE /a/{adm}/rows/{table}/{id}          administration table id     expect reason
//   history   GET    /a/{adm}/history/{table}/{id}       administration table id     -
//   action    POST   /a/{adm}/actions/{name}             administration name         id params
//   report    POST   /a/{adm}/reports/{name}             administration name         params
//   sum       POST   /a/{adm}/sum/{table}/{index}        administration table index  by where ranges
//   today     GET    /a/{adm}/today                      administration              -
//   settings  GET    /a/{adm}/settings                   administration              -
//
// {adm} is the argument "administration". Whole numbers ("administration", "id" and
// the elements of "ids") are JSON integers from 0 to 2^64-1; names ("table", "name",
// "index") are non-empty strings of ASCII letters, digits, "_" and ".". The body holds
// the listed members that the arguments have, in the listed order, values unchanged.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/http_message.h"

namespace tarnivel {

class ApiService;

// Builds the whole route table with its middleware, as the server serves it. The tools
// answer through it, so the server's routes are handed in rather than reached from here.
using RouteTableBuilder = std::function<std::shared_ptr<const ApiService>()>;

// The request a tool call makes, before the headers are added.
struct McpToolRequest {
  std::string method;
  std::string target;               // the path, with the query of "rows"
  std::optional<std::string> body;  // none for the GET tools
};

// The tool's request, or the refusal text of the first argument that fails (or
// "Unknown tool: " + name; names compare exactly).
std::expected<McpToolRequest, std::string> form_mcp_tool_request(std::string_view name,
                                                                 const boost::json::object& arguments);

// The most of one route's answer that a tool result carries (a tool answers whole).
inline constexpr std::size_t kMcpToolAnswerLimit = 16 * 1024 * 1024;

// A tool call's outcome: the tool result, or a refusal text.
using McpToolOutcome = std::expected<boost::json::object, std::string>;
// Takes the outcome once the call is done; `failed` is set instead when the route's
// handler threw after its work had left the call (the outcome is then a refusal text
// that says so), for the caller to rethrow where its transport reports such failures.
using McpToolDone = std::move_only_function<void(McpToolOutcome outcome, std::exception_ptr failed)>;

// Runs the tool: its request, with the assistant's `authorization` (when it sent one),
// `tarnivel-code` "0.1.0", `content-type` application/json and the assistant's peer,
// passes the whole route table and its middleware in place, and `done` gets the tool
// result
//   {"content": [{"type": "text", "text": body}], "isError": status outside 2xx,
//    "structuredContent": body as JSON, only when it is JSON}
// (invalid UTF-8 in the text replaced by U+FFFD), or a refusal text. `done` runs here
// when the route answers at once; a route that hands its answer over later (a row write,
// queued for its administration and answered once its commit is flushed) gives it on the
// thread that ends that work, and no thread waits for it meanwhile: a call waiting on
// the blocking pool for work that needs the pool would, many at once, leave the pool no
// thread to do that work.
// A handler that throws before it answers throws out of here, as it would under the
// transport.
void call_mcp_tool(const RouteTableBuilder& build_routes, const Headers& headers, const Peer* peer,
                   std::string_view name, const boost::json::object& arguments, McpToolDone done);

// The tool result of a route's finished answer (above), or the refusal text when its
// body cannot be read.
McpToolOutcome mcp_tool_result(HttpResponse answer);

// A whole number argument, else `name` + ": a whole number".
std::expected<std::uint64_t, std::string> read_number_argument(const boost::json::object& arguments,
                                                               std::string_view name);
// A name argument, else `name` + ": a name" (missing or no string) or `name` + ": letters,
// digits, _ and ." (empty, or another character).
std::expected<std::string, std::string> read_name_argument(const boost::json::object& arguments,
                                                           std::string_view name);
// The members of `names` that the arguments have, in the order of `names`.
boost::json::object pick_arguments(const boost::json::object& arguments, const std::vector<std::string_view>& names);

}  // namespace tarnivel
