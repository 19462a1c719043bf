/*
 * Tests the two steps that turn a request body into row cells. parse_json_body refuses bad syntax,
 * repeated keys, numbers too large for a double and too deep nesting; parse_row_values matches the
 * keys of an object with a table's columns and the caller's roles. The tests of the second step go
 * through fill, which uses the Boost parser directly, so they do not depend on the first step's
 * rules. A refusal comes back as an ApiError whose status, code and parameters are checked.
 */
#include "server/state/rows_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "types/api_error.h"

namespace tarnivel::rows_json_test {
namespace {

std::string why_of(const ApiError& error) {
  const boost::json::value* why = error.params().if_contains("why");
  return why && why->is_string() ? std::string(why->get_string()) : std::string();
}

TEST(RowsJsonBody, AnEmptyBodyIsTheEmptyObject) {
  auto body = parse_json_body("");
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->is_object());
  EXPECT_TRUE(body->get_object().empty());
}

TEST(RowsJsonBody, RefusalsNameWhereReadingStopped) {
  struct Case {
    const char* body;
    const char* why_starts;
  };
  // Columns count from 1 and point at the last character read: the second "name" ends with its
  // closing quote in column 25, and 1E400 is refused only at the brace in column 12. An empty
  // start fits any text, so those cases only ask for a position.
  const Case cases[] = {
      {"   ", ""},                                       // the end of input, not an empty object
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":\n  tru}", ""},
      {"[1,2", ""},
      // A key given twice is never read as one of its values, however it is written and
      // however deep its object lies.
      {R"({"row":{"name":"a","name":"b"}})", "duplicate key `name` at line 1 column 25"},
      {"{\"a\":1,\n \"\\u0061\":2}", "duplicate key `a` at line 2 column 9"},
      {R"([{"x":1},{"x":2,"y":{"z":[],"z":{}}}])", "duplicate key `z` at line 1 column 31"},
      // A number past a double's range would be read as infinite, which no answer can
      // write back as JSON (an echoed id, a value in an error).
      {R"({"id":1E400})", "exponent overflow at line 1 column 12"},
      {R"([2, -1e999])", "exponent overflow at line 1 column 11"},
  };
  for (const Case& c : cases) {
    auto body = parse_json_body(c.body);
    ASSERT_FALSE(body) << c.body;
    EXPECT_EQ(body.error().status, 400);
    EXPECT_EQ(body.error().code, "invalid");
    std::string why = why_of(body.error());
    EXPECT_TRUE(why.starts_with(c.why_starts)) << why;
    EXPECT_NE(why.find(" at line "), std::string::npos) << why;
  }
}

TEST(RowsJsonBody, KeysKeepTheirOrderAndTrailingWhiteSpacePasses) {
  auto body = parse_json_body("{\"z\":1,\"a\":2,\"m\":3} \r\n\t");
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (const auto& e : body->get_object()) keys.emplace_back(e.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_TRUE(parse_json_body("[1]"));
  // 1E308 still fits a double, -2.5e-400 is too small rather than too large, and the 30-digit
  // integer is past 64 bits but well within a double's range.
  EXPECT_TRUE(parse_json_body("[1E308, -2.5e-400, 123456789012345678901234567890]"));
  EXPECT_TRUE(parse_json_body("\"text\""));
  // The same key in two objects, and keys that differ in case only, are no duplicates.
  EXPECT_TRUE(parse_json_body(R"({"a":{"x":1},"b":{"x":2},"A":3,"x":4})"));
}

TEST(RowsJsonBody, NestingDeeperThan128IsRefused) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_body(nested(128)));
  EXPECT_FALSE(parse_json_body(nested(129)));
}

// relation: name Text, kind Enum (customer, employee), salary restricted per kind (none
// for customers, "owner" for employees), note restricted to "accountant", old hidden.
std::vector<Table> tables() {
  Table t;
  t.name = "relation";
  Column name;
  name.name = "name";
  name.ty = ColumnType{ColumnType::Kind::Text, ""};
  Column kind;
  kind.name = "kind";
  kind.ty = ColumnType{ColumnType::Kind::Enum, ""};
  kind.values = {"customer", "employee"};
  Column salary;
  salary.name = "salary";
  salary.ty = ColumnType{ColumnType::Kind::Amount, ""};
  // The list follows kind.values: customer is 0 and has no role, employee is 1 and needs "owner".
  // Reordering the kinds without this list would move the restriction.
  salary.restricted = Kinds<std::string>::per_kind({std::nullopt, std::string("owner")});
  Column note;
  note.name = "note";
  note.ty = ColumnType{ColumnType::Kind::Text, ""};
  note.restricted = Kinds<std::string>::all("accountant");
  Column old;
  old.name = "old";
  old.ty = ColumnType{ColumnType::Kind::Text, ""};
  old.hidden = true;
  t.columns = {name, kind, salary, note, old};
  return {t};
}

