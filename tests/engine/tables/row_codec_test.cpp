/*
 * Pins down the stored binary form of table cells and rows. Hex literals fix the exact bytes,
 * round trips show that decoding undoes encoding, and malformed input has to come back as an empty
 * optional. Literals pass through bytes_of and single cells through encoded and decoded, so the
 * tests compare whole byte strings. The sample list from every_variant serves both the round trip
 * and the chosen-cells test. Single cells come first, then stored rows, then value lists and where
 * the cursor stands after success or failure.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/tables/row_codec.h"
#include "types/hex.h"

namespace tarnivel::row_codec_test {
namespace {

// Spaces are dropped so that a literal can group its digits by field. Bad hex records a failure
// and yields an empty string; EXPECT is used because ASSERT cannot return from a function that has
// a result.
std::string bytes_of(std::string_view hex) {
  std::string clean;
  for (char c : hex)
    if (c != ' ') clean.push_back(c);
  auto raw = from_hex(clean);
  EXPECT_TRUE(raw.has_value()) << hex;
  return raw ? std::string(raw->begin(), raw->end()) : std::string();
}

std::string encoded(const Value& v) {
  std::string out;
  encode_value(out, v);
  return out;
}

// Gives nullopt both when the decoder refuses and when bytes are left over: "05 01 00" would
// decode a Boolean, stop at position 2 of 3, and be refused here.
std::optional<Value> decoded(std::string_view bytes) {
  ByteCursor c{bytes};
  auto v = decode_value(c);
  if (v && c.pos != bytes.size()) return std::nullopt;  // a single cell must use all bytes
  return v;
}

const i128 kI128Max = std::numeric_limits<i128>::max();
const i128 kI128Min = std::numeric_limits<i128>::min();

// Holds at least one value for each alternative of Value; a new alternative needs a sample here,
// or EveryVariantRoundTrips fails on it. Extremes and negative numbers are included to exercise
// the full width and sign of the fields.
std::vector<Value> every_variant() {
  Address with{"Dorpsstraat", "1", std::string("bis"), "1234 AB", "Utrecht", "NL"};
  // An addition that is present but empty differs from one that is absent, and the round trip must
  // keep them apart.
  Address empty_addition = with;
  empty_addition.addition = std::string();
  Address without = with;
  without.addition.reset();
  return {
      Value::Null{},
      Value::Text{"héllo \"x\"\n"},
      Value::Text{""},
      Value::Code{"ABC"},
      Value::Checked{"NL91ABNA0417164300"},
      Value::Integer{std::numeric_limits<std::int64_t>::min()},
      Value::Integer{-1},
      Value::Boolean{true},
      Value::Boolean{false},
      Value::Amount{kI128Max},
      Value::Price{kI128Min},
      Value::Quantity{20000000000},
      Value::Percentage{-210000},
      Value::Temperature{2050},
      Value::Money{-1250, "EUR"},
      Value::Duration{3600},
      Value::Distance{-7},
      Value::Date{-719468},
      Value::Timestamp{1700000000000000},
      Value::Period{-5, 13},
      Value::Time{86399},
      Value::Span{{2, TimeUnit::Month}},
      Value::TimeZone{"Europe/Amsterdam"},
      Value::SerialNumber{"F2026-", 1, 4},
      Value::AddressCell{with},
      Value::AddressCell{empty_addition},
      Value::AddressCell{without},
      Value::SepaMandate{{"MANDATE-1", 20454, MandateSequence::Final}},
      Value::Validity{20454, std::nullopt},
      Value::Validity{20454, 20818},
      Value::Channel{ChannelPlatform::Other, "@tarnivel"},
      Value::Recurrence{{1, TimeUnit::Week, 0, std::nullopt}},
      Value::Recurrence{{3, TimeUnit::Year, 0x7f, -3}},
      Value::Password{"$argon2id$v=19$..."},
      Value::Secret{"sealed"},
      Value::Enum{65535},
      Value::Reference{std::numeric_limits<std::uint64_t>::max()},
      Value::AnyReference{4, 9},
  };
}

TEST(RowCodec, EveryVariantRoundTrips) {
  std::vector<bool> seen(Value::kVariantCount);
  for (const Value& v : every_variant()) {
    seen[v.v.index()] = true;
    std::string bytes = encoded(v);
    // The first byte is the alternative's index, so reordering the alternatives would change the
    // meaning of rows already stored. The cast through unsigned char keeps a byte of 128 or more
    // from turning into a huge size where char is signed.
    EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(bytes[0])), v.v.index());
    auto back = decoded(bytes);
    ASSERT_TRUE(back.has_value()) << value_variant_name(v.tag());
    EXPECT_EQ(*back, v) << value_variant_name(v.tag());
    // Encoding again catches a decoded value that compares equal yet would be written differently.
    EXPECT_EQ(encoded(*back), bytes);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

// Numbers follow the tag byte in little-endian order: Enum 258 is 0x0102 and is written 02 01, and
// Money 1250 is 0x04e2, so its 16 bytes begin e2 04. Text carries a four-byte length first, and an
// optional field a marker byte of 00 or 01. A changed literal here means a changed storage format.
TEST(RowCodec, ExactBytes) {
  struct Case {
    Value value;
    const char* hex;
  };
  Address without{"a", "1", std::nullopt, "p", "c", "NL"};
  Address empty = without;
  empty.addition = std::string();
  Case cases[] = {
      {Value::Null{}, "00"},
      {Value::Text{""}, "01 00000000"},
      {Value::Text{"ab"}, "01 02000000 6162"},
      {Value::Integer{5}, "04 0500000000000000"},
      {Value::Boolean{true}, "05 01"},
      {Value::Amount{-1}, "06 ffffffffffffffffffffffffffffffff"},
      {Value::Money{1250, "EUR"}, "0b e2040000000000000000000000000000 03000000 455552"},
      {Value::Date{20527}, "0e 2f500000"},
      {Value::Period{2026, 3}, "10 ea07 03"},
      {Value::Span{{2, TimeUnit::Month}}, "12 0200 02"},
      {Value::SerialNumber{"F", 1, 4}, "14 01000000 46 0100000000000000 04"},
      {Value::AddressCell{without},
       "15 01000000 61 01000000 31 00 01000000 70 01000000 63 02000000 4e4c"},
      {Value::AddressCell{empty},
       "15 01000000 61 01000000 31 01 00000000 01000000 70 01000000 63 02000000 4e4c"},
      {Value::SepaMandate{{"R", 1, MandateSequence::Recurring}}, "16 01000000 52 01000000 02"},
      {Value::Validity{1, std::nullopt}, "17 01000000 00"},
      {Value::Validity{1, 2}, "17 01000000 01 02000000"},
      {Value::Channel{ChannelPlatform::X, "h"}, "18 04 01000000 68"},
      {Value::Recurrence{{1, TimeUnit::Week, 5, std::nullopt}}, "19 0100 01 05 00"},
      {Value::Enum{258}, "1c 0201"},
      {Value::Reference{7}, "1d 0700000000000000"},
      {Value::AnyReference{4, 9}, "1e 04000000 0900000000000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_hex(encoded(c.value)), to_hex(bytes_of(c.hex))) << value_variant_name(c.value.tag());
}

// Sizes include the tag. Money is 1 + 16 for the amount + 4 for the length + 3 for "EUR" = 24;
// SerialNumber is 1 + 4 + 2 + 8 + 1 = 16. A present optional adds its four bytes to the marker,
// which takes Validity from 6 to 10.
TEST(RowCodec, EncodedSizes) {
  struct Case {
    Value value;
    std::size_t size;
  };
  Case cases[] = {
      {Value::Null{}, 1},          {Value::Boolean{}, 2},     {Value::Enum{}, 3},
      {Value::Period{}, 4},        {Value::Span{}, 4},        {Value::Date{}, 5},
      {Value::Time{}, 5},          {Value::Integer{}, 9},     {Value::Reference{}, 9},
      {Value::AnyReference{}, 13}, {Value::Amount{}, 17},     {Value::Text{"abc"}, 8},
      {Value::Money{0, "EUR"}, 24}, {Value::Channel{ChannelPlatform::X, "ab"}, 8},
      {Value::SerialNumber{"ab", 1, 1}, 16}, {Value::SepaMandate{{"ab", 0, {}}}, 12},
      {Value::Validity{0, std::nullopt}, 6}, {Value::Validity{0, 1}, 10},
      {Value::Recurrence{{1, TimeUnit::Day, 0, std::nullopt}}, 6},
      {Value::Recurrence{{1, TimeUnit::Day, 0, 3}}, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encoded(c.value).size(), c.size) << value_variant_name(c.value.tag());
}

TEST(RowCodec, StoredRowWorkedExample) {
  // A row is eight bytes of tx, four bytes of cell count, then the cells back to back. Nothing
  // records a cell's size, so a cell's start is known only after reading those before it.
  std::string row = encode_stored_row(7, {Value::Integer{5}, Value::Null{}});
  EXPECT_EQ(to_hex(row), "0700000000000000" "02000000" "040500000000000000" "00");
  auto back = decode_row(row);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tx, 7u);
  EXPECT_EQ(back->values, (std::vector<Value>{Value::Integer{5}, Value::Null{}}));

  // Without cells just the header remains, 8 + 4 = 12 bytes, and that is still a valid row.
  std::string empty = encode_stored_row(9, {});
  EXPECT_EQ(empty.size(), 12u);
  auto none = decode_row(empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->tx, 9u);
  EXPECT_TRUE(none->values.empty());
}

// Tag 1e is the highest in use, so 1f is the first one refused. Where one field is out of range
// the rest can be well formed: Channel platform 9 is followed by a valid empty text, so only the
// platform can cause the refusal.
TEST(RowCodec, RefusedCells) {
  const char* cases[] = {
      "",                         // no tag
      "1f",                       // tag 31
      "ff",                       // tag 255
      "05 02",                    // Boolean 2
      "05",                       // Boolean without its byte
      "12 0100 04",               // Span unit 4
      "18 09 00000000",           // Channel platform 9
      "16 00000000 00000000 04",  // SepaMandate sequence 4
      "17 00000000 02",           // optional marker 2
      "15 00000000 00000000 02",  // Address addition marker 2
      "19 0100 04 00 00",         // Recurrence unit 4
      "01 05000000 6162",         // text length past the end
      "01 02000000 c328",         // invalid UTF-8
      "01 02000000 c0af",         // overlong UTF-8
      "01 03000000 eda080",       // a surrogate in UTF-8
      "04 01020304",              // Integer cut short
      "06 00",                    // decimal cut short
      "1e 04000000",              // AnyReference without its id
      "0b 00000000000000000000000000000000 0100",  // Money currency length cut
  };
  for (const char* hex : cases) EXPECT_FALSE(decoded(bytes_of(hex)).has_value()) << hex;
}

// The codec checks form, not sense: 0d comes back as 13 in a Period, and a Time takes any four
// bytes. Code that needs a sensible value has to check it after decoding.
TEST(RowCodec, UncheckedFieldsDecodeAsTheyStand) {
  EXPECT_EQ(decoded(bytes_of("10 e907 0d")), Value(Value::Period{2025, 13}));
  EXPECT_EQ(decoded(bytes_of("19 0100 00 00 00")),
            Value(Value::Recurrence{{1, TimeUnit::Day, 0, std::nullopt}}));
  EXPECT_EQ(decoded(bytes_of("11 ffffffff")), Value(Value::Time{0xffffffffu}));
}

TEST(RowCodec, RefusedRows) {
  std::string good = encode_stored_row(1, {Value::Integer{1}, Value::Text{"a"}});
  std::string count3 = good;
  // Byte 8 is the low byte of the count, straight after the eight bytes of tx.
  count3[8] = 3;  // says 3 cells, holds 2
  // A zero byte would itself read as a Null cell, so only the count of 2 shows that it does not
  // belong to the row.
  std::string extra = good + std::string(1, '\0');
  // Keeps the tx and claims 4294967295 cells with none behind it.
  std::string huge = good.substr(0, 8) + bytes_of("ffffffff");
  const std::string cases[] = {
      std::string(),
      std::string(11, '\0'),
      count3,
      extra,
      huge,
      good.substr(0, good.size() - 1),
  };
  for (const std::string& c : cases) EXPECT_FALSE(decode_row(c).has_value()) << to_hex(c);
  // The untouched row must decode, otherwise the refusals above would prove nothing.
  EXPECT_TRUE(decode_row(good).has_value());
}

TEST(RowCodec, ChosenCellsAreTheWholeRowsCells) {
  const std::vector<Value> values = every_variant();
  const std::string row = encode_stored_row(9, values);
  // Filled in beforehand, so that a slot the decoder skips can be told from one it set to Null.
  const Value untouched = Value::Text{"untouched"};
  const std::size_t beyond = values.size() + 3;
  // Any order, a place twice, a place past the row's last cell (left as it was).
  const std::vector<std::size_t> places = {5, 0, values.size() - 1, 5, beyond};
  std::vector<Value> cells(places.size(), untouched);
  auto decoded = decode_row_cells(row, places, cells);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->tx, 9u);
  // The count is that of the row's cells, not of the places asked for.
  EXPECT_EQ(decoded->count, values.size());
  for (std::size_t k = 0; k < places.size(); ++k)
    EXPECT_EQ(cells[k], places[k] < values.size() ? values[places[k]] : untouched) << k;

  // What decode_row refuses, this refuses too: every cell is checked, asked for or not.
  std::string bad_text = encode_stored_row(1, {Value::Integer{1}, Value::Text{"a"}});
  // The last byte is the "a" of the text, and ff cannot occur in UTF-8. Only place 0 is asked for
  // below, so the damage sits in a cell the caller did not request.
  bad_text.back() = '\xff';
  std::string count3 = encode_stored_row(1, {Value::Integer{1}, Value::Text{"a"}});
  count3[8] = 3;
  for (const std::string& c : {std::string(), bad_text, count3, row + std::string(1, '\0')}) {
    std::vector<Value> first(1);
    const std::size_t at[] = {0};
    EXPECT_FALSE(decode_row_cells(c, at, first).has_value()) << to_hex(c);
    EXPECT_FALSE(decode_row(c).has_value()) << to_hex(c);
  }
}

TEST(RowCodec, ValueListLeavesTheCursorAfterItsCells) {
  // A value list starts at its count, without a tx. The cells end at 4 + 9 + 1 = 14 and aabb
  // stands for data that follows, which is not an error here as it is in a row.
  std::string bytes = bytes_of("02000000 04 0500000000000000 00 aabb");
  ByteCursor c{bytes};
  auto list = decode_value_list(c);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Value>{Value::Integer{5}, Value::Null{}}));
  EXPECT_EQ(c.pos, bytes.size() - 2);

  for (const char* hex : {"", "010000", "02000000 00", "01000000 1f", "ffffffff 00"}) {
    std::string b = bytes_of(hex);
    ByteCursor bad{b};
    EXPECT_FALSE(decode_value_list(bad).has_value()) << hex;
    // A failed list puts the cursor back at its start, even when the count and a first cell were
    // already read, as with "02000000 00".
    EXPECT_EQ(bad.pos, 0u);
  }
}

TEST(RowCodec, DecodeStringAndCursorOnFailure) {
  std::string b = bytes_of("03000000 616263 ff");
  ByteCursor c{b};
  EXPECT_EQ(decode_string(c), std::optional<std::string>("abc"));
  EXPECT_EQ(c.pos, 7u);
  // Starts on the final ff: one byte is too short for a text length, and as a tag it is unknown.
  // Both decoders must leave the position at 7.
  ByteCursor bad{b, 7};
  EXPECT_FALSE(decode_string(bad));
  EXPECT_EQ(bad.pos, 7u);
  EXPECT_FALSE(decode_value(bad));
  EXPECT_EQ(bad.pos, 7u);
}

}  // namespace
}  // namespace tarnivel
