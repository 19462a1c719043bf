/*
 * Checks the conversion between decimal text and 128-bit integers that count units of a scale, so
 * 1234.50 at scale 2 is 123450. Parsing is tested against a table of values and refusals,
 * formatting against a table of texts, and then both together on random values. The remaining
 * tests pin the scale and written decimals per cell variant and the separate reader for unsigned
 * 64-bit whole numbers.
 */
#include "types/decimal.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <variant>

namespace tarnivel::decimal_test {
namespace {

const i128 kMax = std::numeric_limits<i128>::max();
const i128 kMin = std::numeric_limits<i128>::min();
const std::string kMalformed = "a decimal string, such as \"1234.50\"";

// Fits 128 bits up to n = 38; the cases below use 30 and 36.
i128 pow10(int n) {
  i128 v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// Comparing as text makes a failed check show digits; at scale 0 different values give different
// texts.
std::string show(i128 v) { return format_decimal(v, 0, 0); }

struct ParseCase {
  std::string text;
  std::uint32_t scale;
  std::variant<i128, std::string> want;  // value or refusal
};

TEST(DecimalParse, ReadsOrRefusesExactly) {
  // Zeros past the scale are dropped, so 12.340 at scale 2 is 1234, but 12.345 is refused rather
  // than rounded. The length limit counts digits, not size: 31 zeros are too large. Below it the
  // range still applies, and it is symmetric: the text of kMin at scale 10 is refused though 128
  // bits could hold it.
  const ParseCase cases[] = {
      // Amounts (scale 2).
      {"1234.50", 2, i128(123450)},
      {"7", 2, i128(700)},
      {"-0.05", 2, i128(-5)},
      {"12.340", 2, i128(1234)},
      {"12.3400", 2, i128(1234)},
      {"12.0", 2, i128(1200)},
      {"007.10", 2, i128(710)},
      {"-0", 2, i128(0)},
      {"0.000", 2, i128(0)},
      {"12.345", 2, std::string("at most 2 decimals")},
      {"0.001", 2, std::string("at most 2 decimals")},
      // Malformed, in every way the readers meet.
      {"+5", 2, kMalformed},
      {" 5", 2, kMalformed},
      {"5 ", 2, kMalformed},
      {"1,5", 2, kMalformed},
      {"1.000,00", 2, kMalformed},
      {"", 2, kMalformed},
      {"-", 2, kMalformed},
      {".", 2, kMalformed},
      {".5", 2, kMalformed},
      {"5.", 2, kMalformed},
      {"1.2.3", 2, kMalformed},
      {"--5", 2, kMalformed},
      {"-.5", 2, kMalformed},
      {"1e5", 2, kMalformed},
      {"0x10", 2, kMalformed},
      {"\xef\xbc\x95", 2, kMalformed},  // a full-width digit five
      // Size limits: 30 digits before the point, then the 128-bit range.
      {std::string(30, '9'), 2, pow10(30) * 100 - 100},
      {std::string(31, '0'), 2, std::string("too large")},
      {"-" + std::string(31, '1'), 6, std::string("too large")},
      {std::string(30, '9') + ".999999", 6, pow10(36) - 1},
      // Malformed wins over too long; decimals win over too long.
      {std::string(31, '1') + "x", 2, kMalformed},
      {std::string(31, '1') + ".345", 2, std::string("at most 2 decimals")},
      // Scale 10: the ends of the range.
      {"17014118346046923173168730371.5884105727", 10, kMax},
      {"-17014118346046923173168730371.5884105727", 10, -kMax},
      {"17014118346046923173168730371.5884105728", 10, std::string("too large")},
      {"-17014118346046923173168730371.5884105728", 10, std::string("too large")},
      {"17014118346046923173168730372", 10, std::string("too large")},
      {"1.5", 10, i128(15000000000)},
      {"1.00000000001", 10, std::string("at most 10 decimals")},
      // Scale 6 (percentages) and scale 0.
      {"0.21", 6, i128(210000)},
      {"0.0000001", 6, std::string("at most 6 decimals")},
      {"12", 0, i128(12)},
      {"12.0", 0, i128(12)},
      {"12.5", 0, std::string("at most 0 decimals")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" at scale " + std::to_string(c.scale));
    auto got = parse_decimal(c.text, c.scale, c.scale);
    if (const i128* want = std::get_if<i128>(&c.want)) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(show(*got), show(*want));
    } else {
      ASSERT_FALSE(got.has_value()) << show(*got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.want));
    }
  }
}

TEST(DecimalParse, MostDecimalsAboveTheScaleNeverTruncates) {
  // Four decimals are allowed here but scale 2 holds two, so the smaller limit must decide and
  // appear in the message.
  auto got = parse_decimal("1.234", 2, 4);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "at most 2 decimals");
}

