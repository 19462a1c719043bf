/*
 * Checks how parts of a release's JSON are read into roles, action rules, table names and private
 * columns, and how the results are used to expand a role, strip a row and look up an enum value.
 * The readers are held to one rule throughout: a part of the wrong type counts as absent and
 * raises no error, so the cases mix well-formed input with odd input.
 */
#include "release/client_schema.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/release_document.h"
#include "release/release_fixture.h"

namespace tarnivel::client_schema_test {
namespace {

using release_test::json;

Release release_with_roles(std::string_view roles) {
  Release release;
  // The parsed value needs a name of its own: as_object() refers into it, and the loop reads from
  // it until the end.
  const boost::json::value parsed = json(roles);
  for (const auto& entry : parsed.as_object())
    release.roles[std::string(entry.key())] = read_role_includes(entry.value());
  return release;
}

// The expected order is breadth first, starting with the role itself: owner lists both its direct
// includes before staff, which appears once though two roles include it. The cycle of a and b ends
// after one visit each, and an unknown role such as ghost is kept by name.
TEST(ClientSchemaRoles, ExpandRoles) {
  const Release release = release_with_roles(R"({
    "owner": {"includes": ["bookkeeper", "practitioner"]},
    "accountant": {"includes": "bookkeeper"},
    "bookkeeper": {"includes": ["staff"]},
    "practitioner": {"includes": ["staff"]},
    "staff": {},
    "a": {"includes": "b"}, "b": {"includes": ["a", 3]},
    "odd": 5, "ghostly": {"includes": ["ghost"]}})");
  struct Case {
    const char* role;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"owner", {"owner", "bookkeeper", "practitioner", "staff"}},
      {"accountant", {"accountant", "bookkeeper", "staff"}},
      {"staff", {"staff"}},
      {"stranger", {"stranger"}},
      {"a", {"a", "b"}},
      {"odd", {"odd"}},
      {"ghostly", {"ghostly", "ghost"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_roles(release, c.role), c.want) << c.role;
}

TEST(ClientSchemaActions, Rules) {
  const ActionRule plain = read_action_rule("close", json(R"({})"));
  EXPECT_EQ(plain.name, "close");
  EXPECT_FALSE(plain.table);
  EXPECT_EQ(plain.column, "state");
  EXPECT_TRUE(plain.from.empty());
  EXPECT_FALSE(plain.to);
  EXPECT_TRUE(plain.where.empty());

  // A single value and a list are both accepted: "sent" becomes a list of one, and a null in where
  // becomes one null value to match, not a missing condition.
  const ActionRule accept = read_action_rule(
      "accept", json(R"({"table":"sales_document","column":"phase","where":{"type":["quote","order"],"paid":null},
                         "from":"sent","to":"accepted","confirm":true})"));
  EXPECT_EQ(accept.table, "sales_document");
  EXPECT_EQ(accept.column, "phase");
  EXPECT_EQ(accept.from, std::vector<std::string>{"sent"});
  EXPECT_EQ(accept.to, "accepted");
  ASSERT_EQ(accept.where.size(), 2u);
  EXPECT_EQ(accept.where[0].column, "type");
  ASSERT_EQ(accept.where[0].values.size(), 2u);
  EXPECT_EQ(*accept.where[0].values[0], json(R"("quote")"));
  EXPECT_EQ(*accept.where[0].values[1], json(R"("order")"));
  EXPECT_EQ(accept.where[1].column, "paid");
  ASSERT_EQ(accept.where[1].values.size(), 1u);
  EXPECT_TRUE(accept.where[1].values[0]->is_null());

  // Wrong types fall back to the defaults of an empty rule, item by item in a list: from drops the
  // 1 and keeps "a".
  const ActionRule odd = read_action_rule("odd", json(R"({"table":1,"column":2,"to":3,"from":[1,"a"],"where":[1]})"));
  EXPECT_FALSE(odd.table);
  EXPECT_EQ(odd.column, "state");
  EXPECT_FALSE(odd.to);
  EXPECT_EQ(odd.from, std::vector<std::string>{"a"});
  EXPECT_TRUE(odd.where.empty());
  EXPECT_FALSE(read_action_rule("x", json("7")).table);
}

TEST(ClientSchemaKinds, KindTable) {
  EXPECT_EQ(read_kind_table(json(R"({"table":"relation","title":"x"})")), "relation");
  EXPECT_FALSE(read_kind_table(json(R"({"columns":{}})")));
  EXPECT_FALSE(read_kind_table(json(R"({"table":["relation"]})")));
}

TEST(ClientSchemaPrivate, ColumnsAndStripping) {
  // Only the boolean true marks a column private; the string "true" does not.
  EXPECT_EQ(read_private_columns(json(R"({"columns":{"a":{"private":true},"b":{"private":"true"},"c":{},
                                          "d":{"private":true}}})")),
            (std::vector<std::string>{"a", "d"}));
  EXPECT_TRUE(read_private_columns(json(R"({"columns":[]})")).empty());

  Release release;
  // A listed column that the row lacks is passed over, while password goes even though its value
  // is null. A table with an empty list and one with no entry both leave the row as it is.
  release.private_columns["account"] = {"password", "absent"};
  release.private_columns["administration"] = {};
  boost::json::value account = json(R"({"id":1,"tx":2,"email":"a@b.nl","password":null,"active":true})");
  strip_private_columns(release, "account", account);
  EXPECT_EQ(account, json(R"({"id":1,"tx":2,"email":"a@b.nl","active":true})"));
  for (const char* table : {"administration", "session"}) {
    boost::json::value row = json(R"({"id":1,"password":"x"})");
    strip_private_columns(release, table, row);
    EXPECT_EQ(row, json(R"({"id":1,"password":"x"})")) << table;
  }
  boost::json::value not_object = json(R"(["password"])");
  strip_private_columns(release, "account", not_object);
  EXPECT_EQ(not_object, json(R"(["password"])"));
}

TEST(ClientSchemaEnum, ValueByName) {
  Table table;
  table.name = "t";
  Column hidden;
  hidden.name = "period";
  hidden.ty = ColumnType{ColumnType::Kind::Enum, {}};
  hidden.values = {"year"};
  hidden.hidden = true;
  Column visible = hidden;
  visible.values = {"month", "quarter", "year"};
  visible.hidden = false;
  Column plain;
  plain.name = "note";
  // Two columns share the name period, the hidden one first. The result is the position in the
  // visible column's values, so "year" gives 2; the hidden column would have given 0.
  table.columns = {hidden, visible, plain};

  EXPECT_EQ(enum_value_by_name(table, "period", "quarter"), Value{Value::Enum{1}});
  EXPECT_EQ(enum_value_by_name(table, "period", "year"), Value{Value::Enum{2}});  // the hidden one is skipped
  EXPECT_EQ(enum_value_by_name(table, "period", "Quarter"), std::nullopt);
  EXPECT_EQ(enum_value_by_name(table, "note", "x"), std::nullopt);
  EXPECT_EQ(enum_value_by_name(table, "missing", "year"), std::nullopt);

  // With the hidden column alone there is nothing to fall back on, so the name is not found.
  table.columns = {hidden};
  EXPECT_EQ(enum_value_by_name(table, "period", "year"), std::nullopt);
}

}  // namespace
}  // namespace tarnivel
