/*
 * Collects the driving-time rows into one record per driver and day, then tests each driver's days
 * and weeks and lists what exceeds a limit. check_driver runs twice over its data: the day pass
 * also builds the week totals that the week pass needs complete. Rows are read from before the
 * requested period so that the first week's tallies and two-week sum are right; such days are
 * counted but not reported. The ordered maps fix the order of drivers and days, which the final
 * stable sort by date relies on.
 */
#include "logic/transport/driving_time_breaches.h"
#include "types/time.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/core/arguments.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

// Limits are in seconds, as durations are stored: 10 x 3,600 = 36,000.
constexpr std::int64_t kTenHours = 36'000;
constexpr std::int64_t kNineHours = 32'400;
constexpr std::int64_t kElevenHours = 39'600;
constexpr std::int64_t kWeekLimit = 201'600;        // 56 hours
// One second above 90 x 3,600 = 324,000 and compared with >=, so exactly 90 hours passes and 90
// hours and one second is a breach. The other limits are compared with > or <.
constexpr std::int64_t kTwoWeekLimit = 324'001;     // over 90 hours

constexpr std::string_view kArticleDaily = "561/2006 art. 6 lid 1";
constexpr std::string_view kArticleRest = "561/2006 art. 4 sub g, art. 8";
constexpr std::string_view kArticleReduced = "561/2006 art. 8 lid 4";
constexpr std::string_view kArticleWeekly = "561/2006 art. 6 lid 2";
constexpr std::string_view kArticleTwoWeeks = "561/2006 art. 6 lid 3";

// `rest_known` separates a day without a recorded rest from a rest of zero seconds: the first is
// not judged, the second is a breach.
struct DayRecord {
  std::int64_t driving = 0;
  bool rest_known = false;
  std::int64_t rest = 0;
};

// Monday 0 .. Sunday 6; day 0 (1970-01-01) is a Thursday.
void push_driving_breach(std::vector<std::vector<Value>>& rows, std::uint64_t driver, std::int32_t day,
                         std::string_view article, std::string_view breach, std::int64_t measured) {
  // The cells must follow the order of result.columns in driving_time_breaches, and the sort there
  // reads the cell at index 1 as the date.
  std::vector<Value> row;
  row.emplace_back(Value::Reference{driver});
  row.emplace_back(Value::Date{day});
  row.emplace_back(Value::Text{std::string(article)});
  row.emplace_back(Value::Text{std::string(breach)});
  row.emplace_back(Value::Duration{measured});
  rows.push_back(std::move(row));
}

// The driving of a day, a week and two weeks is measured in the column "measured"; a sum
// that leaves 64 bits is refused there.
std::expected<void, ApiError> check_driver(std::vector<std::vector<Value>>& rows, std::uint64_t driver,
                                           const std::map<std::int32_t, DayRecord>& days, std::int32_t from,
                                           std::int32_t to) {
  // All three tallies are keyed by the day number of the week's Monday; a key used for the first
  // time starts at zero.
  std::map<std::int32_t, std::int64_t> weeks;
  std::map<std::int32_t, int> long_days;
  std::map<std::int32_t, int> reduced_rests;
  // The map yields days in ascending order, so the day that gets reported is really the third or
  // fourth of its week.
  for (const auto& [day, record] : days) {
    const std::int32_t week = monday_of(day);
    // Added for unreported days too, since the week before the period is needed for the two-week
    // sum.
    if (auto added = add_seconds_or_too_large(weeks[week], record.driving, "measured"); !added) return added;
    const bool reported = day >= from;
    if (record.driving > kTenHours) {
      if (reported) push_driving_breach(rows, driver, day, kArticleDaily, "daily driving over 10 hours", record.driving);
    } else if (record.driving > kNineHours) {
      // The count goes up before `reported` is tested; the other way round, days before `from`
      // would be missed. A day over 10 hours takes the branch above and does not count here: after
      // 9.5, 11, 9.5 and 9.5 hours, the last day is the third long one.
      if (++long_days[week] >= 3 && reported)
        push_driving_breach(rows, driver, day, kArticleDaily, "daily driving over 9 hours a third time in the week",
                            record.driving);
    }
    // Exactly 9 hours of rest counts as reduced and exactly 11 hours as full. A rest under 9 hours
    // is a breach by itself and does not use up one of the reduced rests.
    if (record.driving > 0 && record.rest_known) {
      if (record.rest < kNineHours) {
        if (reported) push_driving_breach(rows, driver, day, kArticleRest, "daily rest under 9 hours", record.rest);
      } else if (record.rest < kElevenHours) {
        if (++reduced_rests[week] >= 4 && reported)
          push_driving_breach(rows, driver, day, kArticleReduced, "a fourth reduced daily rest in the week",
                              record.rest);
      }
    }
  }
  for (const auto& [monday, driving] : weeks) {
    const std::int32_t sunday = monday + 6;
    // Skips weeks wholly outside the period. The extra week loaded in front ends before `from`, so
    // it is skipped here yet still found as `before` for the next one.
    if (monday > to || sunday < from) continue;
    const std::int32_t dated = std::min(sunday, to);
    if (driving > kWeekLimit)
      push_driving_breach(rows, driver, dated, kArticleWeekly, "weekly driving over 56 hours", driving);
    // A week without rows has no entry and counts as zero. The sum is made in a copy, so the
    // stored week total stays intact for the week after: 50 and 45 hours give 342,000 seconds, a
    // two-week breach although neither week is over 56 hours.
    const auto before = weeks.find(monday - 7);
    std::int64_t both = driving;
    if (auto added = add_seconds_or_too_large(both, before == weeks.end() ? 0 : before->second, "measured"); !added)
      return added;
    if (both >= kTwoWeekLimit)
      push_driving_breach(rows, driver, dated, kArticleTwoWeeks, "driving over 90 hours in two consecutive weeks",
                          both);
  }
  return {};
}

}  // namespace

