// The documents module's first commit hook: posting documents and booking payments.
//
// At every commit it posts the sales documents, then the purchase documents, that the
// transaction touched (documents_posting.h); then it books every `payment` the
// transaction added as one entry of two lines, the money side and the document's
// receivable or payable account:
//   kind bank        the journal and account of the bank line in `source`, else the
//                    journal of type bank and its account;
//   kind cash        the journal of type cash and its account;
//   kind private,    the settings' `private_account` / `rounding_account`, in the
//        rounding    general journal;
//   kind settlement  the account of the other document (`source`), in the general journal;
//   kind none        nothing is booked.
// The money side takes sign x amount (sign +1 for sales, -1 for purchases), the
// document's account the opposite. A payment is booked once, in the commit that adds
// it, and never when an entry has it as its source already; changing or removing it
// later changes no entry. Last, the open amount and paid state of every document whose
// payments the transaction touched are brought up to date.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;
struct DocumentFamily;

// The hook. Running it twice in one commit books nothing twice. Refusals (Invalid on
// the payment): "a payment settles a sales or a purchase document" on `document`; on
// `kind`: "no bank journal", "no cash journal", "the bank journal names no account",
// "the cash journal names no account", "the settings name no private_account" (or
// rounding_account), "no general journal", "a settlement names the document it is
// settled against", "a settlement is against a sales or a purchase document". A
// refusal of the posting comes first.
std::expected<void, EngineError> post_documents_and_payments(WriteTransaction& transaction);

struct PaidDocument {
  const DocumentFamily* family = nullptr;
  std::uint64_t account = 0;  // the receivable or payable account of the family
  Value party;                // a copy of the document's party cell
};
// The document (table number, row id) as a payment sees it: a row of the visible
// `sales_document` or `purchase_document` while the settings name its family's account.
std::optional<PaidDocument> document_of_payment(const RowSource& source, std::uint32_t table, std::uint64_t id);

struct BankLineAccount {
  std::uint64_t account = 0;  // ledger account
  std::uint64_t journal = 0;
};
// The ledger account and journal of the bank account behind a `bank_line`: its
// statement's `bank_account`'s `account` and `journal`; none when a link is missing.
std::optional<BankLineAccount> bank_line_account(const RowSource& source, std::uint64_t bank_line);

}  // namespace tarnivel
