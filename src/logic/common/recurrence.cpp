#include "logic/common/recurrence.h"

#include <algorithm>
#include <limits>

#include "engine/db/row_history.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

std::int64_t every_of(const RecurrenceData& recurrence) {
  return recurrence.every == 0 ? 1 : recurrence.every;
}

int weekday_of(std::int64_t day) { return static_cast<int>(((day + 3) % 7 + 7) % 7); }

bool weekday_chosen(std::uint8_t weekdays, int weekday) { return (weekdays >> weekday) & 1; }

// Whole weeks between the Monday of the start's week and the Monday of the day's week.
std::int64_t weeks_between(std::int64_t start, std::int64_t day) {
  return (day - start + weekday_of(start) - weekday_of(day)) / 7;
}

// Calendar months from the month of `from` to the month of `to`.
std::int64_t months_between(std::int32_t from, std::int32_t to) {
  const CivilDate a = civil_from_day(from);
  const CivilDate b = civil_from_day(to);
  // Years of 32-bit day numbers lie within some six million of each other: no overflow.
  return checked_count_mul(12, static_cast<std::int64_t>(b.year) - a.year).value_or(0) +
         (static_cast<std::int64_t>(b.month) - a.month);
}

std::int32_t clamp_day(std::int64_t day) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(day, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::int32_t advance_past(const RecurrenceData& recurrence, std::int32_t start, std::int32_t after) {
  const std::int64_t n = every_of(recurrence);
  if (start > after) return start;
  if (recurrence.unit == TimeUnit::Day || recurrence.unit == TimeUnit::Week) {
    // Steps of whole days are linear: jump straight to the first step past `after`.
    const std::int64_t step = recurrence.unit == TimeUnit::Day ? n : 7 * n;
    const std::int64_t steps = (static_cast<std::int64_t>(after) - start) / step + 1;
    return clamp_day(start + steps * step);
  }
  // Months and years count from the start: each occurrence is the start moved by whole
  // steps and clamped to its month's last day on its own, so that a clamp does not carry
  // on (from 31 January: 28 February, 31 March). The step whose month is `after`'s month
  // or the one after it is the first past `after`.
  constexpr std::int32_t kLastDay = std::numeric_limits<std::int32_t>::max();
  const std::optional<std::int64_t> step = recurrence.unit == TimeUnit::Year ? checked_count_mul(12, n) : n;
  if (!step) return kLastDay;
  const std::int64_t months = months_between(start, after);
  for (std::int64_t k = std::max<std::int64_t>(1, months / *step);; ++k) {
    const std::optional<std::int64_t> moved = checked_count_mul(k, *step);
    if (!moved) return kLastDay;
    const std::int32_t day = add_to_date(start, *moved, TimeUnit::Month);
    if (day > after || day == kLastDay) return day;  // no later day exists
  }
}

}  // namespace

Occurrence next_occurrence(const RecurrenceData& recurrence, std::int32_t start, std::int32_t after) {
  const std::int64_t n = every_of(recurrence);
  std::int32_t day = 0;
  bool found = true;
  if (recurrence.unit == TimeUnit::Week && (recurrence.weekdays & 0x7F) != 0) {
    // An occurrence never lies before the start: with a start after `after` the window
    // of 14 x every days begins at the start.
    const std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(after) + 1, start);
    const std::int64_t last = first - 1 + 14 * n;
    found = false;
    for (std::int64_t d = first; d <= last; ++d) {
      if (weekday_chosen(recurrence.weekdays, weekday_of(d)) && weeks_between(start, d) % n == 0) {
        day = clamp_day(d);
        found = true;
        break;
      }
    }
    if (!found) return Occurrence{false, clamp_day(last)};
  } else {
    day = advance_past(recurrence, start, after);
  }
  bool within = !recurrence.until || *recurrence.until >= day;
  return Occurrence{within, day};
}

