/*
 * Fills in the derived columns of tickets while a transaction commits. The hook walks the touched
 * rows: an outgoing message updates its ticket's first response, and a touched ticket gets its
 * opening time, agreement, deadlines and stage timestamps, in that order, because each step reads
 * what an earlier one set. Numbering comes last. Each step reads the ticket afresh from the
 * transaction, so it builds on what earlier steps wrote.
 */
#include "logic/transport/helpdesk_tickets.h"

#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/yearly_numbers.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr std::int64_t kMicros = 1'000'000;
// Spans beyond about a thousand years are added without walking the weekdays one by one:
// no agreement means them, and the walk would hold the commit for minutes.
constexpr std::int64_t kLongestWalkedSpan = 1000LL * 366 * 86'400 * kMicros;

// Counts Monday as 0, with day 0 being Thursday 1 January 1970: day 2 gives 5, a Saturday. The
// second remainder keeps days before 1970 in range: day -5 gives -2, then 5, also a Saturday.
bool is_weekend(std::int32_t day) {
  const std::int32_t weekday = ((day + 3) % 7 + 7) % 7;
  return weekday >= 5;
}

// A sum can only overflow in the direction of `b`, so the sign of `b` picks the limit.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return checked_count_add(a, b).value_or(b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                : std::numeric_limits<std::int64_t>::min());
}

std::int64_t seconds_to_micros(std::int64_t seconds) {
  return checked_count_mul(seconds, kMicros).value_or(seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                                                                  : std::numeric_limits<std::int64_t>::min());
}

// The stage's choice name; "new" for anything else.
std::string_view stage_name(const Table& tickets, const std::vector<Value>& values) {
  auto name = enum_choice_of(tickets, values, "stage");
  return name ? *name : std::string_view("new");
}

void note_first_response(WriteTransaction& transaction, const FoundTable& messages, const FoundTable& tickets,
                         std::uint64_t id) {
  auto message = transaction.get_row(messages.number, id);
  // A touched message may no longer exist, in which case there is nothing to note.
  if (!message || !is_choice(messages.table, message->values, "direction", "out")) return;
  const auto ticket_id = reference_id(cell(messages.table, *message, "ticket"));
  const auto* time = cell(messages.table, *message, "time").get_if<Value::Timestamp>();
  if (!ticket_id || time == nullptr) return;
  auto ticket = transaction.get_row(tickets.number, *ticket_id);
  if (!ticket) return;
  const auto* first = cell(tickets.table, *ticket, "first_response").get_if<Value::Timestamp>();
  // Only an earlier time replaces the stored one, so the order of the messages does not matter:
  // 10:00 and 09:00 end at 09:00 either way.
  if (first == nullptr || first->micros > time->micros)
    set_row_column(transaction, tickets, ticket->id, "first_response", Value::Timestamp{time->micros});
}

// Searches in two passes, so that an agreement for the product wins over a general one even when
// the general one comes first in the table.
void choose_sla(const WriteTransaction& transaction, const Table& tickets, std::vector<Value>& values) {
  auto agreements = table_having_columns(transaction.catalogue().tables, "sla", {"priority", "plan"});
  if (!agreements) return;
  const Table& table = agreements->table;
  const Value priority = cell(tickets, values, "priority");
  const std::vector<Row> rows = transaction.rows_of_table(agreements->number);
  std::optional<std::uint64_t> chosen;
  if (const auto product = reference_id(cell(tickets, values, "product"))) {
    for (const Row& row : rows) {
      if (are_values_equal(cell(table, row, "priority"), priority) && reference_id(cell(table, row, "plan")) == product) {
        chosen = row.id;
        break;
      }
    }
  }
  if (!chosen) {
    for (const Row& row : rows) {
      // A general agreement is one without a plan; those made for another product are passed over.
      if (are_values_equal(cell(table, row, "priority"), priority) && !reference_id(cell(table, row, "plan"))) {
        chosen = row.id;
        break;
      }
    }
  }
  // Without a match the ticket keeps the `sla` it had.
  if (chosen) set_cell(tickets, values, "sla", Value::Reference{*chosen});
}

