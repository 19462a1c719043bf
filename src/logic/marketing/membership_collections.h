// Direct-debit collection of a contribution run's invoices: `collect` gathers the open
// invoices of members who pay by direct debit into a draft batch of pending items,
// `send_collection` writes the batch's pain.008 file, `process_collection` books the
// collected items. A collected item that is later rejected is reversed by the module's
// commit hook (membership_hook.h).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class RowReader;

// The items of the ids, in their order, that exist and whose `state` is pending.
std::vector<Row> pending_collection_items(const RowReader& source, const FoundTable& items,
                                          std::span<const std::uint64_t> ids);

// Action `collect` on a contribution run; arguments `date` (the collection date, else
// the run's) and `bank_account` (an id, else the first account whose `active` is not
// false). One item per invoice of the run with an open amount above zero whose client
// pays by direct debit and was collected before: the mandate and IBAN come from the
// client's latest earlier item. An invoice that a pending or collected item carries
// already is left out, so a second run debits no one twice. The batch is made even when
// no invoice qualifies. The answer lists, under "without_mandate", each left-out invoice
// of a direct-debit member who has no mandate yet: {"relation": id, "invoice": id}.
//   404 "missing"   no row; a table of the run, batches, items, sales documents,
//                   relations or bank accounts missing; the run gone or without a date
//   400             `date` not a date; `bank_account` not an id ("an id"); no active
//                   bank account ("no bank account to collect on")
std::expected<void, ApiError> collect(ActionCall& call);

// Action `send_collection` on a batch: the pain.008 file of its pending items, stored as
// "incasso-" + date + ".xml" (application/xml) attached to the batch, whose `file`
// takes the hash. Items are not changed.
//   404 "missing"   no row; a table missing; the batch, the settings, the batch's bank
//                   account or its date missing
//   400 "invalid"   "the settings name no SEPA creditor identifier", column creditor_id;
//                   "too large", column amount: a control sum of the file leaves the range;
//                   column amount: an item debits more than its invoice has open (with
//                   the batch's earlier items of that invoice), naming the item
//   409 "state"     "empty": no pending item
std::expected<void, ApiError> send_collection(ActionCall& call);

// Action `process_collection` on a batch: every pending item becomes collected with a
// bank payment of its amount on the batch's date (today without one); a rejected item
// makes the batch partly_rejected. Collected items are left alone, so a second run books
// nothing twice. A pending item that debits more than its invoice has open (its amount
// raised after the file was made, or the invoice paid otherwise since) is refused as
// send_collection refuses it, and nothing is booked.
std::expected<void, ApiError> process_collection(ActionCall& call);

}  // namespace tarnivel