std::expected<ReportResult, ApiError> driving_time_breaches(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto times = table_having_columns(transaction.catalogue().tables, "driving_time",
                                    {"driver", "date", "driving", "rest"});
  if (!times) return std::unexpected(make_error(404, "missing"));
  const ColumnType date_type{ColumnType::Kind::Date, {}};
  auto to_argument = read_argument(call.arguments, "to", date_type);
  if (!to_argument) return std::unexpected(std::move(to_argument.error()));
  const std::int32_t to = to_argument->is<Value::Date>() ? to_argument->get<Value::Date>().day : call.today;
  auto from_argument = read_argument(call.arguments, "from", date_type);
  if (!from_argument) return std::unexpected(std::move(from_argument.error()));
  // Both ends are included, so the default period is 28 days.
  const std::int32_t from = from_argument->is<Value::Date>() ? from_argument->get<Value::Date>().day : to - 27;
  // With `from` on Wednesday the 15th, its week starts on Monday the 13th and reading starts on
  // Monday the 6th.
  const std::int32_t start = monday_of(from) - 7;

  const Table& table = times->table;
  std::map<std::uint64_t, std::map<std::int32_t, DayRecord>> drivers;
  for (const Row& row : transaction.rows_of_table(times->number)) {
    const auto driver = reference_id(cell(table, row, "driver"));
    const auto* date = cell(table, row, "date").get_if<Value::Date>();
    // A row without a driver or a date cannot be assigned to a day and is left out.
    if (!driver || date == nullptr || date->day < start || date->day > to) continue;
    DayRecord& record = drivers[*driver][date->day];
    if (const auto* driving = cell(table, row, "driving").get_if<Value::Duration>())
      if (auto added = add_seconds_or_too_large(record.driving, driving->seconds, "measured"); !added)
        return std::unexpected(std::move(added.error()));
    if (const auto* rest = cell(table, row, "rest").get_if<Value::Duration>()) {
      // The longest rest of the day wins: 7 and 10 hours count as 10, a reduced rest and not one
      // under 9 hours.
      record.rest = record.rest_known ? std::max(record.rest, rest->seconds) : rest->seconds;
      record.rest_known = true;
    }
  }

  ReportResult result;
  result.columns = {
      report_column("driver", ColumnType::reference("relation"), "tables.driving_time.driver"),
      report_column("date", date_type, "tables.driving_time.date"),
      report_column("article", ColumnType{ColumnType::Kind::Text, {}}, std::nullopt),
      report_column("breach", ColumnType{ColumnType::Kind::Text, {}}, std::nullopt),
      report_column("measured", ColumnType{ColumnType::Kind::Duration, {}}, std::nullopt),
  };
  // One total that does not fit ends the whole report with an error; no partial list is returned.
  for (const auto& [driver, days] : drivers)
    if (auto checked = check_driver(result.rows, driver, days, from, to); !checked)
      return std::unexpected(std::move(checked.error()));
  // Stability matters: rows of the same date keep the order they were added in, by driver and with
  // day breaches before week breaches.
  std::stable_sort(result.rows.begin(), result.rows.end(), [](const auto& a, const auto& b) {
    return a[1].template get<Value::Date>().day < b[1].template get<Value::Date>().day;
  });
  return result;
}

}  // namespace tarnivel
