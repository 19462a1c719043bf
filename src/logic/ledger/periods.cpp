#include "logic/ledger/periods.h"

#include <algorithm>
#include <initializer_list>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "types/stop.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr std::array<std::string_view, 3> kYearColumns{"year", "start", "end"};
constexpr std::array<std::string_view, 3> kPeriodColumns{"period", "start", "end"};

// The year and dates of a fiscal_year row whose three cells have their types. A label
// that a period's year cannot hold names no year here: cut to fit, it would give the
// row's dates the periods of another year.
std::optional<FiscalYear> fiscal_year_of(const Table& table, const Row& row) {
  const Value& year = cell(table, row, "year");
  const Value& start = cell(table, row, "start");
  const Value& end = cell(table, row, "end");
  const auto* y = year.get_if<Value::Integer>();
  const auto* s = start.get_if<Value::Date>();
  const auto* e = end.get_if<Value::Date>();
  if (y == nullptr || s == nullptr || e == nullptr || !fits_period_year(y->value)) return std::nullopt;
  return FiscalYear{s->day, static_cast<std::int16_t>(y->value), e->day};
}

// The calendar month in which fiscal years begin, from the settings row.
std::expected<unsigned, std::string> fiscal_year_start_month(const WriteTransaction& transaction) {
  std::optional<SettingsRow> settings = settings_row_of(transaction);
  if (!settings) return 1u;
  const auto* month = cell(settings->table.table, settings->row, "fiscal_year_start").get_if<Value::Integer>();
  if (month == nullptr) return 1u;
  if (month->value < 1 || month->value > 12)
    return std::unexpected("the settings' fiscal_year_start is " + std::to_string(month->value) + ", not a month");
  return static_cast<unsigned>(month->value);
}

}  // namespace

std::optional<FiscalYear> fiscal_year_holding(const WriteTransaction& transaction, std::uint32_t fiscal_years,
                                              std::int32_t date) {
  const Table& table = transaction.catalogue().tables[fiscal_years];
  for (const Row& row : transaction.rows_of_table(fiscal_years)) {
    std::optional<FiscalYear> year = fiscal_year_of(table, row);
    if (year && year->start <= date && date <= year->end) return year;
  }
  return std::nullopt;
}

void period_row_for_month(WriteTransaction& transaction, std::uint32_t periods, std::int16_t year,
                          std::uint8_t number, std::int32_t start, std::int32_t end) {
  const Table& table = transaction.catalogue().tables[periods];
  if (!has_column(table, "period")) throw Stop("checked by table()");
  Value period{Value::Period{year, number}};
  FoundTable found{table, periods};
  if (has_index_on(table, "period", "period")) {
    if (!ids_by_index(transaction, found, "period", std::span<const Value>(&period, 1)).empty()) return;
  } else {
    for (const Row& row : transaction.rows_of_table(periods))
      if (cell(table, row, "period") == period) return;
  }
  add_row(transaction, periods,
          make_row(table, {{"period", period}, {"start", Value(Value::Date{start})}, {"end", Value(Value::Date{end})}}));
}

namespace {

// The fiscal year period_of_date opens for a date that no year holds: from the first day
// of the settings' starting month, twelve months long. Refused when it would meet a year
// that exists.
std::expected<FiscalYear, std::string> year_to_open(const WriteTransaction& transaction, const FoundTable& years,
                                                    std::int32_t date) {
  auto first_month = fiscal_year_start_month(transaction);
  if (!first_month) return std::unexpected(std::move(first_month.error()));
  CivilDate civil = civil_from_day(date);
  std::int32_t label = civil.month >= *first_month ? civil.year : civil.year - 1;
  std::int32_t start = day_from_civil(label, *first_month, 1);
  std::int32_t end = add_to_date(add_to_date(start, 1, TimeUnit::Year), -1, TimeUnit::Day);

  for (const Row& row : transaction.rows_of_table(years.number)) {
    const Value& year = cell(years.table, row, "year");
    const auto* s = cell(years.table, row, "start").get_if<Value::Date>();
    const auto* e = cell(years.table, row, "end").get_if<Value::Date>();
    if (s == nullptr || e == nullptr) continue;
    bool same_label = year == Value(Value::Integer{label});
    if (same_label || (s->day <= end && e->day >= start))
      return std::unexpected("the fiscal year " + std::to_string(label) + " this date would open meets the one from " +
                             format_date(s->day) + " to " + format_date(e->day));
  }
  return FiscalYear{start, static_cast<std::int16_t>(label), end};
}

}  // namespace

