// The documents module's second commit hook: posted documents and booked payments are
// frozen.
//
// A sales invoice or credit note out of "draft", or a purchase document out of "new",
// counts as posted, by the version committed before the transaction (so a document that
// becomes posted in a transaction may still change in it). Of a posted document the
// columns type, date, performance_date, addressee, client, supplier, currency, net, vat,
// gross, number and draft_number may not change, and the document may not be deleted;
// its due date, references, notes, open amount and the rest may. Its state moves only
// forward: to one of its family's counted states ("sent"/"open", "paid"), which the
// payments then settle, or to "void", whose posting reverses the entry; never back to
// the draft state (the entry would stay booked under a document open to change), never
// to another state, and never out of "void". None of its lines may be added, deleted,
// or moved off or onto it, and none may change what was booked: every cell but the
// quantities that follow the goods afterwards, `delivered` (a sent invoice that is
// delivered) and `invoiced`, stays as it was. A payment whose entry was booked in an
// earlier transaction may not change or be deleted.
//
// The refusal is Frozen (409 "state"): the row, with the document's state before the
// transaction as its word ("sent", "paid", "open" ...), or "posted" for a payment.
#pragma once

#include <expected>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> refuse_changes_to_posted(WriteTransaction& transaction);

// Whether the row's `state` holds the choice "final" or "reversed": a booked entry.
bool is_final_or_reversed(const Table& table, const std::vector<Value>& values);

}  // namespace tarnivel
