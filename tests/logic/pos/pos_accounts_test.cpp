/*
 * Tests the lookups that choose a ledger account for a payment method, for cash, for a product's
 * revenue and for VAT. Each lookup goes from the most specific source to a more general one and
 * gives an empty optional when none has an account. The tests take away or change one source at a
 * time and check which account comes out next.
 */
#include "logic/pos/pos_accounts.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::pos_accounts_test {
namespace {

using namespace pos_test;
using Account = std::optional<std::uint64_t>;

TEST(PaymentMethodAccount, OwnAccountThenJournalAccount) {
  Till shop;
  const std::uint64_t own_and_journal = shop.method("BON", "Bon", "other", shop.cash_journal, shop.card_transit);
  auto read = begin_read(*shop.engine, system_context());
  // Both sources are filled with different accounts, so the result shows that the method's own
  // account goes before its journal's.
  EXPECT_EQ(payment_method_account(read, own_and_journal), Account(shop.card_transit));
  EXPECT_EQ(payment_method_account(read, shop.cash_method), Account(shop.cash_account));
  EXPECT_EQ(payment_method_account(read, shop.later_method), Account());  // no account, a journal without one
  EXPECT_EQ(payment_method_account(read, 999), Account());
}

TEST(CashMethodAccount, TheFirstCashMethodElseTheDifferenceAccount) {
  Till shop;
  // A second cash method with an account of its own, there to show that it is not used in place of
  // the first.
  shop.method("CONT2", "Kas 2", "cash", shop.general_journal, shop.card_transit);
  // An inactive first method still decides the account.
  ASSERT_TRUE(shop.change("pos_payment_method", shop.cash_method, {{"active", Value::Boolean{false}}}));
  EXPECT_EQ(cash_method_account(begin_read(*shop.engine, system_context())), Account(shop.cash_account));
  // The first cash method without an account: the difference account, not the second method's.
  ASSERT_TRUE(shop.change("pos_payment_method", shop.cash_method, {{"journal", ref(shop.general_journal)}}));
  EXPECT_EQ(cash_method_account(begin_read(*shop.engine, system_context())), Account(shop.differences));
  shop.settings({{"pos_difference_account", Value()}});
  EXPECT_EQ(cash_method_account(begin_read(*shop.engine, system_context())), Account());
}

TEST(RevenueAccountForProduct, VoucherGroupOrSettings) {
  Till shop;
  const std::uint64_t card = shop.insert("product", {{"name", text("Cadeaukaart")}, {"group", ref(shop.bakery)}});
  const std::uint64_t program =
      shop.insert("voucher_program", {{"code", code("KDO")},
                                      {"name", text("Cadeaukaart")},
                                      {"kind", shop.choice("voucher_program", "kind", "gift_card")},
                                      {"product", ref(card)}});
  // Each call opens a new transaction, so it sees the changes committed just before; it is dropped
  // without a commit.
  auto revenue = [&](std::optional<std::uint64_t> product) {
    return revenue_account_for_product(shop.write(), product);
  };
  // A gift card's sale goes to the liability account, ahead of the product's own group. The two
  // changes below show when that stops: with VAT at issue, or with credits as the unit, the
  // group's revenue account is used.
  EXPECT_EQ(revenue(card), Account(shop.liability));
  ASSERT_TRUE(
      shop.change("voucher_program", program, {{"vat_moment", shop.choice("voucher_program", "vat_moment", "issue")}}));
  EXPECT_EQ(revenue(card), Account(shop.bakery_revenue));
  ASSERT_TRUE(shop.change("voucher_program", program,
                          {{"vat_moment", shop.choice("voucher_program", "vat_moment", "redemption")},
                           {"unit", shop.choice("voucher_program", "unit", "credits")}}));
  EXPECT_EQ(revenue(card), Account(shop.bakery_revenue));
  EXPECT_EQ(revenue(shop.bread), Account(shop.bakery_revenue));
  EXPECT_EQ(revenue(shop.coffee), Account(shop.revenue));  // no group
  // A line without a product gets the account from the settings.
  EXPECT_EQ(revenue(std::nullopt), Account(shop.revenue));
  shop.settings({{"revenue_account", Value()}});
  EXPECT_EQ(revenue(shop.coffee), Account());
}

TEST(VatPayableAccountForCode, CodeThenSettings) {
  Till shop;
  // The settings get a different account from the one v21 has, so the two sources can be told
  // apart.
  shop.settings({{"vat_payable_account", ref(shop.vat_low)}});
  auto read = begin_read(*shop.engine, system_context());
  EXPECT_EQ(vat_payable_account_for_code(read, shop.v21), Account(shop.vat_high));
  EXPECT_EQ(vat_payable_account_for_code(read, shop.vvr), Account(shop.vat_low));
  // An unknown code gives no account at all; the settings do not step in for it.
  EXPECT_EQ(vat_payable_account_for_code(read, 999), Account());
}

}  // namespace
}  // namespace tarnivel
