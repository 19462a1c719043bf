/*
 * Pins the JSON form of log operations and how zero_body takes row contents out of a body without
 * changing its length. The texts in every_op are checked in both directions, alone and joined into
 * one body. After them come looser forms that must read as the same operations, and bodies that
 * must be refused with a given message. The last tests build bodies with op_json, compare the
 * result of zero_body byte for byte and read it back with read_body.
 */
#include <gtest/gtest.h>

#include "engine/log/log_ops.h"
#include "types/json_writer.h"

namespace tarnivel::log_ops_test {
namespace {

// Writes one operation without an enclosing array. The tests also build bodies and marks from it,
// so the lengths they compare follow the serializer instead of being counted by hand.
std::string op_json(const Op& op) {
  std::string out;
  JsonWriter w(out);
  serialize_op(op, w);
  return out;
}

Catalogue small_catalogue() {
  Column name;
  name.name = "name";
  name.ty = {ColumnType::Kind::Text, {}};
  name.required = true;
  Column kind;
  kind.name = "kind";
  kind.ty = {ColumnType::Kind::Enum, {}};
  kind.values = {"person", "firm"};
  kind.default_value = Kinds<Value>::all(Value(Value::Enum{1}));
  Table t;
  t.name = "relation";
  t.columns = {name, kind};
  t.indexes.push_back({"name", {"name"}, {IndexKind::Ordered{true}}});
  Catalogue c;
  c.version = {3, 1};
  c.tables = {t};
  return c;
}

std::vector<Value> sample_row() {
  return {Value(Value::Text{"Jansen \"&\" Zn\n"}), Value(Value::Enum{1}), Value(),
          Value(Value::Amount{-5}), Value(Value::Reference{42})};
}

// Every variant with its exact compact JSON.
std::vector<std::pair<Op, std::string>> every_op() {
  // The nested catalogue and schema change get their expected text from their own serializers, so
  // those two entries pin only the wrapper around them. The remaining texts are spelled out here.
  Catalogue cat = small_catalogue();
  std::string cat_json;
  {
    JsonWriter w(cat_json);
    serialize_catalogue(cat, w);
  }
  SchemaChange change = SchemaChange::RenameTable{"relation", "party"};
  std::string change_json;
  {
    JsonWriter w(change_json);
    serialize_schema_change(change, w);
  }
  // In this raw string the backslashes belong to the JSON, so the newline stands as a backslash
  // and an n. An empty value is the bare string Null, and the amount is a quoted string, not a
  // number.
  const std::string row = R"([{"Text":"Jansen \"&\" Zn\n"},{"Enum":1},"Null",{"Amount":"-5"},{"Reference":42}])";
  std::string hash(64, 'c');
  return {
      {Op::Catalogue{std::make_shared<const Catalogue>(cat)}, "{\"Catalogue\":" + cat_json + "}"},
      {Op::Alter{std::make_shared<const SchemaChange>(change)}, "{\"Alter\":" + change_json + "}"},
      {Op::Put{0, 1, std::nullopt, sample_row()}, R"({"Put":{"table":0,"id":1,"prev":null,"row":)" + row + "}}"},
      {Op::Put{4294967295u, 18446744073709551615ull, 18446744073709551615ull, {}},
       R"({"Put":{"table":4294967295,"id":18446744073709551615,"prev":18446744073709551615,"row":[]}})"},
      {Op::Delete{2, 3, 4}, R"({"Delete":{"table":2,"id":3,"prev":4}})"},
      {Op::Erased{2, 3, std::nullopt}, R"({"Erased":{"table":2,"id":3,"prev":null}})"},
      {Op::Erased{2, 3, 1}, R"({"Erased":{"table":2,"id":3,"prev":1}})"},
      {Op::Erase{2, 3, std::nullopt, std::nullopt, {}},
       R"({"Erase":{"table":2,"id":3,"prev":null,"row":null,"files":[]}})"},
      {Op::Erase{2, 3, 8, sample_row(), {hash, hash}},
       R"({"Erase":{"table":2,"id":3,"prev":8,"row":)" + row + R"(,"files":[")" + hash + R"(",")" + hash + R"("]}})"},
      {Op::Zeroed{17, hash}, R"({"Zeroed":{"tx":17,"body":")" + hash + R"("}})"},
  };
}

TEST(LogOpsJson, EveryVariantRoundTripsByteForByte) {
  std::vector<Op> all;
  std::string body = "[";
  for (auto& [op, json] : every_op()) {
    EXPECT_EQ(op_json(op), json);
    auto back = read_op_from_text(json);
    ASSERT_TRUE(back.has_value()) << json << ": " << back.error().to_string();
    EXPECT_EQ(*back, op) << json;
    EXPECT_EQ(op_json(*back), json);
    if (all.size()) body += ",";
    body += json;
    all.push_back(op);
  }
  body += "]";
  EXPECT_EQ(serialize_body(all), body);
  auto ops = read_body(body);
  ASSERT_TRUE(ops.has_value()) << ops.error().to_string();
  EXPECT_EQ(*ops, all);
  EXPECT_EQ(serialize_body(*ops), body);
  EXPECT_EQ(serialize_body({}), "[]");
  EXPECT_EQ(read_body("[]")->size(), 0u);
  // A Zeroed operation always begins with the mark the segment readers look for.
  EXPECT_EQ(op_json(Op::Zeroed{1, "x"}).rfind("{\"Zeroed\":{", 0), 0u);
}

