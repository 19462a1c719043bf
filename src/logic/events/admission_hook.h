// Admission to a venue: tickets for a number of persons on one day, optionally in a time
// slot of limited room, and passes over a period; the admission module's commit hook.
//
// Tables (found by name; a hidden column counts as absent; choices by name):
//   admission_ticket  barcode (Barcode), persons (Integer), state (... used, cancelled),
//                     sold (Timestamp), slot -> admission_slot, date (Date), used
//                     (Timestamp); indexes barcode, slot
//   admission_pass    barcode, state (... blocked, ended), valid (Validity); index barcode
//   admission_slot    capacity (Integer), sold (Integer, kept here), state (open, full,
//                     closed)
//   admission_scan    scanned, barcode, direction (in, out), gate, ticket, pass,
//                     registration, result (written by the scan)
//
// admission_derive_on_commit, over the rows the transaction touched:
//   - a ticket gets its barcode (prefix 22) and its `sold` time when they are empty; a
//     pass its barcode (prefix 23);
//   - every slot a touched ticket is in, or was in before the transaction, is recounted:
//     `sold` = the persons of its tickets that are not cancelled; "open" turns "full" at
//     capacity and back below it ("closed" is the user's);
//   - the first ticket of a slot (in the index's order) that grows in it (new, moved in,
//     or more persons than committed) must fit: a closed slot refuses it (Invalid on the
//     ticket's `slot`: "the slot is closed"), and so does a slot whose persons then
//     exceed its capacity ("the slot has room for N more", N the room it had left).
//   - a ticket of fewer than zero persons, or a slot of a capacity below zero, refuses the
//     commit (Invalid on `persons` or `capacity`: "a number of zero or more"), and so do
//     persons that add up beyond the count's range (Invalid on `persons`: "too large").
// Steps whose tables or columns are missing do nothing.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> admission_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
