/*
 * Tests a JSON reader that the caller pulls through the text one step at a time, and the helpers
 * for structs, tuples and variants built on it. A step either yields its value or a JsonError with
 * a message, line and column. The steps must follow the nesting: enter a container, ask for the
 * next element or key, consume its value, and ask again until none is left. finish() then confirms
 * that nothing but whitespace remains. Most tests are tables that pin the message word for word,
 * so rewording an error means changing them too.
 */
#include "types/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tarnivel::json_reader_test {
namespace {

// The message of the first error a reader meets, or "" when it succeeds.
template <class T>
std::string message_of(const JsonResult<T>& r) {
  return r ? std::string() : r.error().message;
}

TEST(JsonReaderStrings, DecodesEscapesInBothInputs) {
  struct Case {
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000x")", std::string("\0x", 2)},
      {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
      {R"("\u20ac")", "\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"  \"ws\"  ", "ws"},
  };
  // The two input kinds must agree on well-formed strings; they differ only in the checks shown in
  // the next test.
  for (JsonInput kind : {JsonInput::Bytes, JsonInput::Text}) {
    for (const auto& c : cases) {
      JsonReader r(c.json, kind);
      auto s = r.read_string();
      ASSERT_TRUE(s) << c.json << ": " << s.error().to_string();
      EXPECT_EQ(*s, c.text) << c.json;
      EXPECT_TRUE(r.finish()) << c.json;
    }
  }
}

TEST(JsonReaderStrings, Refusals) {
  struct Case {
    std::string json;
    JsonInput kind;
    std::string message;
    std::size_t column;
  };
  // Columns count from 1 and point at the start of the offending part: in "ab\xff" the quote is 1,
  // a is 2, b is 3 and the bad byte is 4. For an escape that is the backslash, even when a later
  // digit is wrong. A string that never closes is reported one past its last character, hence 5
  // for the four characters of "abc.
  const Case cases[] = {
      {"\"ab\xff\"", JsonInput::Bytes, "invalid UTF-8 in a string", 4},
      {"\"\xc0\xaf\"", JsonInput::Bytes, "invalid UTF-8 in a string", 2},          // overlong
      {"\"\xed\xa0\x80\"", JsonInput::Bytes, "invalid UTF-8 in a string", 2},      // surrogate
      {"\"\xf4\x90\x80\x80\"", JsonInput::Bytes, "invalid UTF-8 in a string", 2},  // > U+10FFFF
      {"\"\xe2\x82\"", JsonInput::Bytes, "invalid UTF-8 in a string", 2},          // truncated
      {"\"a\x01\"", JsonInput::Text, "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {R"("\x")", JsonInput::Text, "invalid escape", 2},
      {R"("\u12G4")", JsonInput::Text, "invalid escape", 2},
      {R"("\ud800")", JsonInput::Text, "lone leading surrogate in hex escape", 2},
      {R"("\ud800\u0041")", JsonInput::Text, "lone leading surrogate in hex escape", 2},
      {R"("\udc00")", JsonInput::Text, "lone trailing surrogate in hex escape", 2},
      {R"("abc)", JsonInput::Text, "EOF while parsing a string", 5},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json, c.kind);
    auto s = r.read_string();
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error().message, c.message) << c.json;
    EXPECT_EQ(s.error().column, c.column) << c.json;
  }
  // The text input trusts its bytes.
  JsonReader trusted("\"ab\xff\"", JsonInput::Text);
  // The same bytes were refused at column 4 as Bytes input. As Text they come back unchanged, so
  // whoever chooses Text must already know that the input is valid UTF-8.
  auto s = trusted.read_string();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "ab\xff");
  // Skipping checks strings too.
  JsonReader skipped("[1,\"\xff\"]");
  // No input kind is given here, and the bad byte is still refused, so the default checks as Bytes
  // does.
  EXPECT_EQ(message_of(skipped.skip_value()), "invalid UTF-8 in a string");
}