bool recurs_on(const RecurrenceData& recurrence, std::int32_t start, std::int32_t day) {
  if (day < start) return false;
  if (recurrence.until && day > *recurrence.until) return false;
  const std::int64_t n = every_of(recurrence);
  switch (recurrence.unit) {
    case TimeUnit::Day:
      return (static_cast<std::int64_t>(day) - start) % n == 0;
    case TimeUnit::Week: {
      std::uint8_t chosen = recurrence.weekdays & 0x7F;
      if (chosen == 0) chosen = static_cast<std::uint8_t>(1u << weekday_of(start));
      if (!weekday_chosen(chosen, weekday_of(day))) return false;
      return weeks_between(start, day) % n == 0;
    }
    case TimeUnit::Month: {
      CivilDate from = civil_from_day(start);
      CivilDate to = civil_from_day(day);
      if (to.day != from.day) return false;
      std::int64_t months = 12 * (static_cast<std::int64_t>(to.year) - from.year) + (to.month - from.month);
      return months % n == 0;
    }
    case TimeUnit::Year: {
      CivilDate from = civil_from_day(start);
      CivilDate to = civil_from_day(day);
      if (to.day != from.day || to.month != from.month) return false;
      return (static_cast<std::int64_t>(to.year) - from.year) % n == 0;
    }
  }
  return false;
}

std::int32_t add_months_on_anchor(std::int32_t day, std::int64_t months, unsigned anchor) {
  const std::int32_t moved = add_to_date(day, months, TimeUnit::Month);
  // At the saturated ends there is no month to place the anchor in.
  if (moved > std::numeric_limits<std::int32_t>::max() - 31 || moved < std::numeric_limits<std::int32_t>::min() + 31)
    return moved;
  const CivilDate civil = civil_from_day(moved);
  const unsigned wanted = std::clamp(anchor, 1u, days_in_month(civil.year, civil.month));
  return moved - static_cast<std::int32_t>(civil.day) + static_cast<std::int32_t>(wanted);
}

bool lies_on_anchor(std::int32_t day, unsigned anchor) {
  const CivilDate civil = civil_from_day(day);
  return civil.day == anchor || (civil.day < anchor && civil.day == days_in_month(civil.year, civil.month));
}

bool may_be_clamped(std::int32_t day) {
  const CivilDate civil = civil_from_day(day);
  return civil.day < 31 && civil.day == days_in_month(civil.year, civil.month);
}

bool on_month_schedule(std::int32_t start, std::int32_t day, std::uint16_t months) {
  if (start >= day) return start == day;
  return next_occurrence(RecurrenceData{months, TimeUnit::Month, 0, std::nullopt}, start, day - 1).day == day;
}

std::int32_t next_on_month_schedule(std::int32_t start, std::int32_t day, std::uint16_t months) {
  const unsigned anchor = civil_from_day(on_month_schedule(start, day, months) ? start : day).day;
  return add_months_on_anchor(day, months, anchor);
}

void MonthScheduleStart::offer(std::int32_t earlier) {
  if (!searching_) return;
  // Both the start found so far and the due day must lie on the earlier day's schedule:
  // a clamped day between them (29 February after a 28 February) ends the search.
  if (!on_month_schedule(earlier, start_, months_) || !on_month_schedule(earlier, due_, months_)) {
    searching_ = false;
    return;
  }
  start_ = earlier;
  searching_ = may_be_clamped(earlier);
}

std::optional<std::uint16_t> whole_months_of(std::int64_t count, TimeUnit unit) {
  if (unit != TimeUnit::Month && unit != TimeUnit::Year) return std::nullopt;
  const std::optional<i128> months = unit == TimeUnit::Year ? checked_mul(count, 12) : std::optional<i128>(count);
  if (!months || *months < 0 || *months > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*months);
}

// Versions read at a time while walking a row's history back for its schedule's day.
constexpr std::size_t kScheduleHistoryBatch = 24;

std::int32_t month_schedule_start_in_history(const ReadTransaction& committed, const FoundTable& table,
                                             std::uint64_t id, std::string_view column, std::int32_t due,
                                             std::uint16_t months) {
  MonthScheduleStart search(due, months);
  if (!search.wants_more()) return search.start();
  RowHistoryWalk walk = begin_row_history(committed, table.number, id);
  while (search.wants_more() && walk.next) {
    auto versions = read_row_history_batch(committed, walk, kScheduleHistoryBatch);
    if (!versions || versions->empty()) break;
    for (const HistoryEntry& version : *versions) {
      const auto* earlier = version.row ? cell(table.table, *version.row, column).get_if<Value::Date>() : nullptr;
      if (earlier == nullptr)
        search.stop();
      else
        search.offer(earlier->day);
      if (!search.wants_more()) break;
    }
  }
  return search.start();
}

}  // namespace tarnivel
