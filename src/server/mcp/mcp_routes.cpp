#include "server/mcp/mcp_routes.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "crypto/header_text.h"
#include "server/http/api_middleware.h"
#include "server/http/error_response.h"
#include "server/mcp/mcp_catalogue.h"
#include "server/mcp/mcp_envelope.h"
#include "server/mcp/mcp_tools.h"
#include "server/http/router.h"
#include "server/state/rows_json.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"

namespace tarnivel {
namespace {

using boost::json::object;
using boost::json::value;

constexpr std::string_view kServerName = "tarnivel";
constexpr std::string_view kInstructions =
    "Tarnivel's administration server. Every tool is a call of its protocol under your session: an administration "
    "is named by its id from the status tool, a table by its name in the release tool's catalogue. A refusal comes "
    "back as the protocol's { code, params, column }.";
// The _meta keys that the protocol reserves under its own prefix.
constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u <= 0x7e) || u == '\t';
  });
}

std::optional<std::string> header_of(const HttpRequest& request, std::string_view name) {
  const std::string* raw = request.header(name);
  if (raw == nullptr) return std::nullopt;
  return header_value_text(*raw);
}

object server_info() {
  object info;
  info["name"] = kServerName;
  info["version"] = kServerCodeVersion;
  return info;
}

object tools_capability() {
  object capabilities;
  capabilities["tools"] = object{};
  return capabilities;
}

object initialize_result(const value& params) {
  std::string_view chosen = kMcpDefaultVersion;
  if (const value* asked = params.is_object() ? params.get_object().if_contains("protocolVersion") : nullptr)
    if (asked->is_string() && (asked->get_string() == "2025-06-18" || asked->get_string() == "2025-03-26"))
      chosen = asked->get_string();
  object result;
  result["protocolVersion"] = chosen;
  result["capabilities"] = tools_capability();
  result["serverInfo"] = server_info();
  result["instructions"] = kInstructions;
  return result;
}

object discover_result() {
  object meta;
  meta[kMetaServerInfo] = server_info();
  object result;
  result["supportedVersions"] = mcp_protocol_versions();
  result["capabilities"] = tools_capability();
  result["_meta"] = std::move(meta);
  result["instructions"] = kInstructions;
  return result;
}

// The member of params, when params is an object that has it.
const value* member(const value& params, std::string_view name) {
  return params.is_object() ? params.get_object().if_contains(name) : nullptr;
}

// Under the header-checked version: the refusal of the first check that fails, if any.
std::optional<HttpResponse> header_checks(const HttpRequest& request, const value& id, std::string_view method,
                                          const value& params) {
  const value* meta = member(params, "_meta");
  const value* version = meta != nullptr ? member(*meta, kMetaProtocolVersion) : nullptr;
  if (version == nullptr || !version->is_string() || version->get_string() != kMcpHeaderCheckedVersion)
    return header_mismatch(id, "MCP-Protocol-Version does not match _meta");
  if (header_of(request, "mcp-method") != method) return header_mismatch(id, "Mcp-Method does not match method");
  if (method == "tools/call") {
    std::optional<std::string> header = header_of(request, "mcp-name");
    std::optional<std::string> name;
    if (const value* n = member(params, "name"); n != nullptr && n->is_string()) name = std::string(n->get_string());
    if (header != name) return header_mismatch(id, "Mcp-Name does not match params.name");
  }
  return std::nullopt;
}

// A tool call's answer, given on the thread that runs the call or later on another.
class ToolHandover {
 public:
  void give(HttpResponse answer) {
    {
      std::lock_guard lock(mutex_);
      if (!left_) {
        now_ = std::move(answer);
        return;
      }
    }
    later_->give(std::move(answer));
  }
  // The answer given so far, else one that the transport awaits.
  HttpResponse take() {
    std::lock_guard lock(mutex_);
    if (now_) return std::move(*now_);
    left_ = true;
    return HttpResponse::awaiting(later_);
  }

 private:
  std::mutex mutex_;
  bool left_ = false;  // take returned without an answer: it goes to later_
  std::optional<HttpResponse> now_;
  const std::shared_ptr<AwaitedAnswer> later_ = std::make_shared<AwaitedAnswer>();
};

}  // namespace

