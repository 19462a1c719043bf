/*
 * Checks what is derived when vouchers, their uses and sales lines are committed: a code where
 * none was given, the balance and state, and the account of a line that sells a voucher. The tests
 * write rows through the fixture and read the derived cells back, or look at the error when a
 * commit is refused. The last test asks directly which products count as multi-purpose vouchers,
 * the question on which selling without VAT depends.
 */
#include "logic/pos/vouchers.h"

#include <gtest/gtest.h>

#include "crypto/codes.h"
#include "logic/pos/voucher_fixture.h"

namespace tarnivel::vouchers_test {
namespace {

using namespace voucher_test;

// Accepts groups of four characters from code_alphabet with a dash between them. That takes 4
// characters per group and one dash fewer than there are groups, so 5 * groups - 1: 19 for four
// groups.
bool is_code_of_groups(std::string_view code, std::size_t groups) {
  if (code.size() != 5 * groups - 1) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const bool dash = i % 5 == 4;
    // Comparing the two booleans rejects a missing dash as well as one in the wrong place; every
    // fifth position, at index 4, 9 and 14, must hold one.
    if (dash != (code[i] == '-')) return false;
    if (!dash && code_alphabet.find(code[i]) == std::string_view::npos) return false;
  }
  return true;
}

TEST(VouchersDeriveOnCommit, CodesForVouchersWithout) {
  Vouchers shop;
  const std::string prefixed(cell_text(shop.cell_of("voucher", shop.voucher(shop.gift, "25"), "code")));
  // "GC-" and 19 characters make 22. The test stops here on another length, before substr is used
  // on the text.
  ASSERT_EQ(prefixed.size(), 22u) << prefixed;
  EXPECT_EQ(prefixed.substr(0, 3), "GC-");
  EXPECT_TRUE(is_code_of_groups(prefixed.substr(3), 4)) << prefixed;
  // The single-purpose program has no prefix, so the code starts with its first group.
  const std::string plain(cell_text(shop.cell_of("voucher", shop.voucher(shop.single, "25"), "code")));
  EXPECT_TRUE(is_code_of_groups(plain, 4)) << plain;

  const std::uint64_t given = shop.insert("voucher", {{"program", ref(shop.gift)},
                                                      {"code", code("EIGEN-1")},
                                                      {"issued", Value::Date{shop.today}},
                                                      {"initial", qty("5")}});
  EXPECT_EQ(shop.cell_of("voucher", given, "code"), code("EIGEN-1"));
  // A change to another cell must not make a new code for a voucher that already has one.
  ASSERT_TRUE(shop.change("voucher", given, {{"notes", text("bij de kassa")}}));
  EXPECT_EQ(shop.cell_of("voucher", given, "code"), code("EIGEN-1"));
}

TEST(VouchersDeriveOnCommit, TheBalanceFollowsTheUses) {
  Vouchers shop;
  const std::uint64_t a = shop.voucher(shop.gift, "40");
  const std::uint64_t b = shop.voucher(shop.gift, "10");
  EXPECT_EQ(shop.balance(a), "40");
  EXPECT_EQ(shop.state_of("voucher", a), "active");

  const std::uint64_t spent = shop.use(a, "-40");
  EXPECT_EQ(shop.balance(a), "0");
  EXPECT_EQ(shop.state_of("voucher", a), "used");
  // Removing the use has to recompute the voucher too, and bring its state back from used to
  // active.
  ASSERT_TRUE(shop.remove("voucher_use", spent));
  EXPECT_EQ(shop.balance(a), "40");
  EXPECT_EQ(shop.state_of("voucher", a), "active");

  const std::uint64_t moved = shop.use(a, "-5");
  // Moving a use touches two vouchers: the old one returns from 35 to 40 and the new one drops
  // from 10 to 5. Recomputing only the voucher now named would leave the first at 35.
  ASSERT_TRUE(shop.change("voucher_use", moved, {{"voucher", ref(b)}}));
  EXPECT_EQ(shop.balance(a), "40");
  EXPECT_EQ(shop.balance(b), "5");

  FoundTable uses = shop.table("voucher_use");
  // Written out by hand so that the answer of the commit can be examined. The voucher has 5 left,
  // and -5.01 would bring it to -0.01.
  auto w = shop.write();
  add_row(w, uses.number,
          make_row(uses.table, {{"voucher", ref(b)},
                                {"date", at("2026-03-07T10:00:00Z")},
                                {"kind", shop.choice("voucher_use", "kind", "redeem")},
                                {"amount", qty("-5.01")}}));
  auto below = shop.commit_answer(std::move(w));
  ASSERT_FALSE(below);
  EXPECT_EQ(body(below.error()), invalid_body("balance", "a voucher does not go below nothing", "Quantity"));

  // A balance written by hand does not stay; a changed initial value counts.
  ASSERT_TRUE(shop.change("voucher", a, {{"balance", qty("1000")}, {"initial", qty("50")}}));
  // No uses are left on this voucher, so its balance equals the new initial value and the 1000 is
  // overwritten.
  EXPECT_EQ(shop.balance(a), "50");
}

TEST(VouchersDeriveOnCommit, BlockedAndExpiredKeepTheirState) {
  Vouchers shop;
  const std::uint64_t blocked = shop.voucher(shop.gift, "10");
  const std::uint64_t expired = shop.voucher(shop.gift, "10");
  ASSERT_TRUE(shop.change("voucher", blocked, {{"state", shop.choice("voucher", "state", "blocked")}}));
  ASSERT_TRUE(shop.change("voucher", expired, {{"state", shop.choice("voucher", "state", "expired")}}));
  // This brings the balance to 0, which would turn an active voucher into a used one. The
  // correction below lifts the other from 10 to 15. Only the state is held; the balance is still
  // derived.
  shop.use(blocked, "-10");
  shop.use(expired, "5", "correction");
  EXPECT_EQ(shop.state_of("voucher", blocked), "blocked");
  EXPECT_EQ(shop.state_of("voucher", expired), "expired");
  EXPECT_EQ(shop.balance(expired), "15");
}

TEST(VouchersDeriveOnCommit, MultiPurposeVouchersAreSoldWithoutVat) {
  Vouchers shop;
  // Ties the single-purpose program to a product with VAT, to set against the gift card, whose
  // program takes VAT at redemption.
  const std::uint64_t single_product =
      shop.insert("product", {{"name", text("Dinerbon")}, {"vat_code", ref(shop.v21)}});
  ASSERT_TRUE(shop.change("voucher_program", shop.single, {{"product", ref(single_product)}}));
  const std::uint64_t voucher = shop.voucher(shop.gift, "25");
  struct Case {
    const char* name;
    Line line;
    bool refused;
    bool liability;  // gets the voucher liability account
  };
  // A line counts as selling a voucher through its product or through the voucher it names. An
  // account given on the line is kept and not replaced by the liability account.
  const Case cases[] = {
      {"gift card at 21 %", {{"product", ref(shop.gift_card)}, {"vat_code", ref(shop.v21)}}, true, false},
      {"gift card at 0 %", {{"product", ref(shop.gift_card)}, {"vat_code", ref(shop.vvr)}}, false, true},
      {"a voucher named", {{"voucher", ref(voucher)}, {"vat_code", ref(shop.v21)}}, true, false},
      {"single purpose", {{"product", ref(single_product)}, {"vat_code", ref(shop.v21)}}, false, false},
      {"an account of its own", {{"product", ref(shop.gift_card)}, {"account", ref(shop.revenue)}}, false, false},
  };
  for (const Case& c : cases) {
    // The cases are const, so the cells they have in common are added to a copy.
    Line line = c.line;
    line.emplace_back("description", text(c.name));
    line.emplace_back("quantity", qty("1"));
    line.emplace_back("price", unit_price("25"));
    auto written = shop.invoice("draft", "2026-03-07", {line});
    if (c.refused) {
      ASSERT_FALSE(written.answer) << c.name;
      EXPECT_EQ(body(written.answer.error()),
                invalid_body("vat_code", "a voucher for multiple use is sold without VAT", "Reference"))
          << c.name;
      continue;
    }
    ASSERT_TRUE(written.answer) << c.name << ": " << body(written.answer.error());
    // The account is read from the stored line, since only the last case gave one itself.
    const Value account = shop.cell_of("sales_line", written.lines[0], "account");
    if (c.liability) {
      EXPECT_EQ(account, ref(shop.liability)) << c.name;
    } else {
      EXPECT_NE(account, ref(shop.liability)) << c.name;
    }
  }
}

TEST(IsMultiPurposeVoucherProduct, OnlyMoneyAtRedemption) {
  Vouchers shop;
  const std::uint64_t credits_product = shop.insert("product", {{"name", text("Strippenkaart")}});
  ASSERT_TRUE(shop.change("voucher_program", shop.credits, {{"product", ref(credits_product)}}));
  // Products named by several programs: one multi-purpose program among them is enough,
  // and a program naming the product only as its service does not count.
  const std::uint64_t mixed = shop.insert("product", {{"name", text("Bon")}});
  // Only BON3 has both money and redemption; BON1 and BON2 each miss one of the two, so one match
  // must outweigh them.
  shop.program("BON1", "credits", "redemption", {{"product", ref(mixed)}});
  shop.program("BON2", "money", "issue", {{"product", ref(mixed)}});
  shop.program("BON3", "money", "redemption", {{"product", ref(mixed)}});
  const std::uint64_t neither = shop.insert("product", {{"name", text("Dinerbon")}});
  shop.program("DIN1", "money", "issue", {{"product", ref(neither)}});
  shop.program("DIN2", "credits", "redemption", {{"product", ref(neither)}});
  // This program would qualify by unit and VAT moment, but names the product as its service.
  shop.program("DIN3", "money", "redemption", {{"service", ref(neither)}});
  struct Case {
    const char* name;
    std::uint64_t product;
    bool multi_purpose;
  };
  const Case cases[] = {
      {"gift card", shop.gift_card, true},  {"credits", credits_product, false}, {"no program", shop.coffee, false},
      {"one of three", mixed, true},        {"none of three", neither, false},
  };
  // Opened after the programs were committed, so the lookups can see them; it is only read from
  // and not committed.
  auto w = shop.write();
  for (const Case& c : cases) EXPECT_EQ(is_multi_purpose_voucher_product(w, c.product), c.multi_purpose) << c.name;
}

}  // namespace
}  // namespace tarnivel
