// Importing a bank statement file into the bookkeeping rows: the bank module's action
// `import_statement` on one `bank_account` row.
//
// The client uploads the file first (the attachment upload names it by its SHA-256) and
// then runs the action with {"file": that hash, "name": optional}. The format is told by
// content: "BkToCstmrStmt" makes it camt.053, else ":60F:" or ":61:" MT940. Each
// statement of the file, in file order, is checked against the account and its earlier
// statements and written as a `bank_statement` row with one `bank_line` row per
// transaction whose id is new (a known id of the bank's is skipped silently; an id the
// reader made from the number and the position, which names no transaction, is never
// taken as known: when another statement made it already, the line's id is qualified by
// its statement's row id, "12-4/57"); each new line gets the
// document it settles by reference (bank_line_matching.h) when exactly one fits. The
// file is kept as an `attachment` row of the role "statement" on the first statement
// written. Nothing is posted: a line becomes a payment when the user processes it.
//
// Refusals, in the order they are tried (column "file" unless said):
//   404 "missing"            no row; `bank_account`, `bank_statement` (with
//                            `bank_account`, `number`, `date`, `opening`, `closing`) or
//                            `bank_line` (with `statement`, `transaction_id`, `date`,
//                            `amount`) lacking; the account row gone
//   400 "required"           `file` absent or not a string
//   400 "invalid"  why "no upload of this hash"
//                  why "the upload cannot be read"  (the system's reason is logged only)
//                  why "neither a CAMT.053 nor an MT940 file"
//                  why the reader's refusal
//                  why "the statement is of <iban>, the account is <iban>": a statement
//                  that names an IBAN is of the account whose IBAN that is, folded; one
//                  that names a domestic number instead (MT940 :25:123212321 or
//                  :25:TRIODOSBANK/0454545454) is of the account whose IBAN holds that
//                  number, leading zeros aside, and is refused naming its :25: as written
//                  why "statement <n> is in USD and the books are kept in EUR, with no
//                  rate between them": the currency of its opening balance is not the
//                  settings' (foreign_currency_reason); a statement naming none is taken
//   409 "unique"   column "number", params {"index": "number", "number": n}: the account
//                  has a statement of that number and that date (earlier in the same
//                  file included)
//   400 "invalid"  why "statement <n> opens at <a>, the account's last closed at <b>":
//                  the opening differs from the closing of the latest statement dated on
//                  or before it
//                  why "statement <n>: its lines do not lead from its opening to its
//                  closing balance"
// Any refusal leaves nothing of the file written.
#pragma once

#include <expected>

#include "types/api_error.h"

namespace tarnivel {

struct ActionCall;

std::expected<void, ApiError> import_statement(ActionCall& call);

}  // namespace tarnivel