// Any missing link (agreement, its row or the opening time) returns early and leaves both
// deadlines as they were.
void compute_deadlines(const WriteTransaction& transaction, const Table& tickets, std::vector<Value>& values) {
  const auto sla_id = reference_id(cell(tickets, values, "sla"));
  if (!sla_id) return;
  auto agreements = transaction.table_by_name("sla");
  if (!agreements) return;
  auto agreement = transaction.get_row(agreements->number, *sla_id);
  if (!agreement) return;
  const auto* opened = cell(tickets, values, "opened").get_if<Value::Timestamp>();
  if (opened == nullptr) return;
  const std::int64_t start = opened->micros;
  const Table& table = agreements->table;
  const bool business = cell(table, *agreement, "business_hours_only") == kTrue;
  const Zone zone = time_zone_of(transaction);
  auto deadline = [&](std::string_view within, std::string_view by) {
    const auto* duration = cell(table, *agreement, within).get_if<Value::Duration>();
    // An agreement may set just one of the durations; the other deadline is then left untouched.
    if (duration == nullptr) return;
    const std::int64_t span = seconds_to_micros(duration->seconds);
    set_cell(tickets, values, by,
             Value::Timestamp{business ? add_business_time(start, span, zone) : saturating_add(start, span)});
  };
  deadline("respond_within", "respond_by");
  deadline("solve_within", "solve_by");
}

void derive_ticket(WriteTransaction& transaction, const FoundTable& tickets, std::uint64_t id, std::int64_t now) {
  auto ticket = transaction.get_row(tickets.number, id);
  if (!ticket) return;
  // The row as it stood before this transaction; empty means that the ticket is new.
  const std::optional<Row> committed = transaction.read_row_at_snapshot(tickets.number, id);
  const Table& table = tickets.table;
  std::vector<Value> values = ticket->values;
  // Must come before the deadlines, which are counted from it.
  if (cell(table, values, "opened").is_null()) set_cell(table, values, "opened", Value::Timestamp{now});

  // Dereferences `committed`, so it may only be called once that is known to be present. It reads
  // the working values, so it also sees changes made here.
  const auto changed = [&](std::string_view column) {
    return !are_values_equal(cell(table, values, column), cell(table, committed->values, column));
  };
  if ((!committed && cell(table, values, "sla").is_null()) || (committed && changed("priority")))
    choose_sla(transaction, table, values);
  // Runs after the choice above, so an agreement just chosen counts as a changed `sla` and its
  // durations are used.
  if (!committed || changed("sla") || changed("opened") || changed("priority"))
    compute_deadlines(transaction, table, values);

  const std::string_view current = stage_name(table, values);
  std::optional<std::string_view> before;
  if (committed) before = enum_choice_of(table, committed->values, "stage");
  // A new ticket has no earlier stage, so one created as "solved" is stamped as well.
  if (!before || *before != current) {
    if (current == "solved") {
      set_cell(table, values, "solved", Value::Timestamp{now});
    } else if (current == "closed") {
      set_cell(table, values, "closed", Value::Timestamp{now});
      // A ticket that was solved before it was closed keeps its original solution time.
      if (cell(table, values, "solved").is_null()) set_cell(table, values, "solved", Value::Timestamp{now});
    } else if (before && (*before == "solved" || *before == "closed")) {
      set_cell(table, values, "solved", Value{});
      set_cell(table, values, "closed", Value{});
    }
  }
  write_row_if_changed(transaction, tickets, id, std::move(values));
}

}  // namespace

// Uses up the span one weekday at a time. Friday 18:00 plus 8 hours: 6 hours reach midnight, the
// weekend is skipped, and the other 2 end at Monday 02:00.
std::int64_t add_business_time(std::int64_t t, std::int64_t span, const Zone& zone) {
  if (span > kLongestWalkedSpan) return saturating_add(t, span);
  while (true) {
    std::int32_t day = local_date_of(t, zone);
    while (is_weekend(day)) {
      t = start_of_local_day(day + 1, zone);
      day = local_date_of(t, zone);
    }
    const std::int64_t next = start_of_local_day(day + 1, zone);
    // A span that ends exactly at Friday's midnight stops there and does not move to Monday. The
    // second test ends the walk when the next day's start does not lie ahead, which would
    // otherwise loop forever.
    if (span <= next - t || next <= t) return saturating_add(t, span);
    // Subtracts the real length of the local day, so a day of 23 or 25 hours at a clock change
    // counts as such.
    span -= next - t;
    t = next;
  }
}

std::expected<void, EngineError> helpdesk_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto tickets = table_having_columns(tables, "ticket", {"stage", "opened", "priority"});
  auto messages = table_having_columns(tables, "ticket_message", {"ticket", "direction", "time"});
  // Both tables are needed with these columns; otherwise the hook does nothing, numbering
  // included.
  if (!tickets || !messages) return {};
  // One moment for the whole commit, so tickets stamped together carry the same time.
  const std::int64_t now = system_now_micros();
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table == messages->number) note_first_response(transaction, *messages, *tickets, pair.id);
    else if (pair.table == tickets->number) derive_ticket(transaction, *tickets, pair.id, now);
  }
  // Has to follow the loop: the number depends on the year of `opened`, which the loop may just
  // have filled in.
  number_touched_rows(transaction, "ticket", "number", "opened");
  return {};
}

}  // namespace tarnivel
