/*
 * Checks the sales reports per product, payment method and hour against a few till orders. A small
 * shop built on the till fixture sells and pays orders at chosen times in one session and returns
 * report rows as joined text. The test first writes paid, posted, draft and cancelled orders, then
 * reads that same set through each report with different date ranges.
 */
#include "logic/pos/pos_sales_reports.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::pos_sales_reports_test {
namespace {

using namespace pos_test;

struct Sales : Till {
  std::uint64_t session = open_session();

  std::uint64_t sold(std::vector<CellList> lines, std::vector<std::pair<std::uint64_t, std::string>> payments,
                     const char* time) {
    Till::Sale sale = sell(session, std::move(lines), std::move(payments), {}, time);
    if (!sale.answer) ADD_FAILURE() << body(sale.answer.error());
    if (!run("pay", sale.order)) ADD_FAILURE() << "pay";
    return sale.order;
  }
  std::vector<std::string> rows_of(std::string_view report, std::string_view params = "{}") {
    // The qualifier is needed because the parameter `report` hides the method of that name.
    auto answer = Till::report(report, params);
    if (!answer) {
      ADD_FAILURE() << body(answer.error());
      return {};
    }
    return report_rows(*answer);
  }
};

TEST(SalesReports, PerProductMethodAndHour) {
  Sales shop;
  shop.sold({shop.line_of(shop.coffee, "2")}, {{shop.cash_method, "5.00"}, {shop.cash_method, "1.00"}},
            "2026-03-07T09:05:00Z");                                                            // 10:05 on the 7th
  shop.sold({shop.line_of(shop.bread)}, {{shop.card_method, "2.50"}}, "2026-03-07T23:30:00Z");  // 00:30 on the 8th
  const std::uint64_t posted =
      shop.sold({shop.line_of(shop.coffee, "-1")}, {{shop.card_method, "-2.50"}}, "2026-03-08T10:59:00Z");
  ASSERT_TRUE(shop.run("post_order", posted));
  // Neither this draft nor the cancelled order after it may reach a report; their quantities of 9
  // and 7 would show up in the bread row.
  shop.sell(shop.session, {shop.line_of(shop.bread, "9")}, {}, {}, "2026-03-07T12:00:00Z");  // draft
  const Till::Sale cancelled = shop.sell(shop.session, {shop.line_of(shop.bread, "7")}, {}, {}, "2026-03-07T12:00:00Z");
  ASSERT_TRUE(shop.run("cancel_till_order", cancelled.order));

  const std::string coffee = std::to_string(shop.coffee);
  const std::string bread = std::to_string(shop.bread);
  // Coffee adds up over both days: 2 - 1 = 1 sold, 4.13 - 2.07 = 2.06 net. The posted order counts
  // just as the paid ones do.
  EXPECT_EQ(shop.rows_of("sales_per_product"),
            (std::vector<std::string>{bread + "|1|2.29|2.50", coffee + "|1|2.06|2.50"}));
  EXPECT_EQ(shop.rows_of("sales_per_product", R"({"from": "2026-03-07", "to": "2026-03-07"})"),
            std::vector<std::string>{coffee + "|2|4.13|5.00"});
  // Cash has three payments, 5.00 and 1.00 received and 1.00 change given back; the two card
  // payments cancel out.
  EXPECT_EQ(shop.rows_of("sales_per_method", R"({"to": "2026-03-08"})"),
            (std::vector<std::string>{std::to_string(shop.cash_method) + "|3|5.00",
                                      std::to_string(shop.card_method) + "|2|0.00"}));
  EXPECT_EQ(shop.rows_of("sales_per_hour"),
            (std::vector<std::string>{"00:00|1|2.50", "10:00|1|5.00", "11:00|1|-2.50"}));
  // A range that ends before it starts gives no rows and no refusal, since rows_of would fail the
  // test on a refusal.
  EXPECT_TRUE(shop.rows_of("sales_per_hour", R"({"from": "2026-03-09", "to": "2026-03-01"})").empty());

  auto refused = shop.report("sales_per_hour", R"({"from": "gisteren"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().column(), std::optional<std::string>("from"));
}

}  // namespace
}  // namespace tarnivel
