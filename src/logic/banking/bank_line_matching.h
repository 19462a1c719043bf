// Bank lines and the documents they pay.
//
// On import, a new line is matched by reference: the one sales document in state "sent"
// whose `open` equals the line's amount, or purchase document in state "open" whose
// `open` equals minus the line's amount, whose number or payment reference occurs in
// the line's description (all compared in their match form). The match is a proposal
// in the line's `settles`; the user confirms it by turning the line "processed", and
// the bank module's commit hook then adds the `payment` row that the documents module
// posts and counts against the document.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;
struct FoundTable;

// The text's Unicode letters and digits, each in its full upper-case form (which may be
// more than one character); everything else is dropped. "Invoice F26-17, thanks!" gives
// "INVOICEF2617THANKS".
std::string match_form(std::string_view text);

// The documents that a bank line may settle, read once: the `sales_document` rows in
// state "sent" and the `purchase_document` rows in state "open", of each table that has
// visible `state`, `open` and `number` columns.
class OpenDocuments {
 public:
  static OpenDocuments read(const RowSource& source);

  // The one document that a line of this amount and description settles: its `open`
  // equals the amount (sales) or minus it (purchase), and the match form of its number
  // (a SerialNumber, as series + zero-padded number) or of its `payment_reference`
  // occurs in the description's. None for an amount of 0, a description without letters
  // or digits, no such document, or more than one over both tables.
  std::optional<Value::AnyReference> settled_by(i128 amount, std::string_view description) const;

 private:
  struct Candidate {
    Value::AnyReference document;
    i128 line_amount = 0;  // the amount of a line that pays it in full
    std::string number;    // match forms; empty when none
    std::string reference;
  };
  std::vector<Candidate> candidates_;
};

// Whether a `payment` row whose `source` is the given cell exists, as the transaction
// holds the rows: through the index `source`, else by a scan of the table, so that a
// release without the index still finds it.
bool has_payment_from(const WriteTransaction& transaction, const FoundTable& payments, const Value& source);

// The bank module's first commit hook: for every `bank_line` the transaction touched
// that still exists, is "processed" and names in `settles` (an AnyReference) the
// document it pays, adds one `payment` row unless a payment whose `source` is the line
// exists: `document` the `settles` cell, `date` the line's, `amount` the line's amount
// (negated for a `purchase_document`), `kind` "bank", `source` the line. An existing
// payment is never changed. Nothing when the release lacks `bank_line` (with `state`,
// `settles`, `amount`, `date`) or `payment` (with `document`, `source`). Refuses
// nothing of its own; a refused insert is kept in the transaction.
std::expected<void, EngineError> add_bank_line_payments(WriteTransaction& transaction);

}  // namespace tarnivel
