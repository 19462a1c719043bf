// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/property/valuation_register.h"

#include <gtest/gtest.h>

#include "logic/stock/stock_fixture.h"

namespace tarnivel::valuation_register_test {
namespace {

using namespace stock_test;

TEST(ValuationRegister, ValuationsAreNumberedByTheYearOfTheirDate) {
  Trade trade;
  // The numbers follow the order of adding within a year, not the order of the dates: May 2026
  // comes first and gets 0001, January 2026 gets 0002, and December 2025 starts a count of its
  // own. The fourth row has no date.
  auto added = trade.add_all("valuation", {{{"date", day("2026-05-01")}}, {{"date", day("2026-01-01")}},
                                           {{"date", day("2025-12-20")}}, {}});
  ASSERT_TRUE(added.answer);
  std::vector<std::string> numbers;
  for (std::uint64_t id : added.ids) numbers.push_back(serial(trade.cell_of("valuation", id, "number")));
  // A valuation without a date takes the year of today. Just the prefix is compared, because its
  // count depends on whether today falls in a year already used above.
  const std::string this_year = "TAX" + std::to_string(civil_from_day(today_of(trade.write())).year) + "-";
  EXPECT_EQ(numbers[0], "TAX2026-0001");
  EXPECT_EQ(numbers[1], "TAX2026-0002");
  EXPECT_EQ(numbers[2], "TAX2025-0001");
  EXPECT_EQ(numbers[3].substr(0, this_year.size()), this_year);
}

TEST(ValuationRegister, TheReportShowsOneValuationAsLines) {
  Trade trade;
  const std::uint64_t object = trade.insert("object", {{"name", text("Schilderij")}});
  // No valuer is given, so the report's last line must hold an empty text and not drop out.
  const std::uint64_t valuation = trade.insert(
      "valuation", {{"date", day("2026-03-05")}, {"customer", ref(trade.client)}, {"object", ref(object)},
                    {"description", text("Olieverf")}, {"purpose", trade.choice("valuation", "purpose", "sale")},
                    {"value", amount("1250")}});
  auto answer = trade.report("valuation_report", "{\"valuation\": " + std::to_string(valuation) + "}");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"item","type":"Text","label":"item"},{"key":"value","type":"Text","label":"value"}])");
  // References and choices appear as words instead of ids, and the amount 1250 is written out as €
  // 1250,00.
  EXPECT_EQ(boost::json::serialize(answer->at("rows")),
            R"([["tables.valuation.number","TAX2026-0001"],["tables.valuation.date","2026-03-05"],)"
            R"(["tables.valuation.customer","Jansen"],["tables.valuation.object","Schilderij"],)"
            R"(["tables.valuation.description","Olieverf"],["tables.valuation.purpose","Sale"],)"
            R"(["tables.valuation.value","€ 1250,00"],["tables.valuation.valuer",""]])");
  EXPECT_FALSE(answer->contains("marks"));

  // The three refusals differ: no parameter is required, a text is invalid, and both name the
  // column, while an id that no valuation has is missing and names no column.
  EXPECT_EQ(trade.report_rows("valuation_report"), R"({"code":"required","params":{},"column":"valuation"})");
  EXPECT_EQ(trade.report_rows("valuation_report", R"({"valuation": "x"})"),
            R"({"code":"invalid","params":{"why":"an id"},"column":"valuation"})");
  EXPECT_EQ(trade.report_rows("valuation_report", R"({"valuation": 999})"), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
