/*
 * Checks the exact bytes that the JSON helpers and JsonWriter append to a caller's string. The
 * string and integer helpers are first called alone; a writer is then driven through begin, key,
 * value and end calls and the whole text compared, so a misplaced comma or escape fails.
 */
#include "types/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarnivel::json_writer_test {
namespace {

TEST(JsonWriterEscapes, StringsUseShortEscapesAndLowercaseHex) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"a/b", R"("a/b")"},                       // solidus as is
      {"\x7f", "\"\x7f\""},                      // DEL as is
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
  }
}

TEST(JsonWriterNumbers, Integers) {
  struct Case {
    i128 v;
    std::string text;
  };
  const i128 max = std::numeric_limits<i128>::max();
  const i128 min = std::numeric_limits<i128>::min();
  const Case cases[] = {
      {0, "0"},
      {-5, "-5"},
      {1250, "1250"},
      {max, "170141183460469231731687303715884105727"},
      {min, "-170141183460469231731687303715884105728"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_i128(out, c.v);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.int64(std::numeric_limits<std::int64_t>::min());
  w.uint64(std::numeric_limits<std::uint64_t>::max());
  w.int128(-3);
  w.int128_string(-5);
  w.number(0.5);
  // The product overflows a double to infinity, which JSON cannot express, so null is expected.
  w.number(1e300 * 1e300);
  w.end_array();
  EXPECT_EQ(out, R"([-9223372036854775808,18446744073709551615,-3,"-5",0.5,null])");
}

TEST(JsonWriterStructure, CommasAndColonsArePlacedAutomatically) {
  // Starts non-empty to prove that the writer appends and keeps what the string already held.
  std::string out = "prefix:";
  JsonWriter w(out);
  w.begin_object();
  w.key("a");
  w.int64(1);
  w.key("b");
  w.begin_array();
  w.end_array();
  w.key("c");
  w.begin_array();
  w.boolean(true);
  w.null();
  w.begin_object();
  w.end_object();
  // Raw text counts as one array element: a comma goes before it and before the string after it.
  w.raw(R"({"x":[1]})");
  w.string("s");
  w.end_array();
  w.key("d\"");
  w.begin_object();
  w.key("e");
  w.boolean(false);
  w.end_object();
  w.end_object();
  EXPECT_EQ(out, R"(prefix:{"a":1,"b":[],"c":[true,null,{},{"x":[1]},"s"],"d\"":{"e":false}})");
}

}  // namespace
}  // namespace tarnivel
