// Events and their registrations: the events module's commit hook.
//
// Tables (found by name; a hidden column counts as absent):
//   event_type    name, default_seats, reminder_before, revenue_account -> ledger_account
//   event         name, type -> event_type, start, end, venue, address, online, organizer,
//                 seats (Integer; empty: no limit), minimum_attendees, state (draft, open,
//                 sold_out, ended, cancelled), registered (kept here), waiting_list,
//                 description, notes; indexes start, state, name
//   ticket_type   event (parent), name, price, vat_code, seats, sale, sold (kept here);
//                 index event
//   registration  event, ticket_type, booker -> relation, attendee, email, phone, state
//                 (unconfirmed, registered, waiting, attended, no_show, cancelled),
//                 booked, attended, barcode, sales_line, remarks; indexes event (event,
//                 state), booker, barcode, ticket_type
//   event_reminder  event (parent), before, sent
//
// events_derive_on_commit, over the rows the transaction touched, in first-touch order:
//   - a ticket type with a non-zero price and an empty `vat_code` refuses the commit
//     (Invalid on `vat_code`: "a priced ticket names its VAT code"), and so does one
//     moved to another event while registrations of another event name it (Invalid on
//     `event`: "a ticket type stays with the event registered for it");
//   - a count below zero refuses the commit (Invalid "a number of zero or more" on the
//     event's `seats` or `minimum_attendees`, the ticket type's `seats`, the event type's
//     `default_seats`), as do a ticket type priced below zero (Invalid on `price`: "an
//     amount of zero or more") and an event whose `end` lies before its `start` (Invalid
//     on `end`: "the event ends before it starts"; an end equal to the start is kept);
//   - a registration gets `booked` (the commit's time) and its barcode (prefix 21) when
//     they are empty, and `attended` when it is attended without one;
//   - a registration that takes a seat where it took none (registered or attended now,
//     and before not, or in another event or ticket type) must find one: the event's
//     `seats` (unless it stays in its event), then its ticket type's `seats`, count the
//     other seat-taking registrations as the transaction holds them. Without a seat it
//     goes on the waiting list when the event keeps one (not when attended), else the
//     commit is refused (Invalid on `event`: "every seat is taken");
//   - a registration that comes to name a ticket type of another event than its own is
//     refused (Invalid on `ticket_type`: "a ticket type of the registration's event");
//   - a registration taking a seat with a booker and a priced ticket type gets a line on
//     the booker's draft invoice referenced by the event's name (made when there is
//     none); a cancelled or deleted one loses its line while that invoice is a draft,
//     and one that names another booker, ticket type or event has it replaced by a line
//     of what it names now;
//     the delete of one whose line stands on an invoice that has left draft (and is not
//     void) is refused (Frozen with the invoice's state: 409 "state");
//   - the events of the touched registrations (before and after) get `registered` and
//     their ticket types `sold` recounted, and move between "open" and "sold_out";
//   - the documents module's posting pass runs once more over the transaction, so that
//     the invoice lines written here are completed in the same commit.
// Nothing happens without `event`, `ticket_type` and `registration` and their core columns.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

std::expected<void, EngineError> events_derive_on_commit(WriteTransaction& transaction);

// Whether the registration's `state` is the choice "registered" or "attended".
bool registration_takes_seat(const Table& registrations, const std::vector<Value>& values);

// The `revenue_account` of the event type when it holds a Reference; none when the table,
// the row or the Reference is missing.
std::optional<std::uint64_t> event_type_revenue_account(const RowSource& source, std::uint64_t event_type);

}  // namespace tarnivel
