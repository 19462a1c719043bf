// The installed libdate-tz is built on the system zone database (zoneinfo files) with
// string_view look-ups and the C locale only; the same settings must be seen here, or the
// library's classes would have another layout. Keep <date/tz.h> out of every other file.
#define USE_OS_TZDB 1
#define HAS_STRING_VIEW 1
#define ONLY_C_LOCALE 1
#include <date/tz.h>

#include "types/time.h"

#include "types/decimal.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tarnivel {
namespace {

// Leap seconds are not counted, so every day has the same length.
constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds down, where plain division rounds toward zero. One second before 1970 is -1 / 86400 = 0
// with remainder -1; the signs differ, so the result becomes day -1. The divisor must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant, days_from_civil).
constexpr std::int64_t days_from_civil64(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day is the last day of its year and cannot shift the
  // months. January and February belong to the year before.
  y -= m <= 2;
  // An era is 400 years. The subtraction makes the division round down for negative years: year -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Checked on 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 =
  // 719468, and the result is day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The year has 64 bits so that calculations may run past the 32-bit day range before they are
// clamped.
struct Civil64 {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse (H. Hinnant, civil_from_days).
Civil64 civil_from_days64(std::int64_t z) {
  // Moves day 0 to 0000-03-01, the start of an era in the March-based count.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days collected so far, so that dividing by 365 gives the year within the
  // era, 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February; the return line then adds
  // the year that the March count had taken off.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Holds a day at the ends of the 32-bit range, where a plain cast would wrap to an unrelated date.
std::int32_t clamp_day(std::int64_t day) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      day, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}


// Splits at every occurrence of `sep`.
std::vector<std::string_view> split_all(std::string_view text, char sep) {
  // The result has at least one piece: an empty text gives one empty piece, and "12:" gives "12"
  // and an empty one. The pieces are views into the caller's text.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A two-byte field read with parse_integer.
std::optional<std::int64_t> two_digits(std::string_view piece) {
  // The fixed length refuses "9" and "009"; parse_integer then refuses signs, so "-1" fails too.
  if (piece.size() != 2) return std::nullopt;
  return parse_integer(piece);
}

// The width counts digits and not the sign, and is only a minimum: -5 at width 4 gives "-0005",
// and 12345 stays "12345".
void append_padded(std::string& out, std::int64_t value, int width) {
  char buf[32];
  if (value < 0) {
    out.push_back('-');
    // The magnitude of the least int64 is not an int64; go through unsigned.
    auto magnitude = std::uint64_t(0) - static_cast<std::uint64_t>(value);
    std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(magnitude));
  } else {
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  }
  out.append(buf);
}

// Years outside 0 to 9999 come out longer than four digits or with a minus; read_date does not
// take such texts back.
void append_date(std::string& out, std::int64_t day) {
  Civil64 c = civil_from_days64(day);
  append_padded(out, c.year, 4);
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
}

std::optional<std::int32_t> read_date(std::string_view text) {
  // Three pieces split at "-", of 4, 2 and 2 digits: the dashes stand at 4 and 7, and a
  // dash anywhere else is a piece's character that is no digit. Dates are read for every
  // row a seed or an import brings, so the pieces are not gathered in a list.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view year_piece = text.substr(0, 4);
  // Also makes the dereference of the parsed year below valid, as four digits cannot overflow.
  if (!all_digits(year_piece)) return std::nullopt;
  auto month = parse_integer(text.substr(5, 2));
  auto day = parse_integer(text.substr(8, 2));
  // The month must be checked before days_in_month is called, which uses it as an array index.
  if (!month || !day || *month < 1 || *month > 12) return std::nullopt;
  std::int64_t year = *parse_integer(year_piece);
  // Measures the day against the real month: 2024-02-29 passes and 2023-02-29 is refused.
  if (*day < 1 || *day > days_in_month(year, static_cast<unsigned>(*month))) return std::nullopt;
  return day_from_civil(static_cast<std::int32_t>(year), static_cast<unsigned>(*month),
                        static_cast<unsigned>(*day));
}

std::string refusal(std::string_view text, std::string_view piece) {
  std::string message = quote_text(text);
  message.append(piece);
  return message;
}

}  // namespace

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12; it is not checked here.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return lengths[month - 1];
}

// Does not check that the date exists, and the day number must fit 32 bits.
std::int32_t day_from_civil(std::int32_t year, unsigned month, unsigned day) {
  return static_cast<std::int32_t>(days_from_civil64(year, month, day));
}

// The narrowing is lossless: 32-bit days reach about 5.9 million years either way, well within the
// 32-bit year.
CivilDate civil_from_day(std::int32_t day) {
  Civil64 c = civil_from_days64(day);
  return {static_cast<std::int32_t>(c.year), static_cast<std::uint8_t>(c.month),
          static_cast<std::uint8_t>(c.day)};
}

std::string quote_text(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // U8_NEXT works with 32-bit indexes, so at most 2^31 - 1 bytes are quoted.
  const auto length = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    // Moves i past the character and sets c negative for an ill-formed sequence; start to i is
    // then the stretch to write.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      for (std::int32_t j = start; j < i; ++j) {
        out += "\\x";
        out.push_back(hex[s[j] >> 4]);
        out.push_back(hex[s[j] & 15]);
      }
      continue;
    }
    // Each continue goes on with the while loop, past the test for printable characters, which
    // would give these escapes another form.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    auto category = static_cast<UCharCategory>(u_charType(c));
    bool printable = !(category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ||
                       category == U_SURROGATE || category == U_PRIVATE_USE_CHAR ||
                       category == U_UNASSIGNED || category == U_LINE_SEPARATOR ||
                       category == U_PARAGRAPH_SEPARATOR ||
                       (category == U_SPACE_SEPARATOR && c != ' '));
    if (printable) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

