// The journal entry of a posted document.
//
// A sales invoice or credit note, or a purchase document, that reaches a counted state is
// booked as one entry, in the journal its number's series names, else the first journal
// of the family's type ("sales", "purchase"):
//   the counter line:  the receivable (sales) or payable (purchases) account, sign x gross;
//   one line per document line, by position: its account (its own, its product group's,
//     else the settings'), -(sign x net), with its VAT code and VAT amount -(sign x vat);
//   one line per VAT account, by ascending account id: the sum of -(sign x vat) of the
//     lines whose code books on it (the code's payable account for sales, its receivable
//     account for purchases, else the settings').
// A reverse-charged purchase line carries VAT = its code's percentage x net and books it
// both ways: minus on the payable and plus on the receivable account, so it cancels.
// Every line carries the entry's date, the party as relation and the document's number
// as text; the entry is described by the party's name and sourced at the document.
// Amounts are booked as they stand, so a document whose `currency` is not the settings'
// is refused: the release carries no exchange rates to book it at.
#pragma once

#include <cstdint>
#include <expected>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;
struct DocumentFamily;

// Books the document's entry (its current row, as the caller holds it) and sets its
// `entry` in that row; the caller writes the row. Refusals
// (Invalid): "the document is in " + its currency + " and the books are kept in " + the
// settings' currency + ", with no rate between them" on `currency`; "no journal of the type " + type + " to post in" on `number`; "the
// settings name no " + the account setting on `gross`; "no account to post this line to"
// on a line's `account`; "no account for its VAT" and "the code names no accounts for
// the VAT reverse-charged" on a line's `vat_code`.
std::expected<void, EngineError> book_document_entry(WriteTransaction& transaction, const DocumentFamily& family,
                                                     const FoundTable& documents, const FoundTable& lines,
                                                     Row& document);

// A copy of the `name` of the relation the party cell refers to; Null otherwise.
Value party_name(const RowSource& source, const Value& party);

}  // namespace tarnivel
