/*
 * Finds the fiscal year that holds a date and, when no row does, opens that year by adding its row
 * and its monthly periods. period_of_date drives this: it searches the existing rows, works out
 * the new year from the start month in the settings, checks it against the other years, and only
 * then writes. The rows go into the caller's transaction, so a later call in it finds the year
 * instead of adding it again.
 */
#include "logic/periods.h"

#include <array>

#include "engine/transactions.h"
#include "logic/accessors.h"
#include "types/stop.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr std::array<std::string_view, 3> kYearColumns{"year", "start", "end"};
constexpr std::array<std::string_view, 3> kPeriodColumns{"period", "start", "end"};

// The year and dates of a fiscal_year row whose three cells have their types.
std::optional<FiscalYear> fiscal_year_of(const Table& table, const Row& row) {
  const Value& year = cell(table, row, "year");
  const Value& start = cell(table, row, "start");
  const Value& end = cell(table, row, "end");
  const auto* y = year.get_if<Value::Integer>();
  const auto* s = start.get_if<Value::Date>();
  const auto* e = end.get_if<Value::Date>();
  // A row with a cell of another type gives nothing, and the search passes over it instead of
  // failing.
  if (y == nullptr || s == nullptr || e == nullptr) return std::nullopt;
  return FiscalYear{s->day, static_cast<std::int16_t>(y->value), e->day};
}

// The calendar month in which fiscal years begin, from the settings row.
std::expected<unsigned, std::string> fiscal_year_start_month(const WriteTransaction& transaction) {
  // Without a settings row, or with a cell that holds no integer, years begin in January. An
  // integer outside 1 to 12 is an error, checked before the cast to unsigned.
  std::optional<SettingsRow> settings = settings_row_of(transaction);
  if (!settings) return 1u;
  const auto* month = cell(settings->table.table, settings->row, "fiscal_year_start").get_if<Value::Integer>();
  if (month == nullptr) return 1u;
  if (month->value < 1 || month->value > 12)
    return std::unexpected("the settings' fiscal_year_start is " + std::to_string(month->value) + ", not a month");
  return static_cast<unsigned>(month->value);
}

}  // namespace

// Both the first and the last day belong to the year. Should several rows hold the date, the first
// in row order is returned.
std::optional<FiscalYear> fiscal_year_holding(const WriteTransaction& transaction, std::uint32_t fiscal_years,
                                              std::int32_t date) {
  const Table& table = transaction.catalogue().tables[fiscal_years];
  for (const Row& row : transaction.rows_of_table(fiscal_years)) {
    std::optional<FiscalYear> year = fiscal_year_of(table, row);
    if (year && year->start <= date && date <= year->end) return year;
  }
  return std::nullopt;
}

// Adds the period unless a row with the same year and number exists. An existing row keeps its own
// dates, even when they differ from `start` and `end`.
void period_row_for_month(WriteTransaction& transaction, std::uint32_t periods, std::int16_t year,
                          std::uint8_t number, std::int32_t start, std::int32_t end) {
  const Table& table = transaction.catalogue().tables[periods];
  if (!has_column(table, "period")) throw Stop("checked by table()");
  Value period{Value::Period{year, number}};
  FoundTable found{table, periods};
  bool indexed = false;
  // The lookup passes a key of one value, so the index serves only if `period` is its first
  // column. Otherwise all rows are scanned, with the same answer.
  for (const Index& index : table.indexes)
    if (index.name == "period" && !index.columns.empty() && index.columns.front() == "period") indexed = true;
  if (indexed) {
    if (!ids_by_index(transaction, found, "period", std::span<const Value>(&period, 1)).empty()) return;
  } else {
    for (const Row& row : transaction.rows_of_table(periods))
      if (cell(table, row, "period") == period) return;
  }
  add_row(transaction, periods,
          make_row(table, {{"period", period}, {"start", Value(Value::Date{start})}, {"end", Value(Value::Date{end})}}));
}

// An empty optional means the tables or their columns are not there, which is no error. An error
// means the year could not be opened, and is returned before any row is added.
std::expected<std::optional<FiscalYear>, std::string> period_of_date(WriteTransaction& transaction,
                                                                      std::int32_t date) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> years = table_having_columns(tables, "fiscal_year", kYearColumns);
  std::optional<FoundTable> periods = table_having_columns(tables, "period", kPeriodColumns);
  if (!years || !periods) return std::optional<FiscalYear>();

  if (std::optional<FiscalYear> held = fiscal_year_holding(transaction, years->number, date)) return held;

  auto first_month = fiscal_year_start_month(transaction);
  if (!first_month) return std::unexpected(std::move(first_month.error()));
  CivilDate civil = civil_from_day(date);
  // A year is labelled by the calendar year it starts in. With first month 4, 15 February 2024
  // gives label 2023 and the year 1 April 2023 to 31 March 2024; 10 May 2024 gives label 2024.
  std::int32_t label = civil.month >= *first_month ? civil.year : civil.year - 1;
  std::int32_t start = day_from_civil(label, *first_month, 1);
  std::int32_t end = add_to_date(add_to_date(start, 1, TimeUnit::Year), -1, TimeUnit::Day);

  for (const Row& row : transaction.rows_of_table(years->number)) {
    const Value& year = cell(years->table, row, "year");
    const auto* s = cell(years->table, row, "start").get_if<Value::Date>();
    const auto* e = cell(years->table, row, "end").get_if<Value::Date>();
    if (s == nullptr || e == nullptr) continue;
    bool same_label = year == Value(Value::Integer{label});
    // Two ranges meet when each starts no later than the other ends. If 2023 ran from January to
    // December and the first month is now 4, a date in January 2024 would open April 2023 to March
    // 2024, which meets it and is refused. An equal label is refused even when the dates are
    // apart.
    if (same_label || (s->day <= end && e->day >= start))
      return std::unexpected("the fiscal year " + std::to_string(label) + " this date would open meets the one from " +
                             format_date(s->day) + " to " + format_date(e->day));
  }

  add_row(transaction, years->number,
          make_row(years->table, {{"year", Value(Value::Integer{label})},
                                  {"start", Value(Value::Date{start})},
                                  {"end", Value(Value::Date{end})}}));
  for (int k = 0; k < 12; ++k) {
    // Each month is counted from `start`, and its number is its place in the fiscal year. With an
    // April start, k = 9 is January of the next calendar year, stored as period 10 under the label
    // of the starting year.
    std::int32_t month_start = add_to_date(start, k, TimeUnit::Month);
    std::int32_t month_end = add_to_date(add_to_date(start, k + 1, TimeUnit::Month), -1, TimeUnit::Day);
    period_row_for_month(transaction, periods->number, static_cast<std::int16_t>(label),
                         static_cast<std::uint8_t>(k + 1), month_start, month_end);
  }
  return FiscalYear{start, static_cast<std::int16_t>(label), end};
}

}  // namespace tarnivel
