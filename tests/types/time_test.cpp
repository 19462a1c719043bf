/*
 * Checks calendar arithmetic, the text forms of dates, times and periods, and the conversion
 * between instants and local days. A date is a count of days from 1970-01-01 and an instant a
 * count of microseconds from 1970-01-01T00:00:00Z, both negative before that point. Most tests
 * walk a table: accepted text must give the listed number, and refused text the exact error
 * message. The arithmetic and zone tests read their inputs through the parsers, so a broken parser
 * makes them fail as well. The tests share no mutable state and can run in any order.
 */
#include "types/time.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tarnivel::time_test {
namespace {

// Instants count microseconds, so a number of seconds is multiplied by this to become one.
constexpr std::int64_t kSecond = 1000000;

// Uses EXPECT because ASSERT macros work only in functions returning void. A text that fails to
// parse is reported, and the test goes on with day 0, 1970-01-01.
std::int32_t day(std::string_view text) {
  auto d = parse_date(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(0);
}

// Like day(), reports a bad text and goes on, here with instant 0.
std::int64_t instant(std::string_view text) {
  auto t = parse_timestamp(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(0);
}

Zone zone(std::string_view name) {
  auto z = parse_time_zone(name);
  EXPECT_TRUE(z.has_value()) << name;
  return *z;
}

TEST(TimeCivil, DayNumbers) {
  struct Case {
    std::int32_t year;
    unsigned month, day;
    std::int32_t number;
  };
  // There is a year 0, and -1 comes just before it: 0000-01-01 is -719528 and the day before,
  // -719529, is -1-12-31. The 1900-03-01 row catches a wrongly added leap day, which would move it
  // off -25508.
  const Case cases[] = {
      {1970, 1, 1, 0},          {1969, 12, 31, -1},     {2026, 3, 15, 20527},
      {2000, 2, 29, 11016},     {0, 1, 1, -719528},     {9999, 12, 31, 2932896},
      {1900, 3, 1, -25508},     {-1, 12, 31, -719529},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_from_civil(c.year, c.month, c.day), c.number) << c.year << "-" << c.month;
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    // The casts are needed because braces don't allow narrowing from unsigned to a byte.
    EXPECT_EQ(civil_from_day(c.number),
              (CivilDate{c.year, static_cast<std::uint8_t>(c.month), static_cast<std::uint8_t>(c.day)}));
  }
  // Every day number, to both ends of the range, goes to a date and back.
  std::mt19937 rng(7);
  // The random days below would hardly ever hit the two ends, where intermediate sums are most
  // likely to overflow, so they are listed first.
  std::vector<std::int32_t> days = {std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max()};
  // The generator gives unsigned 32-bit values; those above 2147483647 turn negative in the cast
  // (4294967295 becomes -1), so days on both sides of 1970 are tried. The fixed seed repeats the
  // same days on each run.
  for (int i = 0; i < 5000; ++i) days.push_back(static_cast<std::int32_t>(rng()));
  for (std::int32_t d : days) {
    CivilDate c = civil_from_day(d);
    // ASSERT stops at the first mismatch instead of reporting up to 5002 of them.
    ASSERT_EQ(day_from_civil(c.year, c.month, c.day), d);
  }
  // 2000 is divisible by 400 and so a leap year; 1900 is divisible by 100 but not by 400 and is
  // not.
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_EQ(days_in_month(2023, 2), 28u);
  EXPECT_EQ(days_in_month(2024, 2), 29u);
}

TEST(TimeText, QuotesTheGivenText) {
  EXPECT_EQ(quote_text("2026-02-30"), "\"2026-02-30\"");
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_text("\n\r\t"), "\"\\n\\r\\t\"");
  // The length 3 is given because a string built from the bare literal would end at the NUL.
  EXPECT_EQ(quote_text(std::string("x\0y", 3)), "\"x\\0y\"");
  // Control characters without a short escape are written as their code point in hex, with no
  // leading zeros.
  EXPECT_EQ(quote_text("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  // The printable two-byte letter is kept as it is, while the bytes e2 80 8b, code point 200b, are
  // escaped because the reader would not see them.
  EXPECT_EQ(quote_text("caf\xc3\xa9 \xe2\x80\x8b"), "\"caf\xc3\xa9 \\u{200b}\"");  // zero width space
  EXPECT_EQ(quote_text("a\xff"), "\"a\\xff\"");
}

struct DateCase {
  std::string text;
  // Empty when the text must be refused.
  std::optional<std::int32_t> day;
};

TEST(TimeDate, ParsesOnlyRealDates) {
  // The rows with a stray sign, such as +026-01-05, keep the full ten characters, so a length
  // check alone doesn't refuse them; each field must consist of digits.
  const DateCase cases[] = {
      {"2024-02-29", 19782},
      {"1970-01-01", 0},
      {"0000-01-01", -719528},
      {"9999-12-31", 2932896},
      {"2026-03-15", 20527},
      {"2023-02-29", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-01-00", std::nullopt},
      {"2026-1-5", std::nullopt},
      {"26-01-05", std::nullopt},
      {"2026/01/05", std::nullopt},
      {"2026-01-05-", std::nullopt},
      {"+026-01-05", std::nullopt},
      {"2026-+1-05", std::nullopt},
      {"2026--1-05", std::nullopt},
      {"2026-01--5", std::nullopt},
      {"2026-01-05T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_date(c.text);
    if (c.day) {
      // Must be an ASSERT: the next lines dereference the result, which is undefined when it holds
      // an error.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.day) << c.text;
      // Accepted dates have just one spelling, zero-padded, so formatting must give back the same
      // text.
      EXPECT_EQ(format_date(*got), c.text);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), "\"" + c.text + "\" is not a date, YYYY-MM-DD");
    }
  }
}

// Years are padded to four digits, a minus sign not counted, and simply grow longer beyond 9999.
TEST(TimeDate, FormatsEveryDayNumber) {
  EXPECT_EQ(format_date(0), "1970-01-01");
  EXPECT_EQ(format_date(-1), "1969-12-31");
  EXPECT_EQ(format_date(day_from_civil(5, 6, 7)), "0005-06-07");
  EXPECT_EQ(format_date(day_from_civil(10000, 1, 1)), "10000-01-01");
  EXPECT_EQ(format_date(day_from_civil(-1, 12, 31)), "-0001-12-31");
  EXPECT_EQ(format_date(std::numeric_limits<std::int32_t>::max()), "5881580-07-11");
  EXPECT_EQ(format_date(std::numeric_limits<std::int32_t>::min()), "-5877641-06-23");
}

TEST(TimeTimestamp, ParsesTheUtcForm) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> micros;
    std::string written;  // when it differs from the text
  };
  // 08:30 is 30600 seconds, so this is 1773563400 seconds after the epoch, in microseconds.
  const std::int64_t base = (20527LL * 86400 + 8 * 3600 + 30 * 60) * kSecond;
  // A fraction counts from the left: .5 is 500000 microseconds, not 5. It may have no digits but
  // not seven. The year 0 row is -62167219200 seconds, too large for a 32-bit int, hence the LL.
  // The last accepted instant is one microsecond before day 2932897.
  const Case cases[] = {
      {"2026-03-15T08:30:00Z", base, ""},
      {"2026-03-15T08:30:00.5Z", base + 500000, "2026-03-15T08:30:00.500000Z"},
      {"2026-03-15T08:30:00.000001Z", base + 1, ""},
      {"2026-03-15T08:30:00.Z", base, "2026-03-15T08:30:00Z"},
      {"2026-03-15T08:30:00.000000Z", base, "2026-03-15T08:30:00Z"},
      {"1969-12-31T23:59:59.999999Z", -1, ""},
      {"0000-01-01T00:00:00Z", -719528LL * 86400 * kSecond, ""},
      {"9999-12-31T23:59:59.999999Z", (2932897LL * 86400) * kSecond - 1, ""},
      {"2026-03-15T08:30Z", std::nullopt, ""},
      {"2026-03-15T24:00:00Z", std::nullopt, ""},
      {"2026-03-15T08:60:00Z", std::nullopt, ""},
      {"2026-03-15T08:30:60Z", std::nullopt, ""},
      {"2026-03-15T08:30:00.1234567Z", std::nullopt, ""},
      {"2026-03-15T08:30:00+01:00", std::nullopt, ""},
      {"2026-03-15t08:30:00Z", std::nullopt, ""},
      {"2026-03-15T08:30:00z", std::nullopt, ""},
      {"2026-03-15 08:30:00Z", std::nullopt, ""},
      {"2026-02-30T08:30:00Z", std::nullopt, ""},
      {"2026-03-15T8:30:00Z", std::nullopt, ""},
      {"2026-03-15T08:30:00.-5Z", std::nullopt, ""},
      {"2026-03-15T08:30:00ZZ", std::nullopt, ""},
      {"2026-03-15", std::nullopt, ""},
      {"Z", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = parse_timestamp(c.text);
    if (c.micros) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.micros) << c.text;
      // An empty written field means the text is already in the form that format_timestamp gives:
      // no fraction when it is zero, otherwise six digits.
      EXPECT_EQ(format_timestamp(*got), c.written.empty() ? c.text : c.written);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), "\"" + c.text + "\" is not a timestamp, YYYY-MM-DDTHH:MM:SSZ");
    }
  }
}

