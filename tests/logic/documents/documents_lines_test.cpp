/*
 * Checks what is worked out for a document's lines when they are written: net and VAT, position,
 * the defaults taken from a product, and the refusal of lines that cannot be kept. A test prepares
 * the codes, products or settings it needs in the fixture's shop, writes a draft invoice or a new
 * bill, and reads the stored cells back; for refused lines it compares the error body instead.
 * Settings stay in the shop for the rest of a test, so a loop that varies them sets them again on
 * each pass.
 */
#include "logic/documents/documents_lines.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_lines_test {
namespace {

using namespace documents_test;

class Lines : public ::testing::Test {
 protected:
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};
};

TEST_F(Lines, AmountsOfOneLine) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string_view, Value>> setting;
    Line line;
    std::string price;  // the stored price at scale 2, "" when Null
    std::string net;
    std::string vat;
  };
  // 0.5 x 24.69 is 12.345, which goes to 12.35, and its negative to -12.35. With the discount, 3 x
  // 19.99 x 0.85 is 50.9745, so the net is 50.97; 21% of that is 10.7037, so the VAT is 10.70. 21%
  // of 0.05 is 0.0105, which leaves 0.01. At quantity precision 0 the 2.5 becomes 3 before the
  // multiplication, hence 30.00 and not 25.00. The reverse-charged code puts no VAT on the line.
  const Case cases[] = {
      {"net rounded half away from zero", std::nullopt, Line{{"quantity", quantity("0.5")}, {"price", price("24.69")}},
       "24.69", "12.35", "0.00"},
      {"negative net rounded away from zero", std::nullopt,
       Line{{"quantity", quantity("0.5")}, {"price", price("-24.69")}}, "-24.69", "-12.35", "0.00"},
      {"discount before the one rounding", std::nullopt,
       Line{{"quantity", quantity("3")}, {"price", price("19.99")}, {"discount", percentage("0.15")}, {"vat_code", ref(shop.v21)}},
       "19.99", "50.97", "10.70"},
      {"VAT rounded from the net", std::nullopt, Line{{"quantity", quantity("1")}, {"price", price("0.05")}, {"vat_code", ref(shop.v21)}},
       "0.05", "0.05", "0.01"},
      {"no price", std::nullopt, Line{{"quantity", quantity("2")}}, "", "0.00", "0.00"},
      {"quantities to whole units", std::pair<std::string_view, Value>{"quantity_precision", Value::Integer{0}},
       Line{{"quantity", quantity("2.5")}, {"price", price("10")}}, "10.00", "30.00", "0.00"},
      {"reverse-charged code", std::nullopt, Line{{"quantity", quantity("1")}, {"price", price("100")}, {"vat_code", ref(shop.ivb)}},
       "100.00", "100.00", "0.00"},
  };
  for (const Case& c : cases) {
    // Resets both precisions, since the cases share one shop and the setting of an earlier case
    // would otherwise stay in force.
    shop.settings({{"price_precision", Value::Integer{2}}, {"quantity_precision", Value::Integer{2}}});
    if (c.setting) shop.settings({*c.setting});
    auto written = shop.invoice("draft", "2026-03-01", {c.line});
    // An ASSERT, because lines[0] is read below. The streamed text is evaluated only when the
    // check fails, so error() is not called on an accepted answer.
    ASSERT_TRUE(written.answer) << c.name << ": " << body(written.answer.error());
    const std::uint64_t line = written.lines[0];
    EXPECT_EQ(money(rescaled_price(shop.cell_of("sales_line", line, "price"))), c.price) << c.name;
    EXPECT_EQ(money(shop.cell_of("sales_line", line, "net")), c.net) << c.name;
    EXPECT_EQ(money(shop.cell_of("sales_line", line, "vat")), c.vat) << c.name;
  }
}

TEST_F(Lines, PricesKeepTheirDecimalsAtTheHighestPrecision) {
  shop.settings({{"price_precision", Value::Integer{10}}});
  // A Price counts units of 10^-10, so this one is 12.3456789012. The cell keeps all ten decimals;
  // only the net is rounded, to 12.35.
  auto written = shop.invoice("draft", "2026-03-01",
                              {Line{{"quantity", quantity("1")}, {"price", Value::Price{123456789012}}}});
  ASSERT_TRUE(written.answer);
  EXPECT_EQ(shop.cell_of("sales_line", written.lines[0], "price"), Value(Value::Price{123456789012}));
  EXPECT_EQ(money(shop.cell_of("sales_line", written.lines[0], "net")), "12.35");
}

