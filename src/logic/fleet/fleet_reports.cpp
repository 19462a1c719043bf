/*
 * Builds three read-only fleet reports: the costs and distance of each vehicle over a span, the
 * running contracts that end by a given day, and the private-use addition per driver and vehicle
 * for a year. Each one settles its arguments and tables first, then scans rows and fills its
 * columns in a fixed order that the pushed cells must match. The cost and private-use reports
 * share the day count of overlap_days, and the latter takes its yearly and addition figures from
 * the functions the header fleet_private_use.h declares. Sums are checked, and one that is too
 * large refuses the whole report, naming the column.
 */
#include "logic/fleet/fleet_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/fleet/fleet_private_use.h"
#include "logic/common/rounding.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Odometer values are held in millimetres, so a difference is divided by this to get kilometres.
constexpr std::int64_t kMillimetresPerKilometre = 1'000'000;
// A monthly amount over days: 12 months in 365.2425 days, both times 10^4.
constexpr i128 kScaledMonthsInAYear = 120'000;
// A contract of 500.00 a month over 365 days costs 50,000 x 365 x 120,000 / 3,652,425 = 599,601
// cents, so 5,996.01. That is just under twelve months, as the average year is a little longer
// than 365 days.
constexpr i128 kScaledDaysInAYear = 3'652'425;
constexpr i128 kContributionMonths = 12;

// The days that the validity shares with the span, both ends counted; 0 when none.
std::int64_t overlap_days(const Value::Validity& valid, std::int32_t from, std::int32_t to) {
  // The count is made in 64 bits because the two ends may lie far apart. A validity of one day
  // gives 1, and one without an end runs to the end of the span.
  const std::int64_t start = std::max(from, valid.from);
  const std::int64_t end = valid.to ? std::min(to, *valid.to) : to;
  return end < start ? 0 : end - start + 1;
}

// Services, contracts and readings are all fetched through this, so each of the three tables must
// be searchable by `vehicle` with a single reference as key.
std::vector<Row> rows_of_vehicle(const ReadTransaction& transaction, const FoundTable& table, std::uint64_t vehicle) {
  const std::array<Value, 1> key{Value::Reference{vehicle}};
  return transaction.find_by_index(table.number, "vehicle", key);
}

}  // namespace

