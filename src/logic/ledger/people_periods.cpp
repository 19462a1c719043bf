/*
 * Converts between days and fiscal periods, and looks up the account and journal for bank bookings
 * and the name of a relation. fiscal_period_of goes by the `fiscal_year` row that holds the day
 * and falls back on the start month in the settings; period_bounds goes by that start month alone.
 * The lookups answer missing tables or rows with an empty result, not an error.
 */
#include "logic/ledger/people_periods.h"

#include <algorithm>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/periods.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Integer division rounding toward minus infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Without a settings row, or with a month outside 1 to 12, the fiscal year is the calendar year.
// The callers' month arithmetic relies on this range.
unsigned fiscal_year_start_month(const RowSource& source) {
  auto settings = settings_row_of(source);
  if (!settings) return 1;
  const auto* month = cell(settings->table.table, settings->row, "fiscal_year_start").get_if<Value::Integer>();
  if (!month || month->value < 1 || month->value > 12) return 1;
  return static_cast<unsigned>(month->value);
}

FiscalPeriod fiscal_period_of(const WriteTransaction& transaction, std::int32_t day) {
  const CivilDate date = civil_from_day(day);
  if (auto years = transaction.table_by_name("fiscal_year")) {
    if (auto year = fiscal_year_holding(transaction, years->number, day)) {
      // Counts calendar months from the year's first month, ignoring the day of the month. In a
      // year starting in July 2025, a day in January 2026 gives 12 + (1 - 7) + 1 = 7. In a year
      // longer than twelve months the later months all fall in period 12.
      const CivilDate start = civil_from_day(year->start);
      const std::int64_t months =
          12 * (static_cast<std::int64_t>(date.year) - start.year) + (date.month - start.month) + 1;
      return FiscalPeriod{year->year, static_cast<std::uint8_t>(std::clamp<std::int64_t>(months, 1, 12))};
    }
  }
  // The label is the calendar year in which the fiscal year starts. With start month 4, February
  // 2026 gives label 2025 and period (2 + 12 - 4) % 12 + 1 = 11.
  const unsigned first = fiscal_year_start_month(transaction);
  const std::int32_t label = date.month < first ? date.year - 1 : date.year;
  return FiscalPeriod{label, static_cast<std::uint8_t>((date.month + 12 - first) % 12 + 1)};
}

DayRange period_bounds(const RowSource& source, std::int32_t year, unsigned period) {
  const unsigned first = fiscal_year_start_month(source);
  // Months are counted from year 0. With start month 4, year 2025 and period 11 this is 24300 + 10
  // + 3 = 24313, which is February 2026. Period 13 is not treated as a closing period: it gives
  // the month after the twelfth.
  const std::int64_t months =
      12 * static_cast<std::int64_t>(year) + (static_cast<std::int64_t>(period) - 1) + (first - 1);
  // Rounding down keeps the month within 1 to 12 when the count is negative: -1 gives December of
  // year -1.
  const auto calendar_year = static_cast<std::int32_t>(floor_div(months, 12));
  const auto month = static_cast<unsigned>(months - 12 * floor_div(months, 12) + 1);
  return DayRange{day_from_civil(calendar_year, month, 1),
                  day_from_civil(calendar_year, month, days_in_month(calendar_year, month))};
}

std::optional<AccountAndJournal> journal_for_account(const RowSource& source) {
  auto journals = table_having_columns(source.catalogue().tables, "journal", {"type", "account"});
  if (!journals) return std::nullopt;
  // The first bank journal with an account wins; bank journals whose `account` is empty are passed
  // over.
  for (const Row& row : source.rows_of_table(journals->number)) {
    if (!is_choice(journals->table, row.values, "type", "bank")) continue;
    if (const auto* account = cell(journals->table, row, "account").get_if<Value::Reference>()) {
      return AccountAndJournal{account->id, row.id};
    }
  }
  return std::nullopt;
}

std::optional<AccountAndJournal> bank_account_row(const RowSource& source, std::uint64_t bank_account) {
  auto accounts = table_having_columns(source.catalogue().tables, "bank_account", {"account", "journal"});
  if (!accounts) return std::nullopt;
  auto row = source.get_row(accounts->number, bank_account);
  if (!row) return std::nullopt;
  const auto* account = cell(accounts->table, *row, "account").get_if<Value::Reference>();
  const auto* journal = cell(accounts->table, *row, "journal").get_if<Value::Reference>();
  // Both references must be filled in; half a pair counts as none.
  if (!account || !journal) return std::nullopt;
  return AccountAndJournal{account->id, journal->id};
}

// An empty text can mean no id, no table, no row or an empty name; the caller cannot tell these
// apart.
std::string relation_name(const RowSource& source, std::optional<std::uint64_t> relation) {
  if (!relation) return {};
  auto relations = source.table_by_name("relation");
  if (!relations) return {};
  auto row = source.get_row(relations->number, *relation);
  if (!row) return {};
  return std::string(cell_text(cell(relations->table, *row, "name")));
}

}  // namespace tarnivel