namespace {

// The fiscal years as read once in a pass, in the order of their ids: read again only once
// the rows of the years change (WriteTransaction::row_changes).
class FiscalYearsRead {
 public:
  std::optional<FiscalYear> holding(const WriteTransaction& transaction, std::uint32_t table, std::int32_t date) {
    if (changes_ != transaction.row_changes(table)) {
      years_.clear();
      const Table& definition = transaction.catalogue().tables[table];
      for (const Row& row : transaction.rows_of_table(table))
        if (std::optional<FiscalYear> year = fiscal_year_of(definition, row)) years_.push_back(*year);
      changes_ = transaction.row_changes(table);
    }
    for (const FiscalYear& year : years_)
      if (year.start <= date && date <= year.end) return year;
    return std::nullopt;
  }

 private:
  std::optional<std::uint64_t> changes_;
  std::vector<FiscalYear> years_;
};

// period_of_date, the years read through `read` when given.
std::expected<std::optional<FiscalYear>, std::string> period_of_date_in(WriteTransaction& transaction,
                                                                         std::int32_t date, FiscalYearsRead* read) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> years = table_having_columns(tables, "fiscal_year", kYearColumns);
  std::optional<FoundTable> periods = table_having_columns(tables, "period", kPeriodColumns);
  if (!years || !periods) return std::optional<FiscalYear>();

  if (std::optional<FiscalYear> held =
          read ? read->holding(transaction, years->number, date) : fiscal_year_holding(transaction, years->number, date))
    return held;

  auto opened = year_to_open(transaction, *years, date);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::int32_t start = opened->start;
  const std::int32_t label = opened->year;
  add_row(transaction, years->number,
          make_row(years->table, {{"year", Value(Value::Integer{label})},
                                  {"start", Value(Value::Date{start})},
                                  {"end", Value(Value::Date{opened->end})}}));
  for (int k = 0; k < 12; ++k) {
    std::int32_t month_start = add_to_date(start, k, TimeUnit::Month);
    std::int32_t month_end = add_to_date(add_to_date(start, k + 1, TimeUnit::Month), -1, TimeUnit::Day);
    period_row_for_month(transaction, periods->number, static_cast<std::int16_t>(label),
                         static_cast<std::uint8_t>(k + 1), month_start, month_end);
  }
  return *opened;
}

}  // namespace

std::expected<std::optional<FiscalYear>, std::string> period_of_date(WriteTransaction& transaction,
                                                                      std::int32_t date) {
  return period_of_date_in(transaction, date, nullptr);
}