// Without arguments the span is the whole calendar year of today, future days included, so a
// running contract is charged up to 31 December. A vehicle that passes the filter gets a line even
// if it had no costs. All four tables are needed; without one of them the report is refused, not
// shown with empty columns.
std::expected<ReportResult, ApiError> cost_per_vehicle(const ReportCall& call) {
  const std::int32_t year = civil_from_day(call.today).year;
  auto from = date_argument_or(call, "from", day_from_civil(year, 1, 1));
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = date_argument_or(call, "to", day_from_civil(year, 12, 31));
  if (!to) return std::unexpected(std::move(to.error()));
  const ReadTransaction& transaction = call.transaction;
  auto vehicles = transaction.table_by_name("object");
  if (!vehicles) return std::unexpected(make_error(404, "missing"));
  auto services = transaction.table_by_name("vehicle_service");
  if (!services) return std::unexpected(make_error(404, "missing"));
  auto contracts = transaction.table_by_name("vehicle_contract");
  if (!contracts) return std::unexpected(make_error(404, "missing"));
  auto readings = transaction.table_by_name("odometer_reading");
  if (!readings) return std::unexpected(make_error(404, "missing"));

  ReportResult result;
  result.columns = {
      report_column("vehicle", ColumnType::reference("object"), "tables.vehicle_service.vehicle"),
      report_column("fuel", {Kind::Amount, {}}, std::nullopt),
      report_column("services", {Kind::Amount, {}}, std::nullopt),
      report_column("contracts", {Kind::Amount, {}}, std::nullopt),
      report_column("total", {Kind::Amount, {}}, std::nullopt),
      report_column("kilometres", {Kind::Integer, {}}, std::nullopt),
      report_column("per_kilometre", {Kind::Amount, {}}, std::nullopt),
  };
  // A row without a date lies outside every span, so undated services and readings are left out.
  auto in_span = [&](const Value& date) {
    const auto* day = date.get_if<Value::Date>();
    return day != nullptr && *from <= day->day && day->day <= *to;
  };
  for (const Row& vehicle : transaction.rows_of_table(vehicles->number)) {
    // A vehicle needs a licence plate, and only an explicit false in `fleet` excludes it; an empty
    // cell keeps it in.
    if (cell(vehicles->table, vehicle, "licence_plate").is_null() ||
        cell(vehicles->table, vehicle, "fleet") == Value(Value::Boolean{false}))
      continue;
    i128 fuel = 0, serviced = 0, contracted = 0;
    for (const Row& service : rows_of_vehicle(transaction, *services, vehicle.id)) {
      if (!is_choice(services->table, service.values, "state", "done") ||
          !in_span(cell(services->table, service, "date")))
        continue;
      const i128 cost = cell_decimal(cell(services->table, service, "cost"));
      const bool fuelled = is_choice(services->table, service.values, "kind", "fuel") ||
                           is_choice(services->table, service.values, "kind", "charging");
      // The conditional picks the running sum itself, not a copy, so the cost lands in `fuel` or
      // `serviced`. The column named in a refusal must follow the same choice.
      if (auto added = add_or_too_large(fuelled ? fuel : serviced, cost, fuelled ? "fuel" : "services"); !added)
        return std::unexpected(std::move(added.error()));
    }
    for (const Row& contract : rows_of_vehicle(transaction, *contracts, vehicle.id)) {
      const auto* valid = cell(contracts->table, contract, "valid").get_if<Value::Validity>();
      if (valid == nullptr) continue;
      const std::int64_t days = overlap_days(*valid, *from, *to);
      if (days < 1) continue;
      const std::optional<i128> over_days =
          checked_mul(cell_decimal(cell(contracts->table, contract, "monthly")), days);
      // Both multiplications come before the division, so cents are cut once per contract and not
      // at each step. A failed first product is passed on as empty and refused here.
      auto scaled = or_too_large(over_days ? checked_mul(*over_days, kScaledMonthsInAYear) : std::nullopt, "contracts");
      if (!scaled) return std::unexpected(std::move(scaled.error()));
      if (auto added = add_or_too_large(contracted, *scaled / kScaledDaysInAYear, "contracts"); !added)
        return std::unexpected(std::move(added.error()));
    }
    // The distance is the highest minus the lowest reading dated within the span, so the order of
    // the readings does not matter. Kilometres driven before the first or after the last of them
    // are not seen, and a single reading gives 0.
    std::optional<std::int64_t> lowest, highest;
    for (const Row& reading : rows_of_vehicle(transaction, *readings, vehicle.id)) {
      const auto* value = cell(readings->table, reading, "value").get_if<Value::Distance>();
      if (value == nullptr || !in_span(cell(readings->table, reading, "date"))) continue;
      lowest = std::min(lowest.value_or(value->millimetres), value->millimetres);
      highest = std::max(highest.value_or(value->millimetres), value->millimetres);
    }
    // Part kilometres are cut: readings of 10,000.0 and 12,345.6 km give 2,345. Both optionals are
    // set together, so testing `lowest` is enough before reading `highest`.
    const std::int64_t kilometres = lowest ? (*highest - *lowest) / kMillimetresPerKilometre : 0;
    i128 total = fuel;
    for (i128 part : {serviced, contracted})
      if (auto added = add_or_too_large(total, part, "total"); !added) return std::unexpected(std::move(added.error()));
    // Stays Null when no whole kilometre was measured, which also keeps the division below from
    // dividing by zero.
    Value per_kilometre;
    if (kilometres != 0) {
      // The tenths of a cent, cut, then rounded to the cent.
      auto tenths = or_too_large(checked_mul(total, 10), "per_kilometre");
      if (!tenths) return std::unexpected(std::move(tenths.error()));
      // For a total of 1,000.00 over 1,500 km, 1,000,000 / 1,500 is cut to 666 tenths, which round
      // to 67 cents, so 0.67.
      per_kilometre = Value::Amount{divide_decimal(*tenths / kilometres, 10)};
    }
    result.rows.push_back({Value::Reference{vehicle.id}, Value::Amount{fuel}, Value::Amount{serviced},
                           Value::Amount{contracted}, Value::Amount{total}, Value::Integer{kilometres},
                           std::move(per_kilometre)});
  }
  return result;
}

