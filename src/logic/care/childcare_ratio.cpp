/*
 * Counts the children of each group on one day and turns their ages into a number of staff.
 * Attendance rows are read first, and a group found there is closed to the second pass, which
 * fills the remaining groups from their running active placements. Both passes collect ages per
 * group in one map, and the staff rule then runs once for each row of the group table. An age that
 * cannot be found is taken as 0, which falls in the band with the fewest children to a staff
 * member.
 */
#include "logic/care/childcare_ratio.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Holds for a count of zero or more and a positive divisor: 4 children at 3 to a staff member give
// (4 + 2) / 3 = 2, and 3 children give 5 / 3 = 1.
std::int64_t divide_rounding_up(std::int64_t count, std::int64_t divisor) { return (count + divisor - 1) / divisor; }

bool is_attending_on(const Table& attendance, const Row& row, std::int32_t day) {
  const auto* date = cell(attendance, row, "date").get_if<Value::Date>();
  if (date == nullptr || date->day != day) return false;
  for (std::string_view state : {"present", "expected", "extra"})
    if (is_choice(attendance, row.values, "state", state)) return true;
  return false;
}

std::int64_t child_age(const ReadTransaction& reader, const Table& placements, const FoundTable& relations,
                       const Row& placement, std::int32_t day) {
  const auto child = reference_id(cell(placements, placement, "client"));
  if (!child) return 0;
  auto relation = reader.read_row(relations.number, *child);
  if (!relation) return 0;
  const auto* birth = cell(relations.table, *relation, "birth_date").get_if<Value::Date>();
  return birth ? age_in_years(birth->day, day) : 0;
}

}  // namespace

std::int64_t age_in_years(std::int32_t birth_date, std::int32_t day) {
  const CivilDate born = civil_from_day(birth_date);
  const CivilDate on = civil_from_day(day);
  std::int64_t years = std::int64_t{on.year} - born.year;
  // The difference of the years is one too high until the birthday: born 15 June 2020, on 14 June
  // 2024 it is 4, less 1 gives 3.
  if (on.month < born.month || (on.month == born.month && on.day < born.day)) --years;
  return years;
}

std::int64_t compute_staff_ratio(std::span<const std::int64_t> ages) {
  if (ages.empty()) return 0;
  // One child of 3 or younger puts the whole group under the band rule. Older children then count
  // in band 3 through the clamp, and an age below 0 counts in band 0.
  const bool young = std::any_of(ages.begin(), ages.end(), [](std::int64_t age) { return age <= 3; });
  if (young) {
    std::array<std::int64_t, 4> bands{};
    for (std::int64_t age : ages) ++bands[static_cast<std::size_t>(std::clamp<std::int64_t>(age, 0, 3))];
    constexpr std::array<std::int64_t, 4> kDivisors = {3, 5, 8, 8};
    constexpr std::array<std::int64_t, 4> kWeights = {1440, 720, 600, 450};
    const auto filled = std::count_if(bands.begin(), bands.end(), [](std::int64_t count) { return count > 0; });
    // A single filled band is divided by its own divisor, not weighed: six children of age 1 need
    // 2 staff members at 5 each, while the weights would come to 6 * 720 = 4320, so 1.
    if (filled == 1) {
      for (std::size_t band = 0; band < bands.size(); ++band)
        if (bands[band] > 0) return divide_rounding_up(bands[band], kDivisors[band]);
    }
    std::int64_t sum = 0;
    for (std::size_t band = 0; band < bands.size(); ++band) sum += kWeights[band] * bands[band];
    // 4320 weight units make one staff member, and adding 4319 rounds up: three children of age 0
    // and one of age 1 give 4320 + 720 = 5040, so 2.
    return (sum + 4319) / 4320;
  }
  std::int64_t under_seven = 0;
  std::int64_t older = 0;
  for (std::int64_t age : ages) ++(age < 7 ? under_seven : older);
  const std::int64_t need = 100 * under_seven + 83 * older;  // thousandths of a staff member
  // A remainder below 180 is dropped, and one from 180 adds a staff member: eleven children under
  // seven need 1100, so 1, and twelve need 1200, so 2. The lower bound of 1 serves small groups,
  // as one child's 100 would otherwise give 0.
  return std::max<std::int64_t>(need / 1000 + (need % 1000 >= 180 ? 1 : 0), 1);
}

std::expected<ReportResult, ApiError> ratio(const ReportCall& call) {
  auto date = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date) return std::unexpected(std::move(date.error()));
  const auto* given = date->get_if<Value::Date>();
  const std::int32_t day = given ? given->day : call.today;
  const ReadTransaction& reader = call.transaction;
  auto tables = find_report_tables(reader, {"placement", "attendance_day", "group", "relation"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& placements = (*tables)[0];
  const FoundTable& attendance = (*tables)[1];
  const FoundTable& groups = (*tables)[2];
  const FoundTable& relations = (*tables)[3];

  std::map<std::uint64_t, Row> placement_rows;
  for (Row& row : reader.rows_of_table(placements.number)) placement_rows.emplace(row.id, std::move(row));

  // Has to be complete before the loop over the placements, which skips these groups; merging the
  // two loops would mix both sources within a group.
  std::set<std::uint64_t> registered;
  std::map<std::uint64_t, std::vector<std::int64_t>> ages;
  for (const Row& row : reader.rows_of_table(attendance.number)) {
    if (!is_attending_on(attendance.table, row, day)) continue;
    const auto placement_id = reference_id(cell(attendance.table, row, "placement"));
    if (!placement_id) continue;
    auto placement = placement_rows.find(*placement_id);
    if (placement == placement_rows.end()) continue;
    const auto group = reference_id(cell(placements.table, placement->second, "group"));
    if (!group) continue;
    registered.insert(*group);
    ages[*group].push_back(child_age(reader, placements.table, relations, placement->second, day));
  }
  for (const auto& [id, placement] : placement_rows) {
    const auto group = reference_id(cell(placements.table, placement, "group"));
    if (!group || registered.contains(*group)) continue;
    if (!is_choice(placements.table, placement.values, "state", "active")) continue;
    const auto* start = cell(placements.table, placement, "start").get_if<Value::Date>();
    const auto* end = cell(placements.table, placement, "end").get_if<Value::Date>();
    // A missing start or end sets no limit, and the start and end days themselves still count.
    if ((start != nullptr && start->day > day) || (end != nullptr && end->day < day)) continue;
    ages[*group].push_back(child_age(reader, placements.table, relations, placement, day));
  }

  ReportResult result;
  result.columns = {
      report_column("group", ColumnType::reference("group"), "tables.placement.group"),
      report_column("children", {Kind::Integer, {}}, std::nullopt),
      report_column("capacity", {Kind::Integer, {}}, "tables.group.capacity"),
      report_column("staff", {Kind::Integer, {}}, std::nullopt),
  };
  for (const Row& group : reader.rows_of_table(groups.number)) {
    // The subscript creates an empty list for a group without children, so that group is still
    // reported, with 0 children and 0 staff.
    const std::vector<std::int64_t>& group_ages = ages[group.id];
    result.rows.push_back({Value::Reference{group.id}, Value::Integer{static_cast<std::int64_t>(group_ages.size())},
                           cell(groups.table, group, "capacity"), Value::Integer{compute_staff_ratio(group_ages)}});
  }
  return result;
}

}  // namespace tarnivel
