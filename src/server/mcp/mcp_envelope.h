// The JSON-RPC 2.0 envelope of the MCP endpoint: the answers it sends, the protocol
// versions it knows, and the address test of the `--mcp local` exposure.
//
// Result answer, status 200:  {"jsonrpc":"2.0","id":<id>,"result":{...}}
//   the id echoed unchanged, null included.
// Error answer:               {"jsonrpc":"2.0","error":{"code","message"[,"data"]}[,"id"]}
//   "id" is left out when it is null (every refusal made before the body is parsed).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/http/http_message.h"

namespace tarnivel {

// Every "supported" list names these, in this order. "initialize" answers the second
// unless the client asks for one of the last two; the first is reached only through the
// `mcp-protocol-version` header, and brings the header consistency checks with it.
inline constexpr std::array<std::string_view, 4> kMcpProtocolVersions = {"2026-07-28", "2025-11-25", "2025-06-18",
                                                                         "2025-03-26"};
inline constexpr std::string_view kMcpHeaderCheckedVersion = "2026-07-28";
inline constexpr std::string_view kMcpDefaultVersion = "2025-11-25";

// The JSON-RPC error codes the endpoint gives.
inline constexpr std::int64_t kRpcParseError = -32700;
inline constexpr std::int64_t kRpcInvalidRequest = -32600;
inline constexpr std::int64_t kRpcMethodNotFound = -32601;
inline constexpr std::int64_t kRpcInvalidParams = -32602;
inline constexpr std::int64_t kRpcHeaderMismatch = -32020;
inline constexpr std::int64_t kRpcUnsupportedVersion = -32022;

// The four versions as a JSON array, in list order.
boost::json::array mcp_protocol_versions();

// With `add_result_type`, the result first gets the member "resultType": "complete".
HttpResponse write_rpc_result(const boost::json::value& id, boost::json::object result, bool add_result_type);
HttpResponse write_rpc_error(std::uint16_t status, const boost::json::value& id, std::int64_t code,
                             std::string_view message, std::optional<boost::json::value> data = std::nullopt);
// 400, -32020, "Header mismatch: " + what.
HttpResponse header_mismatch(const boost::json::value& id, std::string_view what);

// Whether a peer's address (text, as the listener writes it) is on the local machine or
// a private network: IPv4 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16; IPv6 ::1,
// fc00::/7, fe80::/10; an IPv4-mapped IPv6 address by its IPv4 address. Text that is no
// address is not local.
bool is_local_address(std::string_view address);

}  // namespace tarnivel
