/*
 * Builds two reports from staff rows without writing anything. Both gather their input in a map
 * ordered by employee id, describe their columns, and then emit rows in map order, so the output
 * needs no final sort. The first sets the summed shift hours of one roster against contract hours.
 * The second sorts an employee's attendance by time and carries the last check-out, the week and
 * its total from one record to the next, so there the order of the records decides the result.
 */
#include "logic/staff/planning_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// These limits are in seconds, as `worked`, `rest` and `week_total` are, and the comparisons are
// strict: exactly 12 hours worked, 11 hours of rest or 60 hours in a week raises no flag.
constexpr std::int64_t kLongDay = 43'200;     // 12 hours
constexpr std::int64_t kShortRest = 39'600;   // 11 hours
constexpr std::int64_t kLongWeek = 216'000;   // 60 hours

// One attendance record in microseconds, unlike the report's durations, which are in seconds. An
// empty `check_out` means the record is still open.
struct Entry {
  std::int64_t check_in = 0;
  std::optional<std::int64_t> check_out;
};

// An empty optional compares less than a filled one, so of two records with the same check-in the
// open one comes first. The comparison stays strict, as std::stable_sort requires.
bool entry_is_earlier(const Entry& a, const Entry& b) {
  if (a.check_in != b.check_in) return a.check_in < b.check_in;
  return a.check_out < b.check_out;  // none before a check-out
}

}  // namespace

// Sums shifts first and reads contracts second. The keys of `planned` decide who gets a row, so a
// contract has to add its employee there as well as to `weekly`.
std::expected<ReportResult, ApiError> planned_versus_contract(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto rosters = transaction.table_by_name("roster");
  auto shifts = transaction.table_by_name("shift");
  if (!rosters || !shifts) return std::unexpected(make_error(404, "missing"));
  auto roster_id = read_id_argument(call.arguments, "roster");
  if (!roster_id) return std::unexpected(std::move(roster_id.error()));
  if (!*roster_id) return std::unexpected(set_error_column(make_error(400, "required"), "roster"));
  std::optional<Row> roster = transaction.read_row(rosters->number, **roster_id);
  if (!roster) return std::unexpected(make_error(404, "missing"));
  const auto* from = cell(rosters->table, *roster, "from").get_if<Value::Date>();
  const auto* to = cell(rosters->table, *roster, "to").get_if<Value::Date>();
  if (from == nullptr || to == nullptr) return std::unexpected(make_error(404, "missing"));
  // A roster that ends before it begins holds no days, and so no contract time.
  const std::int64_t days = std::max<std::int64_t>(std::int64_t{to->day} - from->day + 1, 0);

  std::map<std::uint64_t, std::int64_t> planned;
  const std::array<Value, 1> key{Value::Reference{roster->id}};
  // Reads the roster's shifts through the index on `roster`, not the whole table. Cancelled shifts
  // and shifts without an employee add nothing.
  for (std::uint64_t id : ids_by_index(transaction, *shifts, "roster", key)) {
    std::optional<Row> shift = transaction.read_row(shifts->number, id);
    if (!shift || is_choice(shifts->table, shift->values, "state", "cancelled")) continue;
    const auto* employee = cell(shifts->table, *shift, "employee").get_if<Value::Reference>();
    if (employee == nullptr) continue;
    const auto* hours = cell(shifts->table, *shift, "hours").get_if<Value::Duration>();
    // The subscript creates the employee's entry at 0, so someone whose shifts have no `hours`
    // still gets a row.
    if (auto added = add_seconds_or_too_large(planned[employee->id], hours ? hours->seconds : 0, "planned"); !added)
      return std::unexpected(std::move(added.error()));
  }

  std::map<std::uint64_t, std::int64_t> weekly;
  // When the table or one of these columns is absent, `weekly` stays empty and every contract
  // figure below is 0.
  if (auto contracts =
          table_having_columns(transaction.catalogue().tables, "contract", {"relation", "valid", "hours_per_week"})) {
    for (const Row& contract : transaction.rows_of_table(contracts->number)) {
      const auto* valid = cell(contracts->table, contract, "valid").get_if<Value::Validity>();
      const auto* relation = cell(contracts->table, contract, "relation").get_if<Value::Reference>();
      if (valid == nullptr || relation == nullptr) continue;
      // Both ends count as inside, and a missing `to` means no end. For a roster from day 10 to
      // day 16, a contract ending on day 10 counts and one ending on day 9 does not.
      if (valid->from > to->day || (valid->to && *valid->to < from->day)) continue;
      const auto* hours = cell(contracts->table, contract, "hours_per_week").get_if<Value::Duration>();
      // Assignment, not a sum: of several contracts that count, the last one read replaces the
      // earlier ones.
      weekly[relation->id] = hours ? hours->seconds : 0;
      // Adds an employee who has no shift with 0 planned seconds; try_emplace leaves a sum that is
      // already there alone.
      planned.try_emplace(relation->id, 0);
    }
  }

  ReportResult result;
  result.columns = {
      report_column("employee", ColumnType::reference("relation"), "tables.shift.employee"),
      report_column("planned", {Kind::Duration, {}}, std::nullopt),
      report_column("contract", {Kind::Duration, {}}, std::nullopt),
      report_column("difference", {Kind::Duration, {}}, std::nullopt),
  };
  for (const auto& [employee, seconds] : planned) {
    auto contract = weekly.find(employee);
    // Multiplies before dividing by 7 to lose less in rounding: 144,000 seconds a week over 10
    // days gives 1,440,000 / 7 = 205,714, while dividing first would give 205,710. The product is
    // range-checked because it is larger than the result. Without a contract it is 0, and the
    // difference equals the planned time.
    auto in_span = count_or_too_large(checked_count_mul(contract == weekly.end() ? 0 : contract->second, days), "contract");
    if (!in_span) return std::unexpected(std::move(in_span.error()));
    const std::int64_t contracted = *in_span / 7;
    auto difference = count_or_too_large(checked_count_add(seconds, -contracted), "difference");
    if (!difference) return std::unexpected(std::move(difference.error()));
    result.rows.push_back({Value::Reference{employee}, Value::Duration{seconds}, Value::Duration{contracted},
                           Value::Duration{*difference}});
  }
  return result;
}

