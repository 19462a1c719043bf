// The fiscal calendar of an administration: the tables `fiscal_year` (year, start, end,
// closed) and `period` (period, start, end, closed). Fiscal years come into being on
// demand, with their twelve periods, the first time something needs the year of a date.
// Every journal entry and ledger line lies in a period; closed periods and closed years
// take no change.
//
// A Period cell here holds the fiscal year's label (the calendar year in which it
// begins) and the month's place within that year: 1 for its first month up to 12; 13
// and above are closing periods.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

struct FiscalYear {
  std::int32_t start = 0;  // day number of the first day
  std::int16_t year = 0;   // the label
  std::int32_t end = 0;    // day number of the last day
  bool operator==(const FiscalYear&) const = default;
};

// The fiscal year that holds the date, created in the transaction with its twelve periods
// when none does; none when the release lacks the tables (`fiscal_year` with visible
// year, start and end, or `period` with visible period, start and end). The year starts
// in the month of the settings' `fiscal_year_start` (1 when there is none). Refusals:
//   "the settings' fiscal_year_start is " + n + ", not a month"
//   "the fiscal year " + label + " this date would open meets the one from " + start +
//     " to " + end
std::expected<std::optional<FiscalYear>, std::string> period_of_date(WriteTransaction& transaction,
                                                                      std::int32_t date);

// Whether a fiscal year's label fits the year of a period (16 bits): a row labelled
// beyond it names no year of the calendar.
inline bool fits_period_year(std::int64_t label) {
  return label >= std::numeric_limits<std::int16_t>::min() && label <= std::numeric_limits<std::int16_t>::max();
}

// The first `fiscal_year` row, in id order, whose Integer year (one that fits a period)
// and Date start and end hold the date (both ends inclusive); `closed` is not looked at.
std::optional<FiscalYear> fiscal_year_holding(const WriteTransaction& transaction, std::uint32_t fiscal_years,
                                              std::int32_t date);

// The period periods_guard_on_commit will give an entry dated on the date, found without
// writing: from the fiscal year that holds the date, or from the one period_of_date would
// open for it. None when the release lacks the tables, the settings' fiscal_year_start is
// no month, the year to open would meet an existing one, or the month lies past the
// twelfth of its year: the cases the guard refuses or decides itself.
std::optional<Value::Period> expected_period(const WriteTransaction& transaction, std::int32_t date);

// Adds the `period` row of (year, number) with the two dates unless one exists already;
// an existing row is left as it is. REQUIRES: the table has a visible `period` column.
void period_row_for_month(WriteTransaction& transaction, std::uint32_t periods, std::int16_t year,
                          std::uint8_t number, std::int32_t start, std::int32_t end);

// The second commit hook of the periods module. For every touched entry with a Date it
// finds (or makes) the fiscal year of the date and sets the entry's `period` from it,
// keeping a closing period (13 and above) of that same year and making its period row;
// it copies the entry's `period` and `date` to the entry's lines. Then it refuses a
// touched entry or line whose committed or current period is closed, or lies in a
// closed fiscal year (ClosedPeriod), except
//   - the new closing entries of a fiscal year that this transaction closes (`source`
//     naming it), with their new lines, and
//   - the plain reversal of an entry (is_plain_reversal).
// Refusals: Invalid on the entry's `date` with period_of_date's text; Invalid on its
// `period` with "a closing period of fiscal year " + year + ", the date being in " +
// label. Does nothing more when the release lacks `entry` (date, period) or
// `ledger_line` (entry, period).
//
// A closed period keeps its month and dates and a closed fiscal year every cell: a
// change or deletion of either is refused (ClosedPeriod on the period, Frozen "closed"
// on the year). Only the `closed` flag of a closed period of an open year may change,
// and no period of a closed year changes at all. A period that entries lie in is not
// deleted and does not take another period value (Referenced by those entries).
//
// A fiscal year has room for twelve monthly periods: a month past the twelfth would take
// the number of a closing period, and every later commit would keep the entry there. So
// a touched `fiscal_year` whose Date `end` lies past the twelfth calendar month from its
// Date `start` is refused (Invalid on its `end`, "a fiscal year spans at most twelve
// calendar months"), and an entry dated in such a month of a year written before is
// refused as well (Invalid on its `date`, "the fiscal year " + label + " spans more
// than twelve calendar months").
std::expected<void, EngineError> periods_guard_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