namespace {

bool holds_true(const Value& value) { return are_values_equal(value, Value::Boolean{true}); }

// The place of the date's calendar month counted from the month of `start`: 1 for that
// month itself.
std::int64_t fiscal_month_place(std::int32_t start, std::int32_t date) {
  CivilDate day = civil_from_day(date);
  CivilDate first = civil_from_day(start);
  return 12 * (static_cast<std::int64_t>(day.year) - first.year) +
         (static_cast<std::int64_t>(day.month) - first.month) + 1;
}

// The period that a date gets in its fiscal year: the year's label and the count of
// months from the year's first month. None past the twelfth month, whose number would
// be read as a closing period.
std::optional<Value::Period> derived_period(const FiscalYear& year, std::int32_t date) {
  const std::int64_t number = fiscal_month_place(year.start, date);
  if (number > 12) return std::nullopt;
  return Value::Period{year.year, static_cast<std::uint8_t>(std::max<std::int64_t>(number, 1))};
}

// Refuses a touched fiscal year whose end lies past its twelfth calendar month.
std::expected<void, EngineError> refuse_long_fiscal_years(const WriteTransaction& transaction,
                                                          const TouchedRows& touched) {
  std::optional<FoundTable> years = table_having_columns(transaction.catalogue().tables, "fiscal_year", {"start", "end"});
  if (!years) return {};
  for (const TableRowId& pair : touched) {
    if (pair.table != years->number) continue;
    std::optional<Row> year = transaction.get_row(pair.table, pair.id);
    if (!year) continue;
    const auto* start = cell(years->table, *year, "start").get_if<Value::Date>();
    const auto* end = cell(years->table, *year, "end").get_if<Value::Date>();
    if (start != nullptr && end != nullptr && fiscal_month_place(start->day, end->day) > 12)
      return std::unexpected(invalid_cell(*years, pair.id, "end", "a fiscal year spans at most twelve calendar months"));
  }
  return {};
}

// The entries (the first few) that lie in the period a period row held, when the row is
// deleted or names another period now: those entries would lie in no month of the
// calendar, out of every VAT return and of the year's closing.
std::vector<std::pair<std::uint32_t, std::uint64_t>> entries_in_period(const WriteTransaction& transaction,
                                                                       const FoundTable& periods, const Row& before,
                                                                       const std::optional<Row>& now) {
  constexpr std::size_t kNamed = 10;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> held;
  const Value& period = cell(periods.table, before, "period");
  if (!period.is<Value::Period>() || (now && cell(periods.table, *now, "period") == period)) return held;
  std::optional<FoundTable> entries = table_having_columns(transaction.catalogue().tables, "entry", {"period"});
  if (!entries) return held;
  for (std::uint64_t id : ids_by_index(transaction, *entries, "period", std::span<const Value>(&period, 1))) {
    held.emplace_back(entries->number, id);
    if (held.size() == kNamed) break;
  }
  return held;
}

// Whether the transaction touched a row of one of the named tables: asked before a guard
// of the calendar's rows copies their tables, since most commits touch none of them.
bool touches_any(const std::vector<Table>& tables, const TouchedRows& touched,
                 std::initializer_list<std::string_view> names) {
  std::vector<std::uint32_t> positions;
  for (std::string_view name : names)
    if (auto at = table_position(tables, name)) positions.push_back(*at);
  return std::any_of(touched.begin(), touched.end(), [&](const TableRowId& pair) {
    return std::find(positions.begin(), positions.end(), pair.table) != positions.end();
  });
}

// Whether a period cell names a closed period or a period of a closed fiscal year. Each
// period and year asked about is looked up once, through the unique indexes `period` and
// `year` where the release has them, so that a commit's check costs the same however
// many years the books hold; without an index the table is read. It reads the rows as
// the source holds them: a write transaction with its own writes, or a committed view.
class ClosedPeriods {
 public:
  explicit ClosedPeriods(const RowSource& source) : source_(source) {
    const std::vector<Table>& tables = source.catalogue().tables;
    periods_ = table_having_columns(tables, "period", {"period", "start", "end", "closed"});
    years_ = table_having_columns(tables, "fiscal_year", {"year", "closed"});
  }

  bool closes(const Value& cell) {
    const auto* period = cell.get_if<Value::Period>();
    if (period == nullptr) return false;
    return period_closed(*period) || year_closed(period->year);
  }

  bool year_closed(std::int16_t year) {
    if (!years_) return false;
    auto [known, fresh] = years_known_.try_emplace(year, false);
    if (!fresh) return known->second;
    auto closed_row = [&](const Row& row) {
      const auto* held = cell(years_->table, row, "year").get_if<Value::Integer>();
      return held != nullptr && held->value == year && holds_true(cell(years_->table, row, "closed"));
    };
    known->second = any_row(*years_, "year", "year", Value::Integer{year}, closed_row);
    return known->second;
  }

 private:
  bool period_closed(const Value::Period& period) {
    if (!periods_) return false;
    auto [known, fresh] = periods_known_.try_emplace({period.year, period.number}, false);
    if (!fresh) return known->second;
    const Value wanted{period};
    auto closed_row = [&](const Row& row) {
      return cell(periods_->table, row, "period") == wanted && holds_true(cell(periods_->table, row, "closed"));
    };
    known->second = any_row(*periods_, "period", "period", wanted, closed_row);
    return known->second;
  }

