/*
 * Both reports read rows through the call's read transaction, add up amounts in 128-bit integers
 * and return an error at the first sum that leaves its range, so a caller gets a complete table or
 * none. The first collects totals per employee in an ordered map and turns them into rows
 * afterwards. The second gathers a wage and three kinds of spending, then derives the allowance,
 * the excess and the levy from them. Rows that lack a date, reference or category they need are
 * passed over, not refused.
 */
#include "logic/staff/expenses_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/staff/expenses_tables.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Amounts are counted in hundredths and rates in millionths, so an amount times a rate must be
// divided by kOnePercentage to become an amount again: 40,000,000 x 20,000 / 1,000,000 = 800,000,
// or 8,000.00 of free space for a wage exactly at the band.
constexpr i128 kWageBand = 40'000'000;           // 400,000.00
constexpr i128 kRateUpToBand = 20'000;           // 2 %
constexpr i128 kRateAboveBand = 11'800;          // 1.18 %
constexpr i128 kTaxFreeMileage = 2'500'000'000;  // 0.25 at the scale of a Price
constexpr i128 kFinalLevyRate = 800'000;         // 80 %

// A cell without a Date belongs to no year, which keeps undated reports out of the yearly figures.
bool in_year(const Value& date, std::int32_t year) {
  const auto* day = date.get_if<Value::Date>();
  return day != nullptr && civil_from_day(day->day).year == year;
}

}  // namespace

std::expected<ReportResult, ApiError> expenses_per_employee(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto reports = transaction.table_by_name("expense_report");
  if (!reports) return std::unexpected(make_error(404, "missing"));
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));
  const std::optional<std::int32_t> first = span->from;
  const std::optional<std::int32_t> last = span->to;

  // The position in this list is the slot in the sums array and must match the order of the amount
  // columns below; slot 4 is the total.
  static constexpr std::array<std::string_view, 4> kStates = {"submitted", "approved", "posted", "paid"};
  std::map<std::uint64_t, std::array<i128, 5>> sums;  // employee -> the four states, then the total
  const Table& table = reports->table;
  for (const Row& report : transaction.rows_of_table(reports->number)) {
    const auto* date = cell(table, report, "date").get_if<Value::Date>();
    // An undated report counts as long as neither bound is given; once one is, it cannot be placed
    // in the period and drops out.
    if (first && (date == nullptr || date->day < *first)) continue;
    if (last && (date == nullptr || date->day > *last)) continue;
    std::optional<std::string_view> state = enum_choice_of(table, report.values, "state");
    if (!state) continue;
    auto slot = std::find(kStates.begin(), kStates.end(), *state);
    if (slot == kStates.end()) continue;
    const auto* employee = cell(table, report, "employee").get_if<Value::Reference>();
    if (employee == nullptr) continue;
    const i128 total = cell_decimal(cell(table, report, "total"));
    // The first counted report of an employee creates the entry with five zeros, so someone with
    // only drafts gets no row, while a report of 0.00 still gives one.
    std::array<i128, 5>& row = sums[employee->id];
    // The state's sum goes first, so when both it and the total would overflow, the error names
    // the state's column.
    if (auto added = add_or_too_large(row[static_cast<std::size_t>(slot - kStates.begin())], total, *state); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add_or_too_large(row[4], total, "total"); !added) return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {
      report_column("employee", ColumnType::reference("relation"), "tables.expense_report.employee"),
      report_column("submitted", {Kind::Amount, {}}, "tables.expense_report.state.submitted"),
      report_column("approved", {Kind::Amount, {}}, "tables.expense_report.state.approved"),
      report_column("posted", {Kind::Amount, {}}, "tables.expense_report.state.posted"),
      report_column("paid", {Kind::Amount, {}}, "tables.expense_report.state.paid"),
      report_column("total", {Kind::Amount, {}}, std::nullopt),
  };
  // Walking the map gives ascending employee ids without a separate sort.
  for (const auto& [employee, row] : sums) {
    std::vector<Value> line{Value::Reference{employee}};
    for (i128 sum : row) line.push_back(Value::Amount{sum});
    result.rows.push_back(std::move(line));
  }
  return result;
}

