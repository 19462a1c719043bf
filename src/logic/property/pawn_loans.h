// A pawnshop's book of pawn loans: money lent against a pledge left in the shop.
//
//   pawn_loan  number (PB + year of `date` + "-", width 4), date, customer, id_document,
//              id_document_number, description, object, principal, interest (per month
//              begun, a fraction), term (Span), due, state, redeemed, interest_paid,
//              secondhand, sale_price, surplus
// Its entries go through the cash journal (the first of type "cash", whose `account` is
// the cash account) and the shipped accounts "pawnshop.pawn_loans_outstanding" and
// "pawnshop.pawn_loan_interest".
//
// The first hook, for every touched loan (a release whose `pawn_loan` lacks `number`,
// `date`, `due`, `term` or `principal` is left alone):
//   - numbers it when it has no number (the current year's series without a `date`);
//   - refuses a term that ends before `date` plus two months: Invalid on `term`, "a pawn
//     loan runs two months at least (BW 7:135)";
//   - gives an empty `due` the end of the term;
//   - books the payout of a loan new in this transaction, dated its `date` (else today):
//     pawn loans + principal, cash - principal. Without the accounts: Invalid on
//     `principal` with the look-up's text.
//   - a running loan whose principal, date or customer a later transaction corrects has
//     its payout entry reversed (on the payout's date while that is open, else on the
//     first open day after it) and its payout booked again as it now stands (on the
//     loan's date while that is open, else on the first open day after it), in the same
//     commit; "its payout cannot be
//     booked back" (Invalid on `principal`) when the reversal cannot be made. A loan
//     redeemed, forfeited or sold keeps them: Frozen (409 "state") with its state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

struct PawnshopAccounts {
  std::uint64_t cash_journal = 0;
  std::uint64_t cash_account = 0;
  std::uint64_t loans_account = 0;
  std::uint64_t interest_account = 0;
};
// The texts: "the cash journal names no account", "the pawn loans account is not there",
// "the pawn loan interest account is not there".
std::expected<PawnshopAccounts, std::string> find_pawnshop_accounts(const RowSource& source);

std::expected<void, EngineError> pawnshop_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
