/*
 * Follows references from a payment method, a product or a VAT code to the ledger account its
 * amounts are booked on, trying the most specific source first and a more general one after it.
 * Tables are looked up by name at run time, so a missing table, row or reference ends that path
 * with the next fallback or with none. cash_method_account builds on payment_method_account, and
 * nothing is kept between calls.
 */
#include "logic/pos/pos_accounts.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/pos/till_orders.h"
#include "logic/pos/vouchers.h"

namespace tarnivel {

std::optional<std::uint64_t> payment_method_account(const RowSource& source, std::uint64_t method) {
  auto methods = source.table_by_name("pos_payment_method");
  auto journals = source.table_by_name("journal");
  if (!methods || !journals) return std::nullopt;
  auto row = source.get_row(methods->number, method);
  if (!row) return std::nullopt;
  if (auto own = referenced_row(cell(methods->table, *row, "account"))) return own;
  auto journal_id = referenced_row(cell(methods->table, *row, "journal"));
  if (!journal_id) return std::nullopt;
  auto journal = source.get_row(journals->number, *journal_id);
  if (!journal) return std::nullopt;
  return referenced_row(cell(journals->table, *journal, "account"));
}

std::optional<std::uint64_t> cash_method_account(const RowSource& source) {
  if (auto methods = source.table_by_name("pos_payment_method")) {
    for (const Row& row : source.rows_of_table(methods->number)) {
      if (!is_choice(methods->table, row.values, "kind", "cash")) continue;
      if (auto account = payment_method_account(source, row.id)) return account;
      // The search ends at the first cash method even when that one yields no account: with method
      // 2 cash without an account and method 5 cash with one, the settings decide, not method 5.
      break;
    }
  }
  return settings_reference(source, "pos_difference_account");
}

std::optional<std::uint64_t> revenue_account_for_product(const WriteTransaction& source,
                                                         std::optional<std::uint64_t> product) {
  if (product && is_multi_purpose_voucher_product(source, *product)) {
    // Without a liability account in the settings the voucher falls through and is treated as an
    // ordinary product: its group first, then the settings.
    if (auto liability = settings_reference(source, "voucher_liability_account")) return liability;
  }
  if (product) {
    auto products = source.table_by_name("product");
    auto groups = source.table_by_name("product_group");
    if (products && groups) {
      if (auto row = source.get_row(products->number, *product)) {
        if (auto group_id = referenced_row(cell(products->table, *row, "group"))) {
          if (auto group = source.get_row(groups->number, *group_id)) {
            if (auto account = referenced_row(cell(groups->table, *group, "revenue_account"))) return account;
          }
        }
      }
    }
  }
  return settings_reference(source, "revenue_account");
}

std::optional<std::uint64_t> vat_payable_account_for_code(const RowSource& source, std::uint64_t vat_code) {
  auto codes = source.table_by_name("vat_code");
  if (!codes) return std::nullopt;
  auto row = source.get_row(codes->number, vat_code);
  // An unknown code gives none, not the settings' account; that one stands in for a code that
  // exists but names no account itself.
  if (!row) return std::nullopt;
  if (auto account = referenced_row(cell(codes->table, *row, "payable_account"))) return account;
  return settings_reference(source, "vat_payable_account");
}

}  // namespace tarnivel
