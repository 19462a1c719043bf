/*
 * Checks the JSON form in which cells are stored, in both directions. One table pairs values with
 * their exact text: serialize_value must produce that text and deserialize_value must read it
 * back, from Bytes and from Text input. Further tables list other spellings that the reader
 * accepts and inputs that it refuses with a given message. The last tests look at error positions,
 * at cells inside a larger array and at randomly altered text. Most go through stored and
 * read_all, which handle one cell as a complete document.
 */
#include "types/stored_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarnivel::stored_json_test {
namespace {

// The writer appends to the string it was given, so out holds the finished text once
// serialize_value returns.
std::string stored(const Value& v) {
  std::string out;
  JsonWriter w(out);
  serialize_value(v, w);
  return out;
}

// Reads one cell that must take the whole input.
JsonResult<Value> read_all(std::string_view json, JsonInput kind = JsonInput::Bytes) {
  JsonReader r(json, kind);
  auto v = deserialize_value(r);
  // The end is checked just after a good read, so an error inside the cell is reported as it is
  // and not hidden by a complaint about the rest. Trailing white space is allowed; a second value
  // is not.
  if (v) {
    auto end = r.finish();
    if (!end) return std::unexpected(end.error());
  }
  return v;
}

// The ends of the 128-bit range. They have 39 digits, far beyond a JSON number that common readers
// keep exact, and the table expects such amounts as quoted strings.
const i128 kMax = std::numeric_limits<i128>::max();
const i128 kMin = std::numeric_limits<i128>::min();

// One pair serves both directions: the value must be written as exactly this text, and the text
// must read back as an equal value.
struct WriteCase {
  Value value;
  std::string json;
};

// Shared by the round-trip test and the random test. A new variant of Value needs an entry here,
// because the round-trip test fails for a variant that no entry covers.
std::vector<WriteCase> write_cases() {
  Address full{"Dorpsstraat", "1", std::string("a"), "1234 AB", "Utrecht", "NL"};
  // The three addresses differ in the addition alone: "a", absent and empty. Absent is written as
  // null and empty as "", and the two must stay distinct after reading back.
  Address bare = full;
  bare.addition.reset();
  Address empty_addition = full;
  empty_addition.addition = std::string();
  // Many rows sit at the edge of a type, such as 65535 for Enum and 255 for weekdays. Others hold
  // values without a calendar meaning, such as period number 13, since storage keeps what the cell
  // holds and does not judge it. Date -719528 is 1 January of year 0.
  return {
      {Value::Null{}, R"("Null")"},
      {Value::Text{"ab"}, R"({"Text":"ab"})"},
      {Value::Text{""}, R"({"Text":""})"},
      {Value::Text{"q\"r\\s\tt\x01u/caf\xc3\xa9"}, "{\"Text\":\"q\\\"r\\\\s\\tt\\u0001u/caf\xc3\xa9\"}"},
      {Value::Code{"5"}, R"({"Code":"5"})"},
      {Value::Checked{"NL91ABNA0417164300"}, R"({"Checked":"NL91ABNA0417164300"})"},
      {Value::Integer{std::numeric_limits<std::int64_t>::min()}, R"({"Integer":-9223372036854775808})"},
      {Value::Integer{0}, R"({"Integer":0})"},
      {Value::Boolean{true}, R"({"Boolean":true})"},
      {Value::Boolean{false}, R"({"Boolean":false})"},
      {Value::Amount{1250}, R"({"Amount":"1250"})"},
      {Value::Amount{-5}, R"({"Amount":"-5"})"},
      {Value::Amount{0}, R"({"Amount":"0"})"},
      {Value::Amount{kMax}, R"({"Amount":"170141183460469231731687303715884105727"})"},
      {Value::Amount{kMin}, R"({"Amount":"-170141183460469231731687303715884105728"})"},
      {Value::Price{15000000000}, R"({"Price":"15000000000"})"},
      {Value::Quantity{20000000000}, R"({"Quantity":"20000000000"})"},
      {Value::Percentage{210000}, R"({"Percentage":"210000"})"},
      {Value::Temperature{2050}, R"({"Temperature":"2050"})"},
      {Value::Money{1250, "EUR"}, R"({"Money":["1250","EUR"]})"},
      {Value::Money{kMin, ""}, R"({"Money":["-170141183460469231731687303715884105728",""]})"},
      {Value::Duration{-60}, R"({"Duration":-60})"},
      {Value::Distance{std::numeric_limits<std::int64_t>::max()}, R"({"Distance":9223372036854775807})"},
      {Value::Date{20527}, R"({"Date":20527})"},
      {Value::Date{-719528}, R"({"Date":-719528})"},
      {Value::Timestamp{-1}, R"({"Timestamp":-1})"},
      {Value::Period{2026, 3}, R"({"Period":[2026,3]})"},
      {Value::Period{-5, 13}, R"({"Period":[-5,13]})"},
      {Value::Time{34200}, R"({"Time":34200})"},
      {Value::Span{{2, TimeUnit::Month}}, R"({"Span":{"every":2,"unit":"Month"}})"},
      {Value::TimeZone{"Europe/Amsterdam"}, R"({"TimeZone":"Europe/Amsterdam"})"},
      {Value::SerialNumber{"F2026-", 1, 4}, R"({"SerialNumber":["F2026-",1,4]})"},
      {Value::AddressCell{full},
       R"({"Address":{"street":"Dorpsstraat","number":"1","addition":"a","postcode":"1234 AB","city":"Utrecht","country":"NL"}})"},
      {Value::AddressCell{bare},
       R"({"Address":{"street":"Dorpsstraat","number":"1","addition":null,"postcode":"1234 AB","city":"Utrecht","country":"NL"}})"},
      {Value::AddressCell{empty_addition},
       R"({"Address":{"street":"Dorpsstraat","number":"1","addition":"","postcode":"1234 AB","city":"Utrecht","country":"NL"}})"},
      {Value::SepaMandate{{"M-1", -3, MandateSequence::Recurring}},
       R"({"SepaMandate":{"reference":"M-1","signed":-3,"sequence":"Recurring"}})"},
      {Value::Validity{20454, std::nullopt}, R"({"Validity":[20454,null]})"},
      {Value::Validity{20454, 20818}, R"({"Validity":[20454,20818]})"},
      {Value::Channel{ChannelPlatform::X, "@ab"}, R"({"Channel":["X","@ab"]})"},
      {Value::Channel{ChannelPlatform::WhatsApp, ""}, R"({"Channel":["WhatsApp",""]})"},
      {Value::Recurrence{{1, TimeUnit::Week, 3, std::nullopt}},
       R"({"Recurrence":{"every":1,"unit":"Week","weekdays":3,"until":null}})"},
      {Value::Recurrence{{0, TimeUnit::Year, 255, -1}},
       R"({"Recurrence":{"every":0,"unit":"Year","weekdays":255,"until":-1}})"},
      {Value::Password{"$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA"},
       R"({"Password":"$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA"})"},
      {Value::Secret{"sealed"}, R"({"Secret":"sealed"})"},
      {Value::Enum{65535}, R"({"Enum":65535})"},
      {Value::Reference{std::numeric_limits<std::uint64_t>::max()}, R"({"Reference":18446744073709551615})"},
      {Value::AnyReference{4294967295u, 7}, R"({"AnyReference":[4294967295,7]})"},
  };
}

TEST(StoredJsonRoundTrip, EveryVariantIsWrittenExactlyAndReadsBackInBothInputs) {
  auto cases = write_cases();
  // One flag per variant, all false at first and indexed by the variant's position in Value.
  std::vector<bool> covered(Value::kVariantCount);
  for (const auto& c : cases) {
    covered[c.value.v.index()] = true;
    EXPECT_EQ(stored(c.value), c.json);
    for (JsonInput kind : {JsonInput::Bytes, JsonInput::Text}) {
      // Both inputs get the same text and must give the same value, so the choice of input may not
      // change what a valid cell means.
      auto back = read_all(c.json, kind);
      ASSERT_TRUE(back) << c.json << ": " << back.error().to_string();
      EXPECT_EQ(*back, c.value) << c.json;
      // Writing the value again must give the same bytes; equality of the values alone would not
      // show a change in their text.
      EXPECT_EQ(stored(*back), c.json);
    }
  }
  // Names the position of a variant without a row in the table, so that a newly added one cannot
  // go untested.
  for (std::size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << "variant " << i;
}

// The reader takes more forms than the writer produces. These texts are therefore compared by
// value and not written back: "+1250" and "001250" both read as 1250 and would be stored as
// "1250".
TEST(StoredJsonRead, AcceptedVariations) {
  // Has no addition, so it matches inputs that leave the member out as well as those that give
  // null.
  Address bare{"s", "n", std::nullopt, "p", "c", "NL"};
  struct Case {
    std::string json;
    Value value;
  };
  // A composite may come as an object with its members in any order, with unknown members skipped,
  // or as an array in fixed order. An optional member may be missing from an object, but an array
  // needs null in its place. A word such as "Month" may also be an object with that key and null.
  // Leading zeros do not count against the range, so the smallest amount still reads with two of
  // them.
  const Case cases[] = {
      {R"({"Null":null})", Value::Null{}},
      {R"({"Amount":"+1250"})", Value::Amount{1250}},
      {R"({"Amount":"001250"})", Value::Amount{1250}},
      {R"({"Amount":"-0"})", Value::Amount{0}},
      {R"({"Amount":"-00170141183460469231731687303715884105728"})", Value::Amount{kMin}},
      {R"({"Validity":[20454,null]})", Value::Validity{20454, std::nullopt}},
      {R"({"Address":{"country":"NL","city":"c","postcode":"p","number":"n","street":"s"}})",
       Value::AddressCell{bare}},
      {R"({"Address":{"street":"s","extra":{"x":[1,"y",null]},"number":"n","addition":null,"postcode":"p","city":"c","country":"NL"}})",
       Value::AddressCell{bare}},
      {R"({"Address":["s","n",null,"p","c","NL"]})", Value::AddressCell{bare}},
      {R"({"Address":["s","n","","p","c","NL"]})", Value::AddressCell{{"s", "n", "", "p", "c", "NL"}}},
      {R"({"Recurrence":{"every":1,"unit":"Week","weekdays":1}})",
       Value::Recurrence{{1, TimeUnit::Week, 1, std::nullopt}}},
      {R"({"Recurrence":[1,"Week",1,null]})", Value::Recurrence{{1, TimeUnit::Week, 1, std::nullopt}}},
      {R"({"Span":{"every":2,"unit":{"Month":null}}})", Value::Span{{2, TimeUnit::Month}}},
      {R"({"Span":[2,"Day"]})", Value::Span{{2, TimeUnit::Day}}},
      {R"({"Channel":[{"X":null},"h"]})", Value::Channel{ChannelPlatform::X, "h"}},
      {R"({"SepaMandate":["r",1,{"OneOff":null}]})", Value::SepaMandate{{"r", 1, MandateSequence::OneOff}}},
      {R"({"Period":[-5,13]})", Value::Period{-5, 13}},
      {R"({"Time":90000})", Value::Time{90000}},
      {" { \"Money\" : [ \"1250\" , \"EUR\" ] } ", Value::Money{1250, "EUR"}},
      {"\t{\n\"Span\"\r:\n{ \"unit\" : \"Day\" , \"every\" : 0 }\n}\n", Value::Span{{0, TimeUnit::Day}}},
      {R"({"Text":"\u00e9\ud83d\ude00\/"})", Value::Text{"\xc3\xa9\xf0\x9f\x98\x80/"}},
  };
  for (const auto& c : cases) {
    for (JsonInput kind : {JsonInput::Bytes, JsonInput::Text}) {
      auto v = read_all(c.json, kind);
      // Stops the test at the first unreadable text, because the next line takes the value out of
      // the result.
      ASSERT_TRUE(v) << c.json << ": " << v.error().to_string();
      EXPECT_EQ(*v, c.value) << c.json;
    }
  }
}

// Fixes the wording of errors as well as the refusal itself, so changing a message in the reader
// means changing its row here.
TEST(StoredJsonRead, Refusals) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Range rows use the first number that no longer fits: 65536 for u16, 256 for u8 and 2147483648
  // for i32. "Invalid type" marks the wrong sort of JSON value, "invalid value" the right sort
  // with unusable content, so a quoted "12.50" is a bad value while a bare 1250 is a bad type for
  // an amount. Arrays are refused when too short or too long.
  const Case cases[] = {
      // envelope
      {R"("Text")", "invalid type: unit variant, expected the payload of `Text`"},
      {R"("Nul")", "unknown variant `Nul`"},
      {R"("null")", "unknown variant `null`"},
      {R"({"text":"a"})", "unknown variant `text`"},
      {R"({})", "invalid type: empty map, expected enum Value"},
      {R"({"Text":"a","Code":"b"})", "a second key `Code`, expected enum Value with one key"},
      {R"(5)", "invalid type: integer `5`, expected enum Value"},
      {R"([])", "invalid type: sequence, expected enum Value"},
      {R"(null)", "invalid type: null, expected enum Value"},
      {R"(true)", "invalid type: boolean `true`, expected enum Value"},
      {R"({"Null":0})", "invalid type: integer `0`, expected unit variant"},
      {R"({"Text":"a")", "EOF while parsing an object"},
      // integers and booleans
      {R"({"Integer":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"Integer":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"Date":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"Enum":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"Reference":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"Time":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"Boolean":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"Boolean":null})", "invalid type: null, expected a boolean"},
      {R"({"Text":null})", "invalid type: null, expected a string"},
      // decimals
      {R"({"Amount":"12.50"})", "invalid value: string \"12.50\", expected a string holding a scaled integer"},
      {R"({"Amount":"1 250"})", "invalid value: string \"1 250\", expected a string holding a scaled integer"},
      {R"({"Amount":""})", "invalid value: string \"\", expected a string holding a scaled integer"},
      {R"({"Amount":"-"})", "invalid value: string \"-\", expected a string holding a scaled integer"},
      {R"({"Amount":"+"})", "invalid value: string \"+\", expected a string holding a scaled integer"},
      {R"({"Amount":" 1"})", "invalid value: string \" 1\", expected a string holding a scaled integer"},
      {R"({"Amount":"1e3"})", "invalid value: string \"1e3\", expected a string holding a scaled integer"},
      {R"({"Amount":1250})", "invalid type: integer `1250`, expected a string holding a scaled integer"},
      {R"({"Amount":"170141183460469231731687303715884105728"})",
       "invalid value: string \"170141183460469231731687303715884105728\", expected a string holding a scaled integer"},
      {R"({"Price":"-170141183460469231731687303715884105729"})",
       "invalid value: string \"-170141183460469231731687303715884105729\", expected a string holding a scaled integer"},
      {R"({"Money":[1250,"EUR"]})", "invalid type: integer `1250`, expected a string holding a scaled integer"},
      // arrays
      {R"({"Period":[40000,3]})", "invalid value: integer `40000`, expected i16"},
      {R"({"Period":[2026,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"Period":[2026,3.0]})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"Period":{"year":2026,"number":3}})", "invalid type: map, expected tuple variant Value::Period"},
      {R"({"Validity":[20454]})", "invalid length 1, expected tuple variant Value::Validity with 2 elements"},
      {R"({"Validity":[20454,null,null]})", "invalid length 3, expected tuple variant Value::Validity with 2 elements"},
      {R"({"Money":["1"]})", "invalid length 1, expected tuple variant Value::Money with 2 elements"},
      {R"({"SerialNumber":["F",1]})", "invalid length 2, expected tuple variant Value::SerialNumber with 3 elements"},
      {R"({"SerialNumber":["F",1,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"AnyReference":[4294967296,1]})", "invalid value: integer `4294967296`, expected u32"},
      // composites
      {R"({"Address":{"street":"s","number":"n","postcode":"p","country":"NL"}})", "missing field `city`"},
      {R"({"Address":{"street":"s","street":"t","number":"n","postcode":"p","city":"c","country":"NL"}})",
       "duplicate field `street`"},
      {R"({"Address":{"street":null,"number":"n","postcode":"p","city":"c","country":"NL"}})",
       "invalid type: null, expected a string"},
      {R"({"Address":["s","n","p","c","NL"]})", "invalid length 5, expected struct Address with 6 elements"},
      {R"({"Address":["s","n",null,"p","c","NL",1]})", "invalid length 7, expected struct Address with 6 elements"},
      {R"({"Address":"s"})", "invalid type: string \"s\", expected struct Address"},
      {R"({"Recurrence":{"every":1,"unit":"Week","until":null}})", "missing field `weekdays`"},
      {R"({"Recurrence":[1,"Week",1]})", "invalid length 3, expected struct Recurrence with 4 elements"},
      {R"({"Recurrence":{"every":1,"unit":"Week","weekdays":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"Span":{"every":65536,"unit":"Day"}})", "invalid value: integer `65536`, expected u16"},
      {R"({"SepaMandate":{"reference":"r","signed":1}})", "missing field `sequence`"},
      // words
      {R"({"Span":{"every":1,"unit":"month"}})",
       "unknown variant `month`, expected one of `Day`, `Week`, `Month`, `Year`"},
      {R"({"Span":{"every":1,"unit":{"Month":1}}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"Span":{"every":1,"unit":{"Month":null,"Day":null}}})",
       "a second key `Day`, expected enum TimeUnit with one key"},
      {R"({"Span":{"every":1,"unit":2}})", "invalid type: integer `2`, expected enum TimeUnit"},
      {R"({"Channel":["website","h"]})",
       "unknown variant `website`, expected one of `Website`, `LinkedIn`, `Instagram`, `Facebook`, `X`, `TikTok`, "
       "`YouTube`, `WhatsApp`, `Other`"},
      {R"({"SepaMandate":{"reference":"r","signed":1,"sequence":"one_off"}})",
       "unknown variant `one_off`, expected one of `OneOff`, `First`, `Recurring`, `Final`"},
  };
  for (const auto& c : cases) {
    for (JsonInput kind : {JsonInput::Bytes, JsonInput::Text}) {
      auto v = read_all(c.json, kind);
      // Must come before the message is read, as a result that holds a value has no error.
      ASSERT_FALSE(v) << c.json;
      // Unknown-variant messages of the envelope list all 31 names; compare their start.
      EXPECT_EQ(v.error().message.substr(0, c.message.size()), c.message) << c.json;
      // Compares the full message, except for a row that gives just the start of an
      // unknown-variant message. Rows for words such as `month` include their list after
      // "expected", so they are compared in full too.
      if (c.message.rfind("unknown variant", 0) != 0 || c.message.find("expected") != std::string::npos) {
        EXPECT_EQ(v.error().message, c.message) << c.json;
      }
    }
  }
}

TEST(StoredJsonRead, ErrorsCarryThePositionAndBytesInputChecksUtf8) {
  auto v = read_all("{\"Address\":{\n  \"street\":\"s\",\n  \"street\":\"t\"}}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "duplicate field `street`");
  // Lines and columns count from 1. The position is the opening quote of the second "street",
  // after two spaces on the third line, and not the end of the input.
  EXPECT_EQ(v.error().line, 3u);
  EXPECT_EQ(v.error().column, 3u);

  // The byte C3 opens a two-byte sequence, but the parenthesis after it is no continuation byte.
  // C3 is the 11th byte of the text, hence the column expected below.
  const std::string bad = "{\"Text\":\"a\xc3(\"}";
  auto bytes = read_all(bad, JsonInput::Bytes);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "invalid UTF-8 in a string");
  EXPECT_EQ(bytes.error().column, 11u);

  // An unknown member of a composite is skipped, but its strings are still checked.
  auto skipped = read_all("{\"Span\":{\"x\":\"\xff\",\"every\":1,\"unit\":\"Day\"}}", JsonInput::Bytes);
  // The string belongs to the unknown member "x", whose value is thrown away, and the rest of the
  // span is complete; its bad byte alone causes the refusal.
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message, "invalid UTF-8 in a string");
}

