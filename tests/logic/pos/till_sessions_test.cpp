/*
 * Checks the opening and closing of a till session and the cash sums that go with them. Counts are
 * rows per session, moment and denomination, written with Drawer::count before the action that
 * adds them up: "opening" rows before open_session, "closing" rows before close_session. Without
 * such rows an amount written on the session itself is kept. A till can have one session that is
 * open or closing, so tests that reuse a till first put the earlier session to "closed".
 */
#include "logic/pos/till_sessions.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::till_sessions_test {
namespace {

using namespace pos_test;

struct Drawer : Till {
  std::uint64_t fifty = insert("denomination", {{"value", cash("50.00")}});
  std::uint64_t twenty = insert("denomination", {{"value", cash("20.00")}});
  // Inactive on purpose: the counts below show that it is still added up.
  std::uint64_t two = insert("denomination", {{"value", cash("2.00")}, {"active", Value::Boolean{false}}});
  std::uint64_t one = insert("denomination", {{"value", cash("1.00")}});
  std::uint64_t half = insert("denomination", {{"value", cash("0.50")}});

  // Without a number the row is written with a null count, which is not the same as a count of
  // zero.
  void count(std::uint64_t session, std::string_view moment, std::uint64_t denomination,
             std::optional<std::int64_t> n) {
    insert("cash_count", {{"session", ref(session)},
                          {"moment", choice("cash_count", "moment", moment)},
                          {"denomination", ref(denomination)},
                          {"count", n ? Value(Value::Integer{*n}) : Value()}});
  }
};

TEST(OpenSession, TakesTheOpeningCount) {
  Drawer shop;
  struct Case {
    std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> counts;
    const char* opening_cash;
  };
  // Counts replace the 75.00 that was written: 4 x 20.00 + 10 x 1.00 = 90.00. Rows that count zero
  // replace it too, while having no rows leaves it alone.
  const Case cases[] = {
      {{{shop.twenty, 4}, {shop.one, 10}}, "90.00"},
      {{}, "75.00"},                                         // the amount the client wrote stays
      {{{shop.fifty, 0}, {shop.twenty, 0}}, "0.00"},         // counted, and nothing there
      {{{shop.two, 3}, {shop.half, std::nullopt}}, "6.00"},  // inactive still counts; no count adds nothing
  };
  for (const Case& c : cases) {
    const std::uint64_t session =
        shop.insert("till_session", {{"till", ref(shop.till)}, {"opening_cash", cash("75.00")}});
    for (const auto& [denomination, n] : c.counts) shop.count(session, "opening", denomination, n);
    ASSERT_TRUE(shop.run("open_session", session));
    EXPECT_EQ(money(shop.cell_of("till_session", session, "opening_cash")), c.opening_cash);
    EXPECT_TRUE(shop.cell_of("till_session", session, "opened").is<Value::Timestamp>());
    EXPECT_EQ(shop.state_of("till_session", session), "open");
    // The cases share one till, and the next one could not open while this session is still open.
    ASSERT_TRUE(shop.change("till_session", session, {{"state", shop.choice("till_session", "state", "closed")}}));
  }
}

// The product is about 4.6 x 10^48. It has to come back as an error on the count, not as an amount
// that wrapped round or was cut off.
TEST(OpenSession, ACountBeyondTheRangeIsTooLarge) {
  Drawer shop;
  const std::uint64_t huge = shop.insert("denomination", {{"value", cash("999999999999999999999999999999.00")}});
  const std::uint64_t session = shop.insert("till_session", {{"till", ref(shop.till)}});
  shop.count(session, "opening", huge, std::int64_t{1} << 62);
  auto refused = shop.run("open_session", session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("count", "too large"));
}

TEST(OpenSession, OneOpenSessionPerTill) {
  Drawer shop;
  const std::uint64_t other_till =
      shop.insert("till", {{"code", code("K2")}, {"name", text("Terras")}, {"journal", ref(shop.cash_journal)}});
  const std::uint64_t first = shop.open_session();
  shop.insert("till_session", {{"till", ref(shop.till)}});  // still opening: no obstacle
  ASSERT_TRUE(shop.run("open_session", shop.insert("till_session", {{"till", ref(other_till)}})));
  // "closing" blocks the till just as "open" does. The refused session stays in "opening" and
  // stands in nobody's way, so the loop can add another.
  for (const char* state : {"open", "closing"}) {
    ASSERT_TRUE(shop.change("till_session", first, {{"state", shop.choice("till_session", "state", state)}}));
    const std::uint64_t second = shop.insert("till_session", {{"till", ref(shop.till)}});
    auto refused = shop.run("open_session", second);
    ASSERT_FALSE(refused) << state;
    EXPECT_EQ(body(refused.error()), state_body("open"));
    EXPECT_EQ(shop.state_of("till_session", second), "opening");
  }
  ASSERT_TRUE(shop.change("till_session", first, {{"state", shop.choice("till_session", "state", "closed")}}));
  EXPECT_TRUE(shop.run("open_session", shop.insert("till_session", {{"till", ref(shop.till)}})));
}

// Expected cash is the opening 100.00 plus 16.50 from the cash sale. The card sale and the
// cancelled order add nothing.
TEST(CloseSession, CountsTheCashOfTheSoldOrders) {
  Drawer shop;
  const std::uint64_t session =
      shop.insert("till_session", {{"till", ref(shop.till)}, {"opening_cash", cash("100.00")}});
  ASSERT_TRUE(shop.run("open_session", session));
  auto priced = [&](const char* amount) {
    return CellList{{"product", ref(shop.coffee)}, {"price", unit_price(amount)}};
  };
  const std::uint64_t in_cash = shop.paid_sale(session, {priced("16.50")}, {{shop.cash_method, "20.00"}});
  shop.paid_sale(session, {priced("10.00")}, {{shop.card_method, "10.00"}});
  const Till::Sale cancelled = shop.sell(session, {priced("5.00")}, {{shop.cash_method, "5.00"}});
  const Till::Sale draft = shop.sell(session, {priced("3.00")});
  ASSERT_TRUE(shop.run("cancel_till_order", cancelled.order));
  // 20.00 was handed over and 3.50 went back, so what counts as paid is the 16.50 that stayed.
  EXPECT_EQ(money(shop.cell_of("till_order", in_cash, "paid")), "16.50");

  // A draft order holds up the closing and leaves the session open; once it is cancelled, the same
  // call goes through.
  auto refused = shop.run("close_session", session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("draft_orders"));
  EXPECT_EQ(shop.state_of("till_session", session), "open");
  ASSERT_TRUE(shop.run("cancel_till_order", draft.order));

  // 2 x 50.00 + 7 x 2.00 + 2 x 0.50 = 115.00, which is 1.50 less than expected.
  shop.count(session, "closing", shop.fifty, 2);
  shop.count(session, "closing", shop.two, 7);
  shop.count(session, "closing", shop.half, 2);
  ASSERT_TRUE(shop.run("close_session", session));
  EXPECT_EQ(shop.state_of("till_session", session), "closing");
  EXPECT_TRUE(shop.cell_of("till_session", session, "closed").is<Value::Timestamp>());
  EXPECT_EQ(money(shop.cell_of("till_session", session, "expected_cash")), "116.50");
  EXPECT_EQ(money(shop.cell_of("till_session", session, "counted_cash")), "115.00");
  EXPECT_EQ(money(shop.cell_of("till_session", session, "difference")), "-1.50");
}

TEST(CloseSession, CountedByTheClientOrNotAtAll) {
  Drawer shop;
  const std::uint64_t uncounted = shop.open_session();
  ASSERT_TRUE(shop.run("close_session", uncounted));
  EXPECT_EQ(money(shop.cell_of("till_session", uncounted, "expected_cash")), "0.00");
  // Not counted stays null, and so does the difference; a zero here would read as an empty or a
  // matching drawer.
  EXPECT_TRUE(shop.cell_of("till_session", uncounted, "counted_cash").is_null());
  EXPECT_TRUE(shop.cell_of("till_session", uncounted, "difference").is_null());

  // The session is still "closing" at this point, which would keep the next one on this till from
  // opening.
  ASSERT_TRUE(shop.change("till_session", uncounted, {{"state", shop.choice("till_session", "state", "closed")}}));
  const std::uint64_t typed = shop.insert("till_session", {{"till", ref(shop.till)}, {"opening_cash", cash("116.50")}});
  ASSERT_TRUE(shop.run("open_session", typed));
  // No count rows follow, so the written 120.00 stands. Against the opening 116.50 with no sales,
  // that is 3.50 over.
  ASSERT_TRUE(shop.change("till_session", typed, {{"counted_cash", cash("120.00")}}));
  ASSERT_TRUE(shop.run("close_session", typed));
  EXPECT_EQ(money(shop.cell_of("till_session", typed, "difference")), "3.50");
}

}  // namespace
}  // namespace tarnivel