  // Whether a row of the table passes `test`: the rows holding `value` in the column,
  // found through the index when there is one, else every row.
  template <class Test>
  bool any_row(const FoundTable& table, std::string_view index, std::string_view column, const Value& value,
               Test test) const {
    if (has_index_on(table.table, index, column)) {
      for (std::uint64_t id : ids_by_index(source_, table, index, std::span<const Value>(&value, 1))) {
        std::optional<Row> row = source_.get_row(table.number, id);
        if (row && test(*row)) return true;
      }
      return false;
    }
    for (const Row& row : source_.rows_of_table(table.number))
      if (test(row)) return true;
    return false;
  }

  const RowSource& source_;
  std::optional<FoundTable> periods_;
  std::optional<FoundTable> years_;
  std::map<std::pair<std::int16_t, std::uint8_t>, bool> periods_known_;
  std::map<std::int16_t, bool> years_known_;
};

// A closed month keeps its period and dates, and a closed fiscal year every cell: moved
// or deleted, the entries that lie in them would drop out of the VAT returns filed for
// them and out of the year's closing. A closed month of an open year takes only the
// change of its `closed` flag (reopen_period); a month of a closed year takes none. An
// open month that entries lie in keeps its period and is not deleted. New rows are not
// looked at.
std::expected<void, EngineError> refuse_closed_calendar_changes(const WriteTransaction& transaction,
                                                                const TouchedRows& touched) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  if (!touches_any(tables, touched, {"period", "fiscal_year"})) return {};
  std::optional<FoundTable> periods = table_having_columns(tables, "period", {"period", "closed"});
  std::optional<FoundTable> years = table_having_columns(tables, "fiscal_year", {"year", "closed"});
  if (!periods && !years) return {};
  std::optional<ReadTransaction> committed;  // taken at the first row it is needed for
  std::optional<ClosedPeriods> closed_before;  // of the committed view, as asked for
  for (const TableRowId& pair : touched) {
    const bool is_period = periods && pair.table == periods->number;
    const bool is_year = years && pair.table == years->number;
    if (!is_period && !is_year) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> before = committed->get_row(pair.table, pair.id);
    if (!before) continue;
    std::optional<Row> now = transaction.get_row(pair.table, pair.id);
    if (is_year) {
      if (!holds_true(cell(years->table, *before, "closed"))) continue;
      if (now && now->values == before->values) continue;
      return std::unexpected(EngineError::Frozen{pair.table, pair.id, "closed"});
    }
    const auto* period = cell(periods->table, *before, "period").get_if<Value::Period>();
    bool year_closed = false;
    if (period != nullptr && years) {
      if (!closed_before) closed_before.emplace(*committed);
      year_closed = closed_before->year_closed(period->year);
    }
    if (!year_closed && !holds_true(cell(periods->table, *before, "closed"))) {
      if (auto held = entries_in_period(transaction, *periods, *before, now); !held.empty())
        return std::unexpected(EngineError::Referenced{pair.table, pair.id, std::move(held)});
      continue;
    }
    if (now) {
      std::vector<Value> kept = now->values;
      // Within an open year the flag is reopen_period's to clear.
      if (!year_closed) set_cell(periods->table, kept, "closed", cell(periods->table, *before, "closed"));
      if (kept == before->values) continue;
    }
    if (period == nullptr) return std::unexpected(EngineError::Frozen{pair.table, pair.id, "closed"});
    return std::unexpected(EngineError::ClosedPeriod{pair.table, pair.id, period->year, period->number});
  }
  return {};
}

// Whether an entry, as stored, lies in the fiscal year `year` as its period says: its
// period names the year, its date lies within the year's span and, for a month of the
// year (not its closing period), in that month. An entry without a Date or a Period is
// not dated into any year.
bool entry_lies_in(const Table& entries, const Row& entry, const std::optional<FiscalYear>& year) {
  const auto* date = cell(entries, entry, "date").get_if<Value::Date>();
  const auto* period = cell(entries, entry, "period").get_if<Value::Period>();
  if (date == nullptr || period == nullptr) return true;
  if (!year || period->year != year->year || date->day < year->start || date->day > year->end) return false;
  if (period->number >= 13) return true;
  const std::optional<Value::Period> derived = derived_period(*year, date->day);
  return derived && *derived == *period;
}

