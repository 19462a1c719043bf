// What a document gets without the user typing it, and its number.
//
// Defaults, each only where the cell is empty: the draft number from the settings'
// counter `next_draft_number` (which moves on at once, so the documents of one
// transaction get consecutive draft numbers), the settings' `currency`, for sales the
// addressee (the client's `addressee` row valid on the document's date, else the client
// itself), and the due date: the date plus the payment term of the party's relation,
// else of the settings.
//
// Once a document has left its draft state (and is not void) it is numbered from the
// number series of its type and fiscal year: invoice, credit_note, quote or order for
// sales documents, purchase for every purchase document (F2026-0001, CN2026-0001,
// OF2026-0001, OR2026-0001, I2026-0001). A number is given once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;
struct DocumentFamily;

// The settings' draft-number counter over one pass of a transaction's documents. The
// first number taken writes the counter on at once, as a single document would; later
// ones only move it on here, and flush() writes its last value, so the settings row (a
// wide one) is written twice a pass, not once a document. Nothing else reads the
// counter in between, and the row's final value is the same.
class DraftCounter {
 public:
  explicit DraftCounter(WriteTransaction& transaction) : transaction_(transaction) {}
  DraftCounter(const DraftCounter&) = delete;
  DraftCounter& operator=(const DraftCounter&) = delete;
  // The next draft number; none when the settings row or its counter is missing.
  std::optional<std::int64_t> take();
  // Writes the counter when numbers were taken since the first. Call before the pass
  // returns.
  void flush();

 private:
  WriteTransaction& transaction_;
  std::optional<std::int64_t> next_;  // the counter's value after the numbers taken
  bool unwritten_ = false;
};

// Fills the defaults into the document's cells (its current row, as the caller holds
// it); the caller writes the row. Draft numbers come from `drafts`, kept over the pass.
void fill_document_defaults(WriteTransaction& transaction, const DocumentFamily& family, const FoundTable& documents,
                            std::vector<Value>& values, DraftCounter& drafts);

// Numbers the document when its `number` is empty and its state allows, in the row the
// caller holds; the caller writes the row. The one refusal is the number series'
// message, as Invalid on `number`.
std::expected<void, EngineError> number_document(WriteTransaction& transaction, const DocumentFamily& family,
                                                 const FoundTable& documents, Row& document);

}  // namespace tarnivel
