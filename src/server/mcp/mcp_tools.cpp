/*
 * Turns a tool call into one request of the server's own HTTP interface and the route's answer
 * into a tool result. A static table gives each tool its method, path pattern and arguments; the
 * request is formed from it, with the path arguments checked first. The request then goes through
 * the service's begin, complete and, where work is left over, complete_later. The outcome reaches
 * the caller through a callback, either before call_mcp_tool returns or later, when an awaited
 * answer is given.
 */
#include "server/mcp/mcp_tools.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <utility>

#include "logic/core/arguments.h"
#include "release/release_json.h"
#include "server/http/api_middleware.h"
#include "server/state/server_state.h"

namespace tarnivel {
namespace {

// Each placeholder in the route needs its argument in `tested`, because only tested arguments fill
// path segments. The views point at string literals, so they stay valid for the whole run.
struct ToolRoute {
  std::string_view name;
  std::string_view method;
  // "{adm}" stands for the argument "administration", every other "{x}" for "x".
  std::string_view route;
  std::vector<std::string_view> tested;  // in the order they are checked
  std::vector<std::string_view> copied;  // the body's members; empty for the GET tools
};

// Built on first use and never changed afterwards, so a pointer to an entry stays valid and
// concurrent calls can read it.
const std::vector<ToolRoute>& tool_routes() {
  static const std::vector<ToolRoute> routes = {
      {"status", "GET", "/status", {}, {}},
      {"release", "GET", "/release", {}, {}},
      {"query", "POST", "/a/{adm}/query", {"administration"}, {"table", "kind", "filter", "sort", "from", "limit"}},
      {"rows", "GET", "/a/{adm}/rows/{table}", {"ids", "administration", "table"}, {}},
      {"create", "POST", "/a/{adm}/rows/{table}", {"administration", "table"}, {"row"}},
      {"change", "PATCH", "/a/{adm}/rows/{table}/{id}", {"administration", "table", "id"}, {"set", "expect", "reason"}},
      {"delete", "DELETE", "/a/{adm}/rows/{table}/{id}", {"administration", "table", "id"}, {"expect", "reason"}},
      {"history", "GET", "/a/{adm}/history/{table}/{id}", {"administration", "table", "id"}, {}},
      {"action", "POST", "/a/{adm}/actions/{name}", {"administration", "name"}, {"id", "params"}},
      {"report", "POST", "/a/{adm}/reports/{name}", {"administration", "name"}, {"params"}},
      {"sum", "POST", "/a/{adm}/sum/{table}/{index}", {"administration", "table", "index"}, {"by", "where", "ranges"}},
      {"today", "GET", "/a/{adm}/today", {"administration"}, {}},
      {"settings", "GET", "/a/{adm}/settings", {"administration"}, {}},
  };
  return routes;
}

// Boost.JSON parses an integer as int64 when it fits and as uint64 only above that range, so both
// kinds are accepted. A negative number, or a 3.0 held as a double, gives nullopt.
std::optional<std::uint64_t> whole_number(const boost::json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

// Names go into the path unescaped, so the set has no '/', '?', '#' or '%'. Bytes of non-ASCII
// characters fall outside these ranges as well.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// "id=3&id=7" of the array "ids"; "ids" is checked before anything else of "rows".
std::expected<std::string, std::string> id_items(const boost::json::object& arguments) {
  const boost::json::value* ids = arguments.if_contains("ids");
  if (ids == nullptr || !ids->is_array()) return std::unexpected(std::string("ids: a list of ids"));
  std::string items;
  for (const boost::json::value& element : ids->get_array()) {
    std::optional<std::uint64_t> id = whole_number(element);
    if (!id) return std::unexpected(std::string("ids: whole numbers"));
    if (!items.empty()) items += '&';
    items += "id=" + std::to_string(*id);
  }
  // An empty array gives an empty text, not an error. Order and duplicates are kept.
  return items;
}

}  // namespace

// A missing argument and one of the wrong kind give the same text, for example "id: a whole
// number".
std::expected<std::uint64_t, std::string> read_number_argument(const boost::json::object& arguments,
                                                               std::string_view name) {
  if (const boost::json::value* v = arguments.if_contains(name))
    if (std::optional<std::uint64_t> n = whole_number(*v)) return *n;
  return std::unexpected(std::string(name) + ": a whole number");
}

std::expected<std::string, std::string> read_name_argument(const boost::json::object& arguments,
                                                           std::string_view name) {
  const boost::json::value* v = arguments.if_contains(name);
  if (v == nullptr || !v->is_string()) return std::unexpected(std::string(name) + ": a name");
  std::string_view text = v->get_string();
  // The loop never runs for an empty text, so emptiness has to be ruled out here.
  bool fine = !text.empty();
  for (char c : text) fine = fine && is_name_char(c);
  if (!fine) return std::unexpected(std::string(name) + ": letters, digits, _ and .");
  return std::string(text);
}

// Absent names are skipped, while a member that is present but null is copied. Arguments outside
// the list are dropped without an error: for "delete", {"id":7,"reason":"x"} gives {"reason":"x"}.
boost::json::object pick_arguments(const boost::json::object& arguments, const std::vector<std::string_view>& names) {
  boost::json::object body;
  for (std::string_view name : names)
    if (const boost::json::value* v = arguments.if_contains(name)) body[name] = *v;
  return body;
}

// For example, "change" with administration 4, table "items", id 9 and a "set" gives PATCH
// /a/4/rows/items/9 with the body {"set":...}. The first argument that fails its check ends the
// forming, and its text is the error.
std::expected<McpToolRequest, std::string> form_mcp_tool_request(std::string_view name,
                                                                 const boost::json::object& arguments) {
  const ToolRoute* tool = nullptr;
  for (const ToolRoute& s : tool_routes())
    if (s.name == name) tool = &s;
  if (tool == nullptr) return std::unexpected("Unknown tool: " + std::string(name));

  // The arguments in their order; each fills the path segment named after it.
  std::map<std::string_view, std::string> segments;
  // Stays empty for tools without "ids", which is different from holding an empty text: the latter
  // still adds a bare "?" to the target.
  std::optional<std::string> query;
  for (std::string_view argument : tool->tested) {
    if (argument == "ids") {
      auto items = id_items(arguments);
      if (!items) return std::unexpected(std::move(items.error()));
      query = std::move(*items);
    } else if (argument == "administration" || argument == "id") {
      auto n = read_number_argument(arguments, argument);
      if (!n) return std::unexpected(std::move(n.error()));
      // The path pattern uses the short key "adm", so this argument is stored under that name.
      // Writing the parsed number back gives plain decimal digits.
      segments[argument == "administration" ? "adm" : argument] = std::to_string(*n);
    } else {
      auto text = read_name_argument(arguments, argument);
      if (!text) return std::unexpected(std::move(text.error()));
      segments[argument] = std::move(*text);
    }
  }

  McpToolRequest request;
  request.method = tool->method;
  std::string_view route = tool->route;
  // For "/a/{adm}/today" and administration 4, the first pass appends "/a/" and "4" and leaves
  // "/today". The second finds no brace, appends the rest and stops. A route ending in a
  // placeholder ends the loop by becoming empty.
  while (!route.empty()) {
    std::size_t open = route.find('{');
    request.target.append(route.substr(0, open));
    if (open == std::string_view::npos) break;
    std::size_t close = route.find('}', open);
    // at() throws when a placeholder has no segment, so a table entry that lacks the tested
    // argument fails here instead of producing a wrong path.
    request.target.append(segments.at(route.substr(open + 1, close - open - 1)));
    route.remove_prefix(close + 1);
  }
  if (query) request.target += "?" + *query;
  // Other methods get a body even when nothing was picked: a "delete" without "expect" and
  // "reason" sends {}.
  if (tool->method != "GET") request.body = boost::json::serialize(pick_arguments(arguments, tool->copied));
  return request;
}

// A route's refusal still becomes a result, so a 404 gives "isError" true with its body as the
// text. Only a stream that can't be collected gives the error outcome.
McpToolOutcome mcp_tool_result(HttpResponse answer) {
  if (answer.stream) {
    // A streamed answer (a row's history) is read whole, within the tool's limit.
    std::optional<std::string> body = collect_response_stream(*answer.stream, kMcpToolAnswerLimit);
    if (!body) {
      return std::unexpected("the answer broke off or is longer than " + std::to_string(kMcpToolAnswerLimit) +
                             " bytes");
    }
    // The collected text takes the place of the body before it is used, since both the text and
    // the structured content below are read from there.
    answer.body = std::move(*body);
    answer.stream.reset();
  }

  boost::json::array content;
  boost::json::object text;
  text["type"] = "text";
  text["text"] = decode_utf8_lossy(answer.body);
  content.push_back(std::move(text));
  boost::json::object result;
  result["content"] = std::move(content);
  result["isError"] = answer.status < 200 || answer.status > 299;
  // Read as deep as the release nests: GET /release answers its client half whole.
  if (auto structured = parse_json_text(answer.body)) result["structuredContent"] = std::move(*structured);
  // A body that does not parse as JSON leaves "structuredContent" out, and the text alone carries
  // the answer.
  return result;
}

// Refused arguments and finished answers call `done` before this returns; an awaited answer leaves
// the call to the continuation at the end. An exception thrown while the route runs here, before
// that handover, passes to the caller and `done` is not called.
void call_mcp_tool(const RouteTableBuilder& build_routes, const Headers& headers, const Peer* peer,
                   std::string_view name, const boost::json::object& arguments, McpToolDone done) {
  auto formed = form_mcp_tool_request(name, arguments);
  if (!formed) {
    done(std::unexpected(std::move(formed.error())), nullptr);
    return;
  }

  // Of the client's headers only the authorization is carried over; the other two are set here.
  HttpRequest inner;
  inner.method = std::move(formed->method);
  inner.target = std::move(formed->target);
  inner.path = path_of_target(inner.target);
  if (const std::string* authorization = find_header(headers, "authorization"))
    inner.headers.push_back(HeaderField{"authorization", *authorization});
  inner.headers.push_back(HeaderField{"tarnivel-code", std::string(kServerCodeVersion)});
  inner.headers.push_back(HeaderField{"content-type", "application/json"});
  if (formed->body) inner.body = std::move(*formed->body);
  if (peer != nullptr) inner.peer = *peer;

  // A router of its own for the call: the request passes the middleware and the route
  // exactly as one from the client would, session, pace, access and roles included.
  const std::shared_ptr<const ApiService> service = build_routes();
  // Shared, because the continuation of an awaited answer still needs the dispatch after this
  // function has returned.
  auto dispatch = std::make_shared<ApiDispatch>(service->begin(inner));
  // Here begin has already settled the answer, so complete is not called.
  if (dispatch->immediate) {
    done(mcp_tool_result(std::move(*dispatch->immediate)), nullptr);
    return;
  }
  inner.body_sink = std::move(dispatch->sink);
  HttpResponse answer = service->complete(*dispatch, inner);
  // With no work left and nothing awaited, the answer is final and complete_later is skipped.
  if (!answer.rest && !answer.awaited) {
    done(mcp_tool_result(std::move(answer)), nullptr);
    return;
  }
  // The work left for the pool runs here, on the pool already.
  while (answer.rest) {
    // One piece of work may return another, hence the loop. The callable is moved out first so
    // that it outlives the overwriting of `answer`.
    std::function<HttpResponse()> rest = std::move(answer.rest);
    answer = rest();
  }
  if (!answer.awaited) {
    done(mcp_tool_result(service->complete_later(*dispatch, std::move(answer))), nullptr);
    return;
  }
  // Handed over later, on the thread that ends the route's work.
  std::shared_ptr<AwaitedAnswer> awaited = std::move(answer.awaited);
  // The captured pointers keep the service and the dispatch alive until the answer is given.
  awaited->then([service, dispatch, done = std::move(done)](HttpResponse given) mutable {
    // Kept outside the try so that only complete_later is covered: an exception thrown by the
    // final `done` must not lead to a second call of it.
    std::optional<HttpResponse> finished;
    try {
      finished = service->complete_later(*dispatch, std::move(given));
    } catch (...) {
      // No caller is left on the stack to catch this, so the exception travels as a pointer. The
      // MCP route tests that pointer first and rethrows it, so this text is not sent there.
      done(std::unexpected(std::string("the route's handler failed")), std::current_exception());
      return;
    }
    done(mcp_tool_result(std::move(*finished)), nullptr);
  });
}

}  // namespace tarnivel