// Takes digits only, with no sign and no white space, so the value is zero or more. Leading zeros
// are accepted ("007" is 7); an empty text or one past the 64-bit range gives none.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    // The digit test comes first, so only digits reach the arithmetic; the built-ins report
    // overflow and do not let it wrap.
    if (!is_digit(c) || __builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  return value;
}

std::expected<std::int32_t, std::string> parse_date(std::string_view text) {
  if (auto day = read_date(text)) return *day;
  return std::unexpected(refusal(text, " is not a date, YYYY-MM-DD"));
}

std::string format_date(std::int32_t day) {
  std::string out;
  append_date(out, day);
  return out;
}

std::expected<std::int64_t, std::string> parse_timestamp(std::string_view text) {
  auto fail = [&] {
    return std::unexpected(refusal(text, " is not a timestamp, YYYY-MM-DDTHH:MM:SSZ"));
  };
  // Only the capital Z is taken as the zone; a text with an offset such as +01:00 is refused.
  if (text.empty() || text.back() != 'Z') return fail();
  std::string_view rest = text.substr(0, text.size() - 1);
  std::size_t t = rest.find('T');
  if (t == std::string_view::npos) return fail();
  auto day = read_date(rest.substr(0, t));
  if (!day) return fail();
  std::string_view clock = rest.substr(t + 1);
  std::string_view fraction;
  if (std::size_t point = clock.find('.'); point != std::string_view::npos) {
    fraction = clock.substr(point + 1);
    clock = clock.substr(0, point);
  }
  std::int64_t fraction_micros = 0;
  // Finer fractions than microseconds are refused, not rounded.
  if (fraction.size() > 6) return fail();
  if (!fraction.empty()) {
    auto digits = parse_integer(fraction);
    if (!digits) return fail();
    fraction_micros = *digits;
    // Fills up the missing places: "5" becomes 500000 and "25" becomes 250000.
    for (std::size_t i = fraction.size(); i < 6; ++i) fraction_micros *= 10;
  }
  auto pieces = split_all(clock, ':');
  if (pieces.size() != 3) return fail();
  auto h = two_digits(pieces[0]);
  auto m = two_digits(pieces[1]);
  auto s = two_digits(pieces[2]);
  // Presence is tested before the values are used. A second of 60 is refused, as days have no leap
  // seconds here.
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return fail();
  // Cannot overflow, as read_date admits at most the year 9999. The fraction counts forward before
  // 1970 as well: 1969-12-31T23:59:59.5Z is -1 second plus 500000, so -500000.
  std::int64_t seconds = std::int64_t(*day) * kSecondsPerDay + *h * 3600 + *m * 60 + *s;
  return seconds * kMicrosPerSecond + fraction_micros;
}