TEST_F(Lines, PositionsFollowTheHighestOfTheDocument) {
  auto written = shop.invoice("draft", "2026-03-01",
                              {Line{{"position", Value::Integer{1}}}, Line{{"position", Value::Integer{2}}},
                               Line{{"position", Value::Integer{5}}}});
  ASSERT_TRUE(written.answer);
  // Gets 5 + 1 = 6, where counting the three lines would give 4. A document without lines starts
  // at 1, as the next invoice shows.
  const std::uint64_t added = shop.insert("sales_line", {{"document", ref(written.document)}});
  EXPECT_EQ(shop.cell_of("sales_line", added, "position"), Value(Value::Integer{6}));
  auto first = shop.invoice("draft", "2026-03-01", {Line{}});
  EXPECT_EQ(shop.cell_of("sales_line", first.lines[0], "position"), Value(Value::Integer{1}));
}

TEST_F(Lines, ProductDefaultsAndAccountsOfPurchaseLines) {
  const std::uint64_t materials = shop.account("7000", "result");
  const std::uint64_t stock_input = shop.account("3100", "balance");
  const std::uint64_t group = shop.insert("product_group", {{"name", text("Grondstoffen")},
                                                            {"purchase_account", ref(materials)}});
  const std::uint64_t flour = shop.insert("product", {{"name", text("Meel")}, {"group", ref(group)},
                                                      {"vat_code", ref(shop.i21)}});
  const std::uint64_t sugar = shop.insert("product", {{"name", text("Suiker")}, {"stock", yes()}});
  const std::uint64_t loose = shop.insert("product", {{"name", text("Los")}});
  shop.settings({{"stock_valuation", shop.choice("settings", "stock_valuation", "automatic")},
                 {"stock_input_account", ref(stock_input)}});

  // The first line takes its text and VAT code from the product and its account from the product's
  // group. The second product is kept in stock, so under automatic valuation it goes to the stock
  // input account. The third has a product without a group and the fourth no product, so both fall
  // back to the expense account. Text given on the line wins over the product's name.
  auto written = shop.bill("new", "2026-03-01",
                           {Line{{"product", ref(flour)}, {"quantity", quantity("2")}, {"price", price("10")}},
                            Line{{"product", ref(sugar)}, {"quantity", quantity("1")}},
                            Line{{"product", ref(loose)}, {"description", text("eigen tekst")}},
                            Line{{"description", text("vrij")}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const auto& lines = written.lines;
  EXPECT_EQ(shop.cell_of("purchase_line", lines[0], "description"), text("Meel"));
  EXPECT_EQ(shop.cell_of("purchase_line", lines[0], "vat_code"), ref(shop.i21));
  EXPECT_EQ(money(shop.cell_of("purchase_line", lines[0], "vat")), "4.20");
  EXPECT_EQ(shop.cell_of("purchase_line", lines[0], "account"), ref(materials));
  EXPECT_EQ(shop.cell_of("purchase_line", lines[1], "account"), ref(stock_input));
  EXPECT_EQ(shop.cell_of("purchase_line", lines[2], "description"), text("eigen tekst"));
  EXPECT_EQ(shop.cell_of("purchase_line", lines[2], "account"), ref(shop.expense));
  EXPECT_EQ(shop.cell_of("purchase_line", lines[3], "account"), ref(shop.expense));
  EXPECT_EQ(money(shop.cell_of("purchase_document", written.document, "gross")), "24.20");
}

TEST_F(Lines, ThePercentageOfTheDocumentsDate) {
  const std::uint64_t changed = shop.insert("vat_code", {{"code", code("VH")}, {"payable_account", ref(shop.vat_high)}});
  shop.insert("vat_percentage", {{"vat_code", ref(changed)}, {"percentage", percentage("0.19")},
                                 {"valid", Value::Validity{day_number("2010-01-01"), day_number("2018-12-31")}}});
  shop.insert("vat_percentage", {{"vat_code", ref(changed)}, {"percentage", percentage("0.21")},
                                 {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  // Both ends of a validity period count as inside it: the first date is the last day of the 19%
  // period, the second the first day of the 21% period, which has no end.
  for (auto [date, vat] : {std::pair<const char*, const char*>{"2018-12-31", "19.00"}, {"2019-01-01", "21.00"}}) {
    auto written = shop.invoice("draft", date,
                                {Line{{"quantity", quantity("1")}, {"price", price("100")}, {"vat_code", ref(changed)}}});
    ASSERT_TRUE(written.answer);
    EXPECT_EQ(money(shop.cell_of("sales_line", written.lines[0], "vat")), vat) << date;
  }
}

TEST_F(Lines, SalesUnderTheMarginScheme) {
  const std::uint64_t article = shop.insert("secondhand_purchase", {{"price", amount("600")}, {"margin_scheme", yes()}});
  const std::uint64_t ordinary = shop.insert("secondhand_purchase", {{"price", amount("600")}, {"margin_scheme", Value::Boolean{false}}});
  // The first line has a margin of 1000 - 600 = 400 with the VAT inside it: 400 x 21 / 121 =
  // 69.42, and the net is the rest, 930.58. The second sells below the purchase price, so there is
  // no margin and no VAT. The third article is outside the scheme, so 21% comes on top of the full
  // price.
  auto written = shop.invoice(
      "draft", "2026-03-01",
      {Line{{"quantity", quantity("1")}, {"price", price("1000")}, {"vat_code", ref(shop.v21)}, {"secondhand", ref(article)}},
       Line{{"quantity", quantity("1")}, {"price", price("500")}, {"vat_code", ref(shop.v21)}, {"secondhand", ref(article)}},
       Line{{"quantity", quantity("1")}, {"price", price("1000")}, {"vat_code", ref(shop.v21)}, {"secondhand", ref(ordinary)}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  auto net_vat = [&](std::uint64_t line) {
    return money(shop.cell_of("sales_line", line, "net")) + " " + money(shop.cell_of("sales_line", line, "vat"));
  };
  EXPECT_EQ(net_vat(written.lines[0]), "930.58 69.42");
  EXPECT_EQ(net_vat(written.lines[1]), "500.00 0.00");
  EXPECT_EQ(net_vat(written.lines[2]), "1000.00 210.00");

  shop.settings({{"secondhand_margin_method", shop.choice("settings", "secondhand_margin_method", "global")}});
  // Changes an unrelated column, so that the line is written again under the global method. It
  // then carries no VAT of its own and its net is the full 1000.
  ASSERT_TRUE(shop.change("sales_line", written.lines[0], {{"description", text("kast")}}));
  EXPECT_EQ(net_vat(written.lines[0]), "1000.00 0.00");
}

TEST_F(Lines, Refusals) {
  // Its one percentage ends in 2018, so an invoice dated 2026 finds none.
  const std::uint64_t undated = shop.insert("vat_code", {{"code", code("OLD")}});
  shop.insert("vat_percentage", {{"vat_code", ref(undated)}, {"percentage", percentage("0.19")},
                                 {"valid", Value::Validity{day_number("2010-01-01"), day_number("2018-12-31")}}});
  struct Case {
    const char* name;
    Line line;
    std::string body;
    Value precision = Value::Integer{2};  // the settings' price_precision
  };
  // A price of 2^70 / 100, whole cents at the price scale.
  const i128 whole_cents = (i128(1) << 70) * 100'000'000;
  // Expected for precision 11 as well: the 2 in the text shows which precision was applied in its
  // place.
  const std::string beyond_two = invalid_body("price", "more decimals than the price precision of 2", "Price");
  const Case cases[] = {
      {"no percentage on the date", Line{{"quantity", quantity("1")}, {"vat_code", ref(undated)}},
       invalid_body("vat_code", "no percentage valid on the document's date", "Reference")},
      {"an amount beyond the range",
       Line{{"quantity", Value::Quantity{i128(1) << 100}}, {"price", Value::Price{whole_cents}}},
       invalid_body("net", "too large", "Amount")},
      // The product is held exactly, so only a net that no cell holds is refused.
      {"a discount beyond the range",
       Line{{"quantity", Value::Quantity{i128(1) << 100}},
            {"price", Value::Price{whole_cents}},
            {"discount", percentage("0.5")}},
       invalid_body("net", "too large", "Amount")},
      // A price is kept as sent or refused, never rounded to the precision.
      {"a price beyond the price precision", Line{{"quantity", quantity("1")}, {"price", Value::Price{123450000000}}},
       beyond_two},
      {"a precision beyond 10 counts as 2", Line{{"quantity", quantity("1")}, {"price", price("12.345")}}, beyond_two,
       Value::Integer{11}},
  };
  for (const Case& c : cases) {
    shop.settings({{"price_precision", c.precision}});
    auto written = shop.invoice("draft", "2026-03-01", {c.line});
    ASSERT_FALSE(written.answer) << c.name;
    EXPECT_EQ(body(written.answer.error()), c.body) << c.name;
  }
  // No invoice in this test is accepted, so a row here would mean that a refused line had left its
  // document behind.
  EXPECT_TRUE(shop.rows("sales_document").empty());
}

}  // namespace
}  // namespace tarnivel
