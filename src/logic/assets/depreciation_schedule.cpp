/*
 * Replaces the planned depreciation rows of one asset and book inside the caller's transaction.
 * The book's rows are read once; the planned ones are removed, and the same list then supplies the
 * posted sum and the latest posted period. From these come the value still to write off, the
 * bottom it may fall to and the period to resume at. A loop then adds a row per period, lowering
 * the value left, until the bottom, the end of the life, a share below a cent or the row limit
 * stops it.
 */
#include "logic/assets/depreciation_schedule.h"
#include "types/decimal.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/people_periods.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr std::size_t kMostRows = 1200;  // a hundred years of periods
// The fiscal cap of a period: 20 % of the cost a year, so a sixtieth of it a month.
constexpr i128 kFiscalCapMonths = 60;

// (has a Period, year, month): rows without one sort first.
struct PeriodKey {
  int present = 0;
  std::int32_t year = 0;
  unsigned month = 0;
  auto operator<=>(const PeriodKey&) const = default;
};

PeriodKey period_key(const Value& value) {
  const auto* period = value.get_if<Value::Period>();
  if (period == nullptr) return {};
  return PeriodKey{1, period->year, period->number};
}

// The number of fiscal periods before (year, period) counted from year 0.
std::int64_t period_index(std::int64_t year, std::int64_t period) { return year * 12 + period; }

struct BookInputs {
  std::string method;
  Value rate;
  Value life;
};

std::optional<BookInputs> book_inputs(const Table& assets, const std::vector<Value>& asset, bool commercial) {
  if (commercial) {
    auto method = enum_choice_of(assets, asset, "method");
    return BookInputs{method ? std::string(*method) : "none", cell(assets, asset, "rate"), cell(assets, asset, "life")};
  }
  auto method = enum_choice_of(assets, asset, "fiscal_method");
  if (!method || (*method != "straight_line" && *method != "declining")) return std::nullopt;
  const Value& fiscal_rate = cell(assets, asset, "fiscal_rate");
  // A fiscal rate hands on an empty life, so the plan below takes the route by rate even when the
  // asset has a life of its own.
  if (!fiscal_rate.is_null()) return BookInputs{std::string(*method), fiscal_rate, Value()};
  return BookInputs{std::string(*method), cell(assets, asset, "rate"), cell(assets, asset, "life")};
}

// The life in periods when it is a Span in months or years.
std::optional<std::int64_t> life_in_periods(const Value& life) {
  // A life that is no Span, or a Span in another unit, gives none and sends the caller to the
  // rate; 3 years give 36 periods.
  const auto* span = life.get_if<Value::Span>();
  if (span == nullptr) return std::nullopt;
  if (span->span.unit == TimeUnit::Month) return span->span.every;
  if (span->span.unit == TimeUnit::Year) return static_cast<std::int64_t>(span->span.every) * 12;
  return std::nullopt;
}

}  // namespace

std::vector<Row> depreciation_rows_of_book(const RowReader& source, const AssetTables& tables, std::uint64_t asset,
                                           std::string_view book) {
  const FoundTable& depreciation = tables.depreciation;
  const std::array<Value, 2> key{Value::Reference{asset}, enum_value(depreciation.table, "book", book)};
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(source, depreciation, "asset", key))
    if (auto row = source.get_row(depreciation.number, id)) rows.push_back(std::move(*row));
  // Rows of the same period keep the order in which the index gave them.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    return period_key(cell(depreciation.table, a, "period")) < period_key(cell(depreciation.table, b, "period"));
  });
  return rows;
}

std::optional<Value::Period> latest_posted_period(const Table& depreciation, std::span<const Row> rows) {
  std::optional<Value::Period> latest;
  for (const Row& row : rows) {
    if (!is_choice(depreciation, row.values, "state", "posted")) continue;
    const auto* held = cell(depreciation, row, "period").get_if<Value::Period>();
    const Value::Period period = held ? *held : Value::Period{0, 0};
    if (!latest || std::pair(period.year, period.number) > std::pair(latest->year, latest->number)) latest = period;
  }
  return latest;
}

