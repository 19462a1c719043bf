/*
 * Takes an R&D application through submitting and granting. Each step loads the row, changes a
 * copy of its values and writes that copy once at the end, so a refusal on the way leaves the
 * stored row alone. Submitting fills an empty reduction with an estimate from the planned hours
 * and the year's rate row; granting can replace that estimate with the amount awarded. Amounts are
 * counted in cents and hours in seconds, and an empty optional from the arithmetic means that a
 * result left its range. Neither step writes `state`.
 */
#include "logic/assets/rd_credit_applications.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/assets/rd_credit_tables.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

constexpr i128 kSecondsPerHour = 3600;

struct Loaded {
  FoundTable applications;
  Row application;
};

// Both actions start here. The table and the row are handed back together because reading or
// setting a cell needs the table's description as well as the values.
std::expected<Loaded, ApiError> load_application(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto applications =
      table_having_columns(call.transaction.catalogue().tables, "rd_application", {"year", "state", "reduction"});
  if (!applications) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> application = call.transaction.get_row(applications->number, *call.row);
  if (!application) return std::unexpected(make_error(404, "missing"));
  return Loaded{std::move(*applications), std::move(*application)};
}

// An hourly amount for a number of seconds, cut to the cent; none when it leaves the range.
std::optional<i128> rd_cost_of_seconds(i128 seconds, i128 hourly) {
  // Multiplying before dividing keeps part hours: 5400 seconds at 29.99 give 5400 x 2999 / 3600 =
  // 4498.5, cut to 44.98. Dividing first would count one full hour.
  const std::optional<i128> product = checked_mul(seconds, hourly);
  if (!product) return std::nullopt;
  return *product / kSecondsPerHour;
}

// The reduction the application is expected to bring by the rate row (amounts in cents);
// none when an amount on the way leaves the range.
std::optional<i128> expected_reduction(const RowSource& source, const Table& applications, const Row& application,
                                       const Table& rates, const Row& rate) {
  const std::optional<std::int64_t> planned = rd_application_hours(source, applications, application);
  if (!planned) return std::nullopt;
  const i128 hours = *planned;
  // Only a stored true counts; an empty cell is treated as no starter.
  const bool starter = cell(applications, application, "starter") == Value(Value::Boolean{true});
  if (is_choice(applications, application.values, "applicant", "self_employed")) {
    // The threshold itself qualifies, since only fewer hours give 0. A starter below it gets
    // nothing either, because the extra deduction is added further down.
    if (hours < seconds_of(cell(rates, rate, "self_employed_hours"))) return 0;
    const i128 deduction = cell_decimal(cell(rates, rate, "self_employed_deduction"));
    if (!starter) return deduction;
    return checked_add(deduction, cell_decimal(cell(rates, rate, "starter_deduction")));
  }
  const Value& own_wage = cell(applications, application, "hourly_wage");
  // The type is tested, not the amount, so a wage of 0.00 on the application still wins over the
  // rate's.
  const i128 wage = own_wage.is<Value::Amount>() ? cell_decimal(own_wage) : cell_decimal(cell(rates, rate, "hourly_wage"));
  const std::optional<i128> wages = rd_cost_of_seconds(hours, wage);
  // This zero stands when `costs` is neither actual nor forfait; it must hold a value, as an empty
  // optional would read as an overflow below.
  std::optional<i128> costs = 0;
  if (is_choice(applications, application.values, "costs", "actual")) {
    costs = cell_decimal(cell(applications, application, "costs_amount"));
  } else if (is_choice(applications, application.values, "costs", "forfait")) {
    // The minimum keeps the remainder from going negative. With 2000 planned hours and a limit of
    // 1800, 1800 go at `forfait` and 200 at `forfait_above`; with 1000 planned, the second part is
    // 0.
    const i128 flat_hours = std::min<i128>(hours, seconds_of(cell(rates, rate, "forfait_hours")));
    const std::optional<i128> flat = rd_cost_of_seconds(flat_hours, cell_decimal(cell(rates, rate, "forfait")));
    const std::optional<i128> beyond =
        rd_cost_of_seconds(hours - flat_hours, cell_decimal(cell(rates, rate, "forfait_above")));
    costs = flat && beyond ? checked_add(*flat, *beyond) : std::nullopt;
  }
  const std::optional<i128> total = wages && costs ? checked_add(*wages, *costs) : std::nullopt;
  if (!total) return std::nullopt;
  const i128 bracket = cell_decimal(cell(rates, rate, "bracket"));
  // Being a starter changes only the rate within the bracket. With a bracket of 100000.00, rates
  // of 30 % and 10 % and a total of 120000.00, the parts are 30000.00 and 2000.00, together
  // 32000.00.
  const i128 first_rate = cell_decimal(cell(rates, rate, starter ? "starter_rate" : "rate"));
  // Amount x Percentage is at scale 8; the reduction is in cents.
  const std::optional<i128> first = checked_mul_div(std::min(*total, bracket), first_rate, kOnePercentage);
  const std::optional<i128> above = *total > bracket ? checked_sub(*total, bracket) : 0;
  const std::optional<i128> second =
      above ? checked_mul_div(*above, cell_decimal(cell(rates, rate, "above_rate")), kOnePercentage) : std::nullopt;
  return first && second ? checked_add(*first, *second) : std::nullopt;
}

}  // namespace

std::expected<void, ApiError> submit_rd_application(ActionCall& call) {
  auto loaded = load_application(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& applications = loaded->applications.table;
  const Row& application = loaded->application;
  std::vector<Value> values = application.values;
  if (cell(applications, values, "submitted").is_null()) set_cell(applications, values, "submitted", Value::Date{call.today});

  const auto* year = cell(applications, values, "year").get_if<Value::Integer>();
  // An amount that is already there is never recalculated, so submitting again cannot overwrite a
  // granted reduction.
  if (cell(applications, values, "reduction").is_null() && year != nullptr) {
    if (auto rates = transaction.table_by_name("rd_rate")) {
      const std::array<Value, 1> key{Value::Integer{year->value}};
      std::vector<Row> found = transaction.find_by_index(rates->number, "year", key);
      // A year without a rate row does not stop the submission. The reduction stays empty, and a
      // later submission can still work it out.
      if (!found.empty()) {
        auto reduction = or_too_large(
            expected_reduction(transaction, applications, application, rates->table, found.front()), "reduction");
        if (!reduction) return std::unexpected(std::move(reduction.error()));
        set_cell(applications, values, "reduction", Value::Amount{*reduction});
      }
    }
  }
  write_row_if_changed(transaction, loaded->applications, application.id, std::move(values));
  return {};
}

std::expected<void, ApiError> grant_rd_application(ActionCall& call) {
  auto loaded = load_application(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Table& applications = loaded->applications.table;
  std::vector<Value> values = loaded->application.values;
  // Unlike `submitted`, this date is replaced each time the action runs.
  set_cell(applications, values, "granted_on", Value::Date{call.today});
  auto reduction = read_argument(call.arguments, "reduction", {Kind::Amount, {}});
  if (!reduction) return std::unexpected(std::move(reduction.error()));
  // Without the argument the value is no Amount, and the reduction already on the row stays.
  if (reduction->is<Value::Amount>()) set_cell(applications, values, "reduction", std::move(*reduction));
  write_row_if_changed(call.transaction, loaded->applications, loaded->application.id, std::move(values));
  return {};
}

}  // namespace tarnivel