// Answers with fixed values, so the parser needs no real tables, key or clock; no column here
// refers to a table or holds a secret.
class NoSecrets final : public ValueContext {
 public:
  std::optional<std::uint32_t> table_number_by_name(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> table_by_number(std::uint32_t) const override { return std::nullopt; }
  std::string seal_secret(std::string_view) const override { return {}; }
  std::int64_t now_micros() const override { return 0; }
  std::expected<std::string, std::string> hash_password(std::string_view) const override { return "x"; }
};

std::expected<std::vector<Value>, ApiError> fill(std::string_view json, std::vector<std::string> roles) {
  // One cell for each column of tables(), in the same order, so a column added there needs a cell
  // here. After a refusal the cells filled so far are dropped.
  std::vector<Value> cells(5);
  auto result = parse_row_values(tables(), 0, cells, boost::json::parse(json).as_object(), roles, NoSecrets());
  if (!result) return std::unexpected(std::move(result.error()));
  return cells;
}

TEST(RowsJsonRowValues, IdAndTxAreSkippedAndCellsFollowTheBody) {
  auto cells = fill(R"({"id":9,"tx":3,"name":"Jansen","kind":"customer"})", {});
  ASSERT_TRUE(cells);
  // No column is called "id" or "tx", yet neither is refused as unknown. The kind is stored as its
  // position among the choices, so "customer" becomes 0.
  EXPECT_EQ((*cells)[0], Value(Value::Text{"Jansen"}));
  EXPECT_EQ((*cells)[1], Value(Value::Enum{0}));
}

TEST(RowsJsonRowValues, RefusalsByColumn) {
  struct Case {
    const char* label;
    const char* json;
    std::vector<std::string> roles;
    std::uint16_t status;
    const char* code;
    const char* column;
  };
  // A hidden column gets the same 400 and "unknown" as one that does not exist, even for "owner",
  // so the answer does not reveal it. A missing role gives 403.
  const Case cases[] = {
      {"a hidden column", R"({"old":"x"})", {"owner"}, 400, "unknown", "old"},
      {"no such column", R"({"nope":1})", {"owner"}, 400, "unknown", "nope"},
      {"restricted to another role", R"({"note":"x"})", {"owner", "bookkeeper"}, 403, "role", "note"},
      {"no roles at all", R"({"note":"x"})", {}, 403, "role", "note"},
      {"per kind, once the kind is set", R"({"kind":"employee","salary":"10.00"})", {"bookkeeper"}, 403, "role",
       "salary"},
      {"a value the type refuses", R"({"salary":"ten"})", {}, 400, "invalid", "salary"},
      {"an unknown choice", R"({"kind":"boss"})", {}, 400, "enum", "kind"},
  };
  for (const Case& c : cases) {
    auto cells = fill(c.json, c.roles);
    ASSERT_FALSE(cells) << c.label;
    EXPECT_EQ(cells.error().status, c.status) << c.label;
    EXPECT_EQ(cells.error().code, c.code) << c.label;
    EXPECT_EQ(cells.error().column(), std::optional<std::string>(c.column)) << c.label;
  }
  auto typed = fill(R"({"salary":"ten"})", {});
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().params().at("type"), "Amount");
}

// Keys are handled in body order. With the kind first, an employee's salary needs "owner"; with
// the salary first there is no kind yet to pick a restriction, so the same two values pass without
// a role.
TEST(RowsJsonRowValues, APerKindRestrictionBindsOnlyOnceTheKindIsKnown) {
  EXPECT_TRUE(fill(R"({"salary":"10.00"})", {}));                      // no kind yet: anyone
  EXPECT_TRUE(fill(R"({"salary":"10.00","kind":"employee"})", {}));    // the kind comes after
  EXPECT_TRUE(fill(R"({"kind":"customer","salary":"10.00"})", {}));    // no role for customers
  EXPECT_TRUE(fill(R"({"kind":"employee","salary":"10.00"})", {"owner"}));
}

}  // namespace
}  // namespace tarnivel
