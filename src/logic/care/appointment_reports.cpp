/*
 * Measures how much of each resource's opening time is booked and how often each client stays
 * away. Both reports turn the arguments into a first and a last day, both included, through
 * read_report_period, then read the time zone, because days are local while appointments are held
 * as instants. The occupancy walks the resources and sets their weekly opening hours against
 * appointments clipped to the period; the no-show report walks the appointments and groups them by
 * client. Nothing is written, and an error ends the report without partial rows.
 */
#include "logic/care/appointment_reports.h"

#include <algorithm>
#include <map>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/projects/hours_occupancy.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Monday must stay first: available_seconds indexes this array with a weekday number in which 0 is
// Monday.
constexpr std::string_view kWeekdays[] = {"monday", "tuesday", "wednesday", "thursday",
                                          "friday", "saturday", "sunday"};

// A requested appointment does not count as booked here, although it does occupy its resource when
// the commit hook checks for room.
bool books_time(const Table& appointments, const std::vector<Value>& values) {
  for (std::string_view state : {"confirmed", "arrived", "done"})
    if (is_choice(appointments, values, "state", state)) return true;
  return false;
}

// The seconds the resource's availability rows give over the days.
std::int64_t available_seconds(const ReadTransaction& reader, const FoundTable& availability, std::uint64_t resource,
                               std::int32_t from, std::int32_t to) {
  std::int64_t seconds = 0;
  // The counter is 64 bits wide so that stepping past the largest 32-bit day cannot overflow.
  for (std::int64_t d = from; d <= to; ++d) {
    const auto day = static_cast<std::int32_t>(d);
    // Day 0 is 1 January 1970, a Thursday, hence the 3. The second modulo keeps days before it in
    // 0 to 6: day -4 gives -1, then 6, a Sunday.
    const std::int64_t weekday = ((std::int64_t{day} + 3) % 7 + 7) % 7;
    const Value choice = enum_value(availability.table, "weekday", kWeekdays[weekday]);
    if (choice.is_null()) continue;
    const Value key[] = {Value::Reference{resource}, choice};
    for (std::uint64_t id : ids_by_index(reader, availability, "resource", key)) {
      auto row = reader.read_row(availability.number, id);
      if (!row) continue;
      const Value& valid = cell(availability.table, *row, "valid");
      // A row without a validity counts on every day. Otherwise both bounds are included, and an
      // open end never expires.
      if (!valid.is_null()) {
        const auto* validity = valid.get_if<Value::Validity>();
        if (validity == nullptr || validity->from > day || (validity->to && *validity->to < day)) continue;
      }
      const auto* open = cell(availability.table, *row, "from").get_if<Value::Time>();
      const auto* close = cell(availability.table, *row, "to").get_if<Value::Time>();
      // Times are seconds within one day, so a row that closes before it opens adds nothing rather
      // than running past midnight. 09:00 to 17:00 adds 61200 - 32400 = 28800. Rows that overlap
      // on a day are each added in full.
      if (open == nullptr || close == nullptr || close->seconds < open->seconds) continue;
      seconds += std::int64_t{close->seconds} - open->seconds;
    }
  }
  return seconds;
}

}  // namespace

std::expected<std::pair<std::int32_t, std::int32_t>, ApiError> read_report_period(const ReportCall& call) {
  const ColumnType date_type{Kind::Date, {}};
  auto from = read_argument(call.arguments, "from", date_type);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = read_argument(call.arguments, "to", date_type);
  if (!to) return std::unexpected(std::move(to.error()));
  const auto* first = from->get_if<Value::Date>();
  const auto* last = to->get_if<Value::Date>();
  // Each default applies by itself, so giving only `from` runs to today. With neither given the
  // period is 30 days long, as both ends count.
  return std::pair{first ? first->day : call.today - 29, last ? last->day : call.today};
}

