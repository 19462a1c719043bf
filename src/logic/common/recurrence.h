// Occurrences of a Recurrence cell (every, unit, weekdays, until) scheduled from the day
// of its first occurrence, the start.
//
// Days are day numbers (0 is 1970-01-01, a Thursday); the weekday of day d is (d + 3)
// mod 7, Monday 0 to Sunday 6, and weekdays bit k stands for weekday k. An every of 0
// counts as 1. The week of a day, counted from the start, is the number of whole weeks
// between the Monday of the start's week and the Monday of the day's week.
#pragma once

#include <cstdint>

#include "types/value.h"

namespace tarnivel {

struct Occurrence {
  bool within = true;    // on or before the recurrence's until (always without one)
  std::int32_t day = 0;  // the occurrence
  bool operator==(const Occurrence&) const = default;
};

// The first occurrence later than `after`. Weekly with chosen weekdays: the first day
// of the 14 x every days after `after` (from the start, when that is later: no day
// before the start counts) whose weekday is chosen and whose week from the start is a
// multiple of every (none: not within, the window's last day). Otherwise the start
// advanced by whole steps of every units until it lies after `after` (a start after
// `after` is the answer itself); a step in months or years counts from the start and
// clamps the start's day to the month's last day, each occurrence on its own (monthly
// from 31 January: 28 February, 31 March). An occurrence after until is given with
// within false.
Occurrence next_occurrence(const RecurrenceData& recurrence, std::int32_t start, std::int32_t after);

// Whether the day is an occurrence: never before the start or after until. Weekly: the
// day's weekday is chosen (no choice: the start's weekday) and its week from the start
// is a multiple of every. Monthly: the start's day of the month, every n months (a month
// without that day has none). Yearly: the start's month and day, every n years.
bool recurs_on(const RecurrenceData& recurrence, std::int32_t start, std::int32_t day);

}  // namespace tarnivel
