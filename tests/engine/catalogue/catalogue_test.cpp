/*
 * Checks the JSON form of a catalogue and of schema changes, and the look-ups that work on tables
 * in memory. Small builders make a relation table and a three-table catalogue, which the tests
 * write, read back and compare both as values and as text. Reading is tried with lenient spellings
 * and with faulty input, where the exact error text counts. The look-ups go by visible names,
 * while positions count hidden entries too, so hiding something never shifts the numbers after it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/catalogue/catalogue.h"
#include "types/json_writer.h"
#include "types/stop.h"

namespace tarnivel::catalogue_test {
namespace {

// Sets just the name and type; the tests rely on the remaining members starting out empty, unset
// or false.
Column text_column(std::string name) {
  Column c;
  c.name = std::move(name);
  c.ty = {ColumnType::Kind::Text, {}};
  return c;
}

// The name "kind" and the Enum type together make this the column that decides a row's kind. A
// kind is stored as a position in the values, so their order matters to the callers.
Column kind_column(std::vector<std::string> values) {
  Column c;
  c.name = "kind";
  c.ty = {ColumnType::Kind::Enum, {}};
  c.values = std::move(values);
  return c;
}

// The relation table with its kind choices, and the columns uzovi and bsn.
Table relation_table() {
  // Column positions are kind 0, uzovi 1 and bsn 2, and tests below use these numbers. Kinds count
  // from supplier 0 and employee 1 up to insurer 4, care_office 5 and client 6. Adding a column or
  // kind anywhere but at the end breaks those tests.
  Table t;
  t.name = "relation";
  t.columns.push_back(kind_column(
      {"supplier", "employee", "marketplace", "animal", "insurer", "care_office", "client"}));
  Column uzovi;
  uzovi.name = "uzovi";
  uzovi.ty = ColumnType::checked("Uzovi");
  uzovi.required_for = {"insurer", "care_office"};
  uzovi.carriers = {"insurer", "care_office"};
  t.columns.push_back(uzovi);
  Column bsn = text_column("bsn");
  bsn.restricted = Kinds<std::string>::all("bookkeeper");
  bsn.carriers = {"employee"};
  t.columns.push_back(bsn);
  t.indexes.push_back({"name", {"bsn"}, {IndexKind::Text{}}});
  return t;
}

// Covers the optional parts in one value: a single-row table, a hidden table, defaults and
// restrictions given for every kind or per kind, and the Ordered, Sum and Text index kinds. The
// tables stand at 0, 1 and 2, which the look-up tests count on.
Catalogue sample_catalogue() {
  Catalogue c;
  c.version = {1, 0};
  Table settings;
  settings.name = "settings";
  settings.single = true;
  Column lang = text_column("language");
  lang.default_value = Kinds<Value>::all(Value::Text{"nl"});
  settings.columns.push_back(lang);
  c.tables.push_back(settings);
  c.tables.push_back(relation_table());
  Table addressee;
  addressee.name = "addressee";
  Column rel;
  rel.name = "relation";
  rel.ty = ColumnType::reference("relation");
  rel.kinds = {"client"};
  rel.required = true;
  rel.parent = true;
  addressee.columns.push_back(rel);
  Column amount;
  amount.name = "balance";
  amount.ty = {ColumnType::Kind::Amount, {}};
  // Per-kind items go by position: kind 0 has no default and kind 1 has the amount 1250. The
  // restriction on the next line follows the same layout, and both gaps must be written as null to
  // keep later items in place.
  amount.default_value = Kinds<Value>::per_kind({std::nullopt, Value(Value::Amount{1250})});
  amount.restricted = Kinds<std::string>::per_kind({std::nullopt, std::string("bookkeeper")});
  addressee.columns.push_back(amount);
  addressee.indexes.push_back({"code", {"relation"}, {IndexKind::Ordered{true}}});
  addressee.indexes.push_back({"outstanding", {"relation"}, {IndexKind::Sum{"balance"}}});
  addressee.hidden = true;
  c.tables.push_back(addressee);
  return c;
}

std::string written(const Catalogue& c) {
  std::string out;
  JsonWriter w(out);
  serialize_catalogue(c, w);
  return out;
}

// Lets a test write any fragment, since the callback decides what goes into the writer. The text
// is collected in a local string that the writer refers to, so the callback must not keep the
// writer.
template <class F>
std::string json_of(F write) {
  std::string out;
  JsonWriter w(out);
  write(w);
  return out;
}

// A successful read gives "(read)", which equals none of the expected messages, so input that is
// wrongly accepted shows up as a plain mismatch.
std::string catalogue_error(std::string_view text) {
  auto r = deserialize_catalogue(text);
  return r ? std::string("(read)") : r.error().message;
}

// Compares whole strings, so the order of the fields is part of the format. Unset defaults and
// restrictions are written as null and empty lists as [], not left out.
TEST(CatalogueJson, WritesTheDocumentedForms) {
  Table t = relation_table();
  EXPECT_EQ(json_of([&](JsonWriter& w) { serialize_column(t.columns[1], w); }),
            R"({"name":"uzovi","ty":{"Checked":"Uzovi"},"values":[],"required":false,)"
            R"("required_for":["insurer","care_office"],"default":null,"restricted":null,"kinds":[],)"
            R"("carriers":["insurer","care_office"],"parent":false,"hidden":false})");
  EXPECT_EQ(json_of([&](JsonWriter& w) { serialize_column(t.columns[2], w); }),
            R"({"name":"bsn","ty":"Text","values":[],"required":false,"required_for":[],"default":null,)"
            R"("restricted":{"All":"bookkeeper"},"kinds":[],"carriers":["employee"],"parent":false,"hidden":false})");

  struct Case {
    Index index;
    const char* json;
  };
  // The three index kinds have three shapes: Ordered holds an object with its flag, Sum holds the
  // column name directly, and Text has nothing to hold and is a bare word.
  Case indexes[] = {
      {{"code", {"code"}, {IndexKind::Ordered{true}}},
       R"({"name":"code","columns":["code"],"kind":{"Ordered":{"unique":true}}})"},
      {{"type", {"type", "code"}, {IndexKind::Ordered{false}}},
       R"({"name":"type","columns":["type","code"],"kind":{"Ordered":{"unique":false}}})"},
      {{"name", {"name"}, {IndexKind::Text{}}}, R"({"name":"name","columns":["name"],"kind":"Text"})"},
      {{"outstanding", {"program", "state"}, {IndexKind::Sum{"balance"}}},
       R"({"name":"outstanding","columns":["program","state"],"kind":{"Sum":"balance"}})"},
  };
  for (const Case& c : indexes)
    EXPECT_EQ(json_of([&](JsonWriter& w) { serialize_index(c.index, w); }), c.json);

  Table settings;
  settings.name = "settings";
  settings.single = true;
  EXPECT_EQ(json_of([&](JsonWriter& w) { serialize_table(settings, w); }),
            R"({"name":"settings","columns":[],"indexes":[],"single":true,"hidden":false})");
  Catalogue empty{{1, 0}, {}};
  EXPECT_EQ(written(empty), R"({"version":[1,0],"tables":[]})");
  EXPECT_EQ(json_of([](JsonWriter& w) { version_to_json({3, 12}, w); }), "[3,12]");
}

// Equality of the values alone would miss a change in spelling, and equality of the text alone
// would miss a field that is never written. Comparing both covers the two directions, with the
// second reading function held to the same result.
TEST(CatalogueJson, RoundTripsToTheSameBytes) {
  Catalogue c = sample_catalogue();
  std::string text = written(c);
  auto back = deserialize_catalogue(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(written(*back), text);
  auto from_text = deserialize_catalogue_from_reader(text);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(*from_text, c);
  // The per-kind settings survive as written.
  EXPECT_NE(text.find(R"("default":{"Kinds":[null,{"Amount":"1250"}]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("restricted":{"Kinds":[null,"bookkeeper"]})"), std::string::npos);
}

TEST(CatalogueJson, AcceptsTheLenientForms) {
  // Leaves out the name, type, default and restriction, so that each case can supply or omit them.
  // It has no leading or trailing comma; the case has to place those.
  const std::string column_tail =
      R"("values":[],"required":false,"required_for":[],"kinds":[],"carriers":[],"parent":false,"hidden":false)";
  // The check is a function because the cases look at different parts of the catalogue. It runs
  // once for each of the two readers.
  struct Case {
    std::string json;
    std::function<void(const Catalogue&)> check;
  };
  // An array form lists the fields in the order in which they are written. In the second case the
  // table's last two values, false and true, are therefore single and hidden, and the index's
  // Ordered flag is itself an array of one.
  Case cases[] = {
      // Whitespace everywhere, keys in another order, an unknown key with any value.
      {" { \"tables\" : [ ] ,\n\t\"comment\" : {\"x\":[1,2,{}]} , \"version\" : [ 2 , 7 ] }\r\n",
       [](const Catalogue& c) {
         EXPECT_EQ(c.version, (Version{2, 7}));
         EXPECT_TRUE(c.tables.empty());
       }},
      // Records as arrays of their fields.
      {R"([[0,1],[["t",[],[["i",["a"],{"Ordered":[true]}]],false,true]]])",
       [](const Catalogue& c) {
         // Must stop the check when the count is wrong, because the next lines index the first
         // table.
         ASSERT_EQ(c.tables.size(), 1u);
         EXPECT_TRUE(c.tables[0].hidden);
         EXPECT_EQ(c.tables[0].indexes[0].kind, (IndexKind{IndexKind::Ordered{true}}));
       }},
      // "Text" as an object with null; a table with an extra key.
      {R"({"version":[1,0],"tables":[{"name":"t","comment":"x","columns":[],"single":false,"hidden":false,)"
       R"("indexes":[{"name":"n","columns":["a"],"kind":{"Text":null}}]}]})",
       [](const Catalogue& c) { EXPECT_EQ(c.tables[0].indexes[0].kind, (IndexKind{IndexKind::Text{}})); }},
      // A column without "default" and "restricted", a bare type as {"Text":null}, a note.
      {R"({"version":[1,0],"tables":[{"name":"t","indexes":[],"single":false,"hidden":false,"columns":[)"
       R"({"name":"a","ty":{"Text":null},"note":[true],)" + column_tail + "}]}]}",
       [](const Catalogue& c) {
         const Column& col = c.tables[0].columns[0];
         EXPECT_EQ(col.ty, (ColumnType{ColumnType::Kind::Text, {}}));
         // Leaving out these two keys means the same as null. That leniency does not extend to
         // lists such as carriers, whose absence is refused.
         EXPECT_FALSE(col.default_value);
         EXPECT_FALSE(col.restricted);
       }},
      // A column as an array of its eleven fields.
      {R"({"version":[1,0],"tables":[{"name":"relation","indexes":[],"single":false,"hidden":false,"columns":[)"
       R"(["uzovi",{"Checked":"Uzovi"},[],false,["insurer","care_office"],null,null,[],["insurer","care_office"],false,false])"
       R"(]}]})",
       [](const Catalogue& c) { EXPECT_EQ(c.tables[0].columns[0], relation_table().columns[1]); }},
      // Per-kind restriction and default by kind.
      {R"({"version":[1,0],"tables":[{"name":"t","indexes":[],"single":false,"hidden":false,"columns":[)"
       R"({"name":"a","ty":"Integer","default":{"Kinds":[null,{"Integer":10}]},"restricted":{"Kinds":[null,"bookkeeper"]},)" +
           column_tail + "}]}]}",
       [](const Catalogue& c) {
         const Column& col = c.tables[0].columns[0];
         EXPECT_EQ(col.default_value,
                   (Kinds<Value>::per_kind({std::nullopt, Value(Value::Integer{10})})));
         // Looks up items by kind: 1 finds the item, 0 finds the null written at that place, and a
         // row without a kind finds nothing. The pointer is tested before it is dereferenced.
         ASSERT_NE(col.restricted->item_for(1), nullptr);
         EXPECT_EQ(*col.restricted->item_for(1), "bookkeeper");
         EXPECT_EQ(col.restricted->item_for(0), nullptr);
         EXPECT_EQ(col.restricted->item_for(std::nullopt), nullptr);
       }},
  };
  for (const Case& c : cases) {
    // Both readers have the same signature, so one loop can hold them to the same results.
    for (auto read : {deserialize_catalogue, deserialize_catalogue_from_reader}) {
      auto r = read(c.json);
      ASSERT_TRUE(r) << c.json << "\n" << r.error().to_string();
      c.check(*r);
    }
  }
}

TEST(CatalogueJson, RefusesWithTheReaderError) {
  // A complete set of the remaining column fields, so that a case fails on the one thing it gets
  // wrong and not on a missing field.
  const std::string col_tail =
      R"("values":[],"required":false,"required_for":[],"kinds":[],"carriers":[],"parent":false,"hidden":false)";
  // Wraps a table's text in an otherwise valid catalogue, so the error can come just from what the
  // case supplies. The two helpers after it do the same one level deeper, for an index kind and
  // for a column.
  auto in_table = [](std::string table) { return R"({"version":[1,0],"tables":[)" + table + "]}"; };
  auto with_index_kind = [&](std::string kind) {
    return in_table(R"({"name":"t","columns":[],"single":false,"hidden":false,"indexes":[{"name":"i","columns":[],"kind":)" +
                    kind + "}]}");
  };
  auto with_column = [&](std::string column) {
    return in_table(R"({"name":"t","indexes":[],"single":false,"hidden":false,"columns":[)" + column + "]}");
  };
  struct Case {
    std::string json;
    std::string message;
  };
  // The form of a record decides its error: an array with too few items reports its length, an
  // object without a key reports the missing field. So [[1,0]] is an array-form catalogue holding
  // just its version, with length 1 where 2 is needed. The version 65536 is one past the largest
  // 16-bit value. A bare word in a place for variants is read as a variant's name, which is why
  // the restriction "bookkeeper" gives an unknown variant and not a wrong type.
  Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Catalogue"},
      {"[[1,0]]", "invalid length 1, expected struct Catalogue with 2 elements"},
      {R"({"version":[1,0]})", "missing field `tables`"},
      {R"({"version":[1,0],"version":[1,0],"tables":[]})", "duplicate field `version`"},
      {R"({"version":[1,0,0],"tables":[]})", "invalid length 3, expected tuple struct Version with 2 elements"},
      {R"({"version":[1],"tables":[]})", "invalid length 1, expected tuple struct Version with 2 elements"},
      {R"({"version":[65536,0],"tables":[]})", "invalid value: integer `65536`, expected u16"},
      {R"({"version":{"major":1,"minor":0},"tables":[]})", "invalid type: map, expected tuple struct Version"},
      {in_table(R"("x")"), "invalid type: string \"x\", expected struct Table"},
      {in_table(R"({"name":"t","columns":[],"indexes":[],"single":false})"), "missing field `hidden`"},
      {in_table(R"({"name":"t","columns":[],"indexes":[],"hidden":false})"), "missing field `single`"},
      {in_table(R"({"name":"t","name":"u","columns":[],"indexes":[],"single":false,"hidden":false})"),
       "duplicate field `name`"},
      {in_table(R"(["t",[],[],false])"), "invalid length 4, expected struct Table with 5 elements"},
      {in_table(R"({"name":"t","columns":[],"indexes":[["i",[]]],"single":false,"hidden":false})"),
       "invalid length 2, expected struct Index with 3 elements"},
      {with_index_kind(R"({"Sum":null})"), "invalid type: null, expected a string"},
      {with_index_kind(R"({"Ordered":{}})"), "missing field `unique`"},
      {with_index_kind(R"({"Ordered":[]})"),
       "invalid length 0, expected struct variant IndexKind::Ordered with 1 element"},
      {with_index_kind(R"({"Ordered":[true,false]})"),
       "invalid length 2, expected struct variant IndexKind::Ordered with 1 element"},
      {with_index_kind(R"("Ordered")"), "invalid type: unit variant, expected struct variant IndexKind::Ordered"},
      {with_index_kind(R"("Sum")"), "invalid type: unit variant, expected newtype variant"},
      {with_index_kind(R"("text")"), "unknown variant `text`, expected one of `Ordered`, `Sum`, `Text`"},
      {with_index_kind(R"({"Unique":true})"), "unknown variant `Unique`, expected one of `Ordered`, `Sum`, `Text`"},
      {with_index_kind(R"({"Sum":"a","Text":null})"), "a second key `Text`, expected enum IndexKind with one key"},
      {with_index_kind(R"({"Text":true})"), "invalid type: boolean `true`, expected unit variant"},
      {with_column("7"), "invalid type: integer `7`, expected struct Column"},
      {with_column(R"(["a","Text",[],false,[],null,null,[],[],false])"),
       "invalid length 10, expected struct Column with 11 elements"},
      {with_column(R"({"name":"a","ty":"Text","values":[],"required":false,"required_for":[],"kinds":[],"parent":false,"hidden":false})"),
       "missing field `carriers`"},
      {with_column(R"({"name":"a","name":"b","ty":"Text",)" + col_tail + "}"), "duplicate field `name`"},
      {with_column(R"({"name":"a","ty":"Checked",)" + col_tail + "}"),
       "invalid type: unit variant, expected newtype variant"},
      {with_column(R"({"name":"a","ty":{"Reference":null},)" + col_tail + "}"),
       "invalid type: null, expected a string"},
      {with_column(R"({"name":"a","ty":"Text","restricted":"bookkeeper",)" + col_tail + "}"),
       "unknown variant `bookkeeper`, expected `All` or `Kinds`"},
      {with_column(R"({"name":"a","ty":"Text","restricted":"All",)" + col_tail + "}"),
       "invalid type: unit variant, expected newtype variant"},
      {with_column(R"({"name":"a","ty":"Text","default":{"Some":1},)" + col_tail + "}"),
       "unknown variant `Some`, expected `All` or `Kinds`"},
      {with_column(R"({"name":"a","ty":"Text","required":1,"values":[],"required_for":[],"kinds":[],"carriers":[],"parent":false,"hidden":false})"),
       "invalid type: integer `1`, expected a boolean"},
      {R"({"version":[1,0],"tables":[]} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue_error(c.json), c.message) << c.json;
    // The second reader must refuse with the same message, so callers can switch between them
    // without changing what users see.
    auto text = deserialize_catalogue_from_reader(c.json);
    ASSERT_FALSE(text) << c.json;
    EXPECT_EQ(text.error().message, c.message) << c.json;
  }
  // An unknown type word lists every word.
  std::string unknown = catalogue_error(with_column(R"({"name":"a","ty":"text",)" + col_tail + "}"));
  // Position 0 from rfind means that the message starts with this text. The rest of the list is
  // left open, so a new type after the first two does not break the test.
  EXPECT_EQ(unknown.rfind("unknown variant `text`, expected one of `Text`, `Code`, ", 0), 0u) << unknown;
  // Raw bytes must be UTF-8 inside strings.
  EXPECT_FALSE(deserialize_catalogue("{\"version\":[1,0],\"tables\":[{\"name\":\"\xff\"}]}"));
}

// A payload of one value is written directly, as in {"HideTable":"a"}, while several values become
// an array in a fixed order, as in {"RenameTable":["a","b"]}. Swapping two strings in such an
// array would still read without error, so the written text is compared as well as the value read
// back.
TEST(SchemaChangeJson, EveryVariantWritesAndReadsBack) {
  Column col = relation_table().columns[1];
  Index idx{"code", {"code"}, {IndexKind::Ordered{true}}};
  Table tbl;
  tbl.name = "t";
  struct Case {
    SchemaChange change;
    std::string json;
  };
  // A new kind of change needs a case here. The value x"y shows that a quote inside a name is
  // escaped on writing and restored on reading.
  Case cases[] = {
      {SchemaChange::AddTable{tbl}, R"({"AddTable":{"name":"t","columns":[],"indexes":[],"single":false,"hidden":false}})"},
      {SchemaChange::RenameTable{"a", "b"}, R"({"RenameTable":["a","b"]})"},
      {SchemaChange::HideTable{"a"}, R"({"HideTable":"a"})"},
      {SchemaChange::AddColumn{"relation", col},
       R"({"AddColumn":["relation",)" + json_of([&](JsonWriter& w) { serialize_column(col, w); }) + "]}"},
      {SchemaChange::RenameColumn{"t", "a", "b"}, R"({"RenameColumn":["t","a","b"]})"},
      {SchemaChange::SetColumn{"relation", col},
       R"({"SetColumn":["relation",)" + json_of([&](JsonWriter& w) { serialize_column(col, w); }) + "]}"},
      {SchemaChange::HideColumn{"t", "a"}, R"({"HideColumn":["t","a"]})"},
      {SchemaChange::AddIndex{"t", idx},
       R"({"AddIndex":["t",{"name":"code","columns":["code"],"kind":{"Ordered":{"unique":true}}}]})"},
      {SchemaChange::DropIndex{"t", "code"}, R"({"DropIndex":["t","code"]})"},
      {SchemaChange::AddEnumValue{"t", "kind", "x\"y"}, R"({"AddEnumValue":["t","kind","x\"y"]})"},
      {SchemaChange::RenameEnumValue{"t", "kind", "a", "b"}, R"({"RenameEnumValue":["t","kind","a","b"]})"},
  };
  for (const Case& c : cases) {
    std::string text = json_of([&](JsonWriter& w) { serialize_schema_change(c.change, w); });
    EXPECT_EQ(text, c.json);
    for (auto read : {deserialize_schema_change, deserialize_schema_change_from_reader}) {
      auto back = read(text);
      ASSERT_TRUE(back) << text << " " << back.error().to_string();
      EXPECT_EQ(*back, c.change);
    }
    // The copy must equal the original for each variant, including those that carry a whole table,
    // column or index.
    EXPECT_EQ(clone_schema_change(c.change), c.change);
  }
}

TEST(SchemaChangeJson, Refusals) {
  struct Case {
    std::string json;
    std::string message;
  };
  // A bare name fails because these variants need a payload, and the message tells a single value
  // from a tuple. For tuples both too few and too many items are refused with the expected count.
  // Errors inside a nested column or index come through unchanged, as with the missing kind in
  // AddIndex.
  Case cases[] = {
      {R"("HideTable")", "invalid type: unit variant, expected newtype variant"},
      {R"("RenameColumn")", "invalid type: unit variant, expected tuple variant"},
      {R"({"Drop":["a"]})",
       "unknown variant `Drop`, expected one of `AddTable`, `RenameTable`, `HideTable`, `AddColumn`, "
       "`RenameColumn`, `SetColumn`, `HideColumn`, `AddIndex`, `DropIndex`, `AddEnumValue`, `RenameEnumValue`"},
      {R"({"RenameColumn":["t","a"]})", "invalid length 2, expected tuple variant SchemaChange::RenameColumn with 3 elements"},
      {R"({"RenameColumn":["t","a","b","c"]})",
       "invalid length 4, expected tuple variant SchemaChange::RenameColumn with 3 elements"},
      {R"({"RenameTable":"a"})", "invalid type: string \"a\", expected tuple variant SchemaChange::RenameTable"},
      {R"({"AddColumn":["t"]})", "invalid length 1, expected tuple variant SchemaChange::AddColumn with 2 elements"},
      {R"({"SetColumn":["t",1]})", "invalid type: integer `1`, expected struct Column"},
      {R"({"HideColumn":["t",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"AddIndex":["t",{"name":"i","columns":[]}]})", "missing field `kind`"},
      {R"({"DropIndex":["t"]})", "invalid length 1, expected tuple variant SchemaChange::DropIndex with 2 elements"},
      {R"({"AddEnumValue":["t","k"]})", "invalid length 2, expected tuple variant SchemaChange::AddEnumValue with 3 elements"},
      {R"({"RenameEnumValue":["t","k","a"]})",
       "invalid length 3, expected tuple variant SchemaChange::RenameEnumValue with 4 elements"},
      {R"({"HideTable":"a","HideTable":"b"})", "a second key `HideTable`, expected enum SchemaChange with one key"},
      {R"({"AddTable":{"name":"t"}})", "missing field `columns`"},
      {R"([1])", "invalid type: sequence, expected enum SchemaChange"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_schema_change(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
  // Whitespace is allowed around the value and between tokens, as in any JSON text.
  auto spaced = deserialize_schema_change(" {\n \"DropIndex\" : [ \"t\" , \"i\" ] } ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, SchemaChange(SchemaChange::DropIndex{"t", "i"}));
}

TEST(CatalogueLookups, FindTable) {
  Catalogue c = sample_catalogue();
  auto settings = find_table(c.tables, "settings");
  ASSERT_TRUE(settings);
  // The number is the table's position in the full list, hidden tables included.
  EXPECT_EQ(settings->number, 0u);
  EXPECT_EQ(settings->table, c.tables[0]);
  // Names are compared exactly, so a capital letter is enough to miss.
  EXPECT_FALSE(find_table(c.tables, "Relation"));
  EXPECT_FALSE(find_table(c.tables, "addressee"));  // hidden only
  EXPECT_FALSE(find_table({}, "settings"));

  // A hidden table and a new one of the same name: the name finds the new one.
  Table again;
  again.name = "addressee";
  c.tables.push_back(again);
  auto found = find_table(c.tables, "addressee");
  ASSERT_TRUE(found);
  // settings, relation and the hidden addressee take 0, 1 and 2, so the new table is number 3. The
  // hidden one keeps its number, and references stored by number stay valid.
  EXPECT_EQ(found->number, 3u);
  // Each pair is a table number and a row id. Numbers 2 and 3 both give the name "addressee", so a
  // row in a hidden table is still reported. The function adds elements to an array that the
  // caller has opened and closes nothing.
  std::string by = json_of([&](JsonWriter& w) {
    w.begin_array();
    referencing_rows_to_json({{2, 7}, {3, 8}}, c.tables, w);
    w.end_array();
  });
  EXPECT_EQ(by, R"([{"table":"addressee","id":7},{"table":"addressee","id":8}])");
  // No rows means no output at all, not even an empty array; the brackets are the caller's.
  EXPECT_EQ(json_of([&](JsonWriter& w) { referencing_rows_to_json({}, c.tables, w); }), "");
}

TEST(CatalogueLookups, IndexColumnPositions) {
  // A hidden "a" and, added after it, a visible "a": indexes resolve to the visible one.
  Table t;
  t.columns = {text_column("a"), text_column("b"), text_column("a"), text_column("b")};
  t.columns.edit()[0].hidden = true;
  // The result follows the order of the names asked for, not that of the table. Here "b" stands at
  // 1 and 3, both visible, and the first one wins, while "a" skips the hidden 0 and gives 2.
  EXPECT_EQ(index_column_positions({"b", "a"}, t), (std::vector<std::size_t>{1, 2}));
  EXPECT_TRUE(index_column_positions({}, t).empty());
  // Two ways to be missing: "c" never existed, and "x" exists but is hidden. The change is made in
  // a copy, so the checks after the loop still find the original columns.
  for (const char* missing : {"c", "x"}) {
    Table u = t;
    u.columns.edit()[1].name = "x";
    u.columns.edit()[1].hidden = true;
    try {
      // An index naming an absent column means a broken catalogue, so the call throws Stop rather
      // than returning a partial list. The plain look-up by name below gives an empty result
      // instead, since there a miss is an ordinary answer.
      index_column_positions({missing}, u);
      FAIL() << "a missing column must stop";
    } catch (const Stop& s) {
      EXPECT_EQ(s.message(), "an index's column exists");
    }
  }
  t.indexes.push_back({"i", {"a", "b"}, {IndexKind::Ordered{false}}});
  EXPECT_EQ(columns_of_index(t, 0), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(visible_column_position(t, "a"), std::optional<std::size_t>(2));
  EXPECT_EQ(visible_column_position(t, "c"), std::nullopt);
}

TEST(CatalogueLookups, ColumnPlacesFollowEveryChange) {
  // The map of names is made on the first look-up and shared by copies; any change of the
  // columns, in place or in a copy of its own, is seen by the next look-up.
  Table t;
  t.columns = {text_column("a"), text_column("b"), text_column("a")};
  t.columns.edit()[0].hidden = true;
  using P = std::optional<std::size_t>;
  // This first look-up builds the map, so the copy made next can share it. Without it, the test
  // would not show what happens to a map that is already in use.
  EXPECT_EQ(visible_column_position(t, "a"), P(2));
  Table u = t;
  EXPECT_EQ(visible_column_position(u, "b"), P(1));
  // The edit must give u its own columns and drop the old map. Were the map still shared, u would
  // go on finding "b", or t would start finding "c"; the four checks below cover both.
  u.columns.edit()[1].name = "c";
  EXPECT_EQ(visible_column_position(u, "c"), P(1));
  EXPECT_EQ(visible_column_position(u, "b"), std::nullopt);
  EXPECT_EQ(visible_column_position(t, "b"), P(1));
  EXPECT_EQ(visible_column_position(t, "c"), std::nullopt);
  t.columns.edit()[2].hidden = true;  // the only owner: changed in place
  EXPECT_EQ(visible_column_position(t, "a"), std::nullopt);
  // Showing the first "a" again must change the answer from none to 0. A map that merely dropped
  // hidden names, and was not rebuilt, would miss this.
  t.columns.edit()[0].hidden = false;
  EXPECT_EQ(visible_column_position(t, "a"), P(0));
  // Appending, assigning a whole new list and clearing change the columns without going through
  // edit, so each of them has to discard the map too.
  t.columns.push_back(text_column("d"));
  EXPECT_EQ(visible_column_position(t, "d"), P(3));
  t.columns = std::vector<Column>{text_column("e")};
  EXPECT_EQ(visible_column_position(t, "e"), P(0));
  EXPECT_EQ(visible_column_position(t, "d"), std::nullopt);
  t.columns.clear();
  EXPECT_EQ(visible_column_position(t, "e"), std::nullopt);
}

// Follows a kind number through the rules: it is turned into a name by its position in the kind
// column's values, and that name is sought in the column's carriers or required_for list.
TEST(CatalogueLookups, KindRules) {
  Table t = relation_table();
  const auto& cols = t.columns;
  const std::size_t uzovi = 1, bsn = 2;
  using K = std::optional<std::uint16_t>;
  // bsn is carried by employees only.
  EXPECT_TRUE(column_applies_to_kind(cols, bsn, K(1)));
  // Supplier is not among the carriers, a row without a kind matches no name, and 9 lies beyond
  // the seven values. The out-of-range number has to be answered with false, not read past the end
  // of the list.
  EXPECT_FALSE(column_applies_to_kind(cols, bsn, K(0)));
  EXPECT_FALSE(column_applies_to_kind(cols, bsn, std::nullopt));
  EXPECT_FALSE(column_applies_to_kind(cols, bsn, K(9)));
  // Empty carriers apply to every kind.
  EXPECT_TRUE(column_applies_to_kind(cols, 0, std::nullopt));
  // uzovi: required for insurer (4) and care_office (5) only.
  EXPECT_TRUE(is_column_required_for_kind(cols, uzovi, K(4)));
  EXPECT_FALSE(is_column_required_for_kind(cols, uzovi, K(0)));
  EXPECT_FALSE(is_column_required_for_kind(cols, uzovi, std::nullopt));

  // Without a kind column (none visible, or one typed Text) carriers do not restrict.
  for (int variant = 0; variant < 2; ++variant) {
    // Both variants leave the table without a usable kind column, so numbers can no longer be
    // turned into names. The two rules then fall to opposite sides: carriers let every row
    // through, while required_for requires nothing, even for 4, which was the insurer.
    Table u = t;
    if (variant == 0)
      u.columns.edit()[0].hidden = true;
    else
      u.columns.edit()[0].ty = {ColumnType::Kind::Text, {}};
    EXPECT_TRUE(column_applies_to_kind(u.columns, bsn, K(0)));
    EXPECT_TRUE(column_applies_to_kind(u.columns, bsn, std::nullopt));
    EXPECT_FALSE(is_column_required_for_kind(u.columns, uzovi, K(4)));
  }
  // A second visible "kind" column never counts.
  Table two = t;
  // The first visible column named "kind" decides alone. Once it is typed Text the answer is none,
  // and the search does not go on to the Enum column at the end.
  two.columns.push_back(kind_column({"x"}));
  EXPECT_EQ(kind_column_position(two), std::optional<std::size_t>(0));
  two.columns.edit()[0].ty = {ColumnType::Kind::Text, {}};
  EXPECT_EQ(kind_column_position(two), std::nullopt);

  // Required everywhere; hidden never required and without default, but carriers still answer.
  Column req = text_column("r");
  // The plain required flag holds without regard to kind, so it applies even to a row that has
  // none. This differs from required_for, which needs a kind to match.
  req.required = true;
  req.default_value = Kinds<Value>::all(Value::Integer{1});
  t.columns.push_back(req);
  std::size_t r = t.columns.size() - 1;
  EXPECT_TRUE(is_column_required_for_kind(t.columns, r, std::nullopt));
  ASSERT_NE(column_default_for_kind(t.columns, r, std::nullopt), nullptr);
  t.columns.edit()[r].hidden = true;
  // Hiding takes away the requirement and the default, so new rows need no value for the column.
  // The carriers still say yes for employee and no for supplier, so that question does not tell
  // whether a column is visible.
  t.columns.edit()[r].carriers = {"employee"};
  EXPECT_FALSE(is_column_required_for_kind(t.columns, r, K(1)));
  EXPECT_EQ(column_default_for_kind(t.columns, r, K(1)), nullptr);
  EXPECT_TRUE(column_applies_to_kind(t.columns, r, K(1)));
  EXPECT_FALSE(column_applies_to_kind(t.columns, r, K(0)));

  // Per-kind defaults index by kind position.
  Column d = text_column("d");
  // The list has six items for seven kinds. Positions 4 and 5 hold values, the four before them
  // are empty, and kind 6 lies past the end, which must give null just as an empty item does.
  d.default_value = Kinds<Value>::per_kind(
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, Value(Value::Text{"x"}), Value(Value::Text{"y"})});
  t.columns.push_back(d);
  std::size_t dp = t.columns.size() - 1;
  EXPECT_EQ(*column_default_for_kind(t.columns, dp, K(4)), Value(Value::Text{"x"}));
  EXPECT_EQ(*column_default_for_kind(t.columns, dp, K(5)), Value(Value::Text{"y"}));
  EXPECT_EQ(column_default_for_kind(t.columns, dp, K(6)), nullptr);
  EXPECT_EQ(column_default_for_kind(t.columns, dp, std::nullopt), nullptr);

  // The row kind comes from the kind cell when it is an Enum.
  EXPECT_EQ(row_kind(t, {Value::Enum{3}}), K(3));
  EXPECT_EQ(row_kind(t, {Value::Null{}}), std::nullopt);
  EXPECT_EQ(row_kind(t, {}), std::nullopt);
}

}  // namespace
}  // namespace tarnivel