// An open fiscal year keeps the entries booked in it: its label, start and end change
// only so far as each entry that lay in it still lies in it, in the month it was booked
// in, and it is not deleted while it holds entries. Moved past them, the entries would
// fall out of the year's closing and out of every report by year while their periods
// still name it. A closed year is refuse_closed_calendar_changes' to keep whole; new
// rows hold no entries yet.
std::expected<void, EngineError> refuse_years_leaving_entries(const WriteTransaction& transaction,
                                                              const TouchedRows& touched) {
  constexpr std::size_t kNamed = 10;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  if (!touches_any(tables, touched, {"fiscal_year"})) return {};
  std::optional<FoundTable> years = table_having_columns(tables, "fiscal_year", kYearColumns);
  std::optional<FoundTable> entries = table_having_columns(tables, "entry", {"date", "period"});
  if (!years || !entries) return {};
  const bool period_index = has_index_on(entries->table, "period", "period");
  std::optional<ReadTransaction> committed;  // taken at the first fiscal year touched
  for (const TableRowId& pair : touched) {
    if (pair.table != years->number) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> before = committed->get_row(pair.table, pair.id);
    const std::optional<FiscalYear> was = before ? fiscal_year_of(years->table, *before) : std::nullopt;
    if (!was) continue;
    std::optional<Row> now = transaction.get_row(pair.table, pair.id);
    const std::optional<FiscalYear> is = now ? fiscal_year_of(years->table, *now) : std::nullopt;
    if (is && is->year == was->year && is->start == was->start && is->end == was->end) continue;

    std::vector<std::pair<std::uint32_t, std::uint64_t>> left;
    auto weigh = [&](const Row& entry) {
      if (entry_lies_in(entries->table, entry, was) && !entry_lies_in(entries->table, entry, is))
        left.emplace_back(entries->number, entry.id);
      return left.size() < kNamed;
    };
    if (period_index) {
      // Every period the year's label can carry: its months, its closing period and any
      // number beyond, found through the index `period`.
      for (unsigned number = 1; number <= 255 && left.size() < kNamed; ++number) {
        const Value key{Value::Period{was->year, static_cast<std::uint8_t>(number)}};
        for (std::uint64_t id : ids_by_index(transaction, *entries, "period", std::span<const Value>(&key, 1))) {
          std::optional<Row> entry = transaction.get_row(entries->number, id);
          if (entry && !weigh(*entry)) break;
        }
      }
    } else {
      for (const Row& entry : transaction.rows_of_table(entries->number))
        if (!weigh(entry)) break;
    }
    if (!left.empty()) return std::unexpected(EngineError::Referenced{pair.table, pair.id, std::move(left)});
  }
  return {};
}

// The new entries of this transaction whose `source` names a fiscal year or a period
// that this transaction closes: the closing entries of that year, the settlements booked
// at the close of that period.
std::set<std::uint64_t> exempt_entries(const WriteTransaction& transaction, const RowReader& committed,
                                       const FoundTable& entries, const TouchedRows& touched) {
  std::set<std::uint64_t> exempt;
  if (!has_column(entries.table, "source")) return exempt;
  std::vector<FoundTable> closable;
  for (std::string_view name : {"fiscal_year", "period"})
    if (auto table = table_having_columns(transaction.catalogue().tables, name, {"closed"}))
      closable.push_back(std::move(*table));
  if (closable.empty()) return exempt;
  for (const TableRowId& pair : touched) {
    if (pair.table != entries.number || committed.get_row(pair.table, pair.id)) continue;
    std::optional<Row> entry = transaction.get_row(pair.table, pair.id);
    if (!entry) continue;
    const auto* source = cell(entries.table, *entry, "source").get_if<Value::AnyReference>();
    if (source == nullptr) continue;
    for (const FoundTable& table : closable) {
      if (source->table != table.number) continue;
      std::optional<Row> now = transaction.get_row(table.number, source->id);
      if (!now || !holds_true(cell(table.table, *now, "closed"))) continue;
      std::optional<Row> before = committed.get_row(table.number, source->id);
      if (!before || holds_true(cell(table.table, *before, "closed"))) continue;
      exempt.insert(pair.id);
    }
  }
  return exempt;
}

// The tables of journal entries and their lines.
struct Journal {
  FoundTable entries;
  FoundTable lines;
  bool holds(const TableRowId& pair) const { return pair.table == entries.number || pair.table == lines.number; }
};

