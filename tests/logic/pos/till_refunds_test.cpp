/*
 * Checks how a sale is given back as a new order with negated lines, each pointing at the sale
 * line it refunds. The tests sell and pay through the Till fixture, run refund, then find the new
 * orders with refunds_of and read their lines with lines_of. What may still be refunded follows
 * from the sale lines less the lines of refunds that are not cancelled, so the order of the steps
 * within a test matters. The refund lands in an open session of the sale's own till, which need
 * not be the session of the sale.
 */
#include "logic/pos/till_refunds.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::till_refunds_test {
namespace {

using namespace pos_test;

struct Refunds : Till {
  // The orders that refund the order, by id.
  std::vector<std::uint64_t> refunds_of(std::uint64_t order) {
    FoundTable t = table("till_order");
    std::vector<std::uint64_t> out;
    for (const Row& row : rows("till_order"))
      if (cell(t.table, row, "refund_of") == ref(order)) out.push_back(row.id);
    return out;
  }
  // "quantity net refund_of" of the order's lines, by id.
  std::vector<std::string> lines_of(std::uint64_t order) {
    FoundTable t = table("till_line");
    std::vector<std::string> out;
    for (const Row& row : rows("till_line")) {
      if (cell(t.table, row, "order") != ref(order)) continue;
      // A line that refunds nothing holds no reference here and is shown with "-".
      const auto* of = cell(t.table, row, "refund_of").get_if<Value::Reference>();
      out.push_back(volume(cell(t.table, row, "quantity")) + " " + money(cell(t.table, row, "net")) + " " +
                    (of ? std::to_string(of->id) : "-"));
    }
    return out;
  }
  // Writes the state straight into the row, past the open_session action and its check for another
  // open session on the till.
  void set_state(std::uint64_t session, const char* state) {
    auto done = change("till_session", session, {{"state", choice("till_session", "state", state)}});
    if (!done) ADD_FAILURE() << body(done.error());
  }
};

// Two breads of 2.50 at 9% are 5.00 gross and 4.59 net; half a coffee at 21% is 1.25 gross and
// 1.03 net. The refund carries the same figures negated, 6.25 in total, and keeps the customer.
TEST(Refund, ANewDraftOrderWithNegatedLines) {
  Refunds shop;
  const std::uint64_t first = shop.open_session();
  const Till::Sale sale = shop.sell(first, {shop.line_of(shop.bread, "2"), shop.line_of(shop.coffee, "0.5")},
                                    {{shop.card_method, "6.25"}}, {{"customer", ref(shop.client)}});
  ASSERT_TRUE(shop.run("pay", sale.order));
  // Posting the first session moves the sale to "posted", and opening a second one gives the
  // refund a session to land in.
  ASSERT_TRUE(shop.run("close_session", first));
  ASSERT_TRUE(shop.run("post_session", first));
  const std::uint64_t second = shop.open_session();
  const Value before = shop.cell_of("till_order", sale.order, "gross");

  auto refunded = shop.run("refund", sale.order);
  ASSERT_TRUE(refunded) << body(refunded.error());
  const auto refunds = shop.refunds_of(sale.order);
  ASSERT_EQ(refunds.size(), 1u);
  const std::uint64_t refund = refunds[0];
  EXPECT_EQ(shop.cell_of("till_order", refund, "session"), ref(second));
  EXPECT_EQ(shop.state_of("till_order", refund), "draft");
  EXPECT_EQ(shop.cell_of("till_order", refund, "customer"), ref(shop.client));
  EXPECT_EQ(shop.lines_of(refund), (std::vector<std::string>{"-2 -4.59 " + std::to_string(sale.lines[0]),
                                                             "-0.5 -1.03 " + std::to_string(sale.lines[1])}));
  EXPECT_EQ(money(shop.cell_of("till_order", refund, "gross")), "-6.25");
  EXPECT_EQ(shop.state_of("till_order", sale.order), "posted");
  EXPECT_EQ(shop.cell_of("till_order", sale.order, "gross"), before);

  // Nothing is left to give back, and a refund is not refunded in its turn.
  shop.insert("till_payment", {{"order", ref(refund)},
                               {"method", ref(shop.card_method)},
                               {"amount", cash("-6.25")},
                               {"time", at("2026-03-07T10:00:00Z")}});
  ASSERT_TRUE(shop.run("pay", refund));
  struct Refusal {
    const char* name;
    std::uint64_t order;
    std::string answer;
  } refusals[] = {
      {"the sale again", sale.order, state_body("refunded")},
      {"the refund", refund,
       R"({"code":"invalid","params":{"why":"a refund is not refunded in its turn"},"column":"refund_of"})"},
  };
  // The sale is refused by its state, as nothing is left on it, while the refund is refused as
  // invalid input on refund_of. Neither attempt may leave a new order behind.
  for (const Refusal& r : refusals) {
    auto refused = shop.run("refund", r.order);
    ASSERT_FALSE(refused) << r.name;
    EXPECT_EQ(body(refused.error()), r.answer) << r.name;
  }
  EXPECT_EQ(shop.refunds_of(sale.order).size(), 1u);
  EXPECT_TRUE(shop.refunds_of(refund).empty());
}

// Follows the bread line of 2 through three refunds. Drafts count as well: the first refund is
// never paid, yet what it holds is no longer available.
TEST(Refund, OnlyWhatEarlierRefundsLeftIsGivenBack) {
  Refunds shop;
  const std::uint64_t session = shop.open_session();
  const Till::Sale sale = shop.sell(session, {shop.line_of(shop.bread, "2"), shop.line_of(shop.coffee, "0.5")},
                                    {{shop.card_method, "6.25"}});
  ASSERT_TRUE(shop.run("pay", sale.order));
  const std::string more = R"({"code":"invalid","params":{"type":"Quantity","why":"more than the sale has left to refund"},)"
                           R"("column":"quantity"})";

  // The first refund, cut back to one bread of the two, leaves one bread to refund.
  ASSERT_TRUE(shop.run("refund", sale.order));
  const std::uint64_t first = shop.refunds_of(sale.order).at(0);
  const std::vector<std::uint64_t> first_lines = shop.ids_where("till_line", "order", ref(first));
  ASSERT_EQ(first_lines.size(), 2u);
  ASSERT_TRUE(shop.change("till_line", first_lines[0], {{"quantity", qty("-1")}}));
  // 2.5 is more than the 2 sold, so the change fails. The empty string stands in for an unexpected
  // success, which then fails the comparison instead of reading an error that is not there.
  auto beyond = shop.change("till_line", first_lines[0], {{"quantity", qty("-2.5")}});
  EXPECT_EQ(beyond ? "" : body(beyond.error()), more);
  ASSERT_TRUE(shop.run("refund", sale.order));
  const std::uint64_t second = shop.refunds_of(sale.order).at(1);
  // One bread of 2.50 is 2.29 net. The coffee gets no line, because the first refund still holds
  // its full 0.5.
  EXPECT_EQ(shop.lines_of(second), (std::vector<std::string>{"-1 -2.29 " + std::to_string(sale.lines[0])}));

  // With everything refunded, a line of a refund may not grow, nor a sale line be
  // refunded by hand in another order.
  auto grown = shop.change("till_line", shop.ids_where("till_line", "order", ref(second)).at(0),
                           {{"quantity", qty("-1.5")}});
  EXPECT_EQ(grown ? "" : body(grown.error()), more);
  // A line written by hand meets the same limit: 1 + 1 + 1 would be 3 of the 2 sold.
  const Till::Sale by_hand = shop.sell(session, {{{"product", ref(shop.bread)}, {"quantity", qty("-1")},
                                                  {"refund_of", ref(sale.lines[0])}}});
  ASSERT_FALSE(by_hand.answer);
  EXPECT_EQ(body(by_hand.answer.error()), more);

  // A cancelled refund gives back nothing: its quantity may be refunded again.
  ASSERT_TRUE(shop.change("till_order", second, {{"state", shop.choice("till_order", "state", "cancelled")}}));
  ASSERT_TRUE(shop.run("refund", sale.order));
  // Index 2, since the cancelled refund keeps its refund_of and is still listed.
  EXPECT_EQ(shop.lines_of(shop.refunds_of(sale.order).at(2)),
            (std::vector<std::string>{"-1 -2.29 " + std::to_string(sale.lines[0])}));
  EXPECT_EQ(body(shop.run("refund", sale.order).error()), state_body("refunded"));
}

// An open session on another till is no substitute, and the sale's own session is already closing,
// so the first attempt has nowhere to go.
TEST(Refund, IntoTheOpenSessionOfTheSameTill) {
  Refunds shop;
  const std::uint64_t other_till =
      shop.insert("till", {{"code", code("K2")}, {"name", text("Terras")}, {"journal", ref(shop.cash_journal)}});
  const std::uint64_t first = shop.open_session();
  const std::uint64_t order = shop.paid_sale(first, {shop.line_of(shop.coffee)}, {{shop.card_method, "2.50"}});
  ASSERT_TRUE(shop.run("close_session", first));
  shop.open_session(other_till);
  auto refused = shop.run("refund", order);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("no_open_session"));

  // Two sessions of one till are put to "open" by hand, the higher id first. The refund picks the
  // lower id, so neither the order of opening nor the latest session decides.
  const std::uint64_t lower = shop.insert("till_session", {{"till", ref(shop.till)}});
  const std::uint64_t higher = shop.insert("till_session", {{"till", ref(shop.till)}});
  shop.set_state(higher, "open");
  shop.set_state(lower, "open");
  ASSERT_TRUE(shop.run("refund", order));
  EXPECT_EQ(shop.cell_of("till_order", shop.refunds_of(order)[0], "session"), ref(lower));
  EXPECT_TRUE(shop.cell_of("till_order", shop.refunds_of(order)[0], "customer").is_null());
}

}  // namespace
}  // namespace tarnivel