TEST(JsonReaderIntegers, WidthsAndForms) {
  struct Case {
    std::string json;
    // Selects which read method the row calls; the expected type named in the message follows from
    // it.
    char type;  // 'a' i64, 'b' i32, 'c' i16, 'd' u64, 'e' u32, 'f' u16, 'g' u8
    std::string message;  // "" when it reads
    // Compared only when the row expects success; failing rows carry a 0 that is not looked at.
    std::int64_t value;   // for signed; unsigned compared through u64 below
  };
  // The messages separate three failures. An integer that does not fit is an "invalid value",
  // quoted with all its digits even beyond 64 bits. A value of another type is an "invalid type",
  // and that includes 3.0 and 1e2 although they are whole numbers. Text that is no number at all
  // gives a syntax error. "-0" reads as 0 even for an unsigned type, while "-1" does not fit.
  const Case cases[] = {
      {"0", 'g', "", 0},
      {"-0", 'g', "", 0},
      {"255", 'g', "", 255},
      {"256", 'g', "invalid value: integer `256`, expected u8", 0},
      {"-1", 'g', "invalid value: integer `-1`, expected u8", 0},
      {"3.0", 'g', "invalid type: floating point `3.0`, expected u8", 0},
      {"1e2", 'g', "invalid type: floating point `1e2`, expected u8", 0},
      {"\"3\"", 'g', "invalid type: string \"3\", expected u8", 0},
      {"null", 'g', "invalid type: null, expected u8", 0},
      {"true", 'g', "invalid type: boolean `true`, expected u8", 0},
      {"[3]", 'g', "invalid type: sequence, expected u8", 0},
      {"{}", 'g', "invalid type: map, expected u8", 0},
      {"65535", 'f', "", 65535},
      {"65536", 'f', "invalid value: integer `65536`, expected u16", 0},
      {"4294967295", 'e', "", 4294967295},
      {"4294967296", 'e', "invalid value: integer `4294967296`, expected u32", 0},
      {"-32768", 'c', "", -32768},
      {"32767", 'c', "", 32767},
      {"40000", 'c', "invalid value: integer `40000`, expected i16", 0},
      {"-32769", 'c', "invalid value: integer `-32769`, expected i16", 0},
      {"-2147483648", 'b', "", -2147483648LL},
      {"2147483648", 'b', "invalid value: integer `2147483648`, expected i32", 0},
      {"-9223372036854775808", 'a', "", INT64_MIN},
      {"9223372036854775807", 'a', "", INT64_MAX},
      {"9223372036854775808", 'a', "invalid value: integer `9223372036854775808`, expected i64", 0},
      {"-9223372036854775809", 'a', "invalid value: integer `-9223372036854775809`, expected i64", 0},
      {"18446744073709551616", 'd', "invalid value: integer `18446744073709551616`, expected u64", 0},
      {"01", 'a', "invalid number", 0},
      {"-", 'a', "EOF while parsing a value", 0},
      {"1.", 'a', "invalid number", 0},
      {"+1", 'a', "expected value", 0},
      {"", 'a', "EOF while parsing a value", 0},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    std::string msg;
    std::int64_t got = 0;
    // The read methods return different types, so each case widens its result into got before the
    // common comparison.
    switch (c.type) {
      case 'a': { auto v = r.read_i64(); msg = message_of(v); if (v) got = *v; break; }
      case 'b': { auto v = r.read_i32(); msg = message_of(v); if (v) got = *v; break; }
      case 'c': { auto v = r.read_i16(); msg = message_of(v); if (v) got = *v; break; }
      case 'd': { auto v = r.read_u64(); msg = message_of(v); if (v) got = static_cast<std::int64_t>(*v); break; }
      case 'e': { auto v = r.read_u32(); msg = message_of(v); if (v) got = *v; break; }
      case 'f': { auto v = r.read_u16(); msg = message_of(v); if (v) got = *v; break; }
      case 'g': { auto v = r.read_u8(); msg = message_of(v); if (v) got = *v; break; }
    }
    EXPECT_EQ(msg, c.message) << c.json;
    if (c.message.empty()) { EXPECT_EQ(got, c.value) << c.json; }
  }
  JsonReader r("18446744073709551615");
  // The largest u64 does not fit the signed value field of the table, so it is checked on its own.
  EXPECT_EQ(r.read_u64().value(), UINT64_MAX);
}