TEST(DecimalFormat, WritesTheFewestDecimalsAndNoMore) {
  struct Case {
    i128 value;
    std::uint32_t scale, fewest;
    std::string text;
  };
  // Trailing zeros go until the fewest decimals are left: 15000000000 at scale 10 gives 1.5 with 0
  // and 1.50 with 2. The sign must survive a whole part of 0, as in -0.05, and kMin has no
  // positive counterpart in 128 bits, so plain negation would overflow.
  const Case cases[] = {
      {123450, 2, 2, "1234.50"},
      {700, 2, 2, "7.00"},
      {-5, 2, 2, "-0.05"},
      {-1, 2, 2, "-0.01"},
      {0, 2, 2, "0.00"},
      {15000000000, 10, 0, "1.5"},
      {10000000000, 10, 0, "1"},
      {0, 10, 0, "0"},
      {15000000000, 10, 2, "1.50"},
      {12345600000, 10, 2, "1.23456"},
      {1, 10, 2, "0.0000000001"},
      {210000, 6, 2, "0.21"},
      {1000000, 6, 2, "1.00"},
      {-1234567, 6, 2, "-1.234567"},
      {kMax, 10, 2, "17014118346046923173168730371.5884105727"},
      {kMin, 10, 2, "-17014118346046923173168730371.5884105728"},
      {kMax, 6, 2, "170141183460469231731687303715884.105727"},
      {kMin, 2, 2, "-1701411834604692317316873037158841057.28"},
      {kMax, 0, 0, "170141183460469231731687303715884105727"},
      {kMin, 0, 0, "-170141183460469231731687303715884105728"},
      {12, 0, 0, "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_decimal(c.value, c.scale, c.fewest), c.text);
}

// Every value with at most 30 whole digits survives a trip through its text, at each scale.
TEST(DecimalFormat, RoundTripsThroughParse) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(20260315);
  for (std::uint32_t scale : {2u, 6u, 10u}) {
    for (int round = 0; round < 3000; ++round) {
      i128 v = (i128(rng()) << 64) | i128(rng());
      // The shift is 0 to 126, below the width of the type as the language requires.
      v >>= rng() % 127;  // all magnitudes, not only huge ones
      if (rng() % 2) v = -v;
      std::string text = format_decimal(v, scale, rng() % (scale + 1));
      auto back = parse_decimal(text, scale, scale);
      // The position of the point counts the characters before it, so a minus sign is taken off:
      // in -12.5 it is 3, for 2 whole digits.
      std::size_t whole = text.find('.') == std::string::npos ? text.size() : text.find('.');
      if (v < 0) --whole;
      // Formatting can write more digits than parsing takes. At scale 2 up to 37 whole digits
      // occur, at scale 10 no more than 29, so this branch serves scales 2 and 6.
      if (whole > 30) {
        ASSERT_FALSE(back.has_value()) << text;
        EXPECT_EQ(back.error(), "too large");
      } else {
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
        EXPECT_EQ(show(*back), show(v)) << text;
      }
    }
  }
}

TEST(DecimalForm, FollowsTheCellVariant) {
  struct Case {
    Value::Tag tag;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> form;
  };
  const Case cases[] = {
      {Value::Tag::Amount, std::pair{2u, 2u}},      {Value::Tag::Price, std::pair{10u, 2u}},
      {Value::Tag::Quantity, std::pair{10u, 0u}},   {Value::Tag::Percentage, std::pair{6u, 2u}},
      {Value::Tag::Temperature, std::pair{2u, 2u}}, {Value::Tag::Money, std::pair{2u, 2u}},
      {Value::Tag::Integer, std::nullopt},          {Value::Tag::Duration, std::nullopt},
  };
  for (const auto& c : cases) {
    auto form = decimal_form_of(c.tag);
    // Stopping on a mismatch keeps the reads of c.form below from touching an empty optional.
    ASSERT_EQ(form.has_value(), c.form.has_value()) << value_variant_name(c.tag);
    if (form) {
      EXPECT_EQ(form->scale, c.form->first);
      EXPECT_EQ(form->fewest_written, c.form->second);
    }
  }
}

TEST(DecimalWholeNumbers, AnOptionalPlusThenDigitsWithin64Bits) {
  // One plus is allowed here, unlike in parse_decimal. The largest value is 2^64 - 1, and the next
  // number must be refused, not wrapped to 0.
  const struct {
    const char* text;
    std::optional<std::uint64_t> number;
  } cases[] = {{"0", 0},           {"+7", 7},       {"007", 7},    {"18446744073709551615", 18446744073709551615u},
               {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
               {"++1", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt}, {"1a", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_u64(c.text), c.number) << c.text;
}

}  // namespace
}  // namespace tarnivel
