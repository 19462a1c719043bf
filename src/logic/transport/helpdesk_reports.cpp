/*
 * Reports on tickets by comparing their stored timestamps. Each report reads its period once,
 * scans the ticket table and passes each row through the same period test. One report then keeps
 * the late tickets as rows of their own, while the other adds them up per team and divides at the
 * end. Neither writes anything; deadlines and response times are taken as they stand in the
 * ticket.
 */
#include "logic/transport/helpdesk_reports.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/run_report.h"

namespace tarnivel {
namespace {

// The period of the report's arguments, read before any ticket is looked at: a bound
// that does not read is refused whether or not there are tickets.
class ReportSpan {
 public:
  // The only way to get a span, because the constructor is private; a caller therefore holds
  // either a fully read period or an error.
  static std::expected<ReportSpan, ApiError> of(const ReportCall& call) {
    const ColumnType date{ColumnType::Kind::Date, {}};
    auto from = read_argument(call.arguments, "from", date);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = read_argument(call.arguments, "to", date);
    if (!to) return std::unexpected(std::move(to.error()));
    ReportSpan span(time_zone_of(call.transaction));
    // A value that is not a Date leaves its bound empty, and the period is open on that side.
    if (const auto* day = from->get_if<Value::Date>()) span.from_ = day->day;
    if (const auto* day = to->get_if<Value::Date>()) span.to_ = day->day;
    return span;
  }

  // Whether the ticket was opened in the period.
  bool holds(const Table& tickets, const Row& ticket) const {
    const auto* opened = cell(tickets, ticket, "opened").get_if<Value::Timestamp>();
    // A ticket without an opening time belongs to no period, not even one without bounds.
    if (opened == nullptr) return false;
    const std::int32_t day = local_date_of(opened->micros, zone_);
    // Days are compared whole and both ends count: with from and to on the same day, the tickets
    // opened on that local day are held.
    return !(to_ && day > *to_) && !(from_ && day < *from_);
  }