TEST(JsonReaderSpans, SkipValueGivesExactBytesOfEachElement) {
  // The string "]}" inside the first element must not close anything, and the escaped quote in the
  // second must not end its string.
  const std::string body = R"( [ {"Put":{"a":[1,2,{"b":"]}"}]}} , "x\"y" ,-1.5e3,true, null ,[] ] )";
  JsonReader r(body);
  ASSERT_TRUE(r.begin_array());
  std::vector<std::string> elements;
  for (;;) {
    // next_element deals with the comma and the closing bracket itself and returns false once the
    // array is done. An error and the end of the array are therefore two separate checks.
    auto more = r.next_element();
    ASSERT_TRUE(more) << more.error().to_string();
    if (!*more) break;
    auto span = r.skip_value();
    ASSERT_TRUE(span) << span.error().to_string();
    // The span holds offsets into the whole input, not into the array: the first element begins at
    // 3, after a blank, the bracket and another blank. Blanks around an element are not part of
    // its span.
    elements.push_back(body.substr(span->begin, span->size()));
  }
  EXPECT_TRUE(r.finish());
  const std::vector<std::string> expected = {R"({"Put":{"a":[1,2,{"b":"]}"}]}})", R"("x\"y")", "-1.5e3",
                                             "true", "null", "[]"};
  EXPECT_EQ(elements, expected);
}

TEST(JsonReaderSyntax, ErrorsNameLineAndColumn) {
  struct Case {
    std::string json;
    std::string message;
    std::size_t line, column;
  };
  // Lines and columns both start at 1, and a line break resets the column. In the third row the
  // second line has three characters, so the end of input is column 4. A trailing comma is
  // reported at the closing bracket that follows it, and a misspelt word at its first letter.
  const Case cases[] = {
      {"[1,]", "trailing comma", 1, 4},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"[1,\n  2", "EOF while parsing a list", 2, 4},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"{1:2}", "key must be a string", 1, 2},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"[tru]", "expected ident", 1, 2},
      {"\n\n  x", "expected value", 3, 3},
      {"1 2", "trailing characters", 1, 3},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    auto s = r.skip_value();
    JsonError e;
    if (!s) {
      e = s.error();
    } else {
      // Input such as "1 2" starts with a complete value, so skip_value succeeds and only finish()
      // sees the rest.
      auto f = r.finish();
      ASSERT_FALSE(f) << c.json;
      e = f.error();
    }
    EXPECT_EQ(e.message, c.message) << c.json;
    EXPECT_EQ(e.line, c.line) << c.json;
    EXPECT_EQ(e.column, c.column) << c.json;
  }
  JsonError e{"missing field `x`", 0, 3, 7};
  EXPECT_EQ(e.to_string(), "missing field `x` at line 3 column 7");
}

TEST(JsonReaderSyntax, NestingIsLimited) {
  // Exactly kMaxDepth nested arrays are accepted and one more is refused. Both texts are balanced,
  // so depth is the only thing that can fail.
  std::string deep(JsonReader::kMaxDepth, '[');
  deep += std::string(JsonReader::kMaxDepth, ']');
  EXPECT_TRUE(JsonReader(deep).skip_value());
  std::string deeper(JsonReader::kMaxDepth + 1, '[');
  deeper += std::string(JsonReader::kMaxDepth + 1, ']');
  EXPECT_EQ(message_of(JsonReader(deeper).skip_value()), "recursion limit exceeded");
}

// A small record with the shapes the catalogue and the log use.
struct Rec {
  std::string name;
  std::uint32_t n = 0;
  std::optional<std::uint64_t> opt;
};
// The position in this list is the index that read_struct hands to the callback, and also the
// position of the field in the array form. The switch in read_rec has to keep the same order.
constexpr std::array<std::string_view, 3> kRecKeys = {"name", "n", "opt"};

JsonResult<Rec> read_rec(JsonReader& r) {
  Rec rec;
  // Bit i of the mask stands for key i, so 0b100 lets opt be missing from an object, while name
  // and n are required. The callback has to consume exactly one value, or the reader would stand
  // in the wrong place for the next key.
  auto ok = read_struct(r, "struct Rec", kRecKeys, 0b100, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: {
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        rec.name = *s;
        return {};
      }
      case 1: {
        auto v = r.read_u32();
        if (!v) return std::unexpected(v.error());
        rec.n = *v;
        return {};
      }
      default: {
        // try_read_null consumes a null and returns true; otherwise it returns false and leaves
        // the value in place for read_u64. A null and a missing key thus both leave opt empty.
        auto null = r.try_read_null();
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        auto v = r.read_u64();
        if (!v) return std::unexpected(v.error());
        rec.opt = *v;
        return {};
      }
    }
  });
  // After an error the partly filled record is dropped and only the error goes to the caller.
  if (!ok) return std::unexpected(ok.error());
  return rec;
}