TEST(StoredJsonRead, ConsumesExactlyOneValue) {
  // Cells inside a row array, as the log writes them; the caller checks what follows.
  std::string row;
  JsonWriter w(row);
  // The cells share one writer with the array around them, so the commas come from the writer and
  // serialize_value must not add its own.
  w.begin_array();
  serialize_value(Value::Integer{1}, w);
  serialize_value(Value::Null{}, w);
  serialize_value(Value::Money{5, "EUR"}, w);
  w.end_array();
  EXPECT_EQ(row, R"([{"Integer":1},"Null",{"Money":["5","EUR"]}])");
  JsonReader r(row);
  // The array has to be opened by hand. After that next_element answers whether another cell
  // follows, and deserialize_value must stop right behind each cell for the next answer to be
  // right.
  ASSERT_TRUE(r.begin_array());
  std::vector<Value> cells;
  while (r.next_element().value()) cells.push_back(deserialize_value(r).value());
  // Succeeds because the loop ran until next_element found the closing bracket, which leaves
  // nothing but the end of the input.
  EXPECT_TRUE(r.finish());
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[2], Value(Value::Money{5, "EUR"}));

  JsonReader two(R"("Null" "Null")");
  EXPECT_TRUE(deserialize_value(two));
  // The first "Null" takes six characters with its quotes, so the reader stands right behind it,
  // before the space. The finish call then fails on the second value, which shows that reading a
  // cell does not check what follows.
  EXPECT_EQ(two.offset(), 6u);
  EXPECT_FALSE(two.finish());
}