std::string format_timestamp(std::int64_t micros) {
  std::int64_t seconds = micros / kMicrosPerSecond;
  std::int64_t sub = micros % kMicrosPerSecond;
  // Division rounds toward zero, but the fraction must count forward from a whole second. For
  // -500000 the parts 0 and -500000 become -1 and 500000, which prints 23:59:59.500000 on
  // 1969-12-31.
  if (sub < 0) {
    sub += kMicrosPerSecond;
    seconds -= 1;
  }
  std::int64_t day = floor_div(seconds, kSecondsPerDay);
  std::int64_t of_day = seconds - day * kSecondsPerDay;
  std::string out;
  out.reserve(32);
  append_date(out, day);
  out.push_back('T');
  append_padded(out, of_day / 3600, 2);
  out.push_back(':');
  append_padded(out, of_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, of_day % 60, 2);
  // A fraction is written only when it is not zero, and then with all six digits, so ".5" comes
  // back as ".500000".
  if (sub != 0) {
    out.push_back('.');
    append_padded(out, sub, 6);
  }
  out.push_back('Z');
  return out;
}

std::expected<std::uint32_t, std::string> parse_time(std::string_view text) {
  auto pieces = split_all(text, ':');
  bool ok = pieces.size() == 2 || pieces.size() == 3;
  std::int64_t total = 0;
  if (ok) {
    auto h = two_digits(pieces[0]);
    auto m = two_digits(pieces[1]);
    // Starts at zero so that HH:MM and HH:MM:SS pass through the same check; a third piece that
    // cannot be read makes it empty.
    std::optional<std::int64_t> s = std::int64_t(0);
    if (pieces.size() == 3) s = two_digits(pieces[2]);
    ok = h && m && s && *h <= 23 && *m <= 59 && *s <= 59;
    if (ok) total = *h * 3600 + *m * 60 + *s;
  }
  if (!ok) return std::unexpected(refusal(text, " is not a time of day, HH:MM"));
  return static_cast<std::uint32_t>(total);
}

std::string format_time(std::uint32_t seconds) {
  std::string out;
  append_padded(out, seconds / 3600, 2);
  out.push_back(':');
  append_padded(out, seconds / 60 % 60, 2);
  // Seconds are shown only when there are some: 32400 gives "09:00" and 32405 gives "09:00:05".
  if (seconds % 60 != 0) {
    out.push_back(':');
    append_padded(out, seconds % 60, 2);
  }
  return out;
}

std::expected<Value::Period, std::string> parse_period(std::string_view text) {
  std::size_t dash = text.find('-');
  // The length and the dash's place fix the two digit fields, so a second dash fails the digit
  // test.
  if (dash == 4 && text.size() == 7 && all_digits(text.substr(0, 4)) &&
      all_digits(text.substr(5, 2))) {
    // Four digits fit the 16-bit year and two fit the 8-bit number, so neither cast loses
    // anything.
    auto year = static_cast<std::int16_t>(*parse_integer(text.substr(0, 4)));
    auto number = static_cast<std::uint8_t>(*parse_integer(text.substr(5, 2)));
    // Numbers start at 1. Everything from 01 to 99 passes, since the text does not say how many
    // periods the year has.
    if (number != 0) return Value::Period{year, number};
  }
  return std::unexpected(refusal(text, " is not a period, YYYY-NN"));
}

std::string format_year(std::int32_t year) {
  std::string out;
  append_padded(out, year, 4);
  return out;
}

std::string format_period(std::int16_t year, std::uint8_t number) {
  std::string out;
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, number, 2);
  return out;
}

// Takes the exact lower-case singular; "days" and "Day" give none. The stored JSON form has its
// own capitalised words.
std::optional<TimeUnit> parse_unit(std::string_view word) {
  if (word == "day") return TimeUnit::Day;
  if (word == "week") return TimeUnit::Week;
  if (word == "month") return TimeUnit::Month;
  if (word == "year") return TimeUnit::Year;
  return std::nullopt;
}

std::string_view time_unit_word(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Day: return "day";
    case TimeUnit::Week: return "week";
    case TimeUnit::Month: return "month";
    case TimeUnit::Year: return "year";
  }
  // Reached only by a value outside the enum.
  return "day";
}