TEST(JsonReaderShapes, StructByKeyOrByPosition) {
  struct Case {
    std::string json;
    std::string message;
    std::string name;
    std::uint32_t n;
    std::optional<std::uint64_t> opt;
  };
  // Unknown keys are skipped with their whole value, however nested. Of several missing fields the
  // first in key order is named, so {} complains about name. The array form has no optional
  // places: ["a",1] is refused although opt may be missing from an object. Surplus elements are
  // counted to the end, which gives length 5 and not 4.
  const Case cases[] = {
      {R"({"name":"a","n":1,"opt":2})", "", "a", 1, 2},
      {R"({ "opt" : null , "n" : 1 , "name" : "a" })", "", "a", 1, std::nullopt},
      {R"({"n":1,"name":"a"})", "", "a", 1, std::nullopt},
      {R"({"x":{"deep":[1,{"y":null}]},"n":1,"name":"a","z":"q"})", "", "a", 1, std::nullopt},
      {R"(["a",1,null])", "", "a", 1, std::nullopt},
      {R"(["a",1,7])", "", "a", 1, 7},
      {R"({"name":"a"})", "missing field `n`", "", 0, {}},
      {R"({})", "missing field `name`", "", 0, {}},
      {R"({"name":"a","n":1,"name":"b"})", "duplicate field `name`", "", 0, {}},
      {R"(["a",1])", "invalid length 2, expected struct Rec with 3 elements", "", 0, {}},
      {R"([])", "invalid length 0, expected struct Rec with 3 elements", "", 0, {}},
      {R"(["a",1,null,4,5])", "invalid length 5, expected struct Rec with 3 elements", "", 0, {}},
      {R"("x")", "invalid type: string \"x\", expected struct Rec", "", 0, {}},
      {R"(5)", "invalid type: integer `5`, expected struct Rec", "", 0, {}},
      {R"({"name":"a","n":-1})", "invalid value: integer `-1`, expected u32", "", 0, {}},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    auto rec = read_rec(r);
    EXPECT_EQ(message_of(rec), c.message) << c.json;
    if (rec) {
      EXPECT_EQ(rec->name, c.name) << c.json;
      EXPECT_EQ(rec->n, c.n) << c.json;
      EXPECT_EQ(rec->opt, c.opt) << c.json;
      EXPECT_TRUE(r.finish()) << c.json;
    }
  }
  // The duplicate is reported at the second key.
  JsonReader r(R"({"name":"a", "name":"b"})");
  auto rec = read_rec(r);
  ASSERT_FALSE(rec);
  // The brace is column 1, "name" takes 2 to 7, the colon 8, "a" 9 to 11, then comma and blank, so
  // the second key opens at 14.
  EXPECT_EQ(rec.error().column, 14u);
}

