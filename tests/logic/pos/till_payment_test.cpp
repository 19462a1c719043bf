/*
 * Tests how pay settles a till order: rounding to five cents, change, the cash limit and the
 * states it refuses. The rounding function is checked alone first, then through whole orders at
 * two tills, one plain and one that rounds. Each order is sold as a draft with its payments
 * already entered, and pay then compares these with what is due, writing the rounding, the amount
 * paid and the change.
 */
#include "logic/pos/till_payment.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::till_payment_test {
namespace {

using namespace pos_test;

TEST(FiveCentRounding, NearestMultipleOfFive) {
  // The function returns the correction to add, in cents, and not the rounded amount: 998 gives 2
  // to reach 1000, 997 gives -2 to reach 995. The sign mirrors for refunds, and the correction
  // stays between -2 and 2.
  const std::pair<i128, i128> cases[] = {{998, 2},   {997, -2}, {-998, -2},  {-997, 2}, {1000, 0},
                                         {1001, -1}, {1003, 2}, {-1003, -2}, {4, 1},    {-1, 1}};
  for (const auto& [gross, rounding] : cases)
    EXPECT_EQ(five_cent_rounding(gross), rounding) << static_cast<long>(gross);
}

struct Counter : Till {
  // Declared before the session that is opened on it, since members are initialised in order of
  // declaration.
  std::uint64_t rounded_till = insert("till", {{"code", code("K2")},
                                               {"name", text("Markt")},
                                               {"journal", ref(cash_journal)},
                                               {"rounding", choice("till", "rounding", "five_cents")}});
  std::uint64_t plain = open_session();
  std::uint64_t rounded = open_session(rounded_till);

