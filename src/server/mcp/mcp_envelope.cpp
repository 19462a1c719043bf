/*
 * Builds the JSON-RPC answers as HTTP responses with a serialized body, and decides whether an
 * address counts as local. A header mismatch is written through the general error writer, and both
 * writers echo the id they are given. The address test reduces IPv4 and IPv4-mapped addresses to
 * one check on four bytes. Nothing is kept between calls.
 */
#include "server/mcp/mcp_envelope.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <utility>

namespace tarnivel {
namespace {

bool is_local_v4(const boost::asio::ip::address_v4::bytes_type& b) {
  if (b[0] == 10 || b[0] == 127) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
  return b[0] == 192 && b[1] == 168;
}

}  // namespace

boost::json::array mcp_protocol_versions() {
  boost::json::array versions;
  for (std::string_view v : kMcpProtocolVersions) versions.emplace_back(v);
  return versions;
}

HttpResponse write_rpc_result(const boost::json::value& id, boost::json::object result, bool add_result_type) {
  if (add_result_type) result["resultType"] = "complete";
  boost::json::object answer;
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return HttpResponse::json(200, boost::json::serialize(answer));
}

HttpResponse write_rpc_error(std::uint16_t status, const boost::json::value& id, std::int64_t code,
                             std::string_view message, std::optional<boost::json::value> data) {
  boost::json::object error;
  error["code"] = code;
  error["message"] = message;
  if (data) error["data"] = std::move(*data);
  boost::json::object answer;
  answer["jsonrpc"] = "2.0";
  answer["error"] = std::move(error);
  // An explicit null id in a request is left out here too, while write_rpc_result echoes it.
  if (!id.is_null()) answer["id"] = id;
  return HttpResponse::json(status, boost::json::serialize(answer));
}

HttpResponse header_mismatch(const boost::json::value& id, std::string_view what) {
  return write_rpc_error(400, id, kRpcHeaderMismatch, "Header mismatch: " + std::string(what));
}

bool is_local_address(std::string_view text) {
  // With an error code passed in, make_address reports malformed text through it instead of
  // throwing.
  boost::system::error_code ec;
  const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return false;
  if (address.is_v4()) return is_local_v4(address.to_v4().to_bytes());
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return is_local_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes());
  const boost::asio::ip::address_v6::bytes_type b = v6.to_bytes();
  if (v6.is_loopback()) return true;             // ::1
  // The mask drops the lowest bit, so a first byte of fc or fd passes.
  if ((b[0] & 0xfe) == 0xfc) return true;        // fc00::/7
  return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;  // fe80::/10
}

}  // namespace tarnivel
