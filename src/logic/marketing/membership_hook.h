// Memberships: members (relations) with a member type and a validity, member groups with
// their own fees, contribution runs that invoice the members, and the direct-debit
// collection of those invoices in batches of items.
//
// Tables, found by name at run time (a missing table or column switches the step off):
//   membership        member -> relation (index `member`), type -> member_type, valid
//                     (Validity), state [applied, active, lapsed, cancelled, ...], fee
//                     (Amount, overrides the type's), cancelled_on, cancel_reason
//   member_type       name, fee, period (Enum word, see period_months), age_from,
//                     age_to (Integers, inclusive), revenue_account, vat_code
//   member_group      name;   group_member: group, member (index `member`), valid, fee
//                     (a yearly amount), role
//   contribution_run  date, period, year, members, total
//   collection_batch  date, bank_account, state [draft, ..., partly_rejected], file, total
//   collection_item   batch (index `batch`), invoice -> sales_document, mandate, iban,
//                     amount, state [pending, collected, rejected]
// and of other tables: relation.birth_date, since, direct_debit, name, member_number;
// sales_document.contribution_run and gross; payment.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// The months a period word covers: "month"/"monthly" 1, "quarter"/"quarterly" 3,
// "half_year"/"half_yearly" 6, any other word (exact, case-sensitive) 12.
int period_months(std::string_view word);

// Adds a bank `payment` of the amount (hundredths, negative for a reversal) on the date
// against the item's invoice, with the item as its source. Nothing when the tables
// `payment` or `sales_document` are missing or the item names no invoice. A refused row
// stays in the transaction and fails its commit.
void record_collection_payment(WriteTransaction& transaction, const Row& item, const FoundTable& items, i128 amount,
                               std::int32_t date);

// The module's first commit hook, in three passes over the touched rows:
//   memberships  refuses a member whose age on the first day is outside the type's
//                ages ("the member is " + age + " on " + day + ", outside the type's
//                ages", Invalid on `type`); an active membership sets the member's
//                empty `since` to its first day;
//   collections  a collected item that turns rejected gets a reversing payment dated
//                the later of its batch's date and today, then the documents module's
//                posting pass books it; every batch an item entered or left gets its
//                `total` again (every item of the batch, whatever its state);
//   runs         every run that a touched sales document names, now or before the
//                transaction (so a document deleted or moved to another run counts
//                for both runs), gets its `total`: the sum of `gross` of all documents
//                of the run (index `contribution_run` of `sales_document` when the
//                release has it); Invalid "too large" on `total` when the sum leaves
//                the range.
std::expected<void, EngineError> membership_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
