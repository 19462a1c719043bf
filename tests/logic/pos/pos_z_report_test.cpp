/*
 * Checks the figures and the refusals of the z_report for one till session. The first test brings
 * orders of one session to different ends (paid, posted, refunded, cancelled, left in draft) and
 * then compares the whole report with them, so every order must have reached its state before the
 * report is asked for. The second test passes unusable session parameters and compares the error
 * bodies.
 */
#include "logic/pos/pos_z_report.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::pos_z_report_test {
namespace {

using namespace pos_test;

TEST(ZReport, TheClosingSummaryOfASession) {
  Till shop;
  const std::uint64_t session = shop.open_session();
  // Coffee at 10.00 and bread for 5.00 make 15.00, and the tip brings it to 16.00, so 4.00 of the
  // 20.00 goes back as change.
  const std::uint64_t sale = shop.paid_sale(
      session, {{{"product", ref(shop.coffee)}, {"price", unit_price("10.00")}}, shop.line_of(shop.bread, "2")},
      {{shop.cash_method, "20.00"}}, {{"tip", cash("1.00")}});
  const std::uint64_t posted = shop.paid_sale(
      session, {{{"product", ref(shop.coffee)}, {"vat_code", ref(shop.vvr)}, {"price", unit_price("3.00")}}},
      {{shop.card_method, "3.00"}});
  ASSERT_TRUE(shop.run("post_order", posted));
  ASSERT_TRUE(shop.run("refund", sale));
  FoundTable orders = shop.table("till_order");
  // The refund is an order of its own. The newest row is taken for it, and the check on refund_of
  // makes sure that it is the right one.
  const std::uint64_t refund = shop.rows("till_order").back().id;
  ASSERT_EQ(shop.cell_of("till_order", refund, "refund_of"), ref(sale));
  // The refund gives back the 15.00 of goods without the tip, here by card although the sale was
  // paid in cash. It needs this negative payment before pay can settle it.
  shop.insert("till_payment", {{"order", ref(refund)},
                               {"method", ref(shop.card_method)},
                               {"amount", cash("-15.00")},
                               {"time", at("2026-03-07T11:00:00Z")}});
  ASSERT_TRUE(shop.run("pay", refund));
  const Till::Sale cancelled = shop.sell(session, {shop.line_of(shop.coffee)}, {{shop.cash_method, "2.50"}});
  ASSERT_TRUE(shop.run("cancel_till_order", cancelled.order));
  shop.sell(session, {shop.line_of(shop.bread)});  // draft: nowhere

  auto answer = shop.report("z_report", R"({"session": )" + std::to_string(session) + "}");
  ASSERT_TRUE(answer) << body(answer.error());
  const auto& columns = answer->at("columns").as_array();
  ASSERT_EQ(columns.size(), 6u);
  EXPECT_EQ(columns[3].at("label"), "Net");
  // Paid includes the posted order: 15.00 + 3.00 = 18.00. VAT rows count lines, not pieces, and
  // sale and refund cancel out. Contant is 20.00 less 4.00 change in two payments, Pin is 3.00 -
  // 15.00; the cancelled 2.50 is in neither. The session is still open, and its expected and
  // counted cash are empty.
  EXPECT_EQ(Till::report_rows(*answer), (std::vector<std::string>{
                                            "Till sale|Paid|2|15.85|2.15|18.00",
                                            "Till sale|Refund|1|-12.85|-2.15|-15.00",
                                            "Till sale|Cancelled|1|null|null|null",
                                            "VAT code|V21|2|0.00|0.00|0.00",
                                            "VAT code|V9|2|0.00|0.00|0.00",
                                            "VAT code|VVR|1|3.00|0.00|3.00",
                                            "Payment method|Contant|2|null|null|16.00",
                                            "Payment method|Pin|2|null|null|-12.00",
                                            "Rounding||null|null|null|0.00",
                                            "Tip||null|null|null|1.00",
                                            "Opening cash||null|null|null|0.00",
                                            "Expected cash||null|null|null|null",
                                            "Counted cash||null|null|null|null",
                                            "Cash difference||null|null|null|null",
                                        }));
  // Section and label follow the language asked for; the figures stay the same.
  auto dutch = shop.report("z_report", R"({"session": )" + std::to_string(session) + "}", "nl");
  ASSERT_TRUE(dutch);
  EXPECT_EQ(Till::report_rows(*dutch)[0], "Kassaverkoop|Betaald|2|15.85|2.15|18.00");
  (void)orders;
}

TEST(ZReport, Refusals) {
  Till shop;
  struct Case {
    const char* params;
    const char* body;
  };
  // An absent session and a null one are both required errors, while a string, a negative number
  // and a fraction are not an id. 99 is well formed and fails only because no such session exists,
  // so that error names no column.
  const Case cases[] = {
      {R"({})", R"({"code":"required","params":{},"column":"session"})"},
      {R"({"session": null})", R"({"code":"required","params":{},"column":"session"})"},
      {R"({"session": "1"})", R"({"code":"invalid","params":{"why":"an id"},"column":"session"})"},
      {R"({"session": -1})", R"({"code":"invalid","params":{"why":"an id"},"column":"session"})"},
      {R"({"session": 1.5})", R"({"code":"invalid","params":{"why":"an id"},"column":"session"})"},
      {R"({"session": 99})", R"({"code":"missing","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    auto refused = shop.report("z_report", c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(body(refused.error()), c.body) << c.params;
  }
}

}  // namespace
}  // namespace tarnivel