std::expected<ReportResult, ApiError> work_cost_scheme(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto year_argument = integer_argument_or(call.arguments, "year", civil_from_day(call.today).year);
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  // The clamp must precede the narrowing to 32 bits: 4,294,969,320 would otherwise wrap round to
  // 2024 and report on a real year, whereas clamped it becomes 5,000,000.
  const auto year = static_cast<std::int32_t>(std::clamp<std::int64_t>(*year_argument, -5'000'000, 5'000'000));

  auto counted_wage = or_too_large(taxable_wage_of_year(transaction, year), "amount");
  if (!counted_wage) return std::unexpected(std::move(counted_wage.error()));
  const i128 wage = *counted_wage;

  i128 expenses = 0;
  i128 mileage = 0;
  // Without the expense tables the report is not refused: expenses and mileage stay 0, and the
  // wage and payroll figures still give a result.
  if (std::optional<ExpenseTables> tables = load_expense_tables(transaction.catalogue().tables)) {
    const Table& reports = tables->reports.table;
    const Table& lines = tables->lines.table;
    const Table& categories = tables->categories.table;
    for (const Row& report : transaction.rows_of_table(tables->reports.number)) {
      if (!is_choice(reports, report.values, "state", "posted") && !is_choice(reports, report.values, "state", "paid"))
        continue;
      // The report's own date decides the year for all its lines; the lines' dates are not looked
      // at.
      if (!in_year(cell(reports, report, "date"), year)) continue;
      const std::array<Value, 1> key{Value::Reference{report.id}};
      for (std::uint64_t id : ids_by_index(transaction, tables->lines, "report", key)) {
        std::optional<Row> line = transaction.get_row(tables->lines.number, id);
        if (!line) continue;
        const auto* category_ref = cell(lines, *line, "category").get_if<Value::Reference>();
        if (category_ref == nullptr) continue;
        std::optional<Row> category = transaction.get_row(tables->categories.number, category_ref->id);
        if (!category) continue;
        // Only a cell equal to false counts the full amount, so an unset `tax_free` is treated
        // like true. A mileage category that is not tax free lands here as well and skips the next
        // branch, so no line is counted twice.
        if (cell(categories, *category, "tax_free") == Value(Value::Boolean{false})) {
          if (auto added = add_or_too_large(expenses, cell_decimal(cell(lines, *line, "amount")), "amount"); !added)
            return std::unexpected(std::move(added.error()));
        } else if (is_choice(categories, category->values, "kind", "mileage")) {
          const auto* rate = cell(lines, *line, "rate").get_if<Value::Price>();
          if (rate == nullptr) continue;
          // A rate below the free one counts as 0, so a cheap trip cannot offset a dear one. For
          // 100 units at 0.30 the excess is 500,000,000, and 1,000,000,000,000 x 500,000,000 /
          // 10^18 = 500, or 5.00; the divisor drops eighteen of the twenty decimals and leaves
          // hundredths.
          const i128 excess = std::max<i128>(rate->units - kTaxFreeMileage, 0);
          // Quantity and Price carry ten decimals each: twenty in the product.
          auto paid_above = or_too_large(
              checked_mul_div(cell_decimal(cell(lines, *line, "quantity")), excess, 1'000'000'000'000'000'000), "amount");
          if (!paid_above) return std::unexpected(std::move(paid_above.error()));
          if (auto added = add_or_too_large(mileage, *paid_above, "amount"); !added)
            return std::unexpected(std::move(added.error()));
        }
      }
    }
  }

  auto levied = or_too_large(sum_payslip_components_of_year(transaction, year), "amount");
  if (!levied) return std::unexpected(std::move(levied.error()));
  const i128 payroll = *levied;
  // Every figure below is checked: 400 "invalid" "too large" on `amount` when one leaves the range.
  const i128 up_to_band = std::min(wage, kWageBand);
  // Negative for a wage below the band; the max in free_high turns that into 0, so the upper rate
  // adds nothing there.
  const std::optional<i128> over_band = checked_sub(wage, kWageBand);
  const std::optional<i128> free_low = checked_mul(up_to_band, kRateUpToBand);
  const std::optional<i128> free_high = over_band ? checked_mul(std::max<i128>(*over_band, 0), kRateAboveBand) : std::nullopt;
  auto free_sum = or_too_large(free_low && free_high ? checked_add(*free_low, *free_high) : std::nullopt, "amount");
  if (!free_sum) return std::unexpected(std::move(free_sum.error()));
  // Both products are summed before the one division, so rounding happens once. A wage of
  // 500,000.00 gives 40,000,000 x 20,000 + 10,000,000 x 11,800 = 918,000,000,000, which becomes
  // 918,000, or 9,180.00.
  const i128 free_space = divide_decimal(*free_sum, kOnePercentage);
  const std::array<i128, 3> spent{expenses, mileage, payroll};
  const std::optional<i128> total_spent = checked_sum(spent);
  auto over_free_space = or_too_large(total_spent ? checked_sub(*total_spent, free_space) : std::nullopt, "amount");
  if (!over_free_space) return std::unexpected(std::move(over_free_space.error()));
  // Unused free space shows as an excess of 0 and so brings no levy. With 10,000.00 spent against
  // 9,180.00 free, the excess is 820.00 and the levy 656.00.
  const i128 excess = std::max<i128>(*over_free_space, 0);
  auto final_levy = or_too_large(checked_mul_div(excess, kFinalLevyRate, kOnePercentage), "amount");
  if (!final_levy) return std::unexpected(std::move(final_levy.error()));

  ReportResult result;
  result.columns = {
      report_column("item", {Kind::Text, {}}, std::nullopt),
      report_column("amount", {Kind::Amount, {}}, std::nullopt),
  };
  const std::pair<std::string_view, i128> items[] = {
      {"fiscal_wage", wage}, {"free_space", free_space}, {"expenses", expenses}, {"mileage_above_tax_free", mileage},
      {"payroll", payroll},  {"excess", excess},         {"final_levy", *final_levy},
  };
  for (const auto& [item, amount] : items)
    result.rows.push_back({Value::Text{std::string(item)}, Value::Amount{amount}});
  return result;
}

}  // namespace tarnivel
