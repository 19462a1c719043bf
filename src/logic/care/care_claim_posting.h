// Submitting a claim books it as revenue: the whole claim, VAT included, is debited to
// the receivables account; each line is credited to the revenue account of its
// treatment code's product group (else the account shipped for insurers, for seated
// patient transport, or the settings' revenue account) with its VAT on the payable
// account of the product's VAT code. The entry, in the first sales journal, is linked
// from the claim, which records when it was submitted.
//
// The pieces the settlement of claims (care_claim_returns.h) uses again live here too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

// The action `submit_claim` (from `to_submit`; the runner has set `submitted`). 404
// "missing": no row, no table `claim` or `claim_line`, the claim gone. 400 "invalid" on
// the column "amount": "the settings name no receivables_account", "no sales journal",
// "no revenue account for a line", "no account for the VAT", "too large" (a line's VAT
// or a sum of the entry leaves the range).
std::expected<void, ApiError> submit_claim(ActionCall& call);

// The action's claim: the table and the row. 404 "missing" without a row, a table `claim`
// or the claim.
std::expected<std::pair<FoundTable, Row>, ApiError> load_claim(const ActionCall& call);

// The first journal, by id, of type `sales`.
std::optional<std::uint64_t> find_claims_journal(const RowSource& source);

struct ClaimAccounts {
  std::optional<std::uint64_t> revenue;
  std::optional<std::uint64_t> vat_code;
};
// The revenue account and VAT code of one claim line, from its treatment code's product.
ClaimAccounts resolve_claim_accounts(const WriteTransaction& transaction, const Table& lines, const Row& line);

// The claim's number as the entry's description and document: a Text of the series and
// the zero-padded number; Null when the claim has no number.
Value claim_number_text(const Table& claims, const Row& claim);

}  // namespace tarnivel