TEST(TimeTimestamp, FormatsEveryInstant) {
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00Z");
  // Negative instants round down to the day and second, so -1 is the last microsecond of 1969, not
  // a negative time on 1970-01-01.
  EXPECT_EQ(format_timestamp(-1), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(format_timestamp(-kSecond), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_timestamp(std::numeric_limits<std::int64_t>::max()),
            "294247-01-10T04:00:54.775807Z");
  // The minimum ends in .775808 below zero; counted up from the second beneath it, that is 1 -
  // .775808 = .224192.
  EXPECT_EQ(format_timestamp(std::numeric_limits<std::int64_t>::min()),
            "-290308-12-21T19:59:05.224192Z");
}

TEST(TimeOfDay, ParsesAndFormats) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> seconds;
  };
  // Values are seconds since midnight: 09:30 is 9 * 3600 + 30 * 60 = 34200. Both 09:30 and
  // 09:30:00 give it, so the loop doesn't format the result back; the shorter form is checked
  // after it.
  const Case cases[] = {
      {"09:30", 34200},   {"09:30:01", 34201}, {"00:00", 0},         {"23:59:59", 86399},
      {"09:30:00", 34200}, {"9:30", std::nullopt}, {"24:00", std::nullopt},
      {"09:60", std::nullopt}, {"09:30:60", std::nullopt}, {"09", std::nullopt},
      {"09:30:00:00", std::nullopt}, {"0930", std::nullopt}, {"+9:30", std::nullopt},
      {"09:3a", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_time(c.text);
    if (c.seconds) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.seconds) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), "\"" + c.text + "\" is not a time of day, HH:MM");
    }
  }
  EXPECT_EQ(format_time(34200), "09:30");
  EXPECT_EQ(format_time(34201), "09:30:01");
  EXPECT_EQ(format_time(0), "00:00");
  EXPECT_EQ(format_time(86399), "23:59:59");
}