HttpResponse handle_mcp_request(const std::shared_ptr<ServerTables>& state, const RouteTableBuilder& build_routes,
                                const HttpRequest& request) {
  const value no_id;
  // Exposure, then origin: nothing of the body or the session is looked at before.
  const Peer* peer = request.peer.address.empty() ? nullptr : &request.peer;
  switch (state->exposure.mcp) {
    case McpExposure::Off:
      return error_response(make_error(404, "unknown"));
    case McpExposure::Local:
      if (peer == nullptr || !is_local_address(peer->address))
        return write_rpc_error(403, no_id, kRpcInvalidRequest, "not reachable from this network");
      break;
    case McpExposure::Any:
      break;
  }
  if (const std::string* origin = request.header("origin"); origin != nullptr && visible_ascii(*origin)) {
    const std::vector<std::string>& allowed = state->exposure.mcp_origins;
    if (std::find(allowed.begin(), allowed.end(), *origin) == allowed.end())
      return write_rpc_error(403, no_id, kRpcInvalidRequest, "origin not allowed");
  }

  // Read as every other body is: a key given twice is no JSON the server takes.
  if (request.body.empty()) return write_rpc_error(400, no_id, kRpcParseError, "parse error");
  auto parsed = parse_json_body(request.body);
  if (!parsed) return write_rpc_error(400, no_id, kRpcParseError, "parse error");
  const value body = std::move(*parsed);
  const object* message = body.if_object();
  const value* id_member = message != nullptr ? message->if_contains("id") : nullptr;
  const value id = id_member != nullptr ? *id_member : value();
  const value* method_member = message != nullptr ? message->if_contains("method") : nullptr;
  if (method_member == nullptr || !method_member->is_string())
    return write_rpc_error(400, id, kRpcInvalidRequest, "not a request");
  const std::string_view method = method_member->get_string();

  auto caller = authenticate_session(*state, request.header("authorization"));
  if (!caller) return error_response(std::move(caller.error()));

  // A notification is only acknowledged.
  if (id_member == nullptr) return HttpResponse::empty(202);

  const value* params_member = message->if_contains("params");
  const value params = params_member != nullptr ? *params_member : value(object{});
  const std::optional<std::string> version = header_of(request, "mcp-protocol-version");

  if (method == "initialize") return write_rpc_result(id, initialize_result(params), false);

  bool result_type = false;
  if (version && *version == kMcpHeaderCheckedVersion) {
    result_type = true;
    if (std::optional<HttpResponse> refused = header_checks(request, id, method, params)) return std::move(*refused);
  } else if (version && std::find(kMcpProtocolVersions.begin(), kMcpProtocolVersions.end(), *version) ==
                            kMcpProtocolVersions.end()) {
    object data;
    data["supported"] = mcp_protocol_versions();
    data["requested"] = *version;
    return write_rpc_error(400, id, kRpcUnsupportedVersion, "Unsupported protocol version", value(std::move(data)));
  }

  if (method == "ping") return write_rpc_result(id, object{}, result_type);
  if (method == "tools/list") {
    object result;
    result["tools"] = list_mcp_tools();
    return write_rpc_result(id, std::move(result), result_type);
  }
  if (method == "tools/call") {
    const value* name = member(params, "name");
    const value* arguments = member(params, "arguments");
    const std::string_view tool = name != nullptr && name->is_string() ? std::string_view(name->get_string()) : "";
    static const object no_arguments;
    // The answer of a tool that writes comes once its commit is flushed, on the thread
    // that flushed it: the transport takes it then, and no thread waits for it. Any
    // other comes before call_mcp_tool returns, and is answered as it stands.
    auto handover = std::make_shared<ToolHandover>();
    call_mcp_tool(build_routes, request.headers, peer, tool,
                  arguments != nullptr && arguments->is_object() ? arguments->get_object() : no_arguments,
                  [handover, id, result_type](McpToolOutcome called, std::exception_ptr failed) {
                    HttpResponse answer;
                    if (failed) {
                      // Thrown where the transport runs the answer, which reports it as
                      // it reports any handler's failure.
                      answer = HttpResponse::later([failed]() -> HttpResponse { std::rethrow_exception(failed); });
                    } else if (!called) {
                      answer = write_rpc_error(200, id, kRpcInvalidParams, called.error());
                    } else {
                      answer = write_rpc_result(id, std::move(*called), result_type);
                    }
                    handover->give(std::move(answer));
                  });
    return handover->take();
  }
  if (method == "server/discover") return write_rpc_result(id, discover_result(), result_type);
  return write_rpc_error(404, id, kRpcMethodNotFound, "Method not found");
}

HttpResponse refuse_mcp_stream() { return HttpResponse::empty(405); }

void register_mcp_routes(Router& router, std::shared_ptr<ServerTables> state, RouteTableBuilder build_routes) {
  // The session check may write the server database, and a tool runs a route in place
  // (perhaps holding an administration's write transaction): the blocking pool.
  const RouteOptions blocking{kGeneralBodyLimit, RunOn::Blocking};
  router.add(
      "POST", "/mcp",
      [state, build_routes = std::move(build_routes)](RouteRequest& r) {
        return handle_mcp_request(state, build_routes, r.http);
      },
      blocking);
  router.add("GET", "/mcp", [](RouteRequest&) { return refuse_mcp_stream(); });
  router.add("DELETE", "/mcp", [](RouteRequest&) { return refuse_mcp_stream(); });
}

}  // namespace tarnivel