TEST(JsonReaderShapes, TuplesAndVariants) {
  constexpr std::array<std::string_view, 3> kinds = {"Ordered", "Sum", "Text"};
  struct Case {
    std::string json;
    std::string message;
    std::size_t index;
    bool payload;
  };
  // A bare word selects a variant without a payload; an object with one key selects one with a
  // payload. Names are case-sensitive, so "text" is unknown. In the last row begin_variant still
  // succeeds, because the second key lies beyond the payload and is found by end_variant.
  const Case cases[] = {
      {R"("Text")", "", 2, false},
      {R"({"Sum":"balance"})", "", 1, true},
      {R"({ "Ordered" : [true] })", "", 0, true},
      {R"("text")", "unknown variant `text`, expected one of `Ordered`, `Sum`, `Text`", 0, false},
      {R"({"Nope":1})", "unknown variant `Nope`, expected one of `Ordered`, `Sum`, `Text`", 0, false},
      {R"({})", "invalid type: empty map, expected enum IndexKind", 0, false},
      {R"(7)", "invalid type: integer `7`, expected enum IndexKind", 0, false},
      {R"({"Sum":"a","Text":null})", "a second key `Text`, expected enum IndexKind with one key", 1, true},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    auto head = begin_variant(r, "enum IndexKind", kinds);
    // Starts out as success and stays so for a bare word, which has no closing brace to check.
    JsonResult<void> rest;
    if (head) {
      EXPECT_EQ(head->index, c.index) << c.json;
      EXPECT_EQ(head->has_payload, c.payload) << c.json;
      if (head->has_payload) {
        // begin_variant stops in front of the payload. The caller must consume it before
        // end_variant, which expects the object to close there.
        auto s = r.skip_value();
        if (s) rest = end_variant(r, "enum IndexKind");
      }
    }
    std::string msg = head ? message_of(rest) : head.error().message;
    EXPECT_EQ(msg, c.message) << c.json;
  }

  constexpr std::array<std::string_view, 2> two = {"A", "B"};
  // The wording depends on the number of names: one stands alone, two are joined by "or", and the
  // three in the table above are introduced by "one of".
  EXPECT_EQ(unknown_variant_message("c", two), "unknown variant `c`, expected `A` or `B`");
  EXPECT_EQ(unknown_variant_message("c", std::span(two).first(1)), "unknown variant `c`, expected `A`");

  // Unit variants: the word, or an object of the word holding null.
  constexpr std::array<std::string_view, 4> units = {"Day", "Week", "Month", "Year"};
  EXPECT_EQ(JsonReader(R"("Month")").read_null().has_value(), false);
  {
    JsonReader r(R"({"Month":null})");
    EXPECT_EQ(read_unit_variant(r, "enum TimeUnit", units).value(), 2u);
  }
  {
    JsonReader r(R"({"Month":1})");
    // In the object form the payload of a unit variant must be null; any other value is refused
    // with its own type in the message.
    EXPECT_EQ(message_of(read_unit_variant(r, "enum TimeUnit", units)),
              "invalid type: integer `1`, expected unit variant");
  }

  // Tuples of exact length.
  for (auto [json, message] : std::vector<std::pair<std::string, std::string>>{
           {"[1,0]", ""},
           {"[1]", "invalid length 1, expected tuple struct Version with 2 elements"},
           {"[1,0,0]", "invalid length 3, expected tuple struct Version with 2 elements"},
           {"{}", "invalid type: map, expected tuple struct Version"},
       }) {
    JsonReader r(json);
    // The callback reads one element per call and ignores its index, as both parts of the version
    // have the same type. The length is checked by read_tuple, not here.
    auto ok = read_tuple(r, "tuple struct Version", 2, [&](std::size_t) -> JsonResult<void> {
      auto v = r.read_u16();
      if (!v) return std::unexpected(v.error());
      return {};
    });
    EXPECT_EQ(message_of(ok), message) << json;
  }
  JsonReader one("[]");
  // The noun follows the count: "1 element" here, "2 elements" above.
  EXPECT_EQ(message_of(read_tuple(one, "struct variant IndexKind::Ordered", 1,
                                  [](std::size_t) -> JsonResult<void> { return {}; })),
            "invalid length 0, expected struct variant IndexKind::Ordered with 1 element");
}

TEST(JsonReaderKeys, KeysWithEscapesAndViews) {
  JsonReader r(R"({"a\u0062":1,"c":[true,false],"d":null})");
  ASSERT_TRUE(r.begin_object());
  auto k = r.next_key();
  // Two layers have to be checked: the result may be an error, and a good result may hold no key
  // when the object has ended.
  ASSERT_TRUE(k && *k);
  EXPECT_EQ(**k, "ab");
  EXPECT_EQ(r.read_i64().value(), 1);
  k = r.next_key();
  EXPECT_EQ(**k, "c");
  ASSERT_TRUE(r.begin_array());
  EXPECT_TRUE(r.next_element().value());
  EXPECT_TRUE(r.read_bool().value());
  EXPECT_TRUE(r.next_element().value());
  EXPECT_FALSE(r.read_bool().value());
  // This call also consumes the closing bracket. Without it the reader would still be inside the
  // inner array, and the next_key that follows would fail.
  EXPECT_FALSE(r.next_element().value());
  k = r.next_key();
  EXPECT_EQ(**k, "d");
  // peek only reports the kind of the coming value; the null is still there for try_read_null to
  // consume.
  EXPECT_EQ(r.peek().value(), JsonKind::Null);
  EXPECT_TRUE(r.try_read_null().value());
  k = r.next_key();
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->has_value());
  EXPECT_TRUE(r.finish());

  // Walking calls outside their container fail instead of misreading.
  JsonReader outside("[1]");
  // The refused call does not spoil the reader: begin_array on the next line still works from the
  // same position.
  EXPECT_EQ(message_of(outside.next_element()), "next_element outside an array");
  ASSERT_TRUE(outside.begin_array());
  EXPECT_EQ(message_of(outside.next_key()), "next_key outside an object");
}

}  // namespace
}  // namespace tarnivel
