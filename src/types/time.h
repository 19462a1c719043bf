// Dates, instants, times of day and periods, their text forms, calendar arithmetic on
// day numbers, and local days in the time zones of the IANA database.
//
//   day number   int32 days since 1970-01-01, proleptic Gregorian (1969-12-31 is -1)
//   instant      int64 microseconds since 1970-01-01T00:00:00Z
//   time of day  uint32 seconds since midnight, 0..86399
//   period       year int16, number uint8 (1..99; months use 1..12)
//
// Text forms (ASCII digits):
//   date      "YYYY-MM-DD"            year zero-padded to at least 4 digits ("-" before a
//                                      negative year); read: exactly 4-2-2 digits
//   instant   "YYYY-MM-DDTHH:MM:SSZ"  with ".ffffff" (exactly 6 digits) before the "Z" when
//                                      the microseconds are not zero; read: a date, "T",
//                                      HH:MM:SS, optionally "." and 0..6 digits, then "Z"
//   time      "HH:MM", or "HH:MM:SS" when the seconds are not zero; read: either
//   period    "YYYY-NN"               read: exactly 4 digits, "-", 2 digits, NN not 00
//
// The readers refuse with the given text quoted (quote_text) and a fixed piece, such as
// "\"2026-02-30\" is not a date, YYYY-MM-DD".
//
// Every function here is pure (the time-zone database is read-only) and may be called
// from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/value.h"

namespace tarnivel {

struct CivilDate {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

bool is_leap_year(std::int64_t year);
// REQUIRES: 1 <= month <= 12.
unsigned days_in_month(std::int64_t year, unsigned month);

// The day number of a calendar date. REQUIRES: 1 <= month <= 12, 1 <= day <= 31, and a
// day number that fits 32 bits (years within about 5.8 million of 1970). A day beyond the
// month's length counts on into the next month.
std::int32_t day_from_civil(std::int32_t year, unsigned month, unsigned day);
// The calendar date of a day number; defined for every day number.
CivilDate civil_from_day(std::int32_t day);

// The given text in double quotes with backslash escapes for '"', '\\', controls and other
// characters that cannot be printed ("\n", "\t", "\r", "\0", "\u{85}"; a byte that is
// not UTF-8 as "\xff"). The quoted part of the readers' refusals.
std::string quote_text(std::string_view text);

// One or more ASCII digits, no sign, within int64; none otherwise.
std::optional<std::int64_t> parse_integer(std::string_view text);

std::expected<std::int32_t, std::string> parse_date(std::string_view text);
std::string format_date(std::int32_t day);

std::expected<std::int64_t, std::string> parse_timestamp(std::string_view text);
// Defined for every instant; before 1970 the second is taken by floor division
// (-1 is "1969-12-31T23:59:59.999999Z").
std::string format_timestamp(std::int64_t micros);

std::expected<std::uint32_t, std::string> parse_time(std::string_view text);
std::string format_time(std::uint32_t seconds);

// A year as a date writes it: at least four digits ("0026", "2026", "10000").
std::string format_year(std::int32_t year);

std::expected<Value::Period, std::string> parse_period(std::string_view text);
std::string format_period(std::int16_t year, std::uint8_t number);

// The exact lower-case words "day", "week", "month", "year"; none for any other word.
std::optional<TimeUnit> parse_unit(std::string_view word);
std::string_view time_unit_word(TimeUnit unit);

// Calendar arithmetic: days and weeks add whole days; months and years (12 months) move
// the month and keep the day, or take the new month's last day when it is shorter
// (2026-01-31 + 1 month = 2026-02-28). The result saturates at the ends of the 32-bit
// day-number range.
// The Monday of the week that holds `day` (days since 1970-01-01, a Thursday).
inline std::int32_t monday_of(std::int32_t day) { return day - ((day + 3) % 7 + 7) % 7; }

inline constexpr std::int64_t kMicrosPerSecond = 1'000'000;

std::int32_t add_to_date(std::int32_t day, std::int64_t count, TimeUnit unit);

// A zone of the platform's time-zone database. Cheap to copy; valid for the life of the
// process. Beyond a zone's last listed transition its recurring rule applies, so the
// functions below are right for every year from 0000 to 9999.
struct ZoneData;  // opaque: the zone's rules, loaded once per process
class Zone {
 public:
  explicit Zone(const ZoneData* data) : data_(data) {}  // from parse_time_zone only
  std::string_view name() const;
  const ZoneData* data() const { return data_; }

 private:
  const ZoneData* data_;
};

// Looks an IANA name up in the loaded database, exactly as written (case matters); the
// name is never used as a file path. Refusal: "\"europe/amsterdam\" is not a time zone
// of the IANA database".
std::expected<Zone, std::string> parse_time_zone(std::string_view name);

struct LocalParts {
  std::int32_t year = 1970;
  std::uint8_t month = 1;   // 1..12
  std::uint8_t day = 1;     // 1..31
  std::uint8_t hour = 0;    // 0..23
  std::uint8_t minute = 0;  // 0..59
  bool operator==(const LocalParts&) const = default;
};

// The local calendar day of an instant (the zone's offset in force at the instant).
std::int32_t local_date_of(std::int64_t micros, const Zone& zone);
LocalParts local_parts_of(std::int64_t micros, const Zone& zone);
// The first instant of a local day: local midnight (the earlier one when the clocks go back
// across midnight); when midnight is skipped, 01:00 of that day. A day too far from 1970
// for an instant gives the nearest end of the instant range.
std::int64_t start_of_local_day(std::int32_t day, const Zone& zone);

}  // namespace tarnivel