// The period and date that entries hold once set_entry_periods gave them their period:
// only lines are written after it, so the lines need not read their entries again.
using EntryDating = std::unordered_map<std::uint64_t, std::pair<Value, Value>>;

// Gives every touched entry with a date the period of that date, and adds the ids of its
// lines to `line_ids`. A line of an entry new in this transaction was written in it, so
// it is among the touched lines already.
std::expected<void, EngineError> set_entry_periods(WriteTransaction& transaction, const Journal& journal,
                                                   const TouchedRows& touched, std::vector<std::uint64_t>& line_ids,
                                                   EntryDating& dated) {
  const FoundTable& entries = journal.entries;
  std::optional<FoundTable> periods = table_having_columns(transaction.catalogue().tables, "period", kPeriodColumns);
  FiscalYearsRead years;
  std::optional<ReadTransaction> committed;  // taken at the first dated entry
  for (const TableRowId& pair : touched) {
    if (pair.table != entries.number) continue;
    const std::uint64_t changes = transaction.row_changes(entries.number);
    std::optional<Row> entry = transaction.get_row(pair.table, pair.id);
    if (!entry) continue;
    const auto* date = cell(entries.table, *entry, "date").get_if<Value::Date>();
    if (date == nullptr) continue;
    auto year = period_of_date_in(transaction, date->day, &years);
    if (!year) return std::unexpected(invalid_cell(entries, pair.id, "date", std::move(year.error())));
    if (!*year) continue;
    const FiscalYear& fiscal = **year;

    Value period;
    const auto* given = cell(entries.table, *entry, "period").get_if<Value::Period>();
    if (given != nullptr && given->number >= 13) {
      // A closing period is kept, within the date's own fiscal year.
      if (given->year != fiscal.year)
        return std::unexpected(invalid_cell(entries, pair.id, "period",
                                            "a closing period of fiscal year " + std::to_string(given->year) +
                                                ", the date being in " + std::to_string(fiscal.year)));
      if (periods) period_row_for_month(transaction, periods->number, given->year, given->number, fiscal.end, fiscal.end);
      period = *given;
    } else if (std::optional<Value::Period> derived = derived_period(fiscal, date->day)) {
      period = *derived;
    } else {
      return std::unexpected(invalid_cell(entries, pair.id, "date",
                                          "the fiscal year " + std::to_string(fiscal.year) +
                                              " spans more than twelve calendar months"));
    }
    dated.insert_or_assign(pair.id, std::pair<Value, Value>{period, *date});
    set_row_column(transaction, entries, *entry, changes, "period", std::move(period));

    if (!committed) committed.emplace(transaction.committed_view());
    if (!committed->get_row(entries.number, pair.id)) continue;
    for (const TableRowId& referrer : transaction.references_to(entries.number, pair.id))
      if (referrer.table == journal.lines.number) line_ids.push_back(referrer.id);
  }
  return {};
}

// Copies each line's entry's period and date into the line. A line listed twice (touched
// itself and named by its touched entry) is done once: nothing changes its entry in
// between, so the second pass would write nothing. Lines of one entry come together, so
// the entry last read is kept: only lines are written here.
void lines_follow_entries(WriteTransaction& transaction, const Journal& journal,
                          const std::vector<std::uint64_t>& line_ids, const EntryDating& dated) {
  const FoundTable& lines = journal.lines;
  const bool line_dates = has_column(lines.table, "date");
  std::unordered_set<std::uint64_t> done;
  std::optional<Row> entry;
  for (std::uint64_t id : line_ids) {
    if (!done.insert(id).second) continue;
    std::optional<Row> line = transaction.get_row(lines.number, id);
    if (!line) continue;
    const auto* entry_id = cell(lines.table, *line, "entry").get_if<Value::Reference>();
    if (entry_id == nullptr) continue;
    std::vector<Value> values = line->values;
    if (auto known = dated.find(entry_id->id); known != dated.end()) {
      set_cell(lines.table, values, "period", known->second.first);
      if (line_dates) set_cell(lines.table, values, "date", known->second.second);
    } else {
      if (!entry || entry->id != entry_id->id) entry = transaction.get_row(journal.entries.number, entry_id->id);
      if (!entry) continue;
      set_cell(lines.table, values, "period", cell(journal.entries.table, *entry, "period"));
      if (line_dates) set_cell(lines.table, values, "date", cell(journal.entries.table, *entry, "date"));
    }
    write_row_if_changed(transaction, lines, *line, std::move(values));
  }
}