  CellList priced(const char* amount, const char* quantity = "1") {
    return {{"product", ref(coffee)}, {"quantity", qty(quantity)}, {"price", unit_price(amount)}};
  }
  // The change rows of the order, as their amounts.
  std::vector<std::string> change_rows(std::uint64_t order) {
    FoundTable payments = table("till_payment");
    std::vector<std::string> amounts;
    for (const Row& row : rows("till_payment")) {
      // The shop is shared by all cases of a test, so rows of other orders are skipped, as are
      // ordinary payments; only rows marked as change are collected.
      if (cell(payments.table, row, "order") != ref(order) || cell(payments.table, row, "change") != yes()) continue;
      // Change is always expected in the cash method, also when part of the order was paid by
      // card.
      EXPECT_EQ(cell(payments.table, row, "method"), ref(cash_method));
      EXPECT_TRUE(cell(payments.table, row, "time").is<Value::Timestamp>());
      amounts.push_back(money(cell(payments.table, row, "amount")));
    }
    return amounts;
  }
};

TEST(Pay, SettlesTheOrderFromItsPayments) {
  Counter shop;
  struct Case {
    const char* name;
    bool rounded;
    std::vector<CellList> lines;
    std::vector<std::pair<std::uint64_t, std::string>> payments;
    CellList order;
    const char* refusal;  // the state word, or null
    // An empty text means that the cell itself is empty, which is how an order without rounding is
    // stored; an order with nothing to pay still has 0.00 as paid.
    const char* rounding;
    const char* paid;
    std::vector<std::string> change;
  };
  // Change may not exceed the cash handed in: 10.00 by card and 5.00 in cash for 12.00 gives 3.00
  // back, but 10.00 by card and 1.00 in cash for 8.00 would need 3.00 from 1.00 and is overpaid.
  // For refunds the signs turn: -9.00 against -10.00 due is unpaid. The limit refuses 3000.00
  // itself and looks at the cash sum, so 3500.00 - 600.00 = 2900.00 passes.
  const Case cases[] = {
      {"cash at a five-cent till",
       true,
       {shop.priced("9.98")},
       {{shop.cash_method, "10.00"}},
       {},
       nullptr,
       "0.02",
       "10.00",
       {}},
      {"card is not rounded", true, {shop.priced("9.98")}, {{shop.card_method, "9.98"}}, {}, nullptr, "", "9.98", {}},
      {"card cannot give change",
       true,
       {shop.priced("9.98")},
       {{shop.card_method, "10.00"}},
       {},
       "overpaid",
       "",
       "",
       {}},
      {"change in cash",
       false,
       {shop.priced("12.35")},
       {{shop.cash_method, "20.00"}},
       {},
       nullptr,
       "",
       "12.35",
       {"-7.65"}},
      {"change from mixed",
       false,
       {shop.priced("12.00")},
       {{shop.card_method, "10.00"}, {shop.cash_method, "5.00"}},
       {},
       nullptr,
       "",
       "12.00",
       {"-3.00"}},
      {"change beyond the cash",
       false,
       {shop.priced("8.00")},
       {{shop.card_method, "10.00"}, {shop.cash_method, "1.00"}},
       {},
       "overpaid",
       "",
       "",
       {}},
      {"refund paid out",
       true,
       {shop.priced("9.98", "-1")},
       {{shop.cash_method, "-10.00"}},
       {},
       nullptr,
       "-0.02",
       "-10.00",
       {}},
      {"refund paid out short",
       true,
       {shop.priced("9.98", "-1")},
       {{shop.cash_method, "-9.00"}},
       {},
       "unpaid",
       "",
       "",
       {}},
      {"cash at the limit",
       false,
       {shop.priced("3000.00")},
       {{shop.cash_method, "3000.00"}},
       {},
       "cash_limit",
       "",
       "",
       {}},
      {"cash below the limit",
       false,
       {shop.priced("2999.99")},
       {{shop.cash_method, "2999.99"}},
       {},
       nullptr,
       "",
       "2999.99",
       {}},
      {"the cash sum counts",
       false,
       {shop.priced("2900.00")},
       {{shop.cash_method, "3500.00"}, {shop.cash_method, "-600.00"}},
       {},
       nullptr,
       "",
       "2900.00",
       {}},
      {"a zero rounding clears one",
       false,
       {shop.priced("5.00")},
       {{shop.cash_method, "5.00"}},
       {{"rounding", cash("0.05")}},
       nullptr,
       "",
       "5.00",
       {}},
      {"nothing to pay", false, {}, {}, {}, nullptr, "", "0.00", {}},
      {"nothing paid", false, {shop.priced("0.01")}, {}, {}, "unpaid", "", "", {}},
      {"a tip is due and not rounded",
       true,
       {shop.priced("9.98")},
       {{shop.cash_method, "11.00"}},
       {{"tip", cash("1.00")}},
       nullptr,
       "0.02",
       "11.00",
       {}},
  };
  for (const Case& c : cases) {
    // Each case makes its own order, and the answer is checked first so that a failed sale is not
    // mistaken for a refusal by pay.
    Till::Sale sale = shop.sell(c.rounded ? shop.rounded : shop.plain, c.lines, c.payments, c.order);
    ASSERT_TRUE(sale.answer) << c.name << ": " << body(sale.answer.error());
    auto paid = shop.run("pay", sale.order);
    if (c.refusal) {
      ASSERT_FALSE(paid) << c.name;
      EXPECT_EQ(body(paid.error()), state_body(c.refusal)) << c.name;
      EXPECT_EQ(shop.state_of("till_order", sale.order), "draft") << c.name;
      // A refusal must leave nothing behind: the order is still a draft and no change row was
      // written.
      EXPECT_TRUE(shop.change_rows(sale.order).empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(paid) << c.name << ": " << body(paid.error());
    EXPECT_EQ(shop.state_of("till_order", sale.order), "paid") << c.name;
    EXPECT_EQ(money(shop.cell_of("till_order", sale.order, "rounding")), c.rounding) << c.name;
    // Paid is net of change: 20.00 in cash less 7.65 back is 12.35. It includes rounding and tip,
    // as in 9.98 + 0.02 + 1.00 = 11.00.
    EXPECT_EQ(money(shop.cell_of("till_order", sale.order, "paid")), c.paid) << c.name;
    EXPECT_EQ(shop.change_rows(sale.order), c.change) << c.name;
  }
}

TEST(Pay, TheLimitIsTheSettingsOwn) {
  Counter shop;
  // The same sale would pass under the limit of the cases above. An amount equal to the limit is
  // already refused.
  shop.settings({{"cash_limit", cash("100.00")}});
  Till::Sale sale = shop.sell(shop.plain, {shop.priced("100.00")}, {{shop.cash_method, "100.00"}});
  auto paid = shop.run("pay", sale.order);
  ASSERT_FALSE(paid);
  EXPECT_EQ(body(paid.error()), state_body("cash_limit"));
}

// The order is settled once; a second pay is refused for its state, before it could settle the
// same payments again.
TEST(Pay, OnlyADraftOrder) {
  Counter shop;
  const std::uint64_t order = shop.paid_sale(shop.plain, {shop.priced("2.00")}, {{shop.card_method, "2.00"}});
  auto again = shop.run("pay", order);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

}  // namespace
}  // namespace tarnivel
