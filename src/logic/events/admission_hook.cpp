/*
 * Fills in derived admission data while a transaction commits: missing barcodes and sale times,
 * and each affected slot's sold count and state. A first pass over the touched rows completes
 * tickets and passes, refuses negative numbers and collects the slots that the tickets concern.
 * Only then is each collected slot recounted from its tickets, so the counts rest on the finished
 * ticket rows. An error from either pass is returned to the caller at once.
 */
#include "logic/events/admission_hook.h"

#include <array>
#include <set>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/common/ticket_codes.h"

namespace tarnivel {
namespace {

// The prefix goes into the code with the row id, so a ticket and a pass with the same id are still
// coded from different input.
constexpr std::uint8_t kTicketPrefix = 22;
constexpr std::uint8_t kPassPrefix = 23;

// Whether the touched ticket takes more room in the slot than the committed state gave
// it there: new, moved in, or more persons.
bool grows_in_slot(const WriteTransaction& transaction, const FoundTable& tickets, const Row& ticket,
                   std::uint64_t slot) {
  auto committed = transaction.read_row_at_snapshot(tickets.number, ticket.id);
  if (!committed) return true;
  if (!are_values_equal(cell(tickets.table, *committed, "slot"), Value::Reference{slot})) return true;
  // The comparison is strict: a ticket that keeps or lowers its persons in the same slot does not
  // grow, so it can still be edited when the slot is closed or full.
  return integer_or_zero(cell(tickets.table, *committed, "persons")) <
         integer_or_zero(cell(tickets.table, ticket, "persons"));
}

// Adds the slot's persons up anew from its tickets instead of adjusting the stored count, then
// writes the count and the state. A slot that is gone needs no count and is no error.
std::optional<EngineError> recount_slot(WriteTransaction& transaction, const FoundTable& tickets,
                                        const FoundTable& slots, std::uint64_t slot,
                                        const std::set<std::uint64_t>& touched_tickets) {
  auto row = transaction.get_row(slots.number, slot);
  if (!row) return std::nullopt;
  const std::array<Value, 1> key{Value::Reference{slot}};
  std::vector<Row> booked;
  for (std::uint64_t id : ids_by_index(transaction, tickets, "slot", key)) {
    auto ticket = transaction.get_row(tickets.number, id);
    // Cancelled tickets give their room back by being left out of the sum.
    if (ticket && !is_choice(tickets.table, ticket->values, "state", "cancelled")) booked.push_back(std::move(*ticket));
  }
  std::int64_t sold = 0;
  for (const Row& ticket : booked) {
    if (__builtin_add_overflow(sold, integer_or_zero(cell(tickets.table, ticket, "persons")), &sold)) {
      return invalid_cell_text(tickets, ticket.id, "persons", "too large");
    }
  }
  const std::int64_t capacity = integer_or_zero(cell(slots.table, *row, "capacity"));

  // `sold` already includes every booked ticket, so the outcome is the same for each growing one,
  // and the first settles it. Without a growing ticket nothing is refused, even when the capacity
  // has dropped below what is sold.
  for (const Row& ticket : booked) {
    if (!touched_tickets.contains(ticket.id) || !grows_in_slot(transaction, tickets, ticket, slot)) continue;
    if (is_choice(slots.table, row->values, "state", "closed")) {
      return invalid_cell_text(tickets, ticket.id, "slot", "the slot is closed");
    }
    if (capacity < sold) {
      // Room is what the other tickets leave: with capacity 10, 12 sold and 5 persons on this
      // ticket, 10 - (12 - 5) = 3. If the others alone exceed the capacity, the message says 0.
      const std::int64_t room = capacity - (sold - integer_or_zero(cell(tickets.table, ticket, "persons")));
      return invalid_cell(tickets, ticket.id, "slot",
                          "the slot has room for " + std::to_string(room < 0 ? 0 : room) + " more");
    }
    break;
  }

  std::vector<Value> values = row->values;
  set_cell(slots.table, values, "sold", Value::Integer{sold});
  // Only "open" and "full" change into each other, so a closed slot stays closed whatever its
  // count. With capacity 10, the tenth person turns open into full, and a drop to 9 opens it
  // again.
  if (is_choice(slots.table, row->values, "state", "open") && sold >= capacity) {
    set_cell(slots.table, values, "state", enum_value(slots.table, "state", "full"));
  } else if (is_choice(slots.table, row->values, "state", "full") && sold < capacity) {
    set_cell(slots.table, values, "state", enum_value(slots.table, "state", "open"));
  }
  write_row_if_changed(transaction, slots, slot, std::move(values));
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> admission_derive_on_commit(WriteTransaction& transaction) {
  // Taken once, so that all tickets completed in this commit get the same sale time.
  const Value now = now_value();
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto tickets = table_having_columns(tables, "admission_ticket", {"barcode", "state", "persons"});
  auto passes = table_having_columns(tables, "admission_pass", {"barcode"});

  auto slots = table_having_columns(tables, "admission_slot", {"capacity", "sold", "state"});

  std::set<std::uint64_t> slots_to_recount;
  std::set<std::uint64_t> touched_tickets;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (tickets && pair.table == tickets->number) {
      touched_tickets.insert(pair.id);
      auto stored = transaction.get_row(pair.table, pair.id);
      auto committed = transaction.read_row_at_snapshot(pair.table, pair.id);
      // Both versions count: a ticket that moved changes its old and its new slot, and a deleted
      // one is known only by its committed version.
      for (const std::optional<Row>* version : {&stored, &committed}) {
        if (!*version) continue;
        if (auto slot = reference_id(cell(tickets->table, **version, "slot"))) slots_to_recount.insert(*slot);
      }
      if (!stored) continue;
      // A ticket below zero persons would give its slot room it does not have.
      if (const auto* persons = cell(tickets->table, *stored, "persons").get_if<Value::Integer>();
          persons && persons->value < 0) {
        return std::unexpected(invalid_cell_text(*tickets, pair.id, "persons", "a number of zero or more"));
      }
      // Barcode and sale time are filled only where null, so values set earlier survive later
      // commits; both go into one copy that is written once.
      std::vector<Value> values = stored->values;
      if (cell(tickets->table, *stored, "barcode").is_null()) {
        set_cell(tickets->table, values, "barcode", make_ticket_code(kTicketPrefix, pair.id));
      }
      if (cell(tickets->table, *stored, "sold").is_null()) set_cell(tickets->table, values, "sold", now);
      write_row_if_changed(transaction, *tickets, pair.id, std::move(values));
    } else if (passes && pair.table == passes->number) {
      auto stored = transaction.get_row(pair.table, pair.id);
      if (stored && cell(passes->table, *stored, "barcode").is_null()) {
        set_row_column(transaction, *passes, pair.id, "barcode", make_ticket_code(kPassPrefix, pair.id));
      }
    } else if (slots && pair.table == slots->number) {
      // A capacity below zero would turn every ticket away as if the slot were full.
      auto stored = transaction.get_row(pair.table, pair.id);
      if (const auto* capacity = stored ? cell(slots->table, *stored, "capacity").get_if<Value::Integer>() : nullptr;
          capacity && capacity->value < 0) {
        return std::unexpected(invalid_cell_text(*slots, pair.id, "capacity", "a number of zero or more"));
      }
    }
  }

  if (!tickets || !slots) return {};
  // The set holds a slot once however many of its tickets were touched, and the first refusal ends
  // the recount.
  for (std::uint64_t slot : slots_to_recount) {
    if (auto refused = recount_slot(transaction, *tickets, *slots, slot, touched_tickets)) {
      return std::unexpected(std::move(*refused));
    }
  }
  return {};
}

}  // namespace tarnivel