// Refuses a touched entry or line whose committed or current period is closed, but for
// the new closing entries of a year closed in this transaction and plain reversals. The
// exemptions are weighed only for a row that a closed period would refuse.
std::expected<void, EngineError> refuse_closed(const WriteTransaction& transaction, const Journal& journal,
                                               const TouchedRows& touched) {
  ClosedPeriods closed(transaction);
  const ReadTransaction committed = transaction.committed_view();
  std::optional<std::set<std::uint64_t>> exempt;  // made at the first row that needs it
  for (const TableRowId& pair : touched) {
    if (!journal.holds(pair)) continue;
    const bool is_entry = pair.table == journal.entries.number;
    const FoundTable& table = is_entry ? journal.entries : journal.lines;
    std::optional<Row> now = transaction.get_row(pair.table, pair.id);
    std::optional<Row> before = committed.get_row(pair.table, pair.id);

    const Value* closing = nullptr;
    for (const std::optional<Row>* version : {&before, &now}) {
      if (!*version) continue;
      const Value& period = cell(table.table, **version, "period");
      if (closed.closes(period)) {
        closing = &period;
        break;
      }
    }
    if (closing == nullptr) continue;

    std::optional<std::uint64_t> key;
    if (is_entry) {
      key = pair.id;
    } else if (now) {
      if (const auto* entry_id = cell(table.table, *now, "entry").get_if<Value::Reference>()) key = entry_id->id;
    }
    if (!exempt) exempt = exempt_entries(transaction, committed, journal.entries, touched);
    if (key && exempt->contains(*key) && !before) continue;
    if (is_entry && is_plain_reversal(transaction, committed, journal.entries, pair.id)) continue;

    const auto& held = closing->get<Value::Period>();
    return std::unexpected(EngineError::ClosedPeriod{pair.table, pair.id, held.year, held.number});
  }
  return {};
}

}  // namespace

std::optional<Value::Period> expected_period(const WriteTransaction& transaction, std::int32_t date) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> years = table_having_columns(tables, "fiscal_year", kYearColumns);
  if (!years || !table_having_columns(tables, "period", kPeriodColumns)) return std::nullopt;
  if (std::optional<FiscalYear> held = fiscal_year_holding(transaction, years->number, date))
    return derived_period(*held, date);
  // No year holds the date yet: the one period_of_date would open for it, when nothing
  // stands in its way (a clash is the guard's to refuse).
  std::expected<FiscalYear, std::string> opened = year_to_open(transaction, *years, date);
  if (!opened) return std::nullopt;
  return derived_period(*opened, date);
}

std::expected<void, EngineError> periods_guard_on_commit(WriteTransaction& transaction) {
  const TouchedRows touched = transaction.touched_rows();
  if (auto done = refuse_long_fiscal_years(transaction, touched); !done) return done;
  if (auto done = refuse_closed_calendar_changes(transaction, touched); !done) return done;
  if (auto done = refuse_years_leaving_entries(transaction, touched); !done) return done;

  const std::vector<Table>& tables = transaction.catalogue().tables;
  std::optional<FoundTable> entries = table_having_columns(tables, "entry", {"date", "period"});
  std::optional<FoundTable> lines = table_having_columns(tables, "ledger_line", {"entry", "period"});
  if (!entries || !lines) return {};
  const Journal journal{std::move(*entries), std::move(*lines)};

  if (std::none_of(touched.begin(), touched.end(), [&](const TableRowId& pair) { return journal.holds(pair); }))
    return {};

  std::vector<std::uint64_t> line_ids;
  for (const TableRowId& pair : touched)
    if (pair.table == journal.lines.number) line_ids.push_back(pair.id);
  EntryDating dated;
  if (auto done = set_entry_periods(transaction, journal, touched, line_ids, dated); !done) return done;
  lines_follow_entries(transaction, journal, line_ids, dated);
  if (transaction.refusal()) return std::unexpected(*transaction.refusal());

  return refuse_closed(transaction, journal, touched);
}

}  // namespace tarnivel
