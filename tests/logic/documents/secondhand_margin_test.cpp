/*
 * Checks the VAT on second-hand goods sold under the margin scheme at three levels: the VAT
 * contained in a bare margin, the split of a sales line into base and VAT, and the ledger entry
 * that takes the purchase value out of stock. The fixture sets up the two accounts and one
 * purchase of 600.00, which its tests sell or post. Its margin_of() helper works on a line built
 * in memory that is not added to the table, whereas the stock entry goes through a write and has
 * to be committed before it can be read back.
 */
#include "logic/documents/secondhand_margin.h"

#include <gtest/gtest.h>

#include <functional>

#include "logic/property/property_fixture.h"

namespace tarnivel::secondhand_margin_test {
namespace {

using namespace property_test;

TEST(SecondhandMargin, TheVatContainedInAMargin) {
  struct Case {
    const char* margin;
    const char* percentage;
    const char* vat;
  };
  // The VAT is part of the margin, so it is margin x 0.21 / 1.21: 400.00 gives 69.4215, rounded to
  // 69.42, and 0.05 gives 0.0087, rounded to 0.01. A negative margin bears no VAT. At -1 the
  // divisor would be zero, and the answer is 0.00.
  const Case cases[] = {
      {"400.00", "0.21", "69.42"}, {"0.05", "0.21", "0.01"}, {"0.00", "0.21", "0.00"},
      {"-50.00", "0.21", "0.00"},  {"700.00", "0.21", "121.49"}, {"100.00", "-1", "0.00"},
  };
  for (const Case& c : cases) {
    const std::optional<i128> vat =
        margin_vat_amount(cell_decimal(amount(c.margin)), cell_decimal(exact_percentage(c.percentage)));
    ASSERT_TRUE(vat) << c.margin << " at " << c.percentage;
    EXPECT_EQ(Value(Value::Amount{*vat}), amount(c.vat)) << c.margin << " at " << c.percentage;
  }
  // A percentage just above -100 % multiplies a margin nearly a million fold: a large
  // line net leaves the range, and is refused rather than wrapped.
  EXPECT_FALSE(margin_vat_amount(i128{1} << 120, -999'999));
}

class SecondhandMarginBooks : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so books must stay above the accounts
  // and the purchase that are made in it.
  PropertyBooks books;
  std::uint64_t stock = books.shipped_account("secondhand.stock", "3100", "balance");
  std::uint64_t purchases = books.shipped_account("secondhand.purchases", "7100", "result");
  std::uint64_t article = books.insert("secondhand_purchase", {{"date", day("2026-02-03")}, {"description", text("fiets")},
                                                               {"price", amount("600.00")}, {"margin_scheme", yes()}});

  // The margin VAT of a line selling the purchase at the amount under the VAT code.
  std::optional<MarginVat> margin_of(Value secondhand, std::string_view sum, Value vat_code) {
    FoundTable lines = books.table("sales_line");
    auto w = books.write();
    const std::vector<Value> line = make_row(lines.table, {{"secondhand", std::move(secondhand)}, {"vat_code", std::move(vat_code)}});
    auto margin = compute_margin_vat(w, lines.table, line, cell_decimal(amount(sum)), day_number("2026-03-01"));
    // An error fails the test here, so an empty answer without a recorded failure means that no
    // margin VAT applies to the line.
    if (!margin) {
      ADD_FAILURE() << margin.error();
      return std::nullopt;
    }
    return *margin;
  }
};

TEST_F(SecondhandMarginBooks, MarginVatPerArticleOrNoneUnderTheGlobalMethod) {
  auto per_article = margin_of(ref(article), "1000.00", ref(books.vma));
  ASSERT_TRUE(per_article);
  // In cents: 1000.00 less the purchase price of 600.00 leaves a margin of 400.00, which contains
  // 69.42 of VAT, and 1000.00 - 69.42 = 930.58 remains as the base.
  EXPECT_EQ(per_article->base, 93058);
  EXPECT_EQ(per_article->vat, 6942);
  auto at_a_loss = margin_of(ref(article), "-1000.00", ref(books.vma));
  ASSERT_TRUE(at_a_loss);
  // With no positive margin there is no VAT to take out, so the whole amount stays in the base.
  EXPECT_EQ(at_a_loss->base, -100000);
  EXPECT_EQ(at_a_loss->vat, 0);
  EXPECT_FALSE(margin_of(ref(article), "1000.00", Value()));  // no VAT code: ordinary VAT
  const std::uint64_t ordinary = books.insert("secondhand_purchase", {{"price", amount("1.00")},
                                                                       {"margin_scheme", Value::Boolean{false}}});
  // The margin VAT code is not enough by itself: the line must also refer to a purchase, and that
  // purchase must be under the margin scheme.
  EXPECT_FALSE(margin_of(ref(ordinary), "1000.00", ref(books.vma)));
  EXPECT_FALSE(margin_of(Value(), "1000.00", ref(books.vma)));

  books.settings({{"secondhand_margin_method", books.choice("settings", "secondhand_margin_method", "global")}});
  auto global = margin_of(ref(article), "1000.00", ref(books.vma));
  // Under the global method the line still gets an answer, unlike the ordinary lines above, but
  // its whole amount is base and the VAT is zero.
  ASSERT_TRUE(global);
  EXPECT_EQ(global->base, 100000);
  EXPECT_EQ(global->vat, 0);
}

TEST_F(SecondhandMarginBooks, ThePurchaseValueLeavesTheStockOnce) {
  FoundTable table = books.table("secondhand_purchase");
  // The second round runs in a transaction of its own after the first is committed. It also
  // answers without a message, but must find the value already posted and add no second entry.
  for (int i = 0; i < 2; ++i) {
    auto w = books.write();
    EXPECT_EQ(post_margin_stock_entry(w, table, article, day_number("2026-03-01")), std::nullopt);
    ASSERT_TRUE(books.commit_answer(std::move(w)));
  }
  const std::vector<std::uint64_t> entries = books.entries_of("secondhand_purchase", article);
  ASSERT_EQ(entries.size(), 1u);
  // The purchase price of 600.00 moves from the stock account 3100 to the purchases account 7100,
  // and the two lines cancel out.
  EXPECT_EQ(books.entry_texts(entries[0]), (std::vector<std::string>{"7100 600.00", "3100 -600.00"}));
  EXPECT_EQ(books.cell_of("entry", entries[0], "description"), text("fiets"));
  FoundTable lines = books.table("ledger_line");
  for (const Row& line : books.rows_referring("ledger_line", "entry", entries[0]))
    EXPECT_EQ(cell(lines.table, line, "document"), text("OPK2026-0001"));

  // The accounts and the journal, each in its turn.
  PropertyBooks bare;
  const std::uint64_t lone = bare.insert("secondhand_purchase", {{"price", amount("10.00")}});
  FoundTable bare_table = bare.table("secondhand_purchase");
  struct Step {
    std::function<void()> prepare;
    std::optional<std::string> message;
  };
  // The steps share one set of books and build on each other: each prepare supplies what the step
  // before lacked, so that the next check is reached. The last takes the journal away. They cannot
  // be reordered.
  const Step steps[] = {
      {[] {}, "the margin stock account is not there"},
      {[&] { bare.shipped_account("secondhand.stock", "3100", "balance"); }, "the margin purchases account is not there"},
      {[&] {
         bare.shipped_account("secondhand.purchases", "7100", "result");
         ASSERT_TRUE(bare.remove("journal", bare.general_journal));
       },
       "no general journal"},
  };
  for (const Step& step : steps) {
    step.prepare();
    auto w = bare.write();
    EXPECT_EQ(post_margin_stock_entry(w, bare_table, lone, day_number("2026-03-01")), step.message);
  }
  auto w = bare.write();
  // The journal is still gone at this point, so an answer without a message shows that a purchase
  // that does not exist is passed over before the journal is asked for.
  EXPECT_EQ(post_margin_stock_entry(w, bare_table, 999, day_number("2026-03-01")), std::nullopt);
}

}  // namespace
}  // namespace tarnivel
