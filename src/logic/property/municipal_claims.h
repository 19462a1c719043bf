// Municipal claims and the module's first hook.
//
//   municipal_claim  number (year of `date` + "-", width 4), date, municipality, state
//                    ("draft" and "rejected" owe nothing; any other choice is due),
//                    total (the sum of its lines' `amount`), approved (when filled, the
//                    amount due instead of `total`), entry (the first entry booked)
//
// The hook, in order: stamps the assignments' start and stop dates; derives every touched
// claim line (municipal_claim_lines.h); numbers new claims; and for every claim touched
// directly or through a line (its current and its last committed claim both) sets
// `total` and books the difference between the amount due and what its entries hold on
// the receivables account: receivables + difference, revenue - difference, in the first
// "sales" journal, dated the claim's `date` while that is open, else the first open day
// after it (today without a date), with the municipality as relation. A booked entry is
// never changed.
//
// Refusals (Invalid on the claim's `state`, only when a difference is to be booked): "the
// settings name no receivables_account", "no revenue account for the municipalities"
// (neither the shipped "municipal.municipalities" nor the settings' `revenue_account`),
// "no sales journal"; and those of the line derivation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// What a claim's entries put on its receivable: the sum of each entry's first line (index
// `entry`, lowest id), which is where the claim's booking and a reversal of it keep the
// receivable. Not the lines on the receivables account the settings name now: after that
// setting changes, an earlier booking would count as nothing and be booked again, its
// revenue twice. None when the sum leaves the range.
std::optional<i128> sum_booked_receivable(const WriteTransaction& transaction, std::span<const std::uint64_t> entries,
                                          const FoundTable& ledger_lines);

std::expected<void, EngineError> municipal_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
