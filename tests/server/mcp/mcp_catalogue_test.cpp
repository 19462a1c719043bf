// The tool catalogue against the whole expected text: names, descriptions, schemas, and
// the order of every member, since assistants see exactly these bytes.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "server/mcp/mcp_catalogue.h"

namespace tarnivel::mcp_catalogue_test {
namespace {

// Written out by hand, member by member, in the order the answer must have.
constexpr std::string_view kAdministration =
    R"("administration":{"type":"integer","description":"The administration's id, from status."})";
// The fragments are bare members, a key with its schema and no comma around it, so join can place
// them in any properties list.
constexpr std::string_view kTable = R"("table":{"type":"string","description":"A table of the catalogue."})";
constexpr std::string_view kId = R"("id":{"type":"integer","description":"The row's id."})";
constexpr std::string_view kExpect = R"("expect":{"type":"integer","description":"The tx of the row as it was read."})";

// Pastes its texts in as they are, with no escaping, so a description must already be valid inside
// a JSON string. properties holds finished members and required holds quoted names with their
// commas. Two empty strings give "properties":{} and "required":[], which is how a tool without
// arguments is listed.
std::string tool(std::string_view name, std::string_view description, std::string properties, std::string required) {
  return R"({"name":")" + std::string(name) + R"(","description":")" + std::string(description) +
         R"(","inputSchema":{"type":"object","properties":{)" + properties + R"(},"required":[)" + required + "]}}";
}

// The comma goes in front of a part once out holds something: three parts get two commas. An empty
// first part would leave out empty, so the next part would follow without a comma.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += (out.empty() ? "" : ",") + std::string(p);
  return out;
}

// Puts the text together by string work alone. Building it through Boost.JSON would let a mistake
// in serializing cancel out on both sides of the comparison.
std::string expected_catalogue() {
  const std::string adm = std::string(kAdministration), table = std::string(kTable), id = std::string(kId),
                    expect = std::string(kExpect);
  // The arrow is spelled as its three UTF-8 bytes, which needs an ordinary literal, since a raw
  // one would keep the backslashes. The space after \x92 ends the escape; a hex digit there would
  // be read into it.
  const std::string filter =
      "\"filter\":{\"type\":\"object\",\"description\":\"column \xE2\x86\x92 value, list of values, { today, offset, "
      "back }, { between: [from, to] } or { text, partial }.\"}";
  const std::string sort =
      R"("sort":{"type":"array","items":{"type":"object","properties":{"key":{"type":"string"},)"
      R"("dir":{"type":"string","enum":["asc","desc"]}}}})";
  // The position of an entry counts: the text covers the whole array, and the last test reaches
  // query as tools[2] and rows as tools[3]. query requires just the administration, because a kind
  // may stand in for the table.
  std::string tools[] = {
      tool("status",
           "The server's code version and the administrations this session may enter, with its role in each.", "", ""),
      tool("release",
           "The package: its version, product, catalogue of tables and columns, and the client half with the "
           "screens, actions, reports and words.",
           "", ""),
      tool("query", "Rows of a table or of a kind, filtered, sorted and paged as an overview asks: { keys, rows, more }.",
           join({adm, table, R"("kind":{"type":"string"})", filter, sort, R"("from":{"type":"integer"})",
                 R"("limit":{"type":"integer","maximum":1000})"}),
           R"("administration")"),
      tool("rows", "Rows by id; null where a row is gone or not for this session.",
           join({adm, table, R"("ids":{"type":"array","items":{"type":"integer"},"maxItems":1000})"}),
           R"("administration","table","ids")"),
      tool("create", "Writes a new row: { row } as written, with its id, tx and what the server derived.",
           join({adm, table, R"("row":{"type":"object"})"}), R"("administration","table","row")"),
      tool("change", "Sets columns of a row read at expect; a row that moved since answers conflict with the row as it is.",
           join({adm, table, id, R"("set":{"type":"object"})", expect}),
           R"("administration","table","id","set","expect")"),
      tool("delete", "Ends a row read at expect; its history stays.",
           join({adm, table, id, expect, R"("reason":{"type":"string"})"}), R"("administration","table","id","expect")"),
      tool("history", "Every version of a row the log holds, newest first.", join({adm, table, id}),
           R"("administration","table","id")"),
      tool("action", "Runs an action of the release on a row, or without one.",
           join({adm, R"("name":{"type":"string"})", id, R"("params":{"type":"object"})"}), R"("administration","name")"),
      tool("report", "Runs a named report of the release.",
           join({adm, R"("name":{"type":"string"})", R"("params":{"type":"object"})"}), R"("administration","name")"),
      tool("sum", "A report on a sum index: its key grouped on the by prefix, counts and sums.",
           join({adm, table, R"("index":{"type":"string"})", R"("by":{"type":"array","items":{"type":"string"}})",
                 R"("where":{"type":"object"})", R"("ranges":{"type":"object"})"}),
           R"("administration","table","index")"),
      tool("today", "The administration's today, in the time zone of its settings.", adm, R"("administration")"),
      tool("settings", "The administration's settings row.", adm, R"("administration")"),
  };
  std::string out = "[";
  // out starts as the single character [, so a size above 1 means an entry is already there and a
  // comma is due.
  for (const std::string& t : tools) out += (out.size() > 1 ? "," : "") + t;
  return out + "]";
}

TEST(McpCatalogue, EveryEntryByteForByte) {
  // Compared as text because Boost.JSON treats two objects as equal whatever the order of their
  // members, and that order is part of what is tested.
  const std::string written = boost::json::serialize(list_mcp_tools());
  EXPECT_EQ(written, expected_catalogue());
  // Built anew each time, and always the same.
  EXPECT_EQ(boost::json::serialize(list_mcp_tools()), written);
}

TEST(McpCatalogue, FilterDescriptionCarriesTheArrow) {
  const boost::json::array tools = list_mcp_tools();
  // This has to be fatal: the lines below index the array, and operator[] does not check its
  // range.
  ASSERT_EQ(tools.size(), 13u);
  const boost::json::string& text =
      tools[2].at("inputSchema").at("properties").at("filter").at("description").as_string();
  // Counts bytes, not characters: the text has 102 characters, and the arrow takes three bytes, so
  // 101 + 3 = 104.
  EXPECT_EQ(text.size(), 104u);
  EXPECT_NE(std::string_view(text).find("\xE2\x86\x92"), std::string_view::npos);
  // The bounds are JSON integers, not numbers with a fraction.
  EXPECT_TRUE(tools[2].at("inputSchema").at("properties").at("limit").at("maximum").is_int64());
  EXPECT_TRUE(tools[3].at("inputSchema").at("properties").at("ids").at("maxItems").is_int64());
}

}  // namespace
}  // namespace tarnivel
