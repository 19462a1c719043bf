// Posting the documents of one family at the end of a write transaction.
//
// The pass reacts only to the rows the transaction touched. Touched lines are
// recomputed (documents_lines.h); documents that are new or whose lines changed are
// totalled again; every touched document gets its defaults and, once out of its draft
// state, its number (documents_defaults.h); a sales invoice or credit note, or a purchase
// document, in a counted state without entry is booked (documents_entry.h); a document
// set to "void" has its entry reversed once (Invalid on `entry` "the entry cannot be
// reversed" when the reversal cannot be booked); and the open amount and paid state
// follow (documents_families.h). Each step re-reads the document, so the number given
// is on the document that is posted.
//
// | state                         | numbered | entry booked         | entry reversed |
// | draft state ("draft", "new")  | no       | no                   | no             |
// | "void"                        | no       | no                   | once           |
// | counted ("sent", "open", ...) | yes      | once, when it counts | no             |
// | any other ("accepted", ...)   | yes      | no                   | no             |
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;
struct DocumentFamily;

// The pass over the family; the first refusal met (Invalid), after which nothing else is
// done. Nothing when the release lacks the family's tables or their columns `state`,
// `date`, `net`, `vat`, `gross` (documents) and `document`, `net`, `vat`, `vat_code`
// (lines).
std::expected<void, EngineError> post_document(WriteTransaction& transaction, const DocumentFamily& family);

}  // namespace tarnivel