TEST(LogOpsJson, ReadsTheOtherAcceptedForms) {
  struct Case {
    std::string text;
    Op want;
  };
  // Key order, spacing and unknown keys do not matter, and an optional prev or row may be left
  // out. An array gives the fields by position: 0, 1, 5 and a row make a Put with table 0, id 1
  // and prev 5.
  std::vector<Case> cases = {
      {R"({"Put":{"row":[],"id":1,"table":0}})", Op::Put{0, 1, std::nullopt, {}}},
      {R"({ "Put" : { "table" : 0 , "id" : 1 , "prev" : null , "row" : [ ] , "x" : [1] } } )",
       Op::Put{0, 1, std::nullopt, {}}},
      {R"({"Put":[0,1,5,["Null"]]})", Op::Put{0, 1, 5, {Value()}}},
      {R"({"Delete":[1,2,3]})", Op::Delete{1, 2, 3}},
      {R"({"Erased":{"table":1,"id":2}})", Op::Erased{1, 2, std::nullopt}},
      {R"({"Erase":{"table":1,"id":2,"files":[]}})", Op::Erase{1, 2, std::nullopt, std::nullopt, {}}},
      {R"({"Erase":{"table":1,"id":2,"row":null,"prev":null,"files":["a"]}})",
       Op::Erase{1, 2, std::nullopt, std::nullopt, {"a"}}},
      {R"({"Zeroed":{"body":"b","tx":3}})", Op::Zeroed{3, "b"}},
      {R"({"Put":{"table":4294967295,"id":0,"row":[]}})", Op::Put{4294967295u, 0, std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    auto op = read_op_from_text(c.text);
    ASSERT_TRUE(op.has_value()) << c.text << ": " << op.error().to_string();
    EXPECT_EQ(*op, c.want) << c.text;
    auto in_body = read_body("[" + c.text + "] \n\r\t");
    ASSERT_TRUE(in_body.has_value()) << c.text;
    EXPECT_EQ(in_body->at(0), c.want);
  }
}

TEST(LogOpsJson, RefusesTheWholeBodyAtTheFirstDeparture) {
  struct Case {
    std::string body;
    std::string error_begins;
  };
  // A Delete needs a number as its prev, while Put and Erase may go without one; an Erase must
  // give its files even when the list is empty. Table 4294967296 is one past the largest 32-bit
  // number, which the test above accepts. In the last body the byte c3 is followed by the closing
  // quote, so the string is not valid UTF-8.
  std::vector<Case> cases = {
      {R"([{"Delete":{"table":1,"id":2,"prev":null}}])", "invalid type: null"},
      {R"([{"Delete":{"table":1,"id":2}}])", "missing field `prev`"},
      {R"([{"Erase":{"table":1,"id":2,"prev":null,"row":null}}])", "missing field `files`"},
      {R"([{"Put":{"table":1,"id":2,"prev":null}}])", "missing field `row`"},
      {R"([{"Put":{"table":1,"prev":null,"row":[]}}])", "missing field `id`"},
      {R"([{"Put":{"table":1,"id":2,"id":2,"row":[]}}])", "duplicate field `id`"},
      {R"([{"Zeroed":{"tx":1}}])", "missing field `body`"},
      {R"([{"Puts":{"table":1,"id":2,"row":[]}}])", "unknown variant `Puts`"},
      {R"([{"Delete":{"table":1,"id":2,"prev":3},"Put":{}}])", "a second key `Put`"},
      {R"(["Delete"])", "invalid type: unit variant"},
      {R"([{"Put":{"table":4294967296,"id":2,"row":[]}}])", "invalid value: integer `4294967296`"},
      {R"([{"Put":{"table":-1,"id":2,"row":[]}}])", "invalid value: integer `-1`"},
      {R"([{"Put":{"table":1,"id":2,"row":[{"Nope":1}]}}])", "unknown variant `Nope`"},
      {R"([{"Erase":{"table":1,"id":2,"files":[1]}}])", "invalid type"},
      {R"([{"Delete":[1,2]}])", "invalid length 2"},
      {R"([{"Delete":{"table":1,"id":2,"prev":3}}]x)", "trailing characters"},
      {R"([{"Delete":{"table":1,"id":2,"prev":3}}][])", "trailing characters"},
      {R"({"Delete":{"table":1,"id":2,"prev":3}})", "invalid type: map"},
      {"[{\"Erase\":{\"table\":1,\"id\":2,\"files\":[\"\xc3\"]}}]", ""},
  };
  for (const Case& c : cases) {
    auto ops = read_body(c.body);
    ASSERT_FALSE(ops.has_value()) << c.body;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // An empty error_begins matches whatever message comes; that case asks only for a refusal.
    EXPECT_EQ(ops.error().message.rfind(c.error_begins, 0), 0u) << c.body << " gave " << ops.error().message;
  }
}

TEST(LogOpsZeroBody, ReplacesPutsOfListedRowsKeepingTheLength) {
  std::string put1 = op_json(Op::Put{1, 5, std::nullopt, sample_row()});
  std::string put2 = op_json(Op::Put{2, 5, 3, {Value(Value::Integer{1})}});
  std::string put3 = op_json(Op::Put{1, 6, 4, {}});
  std::string del = op_json(Op::Delete{1, 5, 2});
  std::string body = "[" + put1 + "," + del + "," + put2 + "," + put3 + "]";

  // Table and id must match as a pair: the body has table 1 and it has id 5, but neither 1/7 nor
  // 3/5. The call succeeds, and the empty inner value says that nothing needs rewriting.
  auto none = zero_body(body, {{1, 7}, {3, 5}});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The same id in another table stays; both listed rows are replaced.
  auto z = zero_body(body, {{1, 5}, {1, 6}});
  ASSERT_TRUE(z.has_value()) << z.error();
  ASSERT_TRUE(z->has_value());
  const std::string& out = **z;
  // A record's frame stores its lengths and records are found by offset, so a rewritten body can
  // go back in place only if its size is unchanged.
  ASSERT_EQ(out.size(), body.size());
  std::string mark1 = op_json(Op::Erased{1, 5, std::nullopt});
  std::string mark3 = op_json(Op::Erased{1, 6, 4});
  // The padding stands between the mark and the comma, where JSON allows spaces. For put3 the Put
  // takes 44 bytes and its mark 38, so 6 spaces follow; the mark keeps the Put's prev of 4.
  std::string want = "[" + mark1 + std::string(put1.size() - mark1.size(), ' ') + "," + del + "," + put2 + "," +
                     mark3 + std::string(put3.size() - mark3.size(), ' ') + "]";
  EXPECT_EQ(out, want);
  auto ops = read_body(out);
  ASSERT_TRUE(ops.has_value());
  ASSERT_EQ(ops->size(), 4u);
  EXPECT_EQ((*ops)[0], Op(Op::Erased{1, 5, std::nullopt}));
  EXPECT_EQ((*ops)[1], Op(Op::Delete{1, 5, 2}));
  EXPECT_EQ((*ops)[2], Op(Op::Put{2, 5, 3, {Value(Value::Integer{1})}}));
  EXPECT_EQ((*ops)[3], Op(Op::Erased{1, 6, 4}));

  // Zeroing again finds nothing more to replace.
  auto again = zero_body(out, {{1, 5}, {1, 6}});
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

// A Put written by serialize_op has room for its mark: the row key with empty brackets takes 9
// bytes more and the name Put 3 fewer, which leaves at least 6 to spare. A Put in another accepted
// form can be too short.
TEST(LogOpsZeroBody, LeavesUnreadableElementsAndFailsOnlyWhereItMust) {
  // An element that is no operation stays as it is.
  std::string put = op_json(Op::Put{1, 5, std::nullopt, {}});
  std::string body = "[ {\"Unknown\":1} , " + put + " ]";
  auto z = zero_body(body, {{1, 5}});
  ASSERT_TRUE(z.has_value() && z->has_value());
  EXPECT_EQ(z->value().substr(0, 17), "[ {\"Unknown\":1} ,");
  EXPECT_EQ(z->value().size(), body.size());

  auto not_array = zero_body("{\"Put\":1}", {{1, 5}});
  ASSERT_FALSE(not_array.has_value());
  EXPECT_EQ(not_array.error().rfind("invalid type: map", 0), 0u) << not_array.error();
  auto trailing = zero_body("[] x", {{1, 5}});
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().rfind("trailing characters", 0), 0u);

  // A Put written by hand, shorter than its mark.
  auto short_put = zero_body(R"([{"Put":[1,5,null,[]]}])", {{1, 5}});
  // The Put takes 21 bytes and its mark 41. Fitting the mark in would move the bytes behind it, so
  // the call fails instead of changing the length.
  ASSERT_FALSE(short_put.has_value());
  EXPECT_EQ(short_put.error(), "the version of 1/5 is shorter than its mark");
  // Exactly as long as its mark: replaced with no padding.
  std::string mark = op_json(Op::Erased{1, 5, std::nullopt});
  std::string padded = R"({"Put":{"row":[],"table":1,"id":5)";
  // The text so far has 33 bytes and the mark 41, so 6 spaces and the two braces fill it up. The
  // size is read before the append changes it.
  padded += std::string(mark.size() - padded.size() - 2, ' ') + "}}";
  auto fits = zero_body("[" + padded + "]", {{1, 5}});
  ASSERT_TRUE(fits.has_value() && fits->has_value()) << (fits ? "" : fits.error());
  EXPECT_EQ(**fits, "[" + mark + "]");
}

}  // namespace
}  // namespace tarnivel