// Saturates at the ends of the 32-bit day range and so gives a day for any count. Months and years
// keep the day of the month where it exists.
std::int32_t add_to_date(std::int32_t day, std::int64_t count, TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Day:
    case TimeUnit::Week: {
      // The 128-bit product holds any 64-bit count times 7.
      __int128 days = __int128(day) + __int128(count) * (unit == TimeUnit::Week ? 7 : 1);
      // Clamped to 64 bits first, because the cast into clamp_day's argument would otherwise cut
      // off the high bits.
      return clamp_day(static_cast<std::int64_t>(std::clamp<__int128>(
          days, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())));
    }
    case TimeUnit::Month:
    case TimeUnit::Year: {
      Civil64 c = civil_from_days64(day);
      // Counts months from January of year 0, which lets one addition carry across years: 1970-01
      // less one month is 23639, giving year 1969 and month0 11, December.
      __int128 months = __int128(c.year) * 12 + (c.month - 1) +
                        __int128(count) * (unit == TimeUnit::Year ? 12 : 1);
      __int128 year = months / 12;
      __int128 month0 = months % 12;
      // Needed for dates before year 0, where the remainder is negative: -1 month in all becomes
      // month0 11 of year -1.
      if (month0 < 0) {
        month0 += 12;
        year -= 1;
      }
      // Years this far out lie beyond every 32-bit day number.
      if (year > 6'000'000) return std::numeric_limits<std::int32_t>::max();
      // Also keeps the narrowing casts below within their range.
      if (year < -6'000'000) return std::numeric_limits<std::int32_t>::min();
      auto y = static_cast<std::int64_t>(year);
      auto m = static_cast<unsigned>(month0) + 1;
      // Falls back to the last day of a shorter month: 31 January plus one month is 28 or 29
      // February. Two single months therefore need not equal one step of two months, as the day
      // has already been lowered.
      unsigned d = std::min(c.day, days_in_month(y, m));
      return clamp_day(days_from_civil64(y, m, d));
    }
  }
  return day;
}

// ---- Time zones --------------------------------------------------------------------------

namespace {

// A zone's recurring rule in the POSIX TZ form that ends a zoneinfo file, such as
// "CET-1CEST,M3.5.0,M10.5.0/3" (with the extensions of RFC 8536: quoted names like <-02>,
// and transition times from -167 to 167 hours).
struct PosixRule {
  // Julian1 counts days 1 to 365 and leaves out 29 February, Zero counts 0 to 365 and includes it,
  // and Month names a weekday of a week in a month, where week 5 means the last.
  struct When {
    enum class Form { Julian1, Zero, Month } form = Form::Month;
    int a = 0, b = 0, c = 0;          // Jn: a=n; n: a=n; Mm.w.d: a=m, b=w, c=d
    std::int64_t time = 2 * 3600;     // local seconds after the day's midnight
  };
  std::int64_t std_offset = 0;  // seconds east of UTC
  // While this is false, dst_offset, start and end carry no meaning, and rule_stretch does not
  // look at them.
  bool has_dst = false;
  std::int64_t dst_offset = 0;
  When start, end;
};

// Reads the text from left to right with one cursor. A method that fails may already have moved
// the cursor, so a reader serves for one call of read. The text must outlive the reader, which
// keeps only a view.
class RuleReader {
 public:
  explicit RuleReader(std::string_view s) : s_(s) {}