TEST(TimePeriod, ParsesAndFormats) {
  struct Case {
    std::string text;
    std::optional<std::pair<int, int>> period;
  };
  // The number after the dash is not tied to months: 01 to 99 are accepted, so 13 and 99 pass, and
  // only 00 is refused.
  const Case cases[] = {
      {"2026-03", std::pair{2026, 3}}, {"2026-13", std::pair{2026, 13}},
      {"2026-99", std::pair{2026, 99}}, {"0000-01", std::pair{0, 1}},
      {"2026-00", std::nullopt},      {"2026-3", std::nullopt},
      {"26-03", std::nullopt},        {"2026-003", std::nullopt},
      {"2026/03", std::nullopt},      {"-026-03", std::nullopt},
      {"2026-+3", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_period(c.text);
    if (c.period) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->year, c.period->first);
      EXPECT_EQ(got->number, c.period->second);
      EXPECT_EQ(format_period(got->year, got->number), c.text);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), "\"" + c.text + "\" is not a period, YYYY-NN");
    }
  }
  EXPECT_EQ(format_period(5, 1), "0005-01");
  // Formatting covers negative years, although parse_period refuses a leading minus.
  EXPECT_EQ(format_period(-1, 12), "-0001-12");
}

TEST(TimeUnitWords, ExactLowerCaseWords) {
  EXPECT_EQ(parse_unit("day"), TimeUnit::Day);
  EXPECT_EQ(parse_unit("week"), TimeUnit::Week);
  EXPECT_EQ(parse_unit("month"), TimeUnit::Month);
  EXPECT_EQ(parse_unit("year"), TimeUnit::Year);
  EXPECT_EQ(parse_unit("Week"), std::nullopt);
  EXPECT_EQ(parse_unit("weeks"), std::nullopt);
  EXPECT_EQ(parse_unit(""), std::nullopt);
  for (auto unit : {TimeUnit::Day, TimeUnit::Week, TimeUnit::Month, TimeUnit::Year})
    EXPECT_EQ(parse_unit(time_unit_word(unit)), unit);
  // Leading zeros don't mean octal: 0042 is 42, not 34.
  EXPECT_EQ(parse_integer("0042"), 42);
  EXPECT_EQ(parse_integer("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // One above the 64-bit maximum is refused instead of wrapping or being cut to the limit.
  EXPECT_EQ(parse_integer("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_integer("-1"), std::nullopt);
  EXPECT_EQ(parse_integer("+1"), std::nullopt);
  EXPECT_EQ(parse_integer(""), std::nullopt);
}

TEST(TimeArithmetic, AddsToDates) {
  struct Case {
    std::string from;
    std::int64_t count;
    TimeUnit unit;
    std::string to;
  };
  // Months and years keep the day of the month, or fall back to the last day of a shorter month:
  // 2026-01-31 plus one month is 2026-02-28. Going back 13 months from January 2026 crosses two
  // year boundaries to December 2024. Year 0 is a leap year, so 0000-03-31 less one month is
  // 0000-02-29.
  const Case cases[] = {
      {"2026-01-31", 1, TimeUnit::Month, "2026-02-28"},
      {"2028-01-31", 1, TimeUnit::Month, "2028-02-29"},
      {"2026-03-31", -1, TimeUnit::Month, "2026-02-28"},
      {"2026-05-31", 1, TimeUnit::Year, "2027-05-31"},
      {"2024-02-29", 1, TimeUnit::Year, "2025-02-28"},
      {"2024-02-29", 4, TimeUnit::Year, "2028-02-29"},
      {"2026-01-01", -1, TimeUnit::Day, "2025-12-31"},
      {"2026-01-15", -13, TimeUnit::Month, "2024-12-15"},
      {"2026-01-15", 0, TimeUnit::Month, "2026-01-15"},
      {"2026-12-31", 2, TimeUnit::Week, "2027-01-14"},
      {"0000-03-31", -1, TimeUnit::Month, "0000-02-29"},
      {"0000-01-15", -1, TimeUnit::Month, "-0001-12-15"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_date(add_to_date(day(c.from), c.count, c.unit)), c.to)
        << c.from << " + " << c.count << " " << time_unit_word(c.unit);

  // Far beyond the range of day numbers the result stays at its end.
  constexpr auto kMaxDay = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMinDay = std::numeric_limits<std::int32_t>::min();
  constexpr auto kBig = std::numeric_limits<std::int64_t>::max();
  constexpr auto kSmall = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(add_to_date(0, kBig, TimeUnit::Day), kMaxDay);
  // Seven times this count doesn't fit in 64 bits, so the limit has to be applied without first
  // forming the plain product.
  EXPECT_EQ(add_to_date(0, kSmall, TimeUnit::Week), kMinDay);
  EXPECT_EQ(add_to_date(0, kBig, TimeUnit::Year), kMaxDay);
  EXPECT_EQ(add_to_date(0, kSmall, TimeUnit::Month), kMinDay);
  EXPECT_EQ(add_to_date(kMaxDay, 1, TimeUnit::Day), kMaxDay);
}

TEST(TimeZoneLookup, ExactIanaNamesOnly) {
  auto amsterdam = parse_time_zone("Europe/Amsterdam");
  ASSERT_TRUE(amsterdam.has_value());
  EXPECT_EQ(amsterdam->name(), "Europe/Amsterdam");
  EXPECT_TRUE(parse_time_zone("UTC").has_value());
  EXPECT_TRUE(parse_time_zone("America/Argentina/Buenos_Aires").has_value());
  for (std::string name : {"europe/amsterdam", "Europe/Amsterdam ", "Europe/Amsterdam\n", "",
                           "localtime", "posixrules", "zone.tab", "posix/Europe/Amsterdam",
                           "Europe/../Europe/Amsterdam", "/usr/share/zoneinfo/UTC",
                           "../../../etc/passwd", "Europe"}) {
    auto got = parse_time_zone(name);
    ASSERT_FALSE(got.has_value()) << name;
    // quote_text is needed here because one name ends in a newline, which the message must show as
    // an escape.
    EXPECT_EQ(got.error(), quote_text(name) + " is not a time zone of the IANA database");
  }
  EXPECT_EQ(parse_time_zone("europe/amsterdam").error(),
            "\"europe/amsterdam\" is not a time zone of the IANA database");
}

TEST(TimeZoneLocal, LocalDaysAndParts) {
  struct Case {
    std::string zone;
    std::string instant;
    std::string local_day;
    int hour, minute;
  };
  // Amsterdam is at UTC+1 in winter and UTC+2 in summer. On 2026-03-29 the clock goes from 01:59
  // to 03:00 at 01:00Z. In October 2040 the hour from 02:00 comes twice: 00:59Z reads 02:59, and
  // 01:00Z a minute later reads 02:00.
  const Case cases[] = {
      {"Europe/Amsterdam", "2026-03-28T23:30:00Z", "2026-03-29", 0, 30},
      {"Europe/Amsterdam", "2026-03-28T22:59:59Z", "2026-03-28", 23, 59},
      {"Europe/Amsterdam", "2026-03-29T00:59:00Z", "2026-03-29", 1, 59},
      {"Europe/Amsterdam", "2026-03-29T01:00:00Z", "2026-03-29", 3, 0},
      {"Europe/Amsterdam", "2026-07-01T22:00:00Z", "2026-07-02", 0, 0},
      // Beyond the last listed transition the zone's recurring rule applies.
      {"Europe/Amsterdam", "2040-03-25T00:59:00Z", "2040-03-25", 1, 59},
      {"Europe/Amsterdam", "2040-03-25T01:00:00Z", "2040-03-25", 3, 0},
      {"Europe/Amsterdam", "2040-07-01T12:00:00Z", "2040-07-01", 14, 0},
      {"Europe/Amsterdam", "2040-10-28T00:59:00Z", "2040-10-28", 2, 59},
      {"Europe/Amsterdam", "2040-10-28T01:00:00Z", "2040-10-28", 2, 0},
      {"Europe/Amsterdam", "9999-07-01T22:00:00Z", "9999-07-02", 0, 0},
      {"America/Nuuk", "2040-07-01T12:00:00Z", "2040-07-01", 11, 0},
      {"Australia/Sydney", "2040-01-01T12:00:00Z", "2040-01-01", 23, 0},
      {"Australia/Sydney", "2040-07-01T12:00:00Z", "2040-07-01", 22, 0},
      {"Asia/Tokyo", "2026-03-15T15:00:00Z", "2026-03-16", 0, 0},
      {"America/New_York", "1970-01-01T00:00:00Z", "1969-12-31", 19, 0},
      {"UTC", "1969-12-31T23:59:59.999999Z", "1969-12-31", 23, 59},
      {"Europe/Amsterdam", "0000-01-01T00:00:00Z", "0000-01-01", 0, 19},  // local mean time
  };
  for (const auto& c : cases) {
    // Adds the zone and instant to each failure below, which would otherwise not tell which row it
    // came from.
    SCOPED_TRACE(c.zone + " " + c.instant);
    Zone z = zone(c.zone);
    std::int64_t t = instant(c.instant);
    EXPECT_EQ(format_date(local_date_of(t, z)), c.local_day);
    LocalParts p = local_parts_of(t, z);
    // The date reached through the separate parts must agree with the one from local_date_of.
    EXPECT_EQ(format_date(day_from_civil(p.year, p.month, p.day)), c.local_day);
    EXPECT_EQ(p.hour, c.hour);
    EXPECT_EQ(p.minute, c.minute);
  }
}

TEST(TimeZoneLocal, StartOfLocalDay) {
  struct Case {
    std::string zone;
    std::string day;
    std::string start;
  };
  // 2026-03-29 in Amsterdam starts at 23:00Z and the next day at 22:00Z, so it lasts 23 hours. In
  // Santiago 04:00Z is already 01:00 at UTC-3. In Nuuk 01:00Z would be 23:00 on the 24th at UTC-2,
  // but the change to UTC-1 at that moment makes it 00:00 on the 25th.
  const Case cases[] = {
      {"Europe/Amsterdam", "2026-03-29", "2026-03-28T23:00:00Z"},
      {"Europe/Amsterdam", "2026-03-30", "2026-03-29T22:00:00Z"},
      {"Europe/Amsterdam", "2026-10-25", "2026-10-24T22:00:00Z"},
      {"Europe/Amsterdam", "2040-07-01", "2040-06-30T22:00:00Z"},
      {"UTC", "2026-03-29", "2026-03-29T00:00:00Z"},
      // Midnight skipped: the day begins at 01:00.
      {"America/Santiago", "2024-09-08", "2024-09-08T04:00:00Z"},
      {"America/Havana", "2026-03-08", "2026-03-08T05:00:00Z"},
      {"America/Havana", "2040-03-11", "2040-03-11T05:00:00Z"},
      // Midnight twice: the earlier.
      {"America/Havana", "2026-11-01", "2026-11-01T04:00:00Z"},
      {"America/Havana", "2040-11-04", "2040-11-04T04:00:00Z"},
      // The clocks go forward at local midnight by a rule with a negative time.
      {"America/Nuuk", "2040-03-25", "2040-03-25T01:00:00Z"},
      {"America/Nuuk", "2040-07-01", "2040-07-01T01:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.day);
    Zone z = zone(c.zone);
    std::int64_t start = start_of_local_day(day(c.day), z);
    EXPECT_EQ(format_timestamp(start), c.start);
    EXPECT_EQ(local_date_of(start, z), day(c.day));
    // Together with the line above, this pins the start to the exact microsecond: it lies in the
    // day, and the one before it lies in the previous day.
    EXPECT_EQ(local_date_of(start - 1, z), day(c.day) - 1);
  }
}

TEST(TimeZoneLocal, ExtremeInstantsDoNotFail) {
  Zone z = zone("Europe/Amsterdam");
  for (std::int64_t t : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    // Division truncates toward zero, so for the minimum this gives -106751991 where the day is
    // really -106751992. The tolerance of one day below covers that as well as the zone's offset.
    std::int64_t utc_day = t / (86400 * kSecond);
    EXPECT_LE(std::abs(local_date_of(t, z) - utc_day), 1);
    // The parts are not compared; the call only has to return at these extremes.
    local_parts_of(t, z);
  }
  // Day numbers beyond the instants' range keep to its ends.
  EXPECT_EQ(start_of_local_day(std::numeric_limits<std::int32_t>::min(), z),
            std::numeric_limits<std::int64_t>::min());
  // 2147483647 days are about 1.86e20 microseconds, while a 64-bit instant ends near 9.2e18, in
  // the year 294247.
  EXPECT_EQ(start_of_local_day(std::numeric_limits<std::int32_t>::max(), z),
            std::numeric_limits<std::int64_t>::max());
  // The year 200000 is far beyond four digits but still within the range of instants, so the round
  // trip must be exact, not clamped.
  std::int32_t far = day_from_civil(200000, 1, 1);
  EXPECT_EQ(local_date_of(start_of_local_day(far, z), z), far);
}

TEST(TimeZoneLocal, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is never resized, so no lock is needed.
  std::vector<int> wrong(4, 0);
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop changes it while the threads run; wrong is captured
    // by reference and outlives them because of the joins below.
    threads.emplace_back([i, &wrong] {
      for (int round = 0; round < 200; ++round) {
        // Odd and even threads ask for different zones, so two threads look up the same name while
        // the other two look up another.
        auto z = parse_time_zone(i % 2 ? "Europe/Amsterdam" : "Pacific/Auckland");
        if (!z) { ++wrong[i]; continue; }
        // Covers 2026-03-15 to 2026-09-30, which includes clock changes in both zones.
        std::int32_t d = 20527 + round;
        if (local_date_of(start_of_local_day(d, *z), *z) != d) ++wrong[i];
      }
    });
  }
  // The joins must come before wrong is read, and a std::thread destroyed while still joinable
  // would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tarnivel
