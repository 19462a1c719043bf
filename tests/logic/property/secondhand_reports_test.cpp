#include "logic/property/secondhand_reports.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::secondhand_reports_test {
namespace {

using namespace property_test;

TEST(SecondhandReports, ThePurchaseRegisterByDateWithTheDocumentsWord) {
  PropertyBooks books;
  const std::uint64_t march = books.insert("secondhand_purchase", {{"date", day("2026-03-01")}, {"description", text("lamp")}});
  const std::uint64_t undated = books.insert("secondhand_purchase", {{"description", text("stoel")}});
  const std::uint64_t february = books.insert(
      "secondhand_purchase",
      {{"date", day("2026-02-01")}, {"description", text("fiets")}, {"seller_name", text("J. Verkoper")},
       {"seller_document", books.choice("secondhand_purchase", "seller_document", "id_card")},
       {"price", amount("80.00")}, {"sale_price", amount("120.00")}});
  auto all = books.report_on(purchase_register, "2026-05-01", "{}", "en");
  ASSERT_TRUE(all) << body(all.error());
  std::vector<std::string> keys;
  for (const ReportColumn& column : all->columns) keys.emplace_back(column.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"number", "date", "registered", "description", "serial", "marks",
                                            "seller_name", "seller_document", "seller_document_number",
                                            "seller_address", "price", "sold", "buyer", "sale_price"}));
  ASSERT_EQ(all->rows.size(), 3u);
  EXPECT_EQ(all->rows[0][3], text("stoel"));
  EXPECT_EQ(all->rows[1][3], text("fiets"));
  EXPECT_EQ(all->rows[1][7], text("Identity card"));
  EXPECT_EQ(all->rows[1][6], text("J. Verkoper"));
  EXPECT_EQ(all->rows[1][13], amount("120.00"));
  EXPECT_EQ(all->rows[2][7], text("Identity card"));
  EXPECT_EQ(all->rows[1][0], books.cell_of("secondhand_purchase", february, "number"));
  EXPECT_TRUE(all->rows[1][2].is<Value::Timestamp>());

  auto one_day = books.report_on(purchase_register, "2026-05-01", R"({"from": "2026-03-01", "to": "2026-03-01"})", "en");
  ASSERT_TRUE(one_day);
  ASSERT_EQ(one_day->rows.size(), 2u);
  EXPECT_EQ(one_day->rows[0][0], books.cell_of("secondhand_purchase", undated, "number"));
  EXPECT_EQ(one_day->rows[1][0], books.cell_of("secondhand_purchase", march, "number"));
  auto bad = books.report_on(purchase_register, "2026-05-01", R"({"to": "March"})", "en");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "to");
}