std::expected<void, ApiError> build_depreciation_schedule(WriteTransaction& transaction, const AssetTables& tables,
                                                          std::uint64_t asset_id, std::string_view book) {
  std::optional<Row> asset = transaction.get_row(tables.assets.number, asset_id);
  if (!asset) return std::unexpected(make_error(404, "missing"));
  const Table& assets = tables.assets.table;
  const FoundTable& depreciation = tables.depreciation;
  const bool commercial = book == "commercial";
  const std::string_view book_name = commercial ? "commercial" : "fiscal";

  const std::vector<Row> rows = depreciation_rows_of_book(transaction, tables, asset_id, book_name);
  for (const Row& row : rows)
    if (is_choice(depreciation.table, row.values, "state", "planned"))
      remove_row(transaction, depreciation.number, row.id, row.tx);

  // The old plan is already gone at this point, so an asset whose method becomes "none" ends with
  // its posted rows and no planned ones.
  std::optional<BookInputs> inputs = book_inputs(assets, asset->values, commercial);
  if (!inputs || inputs->method == "none") return {};
  const auto* start = cell(assets, *asset, "start").get_if<Value::Date>();
  if (start == nullptr) return std::unexpected(set_error_column(make_invalid_error("a start date"), "start"));

  FiscalPeriod first = fiscal_period_of(transaction, start->day);
  // Only a stored false moves the start back to period 1; an empty cell keeps the period of the
  // start date.
  if (cell(assets, *asset, "prorata") == Value(Value::Boolean{false})) first.period = 1;

  const i128 cost = cell_decimal(cell(assets, *asset, "cost"));
  const i128 residual = cell_decimal(cell(assets, *asset, "residual"));
  i128 value = cost;
  i128 bottom = residual;
  // Cost 1,000.00 with 200.00 of appreciations and 50.00 of write-downs starts at 1,150.00.
  // Revaluation totals that could not be summed are reported as a cost that is too large.
  if (commercial) {
    const std::optional<RevaluationTotals> revaluations = sum_asset_revaluations(transaction, tables, asset_id);
    auto revalued = or_too_large(revaluations ? checked_add(value, revaluations->appreciations) : std::nullopt, "cost");
    if (revalued) revalued = or_too_large(checked_sub(*revalued, revaluations->write_downs), "cost");
    if (!revalued) return std::unexpected(std::move(revalued.error()));
    value = *revalued;
  } else {
    bottom = std::max(residual, cell_decimal(cell(assets, *asset, "floor_value")));
  }
  // A cost of 1,200.00 allows 20.00 a period. The least cap of one cent matters for a cost below
  // 60 cents: a cap of zero would leave the value unchanged and fill the plan with empty rows.
  const i128 cap = std::max<i128>(cost / kFiscalCapMonths, 1);

  auto posted_sum = or_too_large(posted_depreciation(depreciation.table, rows, book_name), "amount");
  if (!posted_sum) return std::unexpected(std::move(posted_sum.error()));
  const i128 posted = *posted_sum;
  std::int64_t year = first.year;
  std::int64_t period = first.period;
  // Resume in the period after the last posted one: 2024/12 leads to 2025/1, 2025/3 to 2025/4.
  if (auto latest = latest_posted_period(depreciation.table, rows)) {
    year = latest->year;
    period = latest->number;
    if (period < 12) {
      ++period;
    } else {
      ++year;
      period = 1;
    }
  }
  auto value_left = or_too_large(checked_sub(value, posted), "cost");
  if (!value_left) return std::unexpected(std::move(value_left.error()));
  i128 left = *value_left;

  const std::optional<std::int64_t> life = life_in_periods(inputs->life);
  const auto* rate = inputs->rate.get_if<Value::Percentage>();
  i128 monthly = 0;
  if (!life) {
    if (rate == nullptr) return std::unexpected(set_error_column(make_error(400, "required"), "life"));
    // Based on the cost and not on the value left, so the monthly amount stays the same through
    // the plan: (10,000.00 - 1,000.00) at 20 % is 1,800.00 a year, 150.00 a period.
    const std::optional<i128> base = checked_sub(cost, residual);
    auto yearly = or_too_large(base ? checked_mul_div(*base, rate->units, kOnePercentage) : std::nullopt, "cost");
    if (!yearly) return std::unexpected(std::move(yearly.error()));
    monthly = *yearly / 12;
  }
  // The first period after the life, counted from the asset's first period even when the plan
  // resumes later. A start in 2024/3 with 12 periods ends before 2025/3, so 2025/2 is the last one
  // planned.
  const std::int64_t life_end = life ? period_index(first.year, first.period) + *life : 0;

  for (std::size_t added = 0; bottom < left && added < kMostRows; ++added) {
    std::int64_t periods_left = 0;
    if (life) {
      periods_left = life_end - period_index(year, period);
      // Posted rows may already reach the end of the life; the plan then stops even if value is
      // left above the bottom.
      if (periods_left < 1) break;
    }
    // What is left to write off above the bottom value.
    auto amount_or = or_too_large(checked_sub(left, bottom), "cost");
    if (!amount_or) return std::unexpected(std::move(amount_or.error()));
    i128 amount = *amount_or;
    if (inputs->method == "declining") {
      if (rate == nullptr) return std::unexpected(set_error_column(make_error(400, "required"), "rate"));
      // In the last period of a life the amount stays at the whole rest set above.
      if (!life || periods_left != 1) {
        auto yearly = or_too_large(checked_mul_div(left, rate->units, kOnePercentage), "cost");
        if (!yearly) return std::unexpected(std::move(yearly.error()));
        // 1,000.00 at 30 % gives 300.00 a year and 25.00 now; the next period starts from 975.00
        // and gives 292.50 a year, so 24.37.
        amount = *yearly / 12;
      }
    } else if (life) {
      // The tenths of the even share, truncated, then rounded to the cent.
      auto tenths = or_too_large(checked_mul(amount, 10), "cost");
      // 100.00 over 6 periods: 100000 tenths / 6 = 16666, rounded to 16.67. The next period shares
      // 83.33 over 5, so the rounding difference is spread again.
      if (!tenths) return std::unexpected(std::move(tenths.error()));
      amount = divide_decimal(*tenths / periods_left, 10);
    } else {
      amount = monthly;
    }
    amount = std::min(amount, left - bottom);
    // Tested before the cap. A declining plan without a life ends here once a twelfth of its
    // yearly amount truncates to zero, with a small value left.
    if (amount < 1) break;
    // What the cap holds back stays in `left` for later periods. Cost 6,000.00 over 36 periods
    // asks 166.67 and gets 100.00; with no bottom and nothing posted, 2,400.00 remains when the
    // life ends.
    if (!commercial) amount = std::min(amount, cap);
    left -= amount;

    const DayRange days = period_bounds(transaction, static_cast<std::int32_t>(year), static_cast<unsigned>(period));
    // `left` has already been lowered, so book_value_after is the value at the end of this period,
    // and the row is dated on the period's last day.
    add_row(transaction, depreciation.number,
            make_row(depreciation.table,
                     {{"asset", Value::Reference{asset_id}},
                      {"book", enum_value(depreciation.table, "book", book_name)},
                      {"period", Value::Period{static_cast<std::int16_t>(year), static_cast<std::uint8_t>(period)}},
                      {"date", Value::Date{days.last}},
                      {"amount", Value::Amount{amount}},
                      {"book_value_after", Value::Amount{left}},
                      {"state", enum_value(depreciation.table, "state", "planned")}}));
    if (period < 12) {
      ++period;
    } else {
      ++year;
      period = 1;
    }
  }
  return {};
}

std::expected<void, ApiError> plan_both_books(WriteTransaction& transaction, const AssetTables& tables,
                                              std::uint64_t asset) {
  // Both plans share one transaction: when the fiscal book fails, the commercial rows just added
  // are still in it until the caller drops it.
  if (auto planned = build_depreciation_schedule(transaction, tables, asset, "commercial"); !planned) return planned;
  return build_depreciation_schedule(transaction, tables, asset, "fiscal");
}

}  // namespace tarnivel
