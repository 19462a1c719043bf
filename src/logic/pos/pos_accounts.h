// The ledger accounts of the till's amounts. Each lookup answers the id of a
// `ledger_account` row, or none; none of them writes or refuses. Callers turn a none
// into their own refusal, and only when an amount needs the account:
//
//   net revenue of a line     revenue_account_for_product   "the settings name no revenue_account"
//   VAT of a line             vat_payable_account_for_code  "no account for the VAT of a till line"
//   a payment (not pay later) payment_method_account        "a payment method names no account"
//   cash side of a difference cash_method_account           "no cash method"
//   pay later, invoiced, rounding, tips, the other side of a difference: settings columns
//   receivables_account, rounding_account, tips_account, pos_difference_account.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnivel {

class RowSource;
class WriteTransaction;

// The method's own `account`, else the `account` of its `journal`; none without the
// tables `pos_payment_method` and `journal`, or the row.
std::optional<std::uint64_t> payment_method_account(const RowSource& source, std::uint64_t method);

// The account of the first `pos_payment_method` (by id, active or not) of kind "cash";
// else the settings' `pos_difference_account`.
std::optional<std::uint64_t> cash_method_account(const RowSource& source);

// For a multi-purpose voucher product, the settings' `voucher_liability_account` when
// set; else the `revenue_account` of the product's `product_group`; else the settings'
// `revenue_account`.
std::optional<std::uint64_t> revenue_account_for_product(const WriteTransaction& source,
                                                         std::optional<std::uint64_t> product);

// The VAT code's `payable_account`, else the settings' `vat_payable_account`; none when
// the code's row (or the table `vat_code`) is missing.
std::optional<std::uint64_t> vat_payable_account_for_code(const RowSource& source, std::uint64_t vat_code);

}  // namespace tarnivel