  // For "CET-1CEST,M3.5.0,M10.5.0/3" the offset -1 turns into 3600 seconds east and CEST defaults
  // to 7200. Daylight time starts on the last Sunday of March at 02:00 and ends on the last Sunday
  // of October at 03:00.
  std::optional<PosixRule> read() {
    PosixRule rule;
    if (!name()) return std::nullopt;
    auto std_off = offset(24);
    if (!std_off) return std::nullopt;
    rule.std_offset = -*std_off;  // POSIX counts west of UTC
    // A name and an offset alone, as in "UTC0", mean a single offset for the whole year.
    if (at_end()) return rule;
    if (!name()) return std::nullopt;
    rule.has_dst = true;
    // Without an offset of its own, daylight time is one hour ahead of standard time.
    rule.dst_offset = rule.std_offset + 3600;
    if (!at_end() && peek() != ',') {
      auto dst_off = offset(24);
      if (!dst_off) return std::nullopt;
      rule.dst_offset = -*dst_off;
    }
    if (at_end()) {
      // No rule given: the POSIX default of the United States.
      rule.start = {PosixRule::When::Form::Month, 3, 2, 0, 2 * 3600};
      rule.end = {PosixRule::When::Form::Month, 11, 1, 0, 2 * 3600};
      return rule;
    }
    // Anything left over after the second date makes the whole rule unreadable, so it is not
    // applied in part.
    if (!eat(',') || !when(rule.start) || !eat(',') || !when(rule.end) || !at_end())
      return std::nullopt;
    return rule;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  // The zero byte at the end matches none of the characters asked for, so eat needs no end test of
  // its own.
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool name() {
    // The quoted form admits digits and signs: "<-02>" has three characters between the brackets,
    // the least accepted.
    if (eat('<')) {
      std::size_t close = s_.find('>', i_);
      if (close == std::string_view::npos || close - i_ < 3) return false;
      i_ = close + 1;
      return true;
    }
    std::size_t start = i_;
    while (!at_end() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) ++i_;
    // An unquoted name ends at the first character that is not a letter, which is where the offset
    // begins.
    return i_ - start >= 3;
  }
  // Stops after max_digits and leaves further digits unread for the next step to refuse. With at
  // most three digits the value cannot overflow.
  std::optional<std::int64_t> number(int max_digits) {
    std::size_t start = i_;
    std::int64_t v = 0;
    while (!at_end() && is_digit(peek()) && static_cast<int>(i_ - start) < max_digits)
      v = v * 10 + (s_[i_++] - '0');
    if (i_ == start) return std::nullopt;
    return v;
  }
  // [+-]h[h[h]][:mm[:ss]] in seconds, hours up to max_hours.
  std::optional<std::int64_t> offset(std::int64_t max_hours) {
    std::int64_t sign = 1;
    if (eat('-')) sign = -1;
    else eat('+');
    auto h = number(3);
    if (!h || *h > max_hours) return std::nullopt;
    std::int64_t total = *h * 3600;
    if (eat(':')) {
      auto m = number(2);
      if (!m || *m > 59) return std::nullopt;
      total += *m * 60;
      if (eat(':')) {
        auto sec = number(2);
        if (!sec || *sec > 59) return std::nullopt;
        total += *sec;
      }
    }
    // The sign covers the whole time: "-3:30" is -12600 seconds, not -3 hours plus 30 minutes.
    return sign * total;
  }
  bool when(PosixRule::When& w) {
    using Form = PosixRule::When::Form;
    if (eat('J')) {
      auto n = number(3);
      if (!n || *n < 1 || *n > 365) return false;
      // Sets the default time of 02:00; a "/time" after the date replaces it below.
      w = {Form::Julian1, static_cast<int>(*n), 0, 0, 2 * 3600};
    } else if (eat('M')) {
      auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !eat('.')) return false;
      auto wk = number(1);
      if (!wk || *wk < 1 || *wk > 5 || !eat('.')) return false;
      auto d = number(1);
      if (!d || *d > 6) return false;
      w = {Form::Month, static_cast<int>(*m), static_cast<int>(*wk), static_cast<int>(*d), 2 * 3600};
    } else {
      auto n = number(3);
      if (!n || *n > 365) return false;
      w = {Form::Zero, static_cast<int>(*n), 0, 0, 2 * 3600};
    }
    if (eat('/')) {
      // The time may be negative or longer than a day: "/-1" means 23:00 on the day before.
      auto t = offset(167);
      if (!t) return false;
      w.time = *t;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Local seconds (since 1970-01-01T00:00 local) at which a rule's transition falls in a year.
std::int64_t transition_local(const PosixRule::When& w, std::int64_t year) {
  using Form = PosixRule::When::Form;
  std::int64_t day = 0;
  switch (w.form) {
    case Form::Julian1:
      // Day 60 is 1 March in every year. In a leap year 1 January plus 59 days is 29 February,
      // hence the extra day.
      day = days_from_civil64(year, 1, 1) + (w.a - 1) + ((is_leap_year(year) && w.a >= 60) ? 1 : 0);
      break;
    case Form::Zero:
      // Here 29 February counts, so 59 is that day in a leap year and 1 March in another.
      day = days_from_civil64(year, 1, 1) + w.a;
      break;
    case Form::Month: {
      // The weekday formula below adds 7 because the remainder is negative for days before 1970.
      std::int64_t first = days_from_civil64(year, static_cast<unsigned>(w.a), 1);
      // 1970-01-01 was a Thursday (weekday 4, Sunday 0).
      auto first_weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
      // Finds the first wanted weekday and adds whole weeks; the loop steps back when week 5 runs
      // past the month. For M10.5.0 in 2025, 1 October is a Wednesday (3), so the first Sunday is
      // the 5th, week 5 gives 33, and one step back gives the 26th.
      int dom = 1 + (w.c - first_weekday + 7) % 7 + (w.b - 1) * 7;
      while (dom > static_cast<int>(days_in_month(year, static_cast<unsigned>(w.a)))) dom -= 7;
      day = first + dom - 1;
      break;
    }
  }
  return day * kSecondsPerDay + w.time;
}

// One stretch of time with a single offset: [begin, end) in UTC seconds.
struct Stretch {
  std::int64_t begin;
  std::int64_t end;
  std::int64_t offset;  // seconds east of UTC
};

// The two limits stand for an open side, so comparisons with begin and end need no special case.
constexpr std::int64_t kNoBegin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// Finds the offset in force at t and the stretch around it, by listing the changes of nearby years
// and taking the last one not later than t.
Stretch rule_stretch(const PosixRule& rule, std::int64_t t) {
  if (!rule.has_dst) return {kNoBegin, kNoEnd, rule.std_offset};
  // Standard time may put an instant near New Year in the neighbouring year; the list covers the
  // years on both sides, so the answer does not depend on it.
  std::int64_t year = civil_from_days64(floor_div(t + rule.std_offset, kSecondsPerDay)).year;
  struct Change {
    std::int64_t at;
    bool dst;
  };
  // Both changes of the year before, the year itself and the two after: always all eight.
  std::array<Change, 8> changes{};
  constexpr std::size_t n = changes.size();
  for (std::size_t k = 0; k < n / 2; ++k) {
    const std::int64_t y = year - 1 + static_cast<std::int64_t>(k);
    // Each change is stated in the local time in force before it, so the start is converted with
    // the standard offset and the end with the daylight offset. For the Central European rule
    // 02:00 - 1 h and 03:00 - 2 h both give 01:00 UTC.
    changes[2 * k] = {transition_local(rule.start, y) - rule.std_offset, true};
    changes[2 * k + 1] = {transition_local(rule.end, y) - rule.dst_offset, false};
  }
  // At equal instants the change into daylight time is taken last (all-year daylight time).
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    // The later of two equal entries wins in the scan below, so this order makes daylight time
    // hold where one daylight period ends as the next begins.
    return a.at != b.at ? a.at < b.at : (!a.dst && b.dst);
  });
  // The value n, no valid index, means that no change at or before t was found.
  std::size_t last = n;
  for (std::size_t i = 0; i < n; ++i)
    if (changes[i].at <= t) last = i;
  if (last == n) return {kNoBegin, changes[0].at, rule.std_offset};  // does not occur
  std::int64_t end = last + 1 < n ? changes[last + 1].at : kNoEnd;
  return {changes[last].at, end, changes[last].dst ? rule.dst_offset : rule.std_offset};
}

// The footer of a zoneinfo file (version 2 or later): the POSIX TZ text after the data.
std::optional<std::string> read_footer(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Numbers in the file are big-endian. The bytes pass through uint8_t because a signed char above
  // 127 would fill the high bits.
  auto u32 = [&](std::size_t at) -> std::uint64_t {
    if (at + 4 > data.size()) return 0;
    return (std::uint64_t(std::uint8_t(data[at])) << 24) | (std::uint64_t(std::uint8_t(data[at + 1])) << 16) |
           (std::uint64_t(std::uint8_t(data[at + 2])) << 8) | std::uint64_t(std::uint8_t(data[at + 3]));
  };
  // Checks the 44-byte header at the given place and returns where the data after it end. Time
  // values take 4 bytes in the first block and 8 in the second.
  auto block = [&](std::size_t header, std::uint64_t time_size) -> std::optional<std::size_t> {
    if (header + 44 > data.size() || data.compare(header, 4, "TZif") != 0) return std::nullopt;
    std::uint64_t isut = u32(header + 20), isstd = u32(header + 24), leap = u32(header + 28),
                  times = u32(header + 32), types = u32(header + 36), chars = u32(header + 40);
    // Every transition has a time and a one-byte type index, every type takes 6 bytes and every
    // leap second a time and 4 bytes. The 32-bit counts cannot overflow this 64-bit sum.
    std::uint64_t size = times * (time_size + 1) + types * 6 + chars + leap * (time_size + 4) +
                         isstd + isut;
    // Refuses counts that the file cannot hold before they are used as a position.
    if (size > data.size()) return std::nullopt;
    return header + 44 + static_cast<std::size_t>(size);
  };
  // Files of the first version have no second block and no footer.
  if (data.size() < 5 || data[4] < '2') return std::nullopt;
  auto second = block(0, 4);
  if (!second) return std::nullopt;
  // The second block's header starts right where the first block ends, so the first must be
  // measured to find it.
  auto footer = block(*second, 8);
  if (!footer || *footer >= data.size() || data[*footer] != '\n') return std::nullopt;
  std::size_t close = data.find('\n', *footer + 1);
  if (close == std::string::npos) return std::nullopt;
  // The text between the two line breaks. It may be empty, which parse_time_zone treats as having
  // no rule.
  return data.substr(*footer + 1, close - *footer - 1);
}

bool is_plain_zone_name(std::string_view name) {
  // The name is appended to a directory path, so it may not begin or end with a slash. The dot is
  // not among the accepted characters either, which rules out "..".
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
              c == '-' || c == '+' || c == '/';
    if (!ok) return false;
  }
  return name.find("//") == std::string_view::npos;
}

// Instants handed to the database are kept within these years; beyond them the offset of
// the nearest kept instant applies.
constexpr std::int64_t kLookupMin = days_from_civil64(-1000, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kLookupMax = days_from_civil64(11000, 1, 1) * kSecondsPerDay;

}  // namespace

// Answers offsets from two sources that meet at rule_from: the library's database before it and
// the POSIX rule from it on. Both are cut at that instant so that their stretches follow one
// another without overlap.
struct ZoneData {
  std::string name;
  // Owned by the library's database, not by this struct.
  const date::time_zone* zone = nullptr;
  std::optional<PosixRule> rule;                // applies from rule_from on
  // Set together with rule, and without meaning while rule is empty.
  std::int64_t rule_from = kNoEnd;

