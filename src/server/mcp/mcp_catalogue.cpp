/*
 * Builds the JSON descriptions of the tools offered over MCP: a name, a text and a JSON Schema of
 * the arguments for each. Small helpers make the schema fragments, describe_mcp_tool wraps a set
 * of properties into one tool, and list_mcp_tools puts the tools into one array in a fixed order.
 * Nothing is kept between calls, so each caller owns the array it gets. The schemas only tell a
 * client what to send: no argument is checked here, so a bound changed here must agree with the
 * code that runs the tool.
 */
#include "server/mcp/mcp_catalogue.h"

#include <utility>

namespace tarnivel {
namespace {

using boost::json::array;
using boost::json::object;

// Gives the smallest schema, { "type": type }; callers add items, enum or bounds to it. An
// "object" left without properties accepts any keys, which suits rows and filters whose columns
// depend on the table.
object typed(std::string_view type) {
  object schema;
  schema["type"] = type;
  return schema;
}

object described(std::string_view type, std::string_view description) {
  object schema = typed(type);
  schema["description"] = description;
  return schema;
}

// The arguments that several tools share, each the same object wherever it is listed.
struct Shared {
  object administration = described("integer", "The administration's id, from status.");
  object table = described("string", "A table of the catalogue.");
  object id = described("integer", "The row's id.");
  // Ties a write to the version the caller saw: change and delete both require it, while history,
  // which only reads, does not take it.
  object expect = described("integer", "The tx of the row as it was read.");
};

object query_properties(const Shared& s) {
  // The three escaped bytes are the UTF-8 form of an arrow. The space after them ends the last hex
  // escape; a hex digit there would be read as part of it.
  object filter = described("object",
                            "column \xE2\x86\x92 value, list of values, { today, offset, back }, "
                            "{ between: [from, to] } or { text, partial }.");
  object dir = typed("string");
  dir["enum"] = array{"asc", "desc"};
  object sort_fields;
  sort_fields["key"] = typed("string");
  sort_fields["dir"] = std::move(dir);
  object sort_item = typed("object");
  sort_item["properties"] = std::move(sort_fields);
  // Built from the inside out, since each part is moved into the next: sort is a list such as [{
  // "key": "name", "dir": "desc" }].
  object sort = typed("array");
  sort["items"] = std::move(sort_item);
  object limit = typed("integer");
  limit["maximum"] = 1000;

  object p;
  p["administration"] = s.administration;
  p["table"] = s.table;
  p["kind"] = typed("string");
  p["filter"] = std::move(filter);
  p["sort"] = std::move(sort);
  p["from"] = typed("integer");
  p["limit"] = std::move(limit);
  return p;
}

}  // namespace

// Every name in required should also be a key of properties; nothing here compares the two, so a
// misspelt name would demand an argument that the schema does not describe.
object describe_mcp_tool(std::string_view name, std::string_view description, object properties,
                         std::initializer_list<std::string_view> required) {
  array names;
  // Copies each name into a JSON string, so the result does not depend on the caller's list, which
  // ends with the call.
  for (std::string_view r : required) names.emplace_back(r);
  object schema;
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(names);
  object tool;
  tool["name"] = name;
  tool["description"] = description;
  tool["inputSchema"] = std::move(schema);
  return tool;
}

array list_mcp_tools() {
  const Shared s;
  array tools;

  // The empty braces give a tool without arguments: properties becomes {} and required becomes [],
  // both still present in the schema.
  tools.push_back(describe_mcp_tool(
      "status", "The server's code version and the administrations this session may enter, with its role in each.", {},
      {}));
  tools.push_back(describe_mcp_tool("release",
                                    "The package: its version, product, catalogue of tables and columns, and the "
                                    "client half with the screens, actions, reports and words.",
                                    {}, {}));
  // Only administration is required, because a query names either a table or a kind.
  tools.push_back(describe_mcp_tool(
      "query", "Rows of a table or of a kind, filtered, sorted and paged as an overview asks: { keys, rows, more }.",
      query_properties(s), {"administration"}));
  {
    object ids = typed("array");
    ids["items"] = typed("integer");
    // Matches the maximum of query's limit, so the ids of one full page fit in one call.
    ids["maxItems"] = 1000;
    object p;
    p["administration"] = s.administration;
    p["table"] = s.table;
    p["ids"] = std::move(ids);
    tools.push_back(describe_mcp_tool("rows", "Rows by id; null where a row is gone or not for this session.",
                                      std::move(p), {"administration", "table", "ids"}));
  }
  {
    object p;
    p["administration"] = s.administration;
    p["table"] = s.table;
    p["row"] = typed("object");
    tools.push_back(describe_mcp_tool("create",
                                      "Writes a new row: { row } as written, with its id, tx and what the server "
                                      "derived.",
                                      std::move(p), {"administration", "table", "row"}));
  }
  {
    object p;
    p["administration"] = s.administration;
    p["table"] = s.table;
    p["id"] = s.id;
    p["set"] = typed("object");
    p["expect"] = s.expect;
    tools.push_back(describe_mcp_tool(
        "change", "Sets columns of a row read at expect; a row that moved since answers conflict with the row as it is.",
        std::move(p), {"administration", "table", "id", "set", "expect"}));
  }
  {
    object p;
    p["administration"] = s.administration;
    p["table"] = s.table;
    p["id"] = s.id;
    p["expect"] = s.expect;
    p["reason"] = typed("string");
    tools.push_back(describe_mcp_tool("delete", "Ends a row read at expect; its history stays.", std::move(p),
                                      {"administration", "table", "id", "expect"}));
  }
  {
    object p;
    p["administration"] = s.administration;
    p["table"] = s.table;
    p["id"] = s.id;
    tools.push_back(describe_mcp_tool("history", "Every version of a row the log holds, newest first.", std::move(p),
                                      {"administration", "table", "id"}));
  }
  {
    object p;
    p["administration"] = s.administration;
    p["name"] = typed("string");
    p["id"] = s.id;
    p["params"] = typed("object");
    // id stays out of the required names because an action may run without a row.
    tools.push_back(describe_mcp_tool("action", "Runs an action of the release on a row, or without one.", std::move(p),
                                      {"administration", "name"}));
  }
  {
    object p;
    p["administration"] = s.administration;
    p["name"] = typed("string");
    p["params"] = typed("object");
    tools.push_back(
        describe_mcp_tool("report", "Runs a named report of the release.", std::move(p), {"administration", "name"}));
  }
  {
    object by = typed("array");
    by["items"] = typed("string");
    object p;
    p["administration"] = s.administration;
    p["table"] = s.table;
    p["index"] = typed("string");
    p["by"] = std::move(by);
    p["where"] = typed("object");
    p["ranges"] = typed("object");
    tools.push_back(describe_mcp_tool("sum", "A report on a sum index: its key grouped on the by prefix, counts and sums.",
                                      std::move(p), {"administration", "table", "index"}));
  }
  {
    object p;
    p["administration"] = s.administration;
    // Passes a copy of p, because settings below takes the same single argument and moves it away;
    // the tool that moves p must stay last.
    tools.push_back(describe_mcp_tool("today", "The administration's today, in the time zone of its settings.", p,
                                      {"administration"}));
    tools.push_back(
        describe_mcp_tool("settings", "The administration's settings row.", std::move(p), {"administration"}));
  }
  return tools;
}

}  // namespace tarnivel
