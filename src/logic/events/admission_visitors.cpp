/*
 * Counts persons per day in two passes over whole tables, first the tickets and then the scans,
 * into one map keyed by day. Either pass can create a day, with the other count left at zero, and
 * the map's order is the order of the rows.
 */
#include "logic/events/admission_visitors.h"

#include <map>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

struct DayCounts {
  std::int64_t sold = 0;
  std::int64_t admitted = 0;
};

// An empty `persons` counts as nobody, not as one person.
std::int64_t persons_of(const Table& tickets, const Row& ticket) {
  const auto* persons = cell(tickets, ticket, "persons").get_if<Value::Integer>();
  return persons ? persons->value : 0;
}

}  // namespace

std::expected<ReportResult, ApiError> visitors_per_day(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto tickets = read.table_by_name("admission_ticket");
  if (!tickets) return std::unexpected(make_error(404, "missing"));
  auto scans = read.table_by_name("admission_scan");
  if (!scans) return std::unexpected(make_error(404, "missing"));
  auto from = optional_date_argument(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = optional_date_argument(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  // An absent bound leaves that side open: with `from` at day 10 and no `to`, day 10 and all later
  // days pass.
  const auto within = [&](std::int32_t day) { return (!*from || day >= **from) && (!*to || day <= **to); };
  const Zone zone = today_for_administration(read).zone;

  std::map<std::int32_t, DayCounts> tally;
  for (const Row& ticket : read.rows_of_table(tickets->number)) {
    const auto* date = cell(tickets->table, ticket, "date").get_if<Value::Date>();
    if (date == nullptr || !within(date->day)) continue;
    if (is_choice(tickets->table, ticket.values, "state", "cancelled")) continue;
    tally[date->day].sold += persons_of(tickets->table, ticket);
  }
  for (const Row& scan : read.rows_of_table(scans->number)) {
    const auto* scanned = cell(scans->table, scan, "scanned").get_if<Value::Timestamp>();
    if (scanned == nullptr) continue;
    const std::int32_t day = local_date_of(scanned->micros, zone);
    // Each admitted entry counts, so a pass that enters twice on a day adds two.
    if (!within(day) || !is_choice(scans->table, scan.values, "result", "admitted") ||
        !is_choice(scans->table, scan.values, "direction", "in")) {
      continue;
    }
    // The 1 stands unless the scan's ticket can still be read. Its `persons` are read now and not
    // as they were at the scan, so changing them later alters the count of past days.
    std::int64_t persons = 1;
    if (auto ticket_id = reference_id(cell(scans->table, scan, "ticket"))) {
      if (auto ticket = read.get_row(tickets->number, *ticket_id)) persons = persons_of(tickets->table, *ticket);
    }
    tally[day].admitted += persons;
  }

  ReportResult result;
  result.columns = {report_column("date", {Kind::Date, {}}, "tables.admission_ticket.date"),
                    report_column("sold", {Kind::Integer, {}}, std::nullopt),
                    report_column("admitted", {Kind::Integer, {}}, std::nullopt)};
  for (const auto& [day, counts] : tally) {
    result.rows.push_back({Value::Date{day}, Value::Integer{counts.sold}, Value::Integer{counts.admitted}});
  }
  return result;
}

}  // namespace tarnivel
