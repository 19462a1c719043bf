/*
 * Checks how the JSON definitions of columns, indexes and tables are read into Column, Index and
 * Table values. Most tests hand a small definition to a reader and compare the resulting field, or
 * the exact text of the refusal. A recurring subject is the by_kind form, in which a setting
 * differs per kind of row: the reader receives the table's list of kinds, and the position in that
 * list decides where a value lands. The last test reads whole tables, where that list comes from
 * the table itself.
 */
#include "release/release_tables.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/release_fixture.h"

namespace tarnivel::release_tables_test {
namespace {

using release_test::json;

// Reads one definition that is expected to be valid; kinds stands for the kinds of the table the
// column belongs to. A refusal is recorded as a failure with the definition and the error, and an
// empty Column is returned so that the caller can go on. EXPECT is needed here because gtest's
// ASSERT macros only work in functions that return void.
Column column_of(std::string_view definition, const std::vector<std::string>& kinds = {}) {
  auto column = read_column_def("administration", "t", "c", json(definition), kinds);
  EXPECT_TRUE(column) << definition << ": " << (column ? "" : column.error());
  return column ? *column : Column{};
}

// Messages begin with the section, table and column, so the cases hold only what follows.
TEST(ReleaseTables, ColumnRefusals) {
  struct Case {
    const char* definition;
    std::string message;  // after "administration.t.c"
  };
  // A default that fails is quoted in the message. With by_kind only the value of the failing kind
  // is quoted, "yes" and not the object around it, whereas {"other":1} is not a by_kind object and
  // is taken as the default itself. Checked is refused as a type word because it stands for a
  // family whose members, such as Iban, are named directly. Values [1,2] count as none, since only
  // texts are kept.
  const Case cases[] = {
      {R"({})", ": no type"},
      {R"(7)", ": no type"},
      {R"({"type":5})", ": no type"},
      {R"({"type":"text"})", ": unknown type text"},
      {R"({"type":"Checked"})", ": unknown type Checked"},
      {R"({"type":"Reference"})", ": unknown type Reference"},
      {R"({"type":"Reference","table":5})", ": unknown type Reference"},
      {R"({"type":"Enum"})", ": an Enum without values"},
      {R"({"type":"Role","values":[1,2]})", ": an Enum without values"},
      {R"({"type":"Domain","values":[]})", ": an Enum without values"},
      {R"({"type":"Integer","default":"x"})", ": default \"x\": an integer"},
      {R"({"type":"Integer","default":1.5})", ": default 1.5: an integer"},
      {R"({"type":"Boolean","default":{"other":1}})", ": default {\"other\":1}: true or false"},
      {R"({"type":"Boolean","default":{"by_kind":{"b":"yes"}}})", ": default \"yes\": true or false"},
      {R"({"type":"Enum","values":["a"],"default":"b"})", ": default \"b\": b is not one of the values"},
      // Defaults know no table.
      {R"({"type":"AnyReference","default":{"table":"relation","id":1}})",
       ": default {\"table\":\"relation\",\"id\":1}: no table relation"},
      {R"({"type":"Text","restricted":5})", ": restricted"},
      {R"({"type":"Text","restricted":{"owner":true}})", ": restricted"},
      {R"({"type":"Text","required":"yes"})", ": required"},
      {R"({"type":"Text","required":{"by_kind":[]}})", ": required"},
  };
  for (const auto& c : cases) {
    auto column = read_column_def("administration", "t", "c", json(c.definition), {"a", "b"});
    ASSERT_FALSE(column) << c.definition;
    EXPECT_EQ(column.error(), "administration.t.c" + c.message) << c.definition;
  }
}

// Checked types and references carry a detail besides their kind, namely the name of the check or
// of the target table, so they are compared through their own constructors.
TEST(ReleaseTables, TypeWords) {
  EXPECT_EQ(column_of(R"({"type":"Text"})").ty, (ColumnType{ColumnType::Kind::Text, {}}));
  EXPECT_EQ(column_of(R"({"type":"AnyReference"})").ty, (ColumnType{ColumnType::Kind::AnyReference, {}}));
  EXPECT_EQ(column_of(R"({"type":"Iban"})").ty, ColumnType::checked("Iban"));
  EXPECT_EQ(column_of(R"({"type":"Reference","table":"relation"})").ty, ColumnType::reference("relation"));
  // Every fixed word but Checked names its own type.
  for (std::size_t i = 0; i < ColumnType::kKindCount; ++i) {
    const auto kind = static_cast<ColumnType::Kind>(i);
    if (kind == ColumnType::Kind::Checked) continue;
    const std::string word(column_kind_word(kind));
    // One definition serves all kinds in the loop: values are there for the types that demand a
    // list and table for Reference, and the other types accept both without complaint.
    const auto column = column_of(R"({"type":")" + word + R"(","values":["v"],"table":"x"})");
    EXPECT_EQ(column.ty.kind, kind) << word;
  }
}

// A single text becomes a list of one, and entries that are not texts are skipped, so ["a",1,"b"]
// gives a and b. For a type that needs no values, an unusable form simply leaves the list empty.
TEST(ReleaseTables, ValuesAreATextOrAListOfTexts) {
  EXPECT_EQ(column_of(R"({"type":"Enum","values":"a"})").values, std::vector<std::string>{"a"});
  EXPECT_EQ(column_of(R"({"type":"Enum","values":["a",1,"b"]})").values, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(column_of(R"({"type":"Text","values":{"a":1}})").values.empty());
}

TEST(ReleaseTables, Defaults) {
  EXPECT_FALSE(column_of(R"({"type":"Integer"})").default_value);
  // An explicit null means the same as leaving the default out.
  EXPECT_FALSE(column_of(R"({"type":"Integer","default":null})").default_value);
  EXPECT_EQ(column_of(R"({"type":"Integer","default":7})").default_value, Kinds<Value>::all(Value::Integer{7}));
  // An Enum default is stored as its position among the values: y in ["x","y"] becomes 1.
  EXPECT_EQ(column_of(R"({"type":"Enum","values":["x","y"],"default":"y"})").default_value,
            Kinds<Value>::all(Value::Enum{1}));
  // Defaults pass through the same normalising as other values, here to lower case.
  EXPECT_EQ(column_of(R"({"type":"Language","default":"NL"})").default_value,
            Kinds<Value>::all(Value::Checked{"nl"}));
  EXPECT_EQ(column_of(R"({"type":"TimeZone","default":"Europe/Amsterdam"})").default_value,
            Kinds<Value>::all(Value::TimeZone{"Europe/Amsterdam"}));
  // A Date counts days from 1970-01-01, which is day 0, so the next day is 1.
  EXPECT_EQ(column_of(R"({"type":"Date","default":"1970-01-02"})").default_value, Kinds<Value>::all(Value::Date{1}));
  // An empty text is still a default, holding the empty Value, unlike the two columns above that
  // have none.
  EXPECT_EQ(column_of(R"({"type":"Text","default":""})").default_value, Kinds<Value>::all(Value{}));
  // A secret default is sealed to the empty text: a release carries no secrets.
  EXPECT_EQ(column_of(R"({"type":"Secret","default":"hunter2"})").default_value, Kinds<Value>::all(Value::Secret{""}));

  // Per kind, in the table's kind order; kinds the table lacks are ignored.
  const auto per_kind = column_of(R"({"type":"Text","default":{"by_kind":{"insurer":"lh307","ghost":"x"}}})",
                                  {"client", "insurer"});
  // One slot per kind of the table: client is at 0 and has no default, insurer is at 1 and gets
  // lh307. ghost has no position and is dropped.
  EXPECT_EQ(per_kind.default_value, Kinds<Value>::per_kind({std::nullopt, Value{Value::Text{"lh307"}}}));
  const auto with_null = column_of(R"({"type":"Integer","default":{"by_kind":{"a":null,"b":2}}})", {"a", "b"});
  EXPECT_EQ(with_null.default_value, Kinds<Value>::per_kind({std::nullopt, Value{Value::Integer{2}}}));
}

TEST(ReleaseTables, RestrictedAndRequired) {
  EXPECT_EQ(column_of(R"({"type":"Text","restricted":"owner"})").restricted, Kinds<std::string>::all("owner"));
  // The slots follow the table's kinds and not the order of the object, so employee comes second.
  // Inside by_kind a value that is not a text leaves its slot empty, although a bare 5 for
  // restricted is refused.
  EXPECT_EQ(column_of(R"({"type":"Text","restricted":{"by_kind":{"employee":"owner","client":5}}})",
                      {"client", "employee"})
                .restricted,
            Kinds<std::string>::per_kind({std::nullopt, std::string("owner")}));
  EXPECT_FALSE(column_of(R"({"type":"Text","restricted":null})").restricted);

  const auto plain = column_of(R"({"type":"Text","required":true})");
  EXPECT_TRUE(plain.required);
  EXPECT_TRUE(plain.required_for.empty());
  // A kind set to false is not listed, so the column ends up required for nobody.
  const auto off = column_of(R"({"type":"Text","required":{"by_kind":{"employee":false}}})", {"employee"});
  EXPECT_FALSE(off.required);
  EXPECT_TRUE(off.required_for.empty());
  // Listed in the by_kind object's order, kinds of the table or not.
  const auto some = column_of(R"({"type":"Text","required":{"by_kind":{"z":true,"a":1,"b":true}}})", {"b"});
  // required itself stays false when the rule depends on the kind. Only a literal true counts: a
  // with 1 is left out, and z is kept although the table has no such kind, which differs from how
  // defaults treat unknown kinds.
  EXPECT_FALSE(some.required);
  EXPECT_EQ(some.required_for, (std::vector<std::string>{"z", "b"}));
}

// The "kind" member may be a single text and still fills a list. The auto and private members are
// accepted without hiding the column.
TEST(ReleaseTables, KindCarriersParent) {
  const auto c = column_of(R"({"type":"Reference","table":"relation","kind":"client","carriers":["a","b"],"parent":true,
                               "auto":true,"private":true})");
  EXPECT_EQ(c.kinds, std::vector<std::string>{"client"});
  EXPECT_EQ(c.carriers, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(c.parent);
  EXPECT_FALSE(c.hidden);
  EXPECT_EQ(c.name, "c");
  // The text "true" is not the boolean, so it leaves parent off instead of being refused.
  EXPECT_FALSE(column_of(R"({"type":"Text","parent":"true"})").parent);
}

TEST(ReleaseTables, Indexes) {
  struct Case {
    const char* definition;
    Index want;
  };
  // The kind of index is chosen by precedence: a sum column wins over unique, and an index with
  // neither sum nor text is Ordered. Settings of the wrong type are ignored, so "sum":7 with
  // "unique":"yes" gives an ordered index that is not unique.
  const Case cases[] = {
      {R"({"on":["a"],"sum":"b","unique":true})", {"i", {"a"}, IndexKind{IndexKind::Sum{"b"}}}},
      {R"({"on":"a","text":false,"unique":true})", {"i", {"a"}, IndexKind{IndexKind::Ordered{true}}}},
      {R"({"on":["a","b"],"text":true})", {"i", {"a", "b"}, IndexKind{IndexKind::Text{}}}},
      {R"({"on":"a","sum":7,"unique":"yes"})", {"i", {"a"}, IndexKind{IndexKind::Ordered{false}}}},
  };
  for (const auto& c : cases) {
    auto index = read_index_def("i", json(c.definition));
    ASSERT_TRUE(index) << c.definition;
    EXPECT_EQ(*index, c.want) << c.definition;
  }
  // Only the key is compulsory. An empty list, or one without a text in it, counts as no key.
  for (const char* bad : {R"({})", R"({"on":[]})", R"({"on":[1]})", R"(3)"}) {
    auto index = read_index_def("by_date", json(bad));
    ASSERT_FALSE(index) << bad;
    EXPECT_EQ(index.error(), "index by_date: no key");
  }
}

TEST(ReleaseTables, Tables) {
  auto table = read_table_def("administration", "relation", json(R"({
    "columns": {"kind": {"type": "Enum", "values": ["client", "employee"]},
                "bsn": {"type": "Bsn", "restricted": {"by_kind": {"employee": "bookkeeper"}}}},
    "indexes": {"kind": {"on": "kind"}},
    "single": "yes"})"));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->name, "relation");
  ASSERT_EQ(table->columns.size(), 2u);
  // The kinds come from the values of the table's own column named kind: client is 0 and employee
  // is 1, so the restriction lands in the second slot.
  EXPECT_EQ(table->columns[1].restricted, Kinds<std::string>::per_kind({std::nullopt, std::string("bookkeeper")}));
  ASSERT_EQ(table->indexes.size(), 1u);
  EXPECT_FALSE(table->single);
  EXPECT_FALSE(table->hidden);

  // An indexes member that is not an object is read as no indexes, and only a literal true makes
  // the table single; the "yes" above did not.
  auto single = read_table_def("server", "s", json(R"({"columns": {}, "indexes": [1], "single": true})"));
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->single);
  EXPECT_TRUE(single->indexes.empty());

  struct Case {
    const char* definition;
    std::string message;
  };
  // A refusal in a column or an index makes the whole table fail and is passed on as it stands. A
  // column's message therefore names section, table and column, while an index's message names
  // only the index.
  const Case cases[] = {
      {R"({})", "server.t: no columns"},
      {R"({"columns": []})", "server.t: no columns"},
      {R"({"columns": {"a": {"type": "Text"}, "b": {}}})", "server.t.b: no type"},
      {R"({"columns": {"a": {"type": "Text"}}, "indexes": {"x": {}}})", "index x: no key"},
  };
  for (const auto& c : cases) {
    auto refused = read_table_def("server", "t", json(c.definition));
    ASSERT_FALSE(refused) << c.definition;
    EXPECT_EQ(refused.error(), c.message);
  }
}

}  // namespace
}  // namespace tarnivel