std::expected<ReportResult, ApiError> occupancy(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  auto resources = reader.table_by_name("resource");
  auto appointments = reader.table_by_name("appointment");
  // The fallback comes before the period is read, so the other report receives the call untouched.
  if (!resources || !appointments) return compute_hours_occupancy(call);
  auto period = read_report_period(call);
  if (!period) return std::unexpected(std::move(period.error()));
  const auto [from, to] = *period;
  // The availability rows are read day by day.
  if (auto bounded = check_day_span(from, to, "to"); !bounded) return std::unexpected(std::move(bounded.error()));
  const Zone zone = time_zone_of(reader);
  const std::int64_t period_start = start_of_local_day(from, zone);
  // The end is the first instant after the last day, taken from the zone rather than by adding 24
  // hours, so days on which the clock changes keep their real length.
  const std::int64_t period_end = start_of_local_day(to + 1, zone);
  auto availability = reader.table_by_name("availability");

  ReportResult result;
  result.columns = {
      report_column("resource", ColumnType::reference("resource"), "tables.appointment.resource"),
      report_column("available", {Kind::Duration, {}}, std::nullopt),
      report_column("booked", {Kind::Duration, {}}, std::nullopt),
      report_column("occupancy", {Kind::Percentage, {}}, std::nullopt),
  };
  for (const Row& resource : reader.rows_of_table(resources->number)) {
    const auto* capacity = cell(resources->table, resource, "capacity").get_if<Value::Integer>();
    // The same reading of capacity as in the booking rule: unset, zero, negative and 1 all mean
    // one appointment at a time.
    const std::int64_t c = capacity && capacity->value > 1 ? capacity->value : 1;
    const std::int64_t a = availability ? available_seconds(reader, *availability, resource.id, from, to) : 0;

    std::int64_t booked = 0;
    const Value key[] = {Value::Reference{resource.id}};
    for (std::uint64_t id : ids_by_index(reader, *appointments, "resource", key)) {
      auto appointment = reader.read_row(appointments->number, id);
      if (!appointment || !books_time(appointments->table, appointment->values)) continue;
      const auto* start = cell(appointments->table, *appointment, "start").get_if<Value::Timestamp>();
      const auto* end = cell(appointments->table, *appointment, "end").get_if<Value::Timestamp>();
      if (start == nullptr || end == nullptr) continue;
      // Only the part inside the period counts: an appointment from 23:30 to 00:30 around the
      // start of the first day gives 1800 seconds. One wholly outside gives zero or less and is
      // skipped. The service's buffer is not part of the booked time.
      const std::int64_t within = std::min(end->micros, period_end) - std::max(start->micros, period_start);
      if (within > 0)
        if (auto added = add_seconds_or_too_large(booked, within / kMicrosPerSecond, "booked"); !added)
          return std::unexpected(std::move(added.error()));
    }
    // Two places open for 28800 seconds offer 57600; a product outside the range is refused
    // instead of wrapping.
    auto available = count_or_too_large(checked_count_mul(a, c), "available");
    if (!available) return std::unexpected(std::move(available.error()));
    // A resource without opening hours reports a share of 0 even when it has bookings, which
    // avoids dividing by zero; its booked seconds still show.
    const i128 share = *available > 0 ? count_percentage(booked, *available) : 0;
    result.rows.push_back({Value::Reference{resource.id}, Value::Duration{*available}, Value::Duration{booked},
                           Value::Percentage{share}});
  }
  return result;
}

std::expected<ReportResult, ApiError> no_shows(const ReportCall& call) {
  const ReadTransaction& reader = call.transaction;
  // Unlike the occupancy, this report has no substitute when the table or one of these columns is
  // absent.
  auto appointments = table_having_columns(reader.catalogue().tables, "appointment", {"client", "start", "state"});
  if (!appointments) return std::unexpected(make_error(404, "missing"));
  auto period = read_report_period(call);
  if (!period) return std::unexpected(std::move(period.error()));
  const auto [from, to] = *period;
  const Zone zone = time_zone_of(reader);

  struct Counts {
    std::int64_t appointments = 0;
    std::int64_t no_shows = 0;
  };
  // Ordered by client id, which also fixes the order of the result rows.
  std::map<std::uint64_t, Counts> clients;
  const Table& table = appointments->table;
  for (const Row& appointment : reader.rows_of_table(appointments->number)) {
    const auto* start = cell(table, appointment, "start").get_if<Value::Timestamp>();
    if (start == nullptr) continue;
    // An appointment belongs entirely to the local day on which it starts, even if it ends after
    // the period.
    const std::int32_t day = local_date_of(start->micros, zone);
    if (day < from || day > to) continue;
    // These two are left out of the denominator as well, so a client who cancels often does not
    // get a lower no-show share.
    if (is_choice(table, appointment.values, "state", "cancelled") ||
        is_choice(table, appointment.values, "state", "requested"))
      continue;
    const auto* client = cell(table, appointment, "client").get_if<Value::Reference>();
    if (client == nullptr) continue;
    Counts& counts = clients[client->id];
    ++counts.appointments;
    if (is_choice(table, appointment.values, "state", "no_show")) ++counts.no_shows;
  }

  ReportResult result;
  result.columns = {
      report_column("client", ColumnType::reference("relation"), "tables.appointment.client"),
      report_column("appointments", {Kind::Integer, {}}, std::nullopt),
      report_column("no_shows", {Kind::Integer, {}}, std::nullopt),
      report_column("share", {Kind::Percentage, {}}, std::nullopt),
  };
  for (const auto& [client, counts] : clients) {
    // Every client left has at least one appointment, so the division is sound; 1 no-show in 4
    // appointments gives a quarter.
    if (counts.no_shows == 0) continue;
    result.rows.push_back({Value::Reference{client}, Value::Integer{counts.appointments},
                           Value::Integer{counts.no_shows},
                           Value::Percentage{count_percentage(counts.no_shows, counts.appointments)}});
  }
  return result;
}

}  // namespace tarnivel
