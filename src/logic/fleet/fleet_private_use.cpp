/*
 * Computes a vehicle's yearly taxable addition from its catalogue value, and from that a driver's
 * addition over a span of days. The second function finds the driver's assignments, asks the first
 * for each vehicle's yearly figure, takes off the contribution and adds up the shares. Arithmetic
 * that could overflow is checked, and an empty optional travels up to the caller instead of a
 * partial sum.
 */
#include "logic/fleet/fleet_private_use.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Percentages are held in units of which 10,000 make one per cent, so 220,000 stands for 22 %.
constexpr i128 kDefaultRate = 220'000;        // 22 %
constexpr i128 kZeroEmissionCut = 40'000;     // 4 %
constexpr i128 kElectricCutCap = 120'000;     // 1,200.00
constexpr i128 kMonthsPerYear = 12;

std::optional<i128> percentage_of(i128 amount, i128 percentage) {
  return checked_mul_div(amount, percentage, kOnePercentage);
}

bool is_whole_month(std::int32_t from, std::int32_t to) {
  const CivilDate first = civil_from_day(from);
  const CivilDate last = civil_from_day(to);
  return first.day == 1 && first.year == last.year && first.month == last.month &&
         last.day == days_in_month(last.year, last.month);
}

}  // namespace

std::int32_t days_in_year_of(std::int32_t day) { return is_leap_year(civil_from_day(day).year) ? 366 : 365; }

std::optional<i128> compute_vehicle_addition(const Table& vehicles, const std::vector<Value>& vehicle) {
  const i128 value = cell_decimal(cell(vehicles, vehicle, "catalogue_value"));
  if (const auto* percentage = cell(vehicles, vehicle, "addition_percentage").get_if<Value::Percentage>())
    return percentage_of(value, percentage->units);
  // The default rates are below 100 %: their shares are smaller than the value, and the
  // cut is smaller than the base.
  const i128 base = *percentage_of(value, kDefaultRate);
  i128 cut = 0;
  // For a catalogue value of 40,000.00 the base is 8,800.00. Electric would cut 1,600.00 but stops
  // at 1,200.00, leaving 7,600.00; hydrogen cuts the full 1,600.00, leaving 7,200.00. The cap
  // starts to bite above a value of 30,000.00.
  if (is_choice(vehicles, vehicle, "fuel", "electric"))
    cut = std::min(*percentage_of(value, kZeroEmissionCut), kElectricCutCap);
  else if (is_choice(vehicles, vehicle, "fuel", "hydrogen"))
    cut = *percentage_of(value, kZeroEmissionCut);
  return base - cut;
}

std::optional<i128> compute_private_use_addition(const RowSource& source, std::uint64_t driver, std::int32_t from,
                                                 std::int32_t to) {
  auto assignments = source.table_by_name("driver_assignment");
  auto vehicles = source.table_by_name("object");
  if (!assignments || !vehicles) return 0;
  const Table& table = assignments->table;
  const std::array<Value, 1> key{Value::Reference{driver}};
  std::optional<i128> total = 0;
  for (const Row& assignment : source.find_by_index(assignments->number, "driver", key)) {
    // An empty cell differs from true as well, so only an explicit true counts.
    if (cell(table, assignment, "private_use") != Value(Value::Boolean{true})) continue;
    const auto* valid = cell(table, assignment, "valid").get_if<Value::Validity>();
    if (valid == nullptr) continue;
    const std::int32_t start = std::max(from, valid->from);
    // An open validity, or one that ends after the span, is cut at `to`; the whole-month test
    // below relies on that.
    const std::int32_t end = valid->to && *valid->to < to ? *valid->to : to;
    if (end < start) continue;
    const auto* vehicle_ref = cell(table, assignment, "vehicle").get_if<Value::Reference>();
    if (vehicle_ref == nullptr) continue;
    std::optional<Row> vehicle = source.get_row(vehicles->number, vehicle_ref->id);
    if (!vehicle) continue;
    const std::optional<i128> yearly = compute_vehicle_addition(vehicles->table, vehicle->values);
    const std::optional<i128> contributed =
        checked_mul(cell_decimal(cell(table, assignment, "contribution")), kMonthsPerYear);
    const std::optional<i128> left = yearly && contributed ? checked_sub(*yearly, *contributed) : std::nullopt;
    if (!left) return std::nullopt;
    // The floor applies per assignment, so a contribution above one car's addition does not lower
    // the share of another.
    const i128 net = std::max<i128>(*left, 0);
    std::optional<i128> share;
    // With a net of 7,600.00 a fully covered month gives 633.33, whatever its length. Ten days in
    // 2023 give 760,000 x 10 / 365 = 20,821 cents, so 208.21. Multiplying before dividing keeps
    // the loss below one cent.
    if (is_whole_month(from, to) && valid->from <= from && end == to) {
      share = net / kMonthsPerYear;
    } else if (std::optional<i128> over_days = checked_mul(net, i128{end} - start + 1)) {
      share = *over_days / days_in_year_of(start);
    }
    total = share ? checked_add(*total, *share) : std::nullopt;
    if (!total) return std::nullopt;
  }
  return total;
}

}  // namespace tarnivel