std::expected<ReportResult, ApiError> contracts_expiring(const ReportCall& call) {
  // Without the argument the report looks one month ahead of today.
  auto until = date_argument_or(call, "until", add_to_date(call.today, 1, TimeUnit::Month));
  if (!until) return std::unexpected(std::move(until.error()));
  const ReadTransaction& transaction = call.transaction;
  auto contracts = transaction.table_by_name("vehicle_contract");
  if (!contracts) return std::unexpected(make_error(404, "missing"));
  const Table& table = contracts->table;

  struct Expiring {
    std::int32_t end = 0;
    std::vector<Value> row;
  };
  std::vector<Expiring> expiring;
  for (const Row& contract : transaction.rows_of_table(contracts->number)) {
    const auto* valid = cell(table, contract, "valid").get_if<Value::Validity>();
    // The stored `state` decides, not today's date, and there is no lower bound on the end. A
    // contract whose last day has passed is therefore listed while its state still reads running.
    // One without an end never expires and is left out.
    if (valid == nullptr || !valid->to || !is_choice(table, contract.values, "state", "running") ||
        *valid->to > *until)
      continue;
    // The end is kept twice: once as a plain day for the sort, once as the cell that is shown. The
    // cells must stay in the order of the columns set below.
    expiring.push_back({*valid->to,
                        {clone_value(cell(table, contract, "vehicle")), clone_value(cell(table, contract, "kind")),
                         clone_value(cell(table, contract, "supplier")), Value::Date{*valid->to},
                         clone_value(cell(table, contract, "monthly"))}});
  }
  // Earliest end first; contracts ending on the same day keep the order of the table scan.
  std::stable_sort(expiring.begin(), expiring.end(), [](const Expiring& a, const Expiring& b) { return a.end < b.end; });

  ReportResult result;
  ReportColumn kind = report_column("kind", {Kind::Enum, {}}, "tables.vehicle_contract.kind");
  // The column is an Enum without choices of its own, so it takes those of the table's `kind`
  // column.
  kind.choices = choices_of(table, "kind");
  result.columns = {
      report_column("vehicle", ColumnType::reference("object"), "tables.vehicle_contract.vehicle"),
      std::move(kind),
      report_column("supplier", ColumnType::reference("relation"), "tables.vehicle_contract.supplier"),
      report_column("end", {Kind::Date, {}}, std::nullopt),
      report_column("monthly", {Kind::Amount, {}}, "tables.vehicle_contract.monthly"),
  };
  for (Expiring& entry : expiring) result.rows.push_back(std::move(entry.row));
  return result;
}

