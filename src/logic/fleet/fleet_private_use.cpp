#include "logic/fleet/fleet_private_use.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kDefaultRate = 220'000;        // 22 %
constexpr i128 kZeroEmissionCut = 40'000;     // 4 %
constexpr i128 kElectricCutCap = 120'000;     // 1,200.00

i128 percentage_of(i128 amount, i128 percentage) { return divide_decimal(amount * percentage, 1'000'000); }

bool is_whole_month(std::int32_t from, std::int32_t to) {
  const CivilDate first = civil_from_day(from);
  const CivilDate last = civil_from_day(to);
  return first.day == 1 && first.year == last.year && first.month == last.month &&
         last.day == days_in_month(last.year, last.month);
}

}  // namespace

std::int32_t days_in_year_of(std::int32_t day) { return is_leap_year(civil_from_day(day).year) ? 366 : 365; }

i128 compute_vehicle_addition(const Table& vehicles, const std::vector<Value>& vehicle) {
  const i128 value = cell_decimal(cell(vehicles, vehicle, "catalogue_value"));
  if (const auto* percentage = cell(vehicles, vehicle, "addition_percentage").get_if<Value::Percentage>())
    return percentage_of(value, percentage->units);
  const i128 base = percentage_of(value, kDefaultRate);
  i128 cut = 0;
  if (is_choice(vehicles, vehicle, "fuel", "electric"))
    cut = std::min(percentage_of(value, kZeroEmissionCut), kElectricCutCap);
  else if (is_choice(vehicles, vehicle, "fuel", "hydrogen"))
    cut = percentage_of(value, kZeroEmissionCut);
  return base - cut;
}

i128 compute_private_use_addition(const RowSource& source, std::uint64_t driver, std::int32_t from, std::int32_t to) {
  auto assignments = source.table_by_name("driver_assignment");
  auto vehicles = source.table_by_name("object");
  if (!assignments || !vehicles) return 0;
  const Table& table = assignments->table;
  const std::array<Value, 1> key{Value::Reference{driver}};
  i128 total = 0;
  for (const Row& assignment : source.find_by_index(assignments->number, "driver", key)) {
    if (cell(table, assignment, "private_use") != Value(Value::Boolean{true})) continue;
    const auto* valid = cell(table, assignment, "valid").get_if<Value::Validity>();
    if (valid == nullptr) continue;
    const std::int32_t start = std::max(from, valid->from);
    const std::int32_t end = valid->to && *valid->to < to ? *valid->to : to;
    if (end < start) continue;
    const auto* vehicle_ref = cell(table, assignment, "vehicle").get_if<Value::Reference>();
    if (vehicle_ref == nullptr) continue;
    std::optional<Row> vehicle = source.get_row(vehicles->number, vehicle_ref->id);
    if (!vehicle) continue;
    const i128 yearly = compute_vehicle_addition(vehicles->table, vehicle->values);
    const i128 net = std::max<i128>(yearly - 12 * cell_decimal(cell(table, assignment, "contribution")), 0);
    if (is_whole_month(from, to) && valid->from <= from && end == to)
      total += net / 12;
    else
      total += net * (end - start + 1) / days_in_year_of(start);
  }
  return total;
}

}  // namespace tarnivel
