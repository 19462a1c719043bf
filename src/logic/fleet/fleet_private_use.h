// The private-use addition of company cars: what an employee who may drive a company car
// privately is taxed on. The payroll run asks for it per employee and period, the fleet
// report per year. Amounts are hundredths; nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;

// The yearly addition of a vehicle (an `object` row): its `addition_percentage` of the
// `catalogue_value` when it holds one (0 included); else 22 % less, for fuel `electric`,
// 4 % capped at 1,200.00, for `hydrogen` 4 % uncapped. Each percentage of the value is
// rounded half away from zero to the cent. None when it leaves the range.
std::optional<i128> compute_vehicle_addition(const Table& vehicles, const std::vector<Value>& vehicle);

// The driver's addition over the days `from` to `to` (both included; from <= to): per
// `driver_assignment` of the driver with `private_use` true that overlaps the span and
// names an existing vehicle, the vehicle's yearly addition less 12 x the monthly
// `contribution` (not below 0), shared as a twelfth when the span is one whole calendar
// month the assignment covers entirely, else by the overlap's days over the days of the
// year in which the overlap begins; each share truncated to the cent. 0 without the
// tables; none when it leaves the range.
std::optional<i128> compute_private_use_addition(const RowSource& source, std::uint64_t driver, std::int32_t from,
                                                 std::int32_t to);

// The days, 365 or 366, of the calendar year that holds the day.
std::int32_t days_in_year_of(std::int32_t day);

}  // namespace tarnivel
