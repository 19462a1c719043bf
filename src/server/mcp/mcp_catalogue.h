// The catalogue of the MCP tools: what "tools/list" answers. Fixed text, the same for
// every caller, release and protocol version: thirteen entries in a fixed order, each
//   {"name", "description", "inputSchema": {"type": "object", "properties", "required"}}
// with every object's members in a fixed order, so that two answers are equal byte for
// byte. The names and arguments are the ones that call_mcp_tool reads (mcp_tools.h).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <initializer_list>
#include <string_view>

namespace tarnivel {

// One tool entry; the required names become a JSON array of strings.
boost::json::object describe_mcp_tool(std::string_view name, std::string_view description,
                                      boost::json::object properties, std::initializer_list<std::string_view> required);

// The thirteen entries: status, release, query, rows, create, change, delete, history,
// action, report, sum, today, settings.
boost::json::array list_mcp_tools();

}  // namespace tarnivel
