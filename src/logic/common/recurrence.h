// Occurrences of a Recurrence cell (every, unit, weekdays, until) scheduled from the day
// of its first occurrence, the start.
//
// Days are day numbers (0 is 1970-01-01, a Thursday); the weekday of day d is (d + 3)
// mod 7, Monday 0 to Sunday 6, and weekdays bit k stands for weekday k. An every of 0
// counts as 1. The week of a day, counted from the start, is the number of whole weeks
// between the Monday of the start's week and the Monday of the day's week.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class ReadTransaction;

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

// Schedules of whole-month steps (monthly, quarterly, yearly as twelve months) keep the
// day of the month they were set to, their anchor, and clamp it to each month's end on
// its own: from the 31st, 31 January, 28 February, 31 March, 30 April.

// The day `months` calendar months after `day`'s month, on the anchor (1 to 31) or that
// month's last day when it is shorter; saturates at the ends of the day-number range.
std::int32_t add_months_on_anchor(std::int32_t day, std::int64_t months, unsigned anchor);

// Whether the day stands for the anchor in its month: it is that day, or the month's last
// day when the month is shorter.
bool lies_on_anchor(std::int32_t day, unsigned anchor);

// Whether a month step may have clamped a later anchor down to this day: the month's last
// day, below the 31st.
bool may_be_clamped(std::int32_t day);

// Whether `day` lies on the schedule that runs from `start` in steps of `months` months.
bool on_month_schedule(std::int32_t start, std::int32_t day, std::uint16_t months);

// The day after `day` on the schedule that runs from `start` in steps of `months` months
// when `day` lies on it, else `months` months from `day` itself (on its own day).
std::int32_t next_on_month_schedule(std::int32_t start, std::int32_t day, std::uint16_t months);

// Finds the day a month schedule runs from when only its days are known, newest first:
// the day now due hides its anchor when a step clamped it to its month's end. Offer the
// schedule's days from the newest (the due day itself may come first) while wants_more():
// each one on whose schedule both the due day and the start found so far lie becomes the
// start, and the search ends at a day that no step can have clamped, or at a day off the
// schedule.
class MonthScheduleStart {
 public:
  MonthScheduleStart(std::int32_t due, std::uint16_t months)
      : due_(due), months_(months), start_(due), searching_(may_be_clamped(due)) {}
  bool wants_more() const { return searching_; }
  void offer(std::int32_t earlier);
  // Ends the search where it stands (the history ran out).
  void stop() { searching_ = false; }
  std::int32_t start() const { return start_; }

 private:
  std::int32_t due_;
  std::uint16_t months_;
  std::int32_t start_;
  bool searching_;
};

// The whole months of a step of `count` months or years; none for days and weeks, or for
// a step too long to count in months (past 65535).
std::optional<std::uint16_t> whole_months_of(std::int64_t count, TimeUnit unit);

// The day a month schedule kept in one date column of a row runs from, for rows that step
// their own date on by whole months (visits, maintenance, renewals) and keep no other
// record of the day they keep to: `due`, the row's date now, unless a month step of
// `months` clamped it to its month's end, which hides the day it came from. The row's
// committed versions, read through `committed` (a report's own transaction, or a write
// transaction's committed view), still hold that day in `column`: they are walked back,
// newest first and a batch at a time however many edits lie between, until a date no
// step can have clamped (within two steps for a 31st, four for 29 February), one off the
// schedule, or a version without a date.
std::int32_t month_schedule_start_in_history(const ReadTransaction& committed, const FoundTable& table,
                                             std::uint64_t id, std::string_view column, std::int32_t due,
                                             std::uint16_t months);

}  // namespace tarnivel
