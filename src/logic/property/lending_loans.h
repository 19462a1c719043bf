// Lending in copies, in the manner of a library.
//
//   lending_item         loan_term (Span; else the settings' `lending_loan_term`)
//   lending_copy         item, state (available / reserved / lost ...), price
//   loan                 copy, borrower, from, due, returned, extensions, state (out ...);
//                        index `borrower` on (borrower, state)
//   lending_reservation  item, borrower, state (waiting / ready / fulfilled), copy,
//                        placed (the place in line); index `item`
//   lending_fine         loan, borrower, date, reason (late / loss), amount, paid, paid_on
// Settings: lending_loan_term (Span), lending_max_loans (Integer), lending_fine_per_day
// (Amount), revenue_account. Money figures are read as their scaled integers as they
// stand and written as Amounts.
//
// The first hook gives a touched loan without `due` (with a copy and a `from`) its due
// date, and a touched reservation without `placed` the present instant; it never
// refuses, and a filled cell is never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

// The base date plus the loan term of the copy's item (else of the settings); none when
// the copy, its item or a term is missing.
std::optional<std::int32_t> resolve_loan_term(const WriteTransaction& transaction, std::uint64_t copy,
                                              std::int32_t base);

// The item's reservation next in line: of the "waiting" ones, the earliest `placed`
// (anything but a Timestamp counts as 0), then the lowest id.
std::optional<Row> next_lending_reservation(const WriteTransaction& transaction, std::uint64_t item);

// Adds an unpaid fine (reason "late" or "loss", an Amount payload) on the loan for its
// borrower; nothing when the amount is zero or less or the release has no `lending_fine`.
void add_lending_fine(WriteTransaction& transaction, const Table& loans, const Row& loan, std::string_view reason,
                      i128 amount, std::int32_t date);

std::expected<void, EngineError> lending_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