class SecondhandMarginVat : public ::testing::Test {
 protected:
  PropertyBooks books;
  void SetUp() override {
    for (int month = 1; month <= 12; ++month) {
      for (int year : {2025, 2026}) {
        const std::int32_t start = day_from_civil(year, month, 1);
        books.insert("period", {{"period", period(year, month)}, {"start", Value::Date{start}},
                                {"end", Value::Date{add_to_date(start, 1, TimeUnit::Month) - 1}}});
      }
    }
  }
  void article(std::string_view bought_on, std::string_view price_text, std::optional<std::string_view> sold_on,
               std::string_view sale, bool margin = true, std::string_view state = "sold") {
    books.insert("secondhand_purchase", {{"date", day(bought_on)}, {"price", amount(price_text)},
                                         {"margin_scheme", Value::Boolean{margin}},
                                         {"state", books.choice("secondhand_purchase", "state", sold_on ? state : "in_stock")},
                                         {"sold", sold_on ? day(*sold_on) : Value()},
                                         {"sale_price", sold_on ? amount(sale) : Value()}});
  }
  std::vector<std::string> rows(std::string_view from, std::string_view to) {
    auto answer = books.report_on(margin_vat, "2026-12-31",
                                  std::string(R"({"from": ")") + std::string(from) + R"(", "to": ")" + std::string(to) + R"("})",
                                  "en");
    if (!answer) return {body(answer.error())};
    std::vector<std::string> out;
    for (const auto& row : answer->rows) {
      std::string line = period_text(row[0]);
      for (std::size_t i = 1; i < row.size(); ++i) line += " " + cell_words(row[i]);
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(SecondhandMarginVat, PerArticleALossCountsAsNil) {
  article("2026-01-05", "600.00", "2026-03-10", "1000.00");
  article("2026-01-06", "400.00", "2026-03-31", "300.00");
  article("2026-01-07", "50.00", "2026-03-15", "500.00", false);        // outside the scheme
  article("2026-01-08", "50.00", "2026-03-15", "500.00", true, "in_stock");  // not sold
  EXPECT_EQ(rows("2026-02", "2026-04"),
            (std::vector<std::string>{"2026-02 0.00 0.00 0.00 0.00 0.00",
                                      "2026-03 1300.00 1000.00 400.00 330.58 69.42",
                                      "2026-04 0.00 0.00 0.00 0.00 0.00"}));
  EXPECT_TRUE(rows("2026-04", "2026-02").empty());
}

TEST_F(SecondhandMarginVat, GlobalMethodCarriesALossWithinTheYear) {
  books.settings({{"secondhand_margin_method", books.choice("settings", "secondhand_margin_method", "global")}});
  article("2025-12-01", "900.00", std::nullopt, "");
  article("2026-01-02", "1500.00", "2026-01-20", "1000.00");
  article("2026-02-03", "800.00", "2026-02-20", "2000.00");
  article("2026-02-04", "10.00", "2026-02-21", "99.00", true, "in_stock");  // a sold day but not sold
  EXPECT_EQ(rows("2025-12", "2026-02"),
            (std::vector<std::string>{"2025-12 0.00 900.00 0.00 0.00 0.00",
                                      "2026-01 1000.00 1500.00 0.00 0.00 0.00",
                                      "2026-02 2000.00 810.00 690.00 570.25 119.75"}));
  // A selection from February still sets off January's loss.
  EXPECT_EQ(rows("2026-02", "2026-02"), (std::vector<std::string>{"2026-02 2000.00 810.00 690.00 570.25 119.75"}));
}

// Stored prices may reach the end of their range: a figure the report cannot hold is
// refused as too large on the column that would show it.
TEST(SecondhandMarginVatRange, FiguresBeyondTheRangeAreTooLarge) {
  const i128 half = logic_test::kOverHalfTheRange;
  struct Article {
    i128 price;
    i128 sale;
  };
  struct Case {
    const char* what;
    bool global;
    std::vector<Article> articles;  // bought and sold in March
    const char* column;
  };
  const Case cases[] = {
      {"the sales", false, {{0, half}, {0, half}}, "sales"},
      {"the purchases", false, {{half, 0}, {half, 0}}, "purchases"},
      {"an article's margin", false, {{-half, half}}, "margin"},
      {"the margins", false, {{0, half}, {-half, 0}}, "margin"},
      {"the purchases, globally", true, {{half, 0}, {half, 0}}, "purchases"},
      {"the balance, globally", true, {{-half, half}}, "margin"},
  };
  for (const Case& c : cases) {
    PropertyBooks books;
    books.insert("period", {{"period", period(2026, 3)}, {"start", day("2026-03-01")}, {"end", day("2026-03-31")}});
    if (c.global)
      books.settings({{"secondhand_margin_method", books.choice("settings", "secondhand_margin_method", "global")}});
    for (const Article& a : c.articles)
      books.insert("secondhand_purchase", {{"date", day("2026-03-01")}, {"price", Value::Amount{a.price}},
                                           {"margin_scheme", yes()},
                                           {"state", books.choice("secondhand_purchase", "state", "sold")},
                                           {"sold", day("2026-03-02")}, {"sale_price", Value::Amount{a.sale}}});
    auto refused = books.report_on(margin_vat, "2026-12-31", R"({"from": "2026-03", "to": "2026-03"})", "en");
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(body(refused.error()), logic_test::too_large_text(c.column)) << c.what;
  }
}

TEST_F(SecondhandMarginVat, WithoutTheMarginCodeTheVatIsNilAndArgumentsAreRequired) {
  PropertyBooks bare;
  bare.insert("period", {{"period", period(2026, 3)}, {"start", day("2026-03-01")}, {"end", day("2026-03-31")}});
  bare.insert("secondhand_purchase", {{"date", day("2026-03-01")}, {"price", amount("100.00")}, {"margin_scheme", yes()},
                                      {"state", bare.choice("secondhand_purchase", "state", "sold")},
                                      {"sold", day("2026-03-02")}, {"sale_price", amount("150.00")}});
  ASSERT_TRUE(bare.change("vat_code", bare.vma, {{"code", code("VMX")}}));
  auto answer = bare.report_on(margin_vat, "2026-12-31", R"({"from": "2026-03", "to": "2026-03"})", "en");
  ASSERT_TRUE(answer) << body(answer.error());
  ASSERT_EQ(answer->rows.size(), 1u);
  EXPECT_EQ(answer->rows[0][4], amount("50.00"));
  EXPECT_EQ(answer->rows[0][5], amount("0.00"));
  for (const auto& [params, column] : std::vector<std::pair<std::string, std::string>>{
           {R"({"to": "2026-03"})", "from"}, {R"({"from": "2026-03", "to": null})", "to"}}) {
    auto refused = bare.report_on(margin_vat, "2026-12-31", params, "en");
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), R"({"code":"required","params":{},"column":")" + column + R"("})");
  }
}

}  // namespace
}  // namespace tarnivel