  Stretch stretch_at(std::int64_t t) const {
    t = std::clamp(t, kLookupMin, kLookupMax);
    if (rule && t >= rule_from) {
      Stretch s = rule_stretch(*rule, t);
      // The rule knows nothing of the listed history and may place the begin before rule_from,
      // where the database is the authority.
      s.begin = std::max(s.begin, rule_from);
      return s;
    }
    date::sys_info info = zone->get_info(date::sys_seconds{std::chrono::seconds{t}});
    Stretch s{info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(),
              info.offset.count()};
    // The same cut from the other side. As t lies before rule_from here, the stretch still
    // contains t.
    if (rule) s.end = std::min(s.end, rule_from);
    return s;
  }

  std::int64_t offset_at(std::int64_t t) const { return stretch_at(t).offset; }

  // Every UTC second whose local time is `local` (seconds since 1970-01-01T00:00 local),
  // earliest first.
  std::vector<std::int64_t> instants_of_local(std::int64_t local) const {
    // Walks the stretches near the local time and tries each offset: a candidate counts only if it
    // falls inside the stretch whose offset produced it. The result is empty for a local time
    // skipped by a change and has two entries for one that occurs twice.
    std::vector<std::int64_t> found;
    constexpr std::int64_t window = 30 * 3600;  // wider than any offset from UTC
    // Near the ends of the kept range the walk cannot run, as stretch_at clamps its argument; one
    // offset is taken instead.
    if (local - window < kLookupMin || local + window > kLookupMax) {
      found.push_back(local - offset_at(local));
      return found;
    }
    std::int64_t t = local - window;
    // The count bounds the walk even if a zone had a great many changes within the window.
    for (int guard = 0; guard < 64; ++guard) {
      Stretch s = stretch_at(t);
      std::int64_t candidate = local - s.offset;
      // With the Central European rule, 02:30 on 31 March 2024 gives 01:30 UTC under winter time
      // and 00:30 UTC under summer time; the change is at 01:00 UTC, so neither fits. On 27
      // October 2024 both 00:30 and 01:30 UTC fit.
      if (candidate >= s.begin && candidate < s.end &&
          (found.empty() || found.back() != candidate))
        found.push_back(candidate);
      // Ends once the stretch reaches past the window, or if its end would not move t forward.
      if (s.end > local + window || s.end <= t) break;
      t = s.end;
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

// The view stays valid for the rest of the program, as the cache does not drop its entries.
std::string_view Zone::name() const { return data_->name; }

// Each zone is loaded once and then served from the cache. Refused names are not remembered, so
// asking again looks them up again.
std::expected<Zone, std::string> parse_time_zone(std::string_view name) {
  auto refuse = [&] {
    return std::unexpected(refusal(name, " is not a time zone of the IANA database"));
  };
  // The database lists the host's own "localtime" beside the IANA zones.
  if (name == "localtime") return refuse();

  static std::mutex mutex;
  // Allocated and not deleted, so that a Zone may still be used while static objects are
  // destroyed. The unique_ptr keeps each ZoneData at its address when the map grows, and the Zones
  // given out point there.
  static auto* cache = new std::unordered_map<std::string, std::unique_ptr<ZoneData>>();
  // Held for the whole load, so two threads asking for the same new zone do not both read it.
  std::lock_guard lock(mutex);
  if (auto it = cache->find(std::string(name)); it != cache->end()) return Zone(it->second.get());

  auto data = std::make_unique<ZoneData>();
  try {
    data->zone = date::locate_zone(name);
    // Loads the zone's transitions now, so that later look-ups cannot fail.
    data->zone->get_info(date::sys_seconds{});
  } catch (const std::exception&) {
    return refuse();
  }
  data->name = data->zone->name();
  // The name must match exactly; a zone that the database knows under another spelling is refused.
  if (data->name != name) return refuse();

  // The recurring rule beyond the last listed transition. The name read from the database
  // is the file's own name there; it is checked to hold no path syntax all the same.
  if (is_plain_zone_name(data->name)) {
    // A file that cannot be read, or a rule that cannot be parsed, is no failure: the zone then
    // relies on the database alone.
    if (auto footer = read_footer("/usr/share/zoneinfo/" + data->name)) {
      if (!footer->empty()) {
        if (auto rule = RuleReader(*footer).read()) {
          data->rule = *rule;
          auto far = date::sys_seconds{std::chrono::seconds{kLookupMax}};
          // The stretch at the far end of the kept range is the last the database lists, so its
          // begin is the instant from which the rule takes over.
          data->rule_from = data->zone->get_info(far).begin.time_since_epoch().count();
        }
      }
    }
  }
  // Taken before the move, after which data is empty.
  const ZoneData* kept = data.get();
  cache->emplace(std::string(name), std::move(data));
  return Zone(kept);
}

std::int32_t local_date_of(std::int64_t micros, const Zone& zone) {
  // Rounds down, so that the last microsecond before 1970 belongs to second -1 and not to second
  // 0.
  std::int64_t seconds = floor_div(micros, kMicrosPerSecond);
  // The offset is looked up at the UTC second and then added: 23:30 UTC on day 0 with an offset of
  // 3600 is 88200 local seconds, day 1.
  std::int64_t local = seconds + zone.data()->offset_at(seconds);
  return clamp_day(floor_div(local, kSecondsPerDay));
}

LocalParts local_parts_of(std::int64_t micros, const Zone& zone) {
  std::int64_t seconds = floor_div(micros, kMicrosPerSecond);
  std::int64_t local = seconds + zone.data()->offset_at(seconds);
  std::int64_t day = floor_div(local, kSecondsPerDay);
  // Between 0 and 86399, since the day was rounded down; hour and minute therefore fit their 8-bit
  // fields. Seconds are dropped.
  std::int64_t of_day = local - day * kSecondsPerDay;
  Civil64 c = civil_from_days64(day);
  return {static_cast<std::int32_t>(c.year), static_cast<std::uint8_t>(c.month),
          static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(of_day / 3600),
          static_cast<std::uint8_t>(of_day / 60 % 60)};
}

// Gives the UTC instant in microseconds at which the local day begins. Where a clock change makes
// midnight occur twice, the earlier one is taken, as the instants come sorted.
std::int64_t start_of_local_day(std::int32_t day, const Zone& zone) {
  std::int64_t midnight = std::int64_t(day) * kSecondsPerDay;
  auto found = zone.data()->instants_of_local(midnight);
  // A clock set forward at midnight skips 00:00, and the day then begins at 01:00 local time.
  if (found.empty()) found = zone.data()->instants_of_local(midnight + 3600);
  // If 01:00 is skipped too, as when a zone leaves out a whole day, the offset found by reading
  // midnight as a UTC second is used.
  std::int64_t seconds = found.empty() ? midnight - zone.data()->offset_at(midnight) : found.front();
  // Days beyond about 290,000 years from 1970 have no instant; those keep to the range's ends.
  return static_cast<std::int64_t>(std::clamp<__int128>(
      __int128(seconds) * kMicrosPerSecond, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max()));
}

}  // namespace tarnivel
