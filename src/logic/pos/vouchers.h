// Vouchers: gift cards, prepaid cards and other vouchers, and the vouchers module's
// commit hook.
//
// A `voucher_program` (code, name, kind, unit money / credits / points, vat_moment
// issue / redemption, product, credits, price, valid, expires_after, usage_limit,
// code_prefix, active, ...) says what its vouchers hold. A `voucher` (program, code,
// holder, state active / used / expired / blocked, issued, expires, initial, balance,
// issued_by, notes) changes value only through its `voucher_use` rows (voucher, date,
// kind redeem / top_up / refund / expire / correction, amount, document, notes), found
// through the index `voucher`. Values are Quantity payloads; for a program in `money`
// one unit is one euro.
//
// A multi-purpose voucher's program has vat_moment "redemption" and unit "money"; its
// `product` is a multi-purpose voucher product, sold without VAT into the settings'
// `voucher_liability_account`. A single-purpose voucher's program has vat_moment
// "issue".
//
// vouchers_derive_on_commit, for every voucher the transaction touched or whose use it
// touched (the use's voucher before and after):
//   - a voucher without a code gets the program's `code_prefix` + "-" + a random code of
//     four groups (the random code alone without a prefix);
//   - `balance` = initial + the amounts of its uses; below zero the commit is refused
//     (Invalid on `balance`: "a voucher does not go below nothing"), and so is a sum
//     that leaves the range (Invalid on `balance`: "too large");
//   - an active voucher at zero becomes used, a used one above zero active again.
// Then every touched sales line that sells or redeems a multi-purpose voucher must carry
// no VAT on its document's date (Invalid on `vat_code`: "a voucher for multiple use is
// sold without VAT"), and gets the settings' `voucher_liability_account` as its account
// when it has none. Nothing happens without `voucher` and `voucher_use`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

std::expected<void, EngineError> vouchers_derive_on_commit(WriteTransaction& transaction);

struct VoucherProgram {
  FoundTable table;
  Row row;
};
// The program the voucher's `program` refers to; none when the table, the Reference or
// the row is missing.
std::optional<VoucherProgram> voucher_program_of(const RowSource& source, const Table& vouchers, const Row& voucher);

// Whether the program is multi-purpose: vat_moment "redemption" and unit "money".
bool is_multi_purpose_program(const Table& programs, const Row& program);

// The account of a sales line (its cells) that sells or redeems a multi-purpose voucher:
// the settings' `voucher_liability_account`; none for any other line or when the
// settings name none.
std::optional<std::uint64_t> voucher_line_account(const WriteTransaction& transaction, const Table& lines,
                                                  const std::vector<Value>& line);

// Whether some program that names the product in `product` is multi-purpose: the
// programs naming it are found through the references to the product.
bool is_multi_purpose_voucher_product(const WriteTransaction& transaction, std::uint64_t product);

}  // namespace tarnivel