std::expected<ReportResult, ApiError> private_use_addition(const ReportCall& call) {
  auto year_argument = read_argument(call.arguments, "year", {Kind::Integer, {}});
  if (!year_argument) return std::unexpected(std::move(year_argument.error()));
  std::int32_t year = civil_from_day(call.today).year;
  // The argument is 64 bits wide and day numbers are 32. Five million years are about 1.83
  // thousand million days, which still fits below the limit of about 2.15, so the clamp must come
  // before the conversion to days.
  if (const auto* given = year_argument->get_if<Value::Integer>())
    year = static_cast<std::int32_t>(std::clamp<std::int64_t>(given->value, -5'000'000, 5'000'000));
  const std::int32_t first = day_from_civil(year, 1, 1);
  const std::int32_t last = day_from_civil(year, 12, 31);
  const ReadTransaction& transaction = call.transaction;
  auto assignments = transaction.table_by_name("driver_assignment");
  if (!assignments) return std::unexpected(make_error(404, "missing"));
  auto vehicles = transaction.table_by_name("object");
  if (!vehicles) return std::unexpected(make_error(404, "missing"));
  const Table& table = assignments->table;

  // Collects the assignments of one driver to one vehicle, so that they make one line. Two
  // stretches of 90 and 31 days within the year add up to 121.
  struct Group {
    Row first;  // the group's assignment of the lowest id
    std::int64_t days = 0;
  };
  // The map's key order is also the order of the lines: by driver, then by vehicle.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Group> groups;  // (driver, vehicle)
  for (const Row& assignment : transaction.rows_of_table(assignments->number)) {
    if (cell(table, assignment, "private_use") != Value(Value::Boolean{true})) continue;
    const auto* valid = cell(table, assignment, "valid").get_if<Value::Validity>();
    if (valid == nullptr) continue;
    const std::int64_t days = overlap_days(*valid, first, last);
    const auto* driver = cell(table, assignment, "driver").get_if<Value::Reference>();
    const auto* vehicle = cell(table, assignment, "vehicle").get_if<Value::Reference>();
    if (days < 1 || driver == nullptr || vehicle == nullptr) continue;
    // An existing group is left as it is, so `first` stays the row met first in the scan, and only
    // the days grow.
    auto [group, made] = groups.try_emplace({driver->id, vehicle->id}, Group{assignment, 0});
    group->second.days += days;
  }

  ReportResult result;
  result.columns = {
      report_column("driver", ColumnType::reference("relation"), "tables.driver_assignment.driver"),
      report_column("vehicle", ColumnType::reference("object"), "tables.driver_assignment.vehicle"),
      report_column("catalogue_value", {Kind::Amount, {}}, std::nullopt),
      report_column("yearly", {Kind::Amount, {}}, std::nullopt),
      report_column("days", {Kind::Integer, {}}, std::nullopt),
      report_column("contribution", {Kind::Amount, {}}, "tables.driver_assignment.contribution"),
      report_column("addition", {Kind::Amount, {}}, std::nullopt),
  };
  const std::int32_t days_of_year = days_in_year_of(first);
  for (const auto& [key, group] : groups) {
    const auto& [driver, vehicle_id] = key;
    std::optional<Row> vehicle = transaction.read_row(vehicles->number, vehicle_id);
    // A group whose vehicle cannot be read is dropped without a refusal.
    if (!vehicle) continue;
    // The monthly contribution is spread over the days of the group: 100.00 a month for 181 days
    // in 2023 is 10,000 x 181 x 12 / 365 = 59,506 cents, so 595.06. The division waits until the
    // row is built, so that only the final figure is cut.
    const std::optional<i128> over_days =
        checked_mul(cell_decimal(cell(table, group.first, "contribution")), group.days);
    const std::optional<i128> yearly_share = over_days ? checked_mul(*over_days, kContributionMonths) : std::nullopt;
    auto contribution = or_too_large(yearly_share, "contribution");
    if (!contribution) return std::unexpected(std::move(contribution.error()));
    // This is the vehicle's figure for a full year, before contributions and whatever the number
    // of days in the group.
    auto yearly = or_too_large(compute_vehicle_addition(vehicles->table, vehicle->values), "yearly");
    if (!yearly) return std::unexpected(std::move(yearly.error()));
    auto addition = or_too_large(compute_private_use_addition(transaction, driver, first, last), "addition");
    if (!addition) return std::unexpected(std::move(addition.error()));
    result.rows.push_back({Value::Reference{driver}, Value::Reference{vehicle_id},
                           clone_value(cell(vehicles->table, *vehicle, "catalogue_value")), Value::Amount{*yearly},
                           Value::Integer{group.days}, Value::Amount{*contribution / days_of_year},
                           Value::Amount{*addition}});
  }
  return result;
}

}  // namespace tarnivel