// Collects every usable record before looking at the period, because rest and week totals depend
// on earlier records. A `from` after `to` is not refused; no day then passes the period test and
// the report has no rows.
std::expected<ReportResult, ApiError> working_time_register(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto records = table_having_columns(transaction.catalogue().tables, "attendance", {"employee", "check_in", "check_out"});
  if (!records) return std::unexpected(make_error(404, "missing"));
  auto from_argument = read_argument(call.arguments, "from", {Kind::Date, {}});
  if (!from_argument) return std::unexpected(std::move(from_argument.error()));
  auto to_argument = read_argument(call.arguments, "to", {Kind::Date, {}});
  if (!to_argument) return std::unexpected(std::move(to_argument.error()));
  const auto* given_from = from_argument->get_if<Value::Date>();
  const auto* given_to = to_argument->get_if<Value::Date>();
  const std::int32_t from = given_from ? given_from->day : call.today - 27;
  const std::int32_t to = given_to ? given_to->day : call.today;
  const Zone zone = time_zone_of(transaction);

  std::map<std::uint64_t, std::vector<Entry>> employees;
  const Table& table = records->table;
  for (const Row& record : transaction.rows_of_table(records->number)) {
    const auto* employee = cell(table, record, "employee").get_if<Value::Reference>();
    const auto* check_in = cell(table, record, "check_in").get_if<Value::Timestamp>();
    if (employee == nullptr || check_in == nullptr) continue;
    Entry entry{check_in->micros, std::nullopt};
    if (const auto* check_out = cell(table, record, "check_out").get_if<Value::Timestamp>())
      entry.check_out = check_out->micros;
    employees[employee->id].push_back(entry);
  }

  ReportResult result;
  result.columns = {
      report_column("employee", ColumnType::reference("relation"), "tables.attendance.employee"),
      report_column("check_in", {Kind::Timestamp, {}}, "tables.attendance.check_in"),
      report_column("check_out", {Kind::Timestamp, {}}, "tables.attendance.check_out"),
      report_column("worked", {Kind::Duration, {}}, "tables.attendance.worked"),
      report_column("rest", {Kind::Duration, {}}, std::nullopt),
      report_column("week", {Kind::Duration, {}}, std::nullopt),
      report_column("over_12_hours", {Kind::Boolean, {}}, std::nullopt),
      report_column("rest_under_11_hours", {Kind::Boolean, {}}, std::nullopt),
      report_column("over_60_hours_a_week", {Kind::Boolean, {}}, std::nullopt),
  };
  for (auto& [employee, entries] : employees) {
    // The loop below compares each record with the one before it, so rest and week totals are
    // right only in check-in order.
    std::stable_sort(entries.begin(), entries.end(), entry_is_earlier);
    std::optional<std::int64_t> last_check_out;
    std::optional<std::int32_t> previous_week;
    std::int64_t week_total = 0;
    for (const Entry& entry : entries) {
      // The local day of the check-in places the whole record: a night shift begun on Sunday
      // counts fully in the week that ends that Sunday.
      const std::int32_t day = local_date_of(entry.check_in, zone);
      const std::int32_t week = monday_of(day);
      // An open record counts as 0 seconds worked; otherwise the division drops any part of a
      // second.
      const std::int64_t worked = entry.check_out ? (*entry.check_out - entry.check_in) / kMicrosPerSecond : 0;
      // An empty `previous_week` equals no week, so the first record starts a new total. With 8
      // hours on Monday and 9 on Tuesday the totals are 8 and 17, and a check-in in the next week
      // starts again from its own hours.
      week_total = previous_week == week ? week_total + worked : worked;
      std::optional<std::int64_t> rest;
      // Stays empty until a check-out has been seen, which leaves the cell null and the flag
      // false. Out at 22:00 and in at 07:00 gives 32,400 seconds, below 39,600, so that row is
      // flagged.
      if (last_check_out) rest = (entry.check_in - *last_check_out) / kMicrosPerSecond;
      // The period filters rows only here, after the totals are updated; skipping earlier would
      // lose the hours of a week that began before `from`.
      if (from <= day && day <= to) {
        result.rows.push_back({Value::Reference{employee}, Value::Timestamp{entry.check_in},
                               entry.check_out ? Value(Value::Timestamp{*entry.check_out}) : Value(),
                               Value::Duration{worked}, rest ? Value(Value::Duration{*rest}) : Value(),
                               Value::Duration{week_total}, Value::Boolean{worked > kLongDay},
                               Value::Boolean{rest && *rest < kShortRest}, Value::Boolean{week_total > kLongWeek}});
      }
      previous_week = week;
      // An open record leaves the earlier check-out in place, so the next rest is measured from
      // the last record that was closed.
      if (entry.check_out) last_check_out = entry.check_out;
    }
  }
  return result;
}

}  // namespace tarnivel