// Bounded randomized rounds: random cells round-trip byte-identically, and every
// corruption of their bytes either reads as some cell or fails cleanly.
TEST(StoredJsonRandom, RoundTripAndCorruptedBytes) {
  // The fixed seed repeats the same sequence of raw draws, so a failing round can be run again.
  std::mt19937_64 rng(12345);
  auto text = [&] {
    // Picks pieces that matter to escaping: a quote, a backslash, control characters and
    // characters of several bytes. Each piece is a whole UTF-8 sequence, so any joining of them is
    // valid text, and zero to five are joined.
    static const std::string pieces[] = {"a", "\"", "\\", "\t", "\x01", "\xc3\xa9", "\xf0\x9f\x98\x80", "/", " "};
    std::string t;
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) t += pieces[rng() % std::size(pieces)];
    return t;
  };
  // Joins two 64-bit draws into 128 bits. The cast to the signed type keeps the bits, so about
  // half of the amounts are negative.
  auto wide = [&] { return static_cast<i128>((static_cast<u128>(rng()) << 64) | rng()); };
  // Taken once before the loop; each round changes a copy of one entry, so changes do not pile up
  // in the table.
  auto cases = write_cases();
  for (int round = 0; round < 3000; ++round) {
    Value v = cases[rng() % cases.size()].value;
    // Perturb the payload where it has texts or numbers.
    if (auto* t = v.get_if<Value::Text>()) t->text = text();
    // A copied cell holds a single variant, so at most one of these branches applies. Variants
    // without a branch go through with their table value.
    if (auto* a = v.get_if<Value::Amount>()) a->units = wide();
    if (auto* m = v.get_if<Value::Money>()) {
      m->amount = wide();
      m->currency = text();
    }
    if (auto* i = v.get_if<Value::Integer>()) i->value = static_cast<std::int64_t>(rng());
    if (auto* a = v.get_if<Value::AddressCell>()) {
      // Changes a copy of the address and then replaces the whole cell with it. The addition is
      // dropped in about half of these rounds to mix null with text.
      Address changed = a->address();
      changed.city = text();
      if (rng() % 2) changed.addition.reset();
      *a = Value::AddressCell{std::move(changed)};
    }
    std::string json = stored(v);
    auto back = read_all(json);
    // Unaltered text must always read, so a failure here ends the test and prints the JSON that
    // caused it.
    ASSERT_TRUE(back) << json << ": " << back.error().to_string();
    ASSERT_EQ(*back, v) << json;
    ASSERT_EQ(stored(*back), json);

    std::string bad = json;
    // The remainder needs a text that is not empty; the shortest cell, "Null" with its quotes, has
    // six bytes.
    std::size_t at = rng() % bad.size();
    // Replaces one byte, removes one, or cuts the text off at that place. The new byte may equal
    // the old one and a cut at 0 leaves nothing, so the result can still be valid or be empty.
    switch (rng() % 3) {
      case 0: bad[at] = static_cast<char>(rng()); break;
      case 1: bad.erase(at, 1); break;
      default: bad.resize(at); break;
    }
    for (JsonInput kind : {JsonInput::Bytes, JsonInput::Text}) {
      auto r = read_all(bad, kind);
      // Altered text may still read as a cell, for instance when a digit changes, so success is
      // not held against it. On failure the offset must lie within the text; it may equal the size
      // when the input ended too early.
      if (!r) { EXPECT_LE(r.error().offset, bad.size()) << bad; }
    }
  }
}

}  // namespace
}  // namespace tarnivel
