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

// Margin goods bought and sold through posted invoices: the report counts the sales
// lines as they were posted, in their document's month.
class SecondhandMarginVat : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t stock = books.shipped_account("secondhand.stock", "3100", "balance");
  std::uint64_t bought = books.shipped_account("secondhand.purchases", "7100", "result");
  std::uint64_t sales = books.account("8700", "result", "credit");

  void SetUp() override {
    // The fiscal years of 2025 and 2026 with their months.
    for (const char* date : {"2025-06-01", "2026-06-01"}) books.line(sales, "1.00", date);
  }
  // An article bought on the day at the price, in the margin scheme unless not, and when
  // sold in the state "sold" (else left in stock), sold by an invoice of that day.
  std::uint64_t article(std::string_view bought_on, std::string_view price_text, std::optional<std::string_view> sold_on,
                        std::string_view sale, bool margin = true, std::string_view state = "sold") {
    const std::uint64_t id = books.insert(
        "secondhand_purchase", {{"date", day(bought_on)}, {"price", amount(price_text)}, {"description", text("fiets")},
                                {"margin_scheme", Value::Boolean{margin}},
                                {"state", books.choice("secondhand_purchase", "state", "in_stock")}});
    if (sold_on && state == "sold") {
      auto written = books.invoice("sent", *sold_on, {sold(id, sale)});
      if (!written.answer) ADD_FAILURE() << body(written.answer.error());
    }
    return id;
  }
  Line sold(std::uint64_t id, std::string_view sum) {
    return Line{{"description", text("fiets")}, {"quantity", exact_quantity(sum[0] == '-' ? "-1" : "1")},
                {"price", exact_price(sum[0] == '-' ? sum.substr(1) : sum)}, {"vat_code", ref(books.vma)},
                {"account", ref(sales)}, {"secondhand", ref(id)}};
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
// refused as too large on the column that would show it. (Sales now come from posted
// lines, whose amounts the posting keeps within range; purchases are the prices stored.)
TEST(SecondhandMarginVatRange, FiguresBeyondTheRangeAreTooLarge) {
  const i128 half = logic_test::kOverHalfTheRange;
  PropertyBooks books;
  books.insert("period", {{"period", period(2026, 3)}, {"start", day("2026-03-01")}, {"end", day("2026-03-31")}});
  books.settings({{"secondhand_margin_method", books.choice("settings", "secondhand_margin_method", "global")}});
  for (int i = 0; i < 2; ++i)
    books.insert("secondhand_purchase", {{"date", day("2026-03-01")}, {"price", Value::Amount{half}},
                                         {"margin_scheme", yes()},
                                         {"state", books.choice("secondhand_purchase", "state", "in_stock")}});
  auto refused = books.report_on(margin_vat, "2026-12-31", R"({"from": "2026-03", "to": "2026-03"})", "en");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), logic_test::too_large_text("purchases"));
}

// Under the global method the VAT is that of the code "VMA" on the month's last day: none
// without such a code. Both ends of the range are required.
TEST_F(SecondhandMarginVat, WithoutTheMarginCodeTheVatIsNilAndArgumentsAreRequired) {
  books.settings({{"secondhand_margin_method", books.choice("settings", "secondhand_margin_method", "global")}});
  article("2026-03-01", "100.00", "2026-03-02", "150.00");
  ASSERT_TRUE(books.change("vat_code", books.vma, {{"code", code("VMX")}}));
  auto answer = books.report_on(margin_vat, "2026-12-31", R"({"from": "2026-03", "to": "2026-03"})", "en");
  ASSERT_TRUE(answer) << body(answer.error());
  ASSERT_EQ(answer->rows.size(), 1u);
  EXPECT_EQ(answer->rows[0][4], amount("50.00"));
  EXPECT_EQ(answer->rows[0][5], amount("0.00"));
  for (const auto& [params, column] : std::vector<std::pair<std::string, std::string>>{
           {R"({"to": "2026-03"})", "from"}, {R"({"from": "2026-03", "to": null})", "to"}}) {
    auto refused = books.report_on(margin_vat, "2026-12-31", params, "en");
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), R"({"code":"required","params":{},"column":")" + column + R"("})");
  }
}

// A credit counts in its own month as a negative sale against the same purchase price,
// so that the month of the sale reads as it did.
TEST_F(SecondhandMarginVat, ACreditCountsInItsOwnMonth) {
  const std::uint64_t id = article("2026-01-05", "600.00", "2026-03-10", "1000.00");
  auto credit = books.invoice("sent", "2026-04-02", {sold(id, "-1000.00")}, "credit_note");
  ASSERT_TRUE(credit.answer) << body(credit.answer.error());
  EXPECT_EQ(rows("2026-03", "2026-04"), (std::vector<std::string>{"2026-03 1000.00 600.00 400.00 330.58 69.42",
                                                                  "2026-04 -1000.00 -600.00 -400.00 -330.58 -69.42"}));
}

}  // namespace
}  // namespace tarnivel