 private:
  explicit ReportSpan(Zone zone) : zone_(std::move(zone)) {}
  Zone zone_;
  std::optional<std::int32_t> from_, to_;
};

// Whether the deadline is a Timestamp earlier than the moment (the cell's, else now).
bool is_late(const Value& deadline, const Value& moment, std::int64_t now) {
  const auto* by = deadline.get_if<Value::Timestamp>();
  // Without a deadline nothing can be late, however old the ticket is.
  if (by == nullptr) return false;
  const auto* at = moment.get_if<Value::Timestamp>();
  // With a deadline of 10:00, an answer at exactly 10:00 is in time; without an answer the ticket
  // becomes late once now is past 10:00.
  return by->micros < (at ? at->micros : now);
}

}  // namespace

// Judges response and solution separately and keeps a ticket when at least one is late, with a
// flag for each.
std::expected<ReportResult, ApiError> sla_breaches(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto tickets = transaction.table_by_name("ticket");
  if (!tickets) return std::unexpected(make_error(404, "missing"));
  // Read once, so that all open tickets are measured against the same moment.
  const std::int64_t now = system_now_micros();
  auto span = ReportSpan::of(call);
  if (!span) return std::unexpected(std::move(span.error()));

  ReportResult result;
  // Built apart from the list below because its choices have to be filled in before it is moved
  // there.
  ReportColumn priority = report_column("priority", ColumnType{ColumnType::Kind::Enum, {}}, "tables.ticket.priority");
  priority.choices = {"low", "normal", "high", "urgent"};
  result.columns = {
      report_column("ticket", ColumnType::reference("ticket"), "tables.ticket_message.ticket"),
      std::move(priority),
      report_column("team", ColumnType::reference("helpdesk_team"), "tables.ticket.team"),
      report_column("respond_by", ColumnType{ColumnType::Kind::Timestamp, {}}, "tables.ticket.respond_by"),
      report_column("first_response", ColumnType{ColumnType::Kind::Timestamp, {}}, "tables.ticket.first_response"),
      report_column("response_late", ColumnType{ColumnType::Kind::Boolean, {}}, std::nullopt),
      report_column("solve_by", ColumnType{ColumnType::Kind::Timestamp, {}}, "tables.ticket.solve_by"),
      report_column("solved", ColumnType{ColumnType::Kind::Timestamp, {}}, "tables.ticket.solved"),
      report_column("solution_late", ColumnType{ColumnType::Kind::Boolean, {}}, std::nullopt),
  };
  const Table& table = tickets->table;
  for (const Row& ticket : transaction.rows_of_table(tickets->number)) {
    if (!span->holds(table, ticket)) continue;
    const bool response_late = is_late(cell(table, ticket, "respond_by"), cell(table, ticket, "first_response"), now);
    const bool solution_late = is_late(cell(table, ticket, "solve_by"), cell(table, ticket, "solved"), now);
    // A ticket answered late stays in the report after it is solved, since a recorded time is
    // compared instead of now.
    if (!response_late && !solution_late) continue;
    result.rows.push_back({Value::Reference{ticket.id}, cell(table, ticket, "priority"), cell(table, ticket, "team"),
                           cell(table, ticket, "respond_by"), cell(table, ticket, "first_response"),
                           Value::Boolean{response_late}, cell(table, ticket, "solve_by"), cell(table, ticket, "solved"),
                           Value::Boolean{solution_late}});
  }
  return result;
}

// Collects sums and counts per team in one pass, and only then turns them into means.
std::expected<ReportResult, ApiError> response_times(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto tickets = transaction.table_by_name("ticket");
  if (!tickets) return std::unexpected(make_error(404, "missing"));
  auto span = ReportSpan::of(call);
  if (!span) return std::unexpected(std::move(span.error()));

  // Answered and solved are counted apart from tickets because each is the divisor of its own
  // mean; unanswered tickets do not pull the mean response down.
  struct Counters {
    std::int64_t tickets = 0, answered = 0, response_seconds = 0, solved = 0, solution_seconds = 0;
  };
  // The empty key (no team) orders before every team id.
  std::map<std::optional<std::uint64_t>, Counters> teams;
  const Table& table = tickets->table;
  for (const Row& ticket : transaction.rows_of_table(tickets->number)) {
    if (!span->holds(table, ticket)) continue;
    // The period test has already required this timestamp; it is fetched again because the
    // durations below are measured from it.
    const auto* opened = cell(table, ticket, "opened").get_if<Value::Timestamp>();
    if (opened == nullptr) continue;
    // The first ticket of a team creates its counters at zero, so a team with no ticket in the
    // period gets no row.
    Counters& counters = teams[reference_id(cell(table, ticket, "team"))];
    ++counters.tickets;
    if (const auto* first = cell(table, ticket, "first_response").get_if<Value::Timestamp>()) {
      ++counters.answered;
      // Microseconds become whole seconds per ticket, dropping the fraction: 90.9 seconds count as
      // 90.
      counters.response_seconds += (first->micros - opened->micros) / 1'000'000;
    }
    // Goes by the `solved` timestamp, not by the stage.
    if (const auto* solved = cell(table, ticket, "solved").get_if<Value::Timestamp>()) {
      ++counters.solved;
      counters.solution_seconds += (solved->micros - opened->micros) / 1'000'000;
    }
  }
  ReportResult result;
  result.columns = {
      report_column("team", ColumnType::reference("helpdesk_team"), "tables.ticket.team"),
      report_column("tickets", ColumnType{ColumnType::Kind::Integer, {}}, std::nullopt),
      report_column("answered", ColumnType{ColumnType::Kind::Integer, {}}, std::nullopt),
      report_column("mean_response", ColumnType{ColumnType::Kind::Duration, {}}, std::nullopt),
      report_column("solved", ColumnType{ColumnType::Kind::Integer, {}}, std::nullopt),
      report_column("mean_solution", ColumnType{ColumnType::Kind::Duration, {}}, std::nullopt),
  };
  // The zero test avoids a division by zero and leaves the cell empty. The division drops the
  // remainder: 100 seconds over 3 tickets give 33.
  const auto mean = [](std::int64_t sum, std::int64_t count) {
    return count == 0 ? Value{} : Value{Value::Duration{sum / count}};
  };
  // The map's key order is the row order of the report, so no sort is needed.
  for (const auto& [team, counters] : teams) {
    result.rows.push_back({team ? Value{Value::Reference{*team}} : Value{}, Value::Integer{counters.tickets},
                           Value::Integer{counters.answered}, mean(counters.response_seconds, counters.answered),
                           Value::Integer{counters.solved}, mean(counters.solution_seconds, counters.solved)});
  }
  return result;
}

}  // namespace tarnivel
