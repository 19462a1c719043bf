/*
 * Tests what is derived and checked when till sessions, orders, lines and payments are committed.
 * Lines take missing cells from their product and get net and VAT amounts; orders get a number,
 * totals and the paid sum; sessions get a number. The same commit refuses orders outside an open
 * session, changes to sold orders, and amounts or VAT codes that can't be worked out. Tests open a
 * session first, sell into it, and then read cells back or compare the error body.
 */
#include "logic/pos/pos_derive.h"

#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"

namespace tarnivel::pos_derive_test {
namespace {

using namespace pos_test;

std::string session_error(const ApiError& error) { return body(error); }

// Prices include VAT: the line total is rounded to cents first and then split. For the first case
// 3 x 2.50 less 10% is 6.75, of which 6.75 / 1.21 = 5.58 is net and 1.17 is VAT.
TEST(PosDeriveOnCommit, LineAmountsIncludeVat) {
  Till shop;
  // The two prices differ on purpose: the line below gives no price, and the expected 12.5 shows
  // that a weighed product takes its kilo price rather than the 30.00.
  const std::uint64_t weighed = shop.insert("product", {{"name", text("Kaas")},
                                                        {"vat_code", ref(shop.v9)},
                                                        {"sales_price", unit_price("30.00")},
                                                        {"weighed", yes()},
                                                        {"price_per_kilo", unit_price("12.50")}});
  const std::uint64_t session = shop.open_session();
  struct Case {
    CellList line;
    const char* net;
    const char* vat;
    const char* price;
  };
  // Halves round away from zero on both sides: 0.005 becomes 0.01 and -0.005 becomes -0.01. So
  // small an amount is all net, with 0.00 VAT.
  const Case cases[] = {
      {{{"product", ref(shop.coffee)},
        {"quantity", qty("3")},
        {"price", unit_price("2.50")},
        {"discount", rate("0.1")}},
       "5.58",
       "1.17",
       "2.5"},
      {{{"product", ref(shop.coffee)}, {"price", unit_price("4.99")}}, "4.12", "0.87", "4.99"},
      {{{"product", ref(weighed)}, {"quantity", qty("0.350")}}, "4.02", "0.36", "12.5"},  // 4.375 -> 4.38
      {{{"product", ref(shop.coffee)}, {"quantity", qty("-1")}, {"price", unit_price("0.05")}},
       "-0.04",
       "-0.01",
       "0.05"},
      {{{"product", ref(shop.coffee)}, {"price", unit_price("0.005")}}, "0.01", "0.00", "0.005"},
      {{{"product", ref(shop.coffee)}, {"quantity", qty("-1")}, {"price", unit_price("0.005")}},
       "-0.01",
       "0.00",
       "0.005"},
  };
  for (const Case& c : cases) {
    Till::Sale sale = shop.sell(session, {c.line});
    ASSERT_TRUE(sale.answer) << body(sale.answer.error());
    const std::uint64_t line = sale.lines[0];
    EXPECT_EQ(money(shop.cell_of("till_line", line, "net")), c.net);
    EXPECT_EQ(money(shop.cell_of("till_line", line, "vat")), c.vat);
    // The price is compared without trailing zeros and is not rounded to cents: 2.50 reads "2.5",
    // and 0.005 stays as it is.
    EXPECT_EQ(format_decimal(cell_decimal(shop.cell_of("till_line", line, "price")), 10, 0), c.price);
    const i128 gross = cell_decimal(cash(c.net)) + cell_decimal(cash(c.vat));
    // The order has one line, so its gross must be exactly that line's net plus VAT, with no cent
    // lost in the split.
    EXPECT_EQ(cell_decimal(shop.cell_of("till_order", sale.order, "gross")), gross);
  }
}

// A cell given on the line wins over the product's. A weighed product without a kilo price falls
// back to its sales price.
TEST(PosDeriveOnCommit, LinesTakeWhatTheyLackFromTheProduct) {
  Till shop;
  const std::uint64_t weighed_without_kilo_price = shop.insert(
      "product",
      {{"name", text("Appels")}, {"vat_code", ref(shop.v9)}, {"sales_price", unit_price("3.00")}, {"weighed", yes()}});
  const std::uint64_t session = shop.open_session();
  Till::Sale sale = shop.sell(
      session, {shop.line_of(weighed_without_kilo_price),
                {{"product", ref(shop.coffee)}, {"description", text("Cappuccino")}, {"price", unit_price("3.20")}}});
  ASSERT_TRUE(sale.answer) << body(sale.answer.error());
  EXPECT_EQ(shop.cell_of("till_line", sale.lines[0], "description"), text("Appels"));
  EXPECT_EQ(shop.cell_of("till_line", sale.lines[0], "price"), unit_price("3.00"));
  EXPECT_EQ(shop.cell_of("till_line", sale.lines[0], "vat_code"), ref(shop.v9));
  EXPECT_EQ(shop.cell_of("till_line", sale.lines[1], "description"), text("Cappuccino"));
  EXPECT_EQ(shop.cell_of("till_line", sale.lines[1], "price"), unit_price("3.20"));
  EXPECT_EQ(shop.cell_of("till_line", sale.lines[1], "vat_code"), ref(shop.v21));
}

TEST(PosDeriveOnCommit, PositionsFollowTheHighestOfTheOrder) {
  Till shop;
  const std::uint64_t session = shop.open_session();
  Till::Sale sale =
      shop.sell(session, {shop.line_of(shop.coffee), shop.line_of(shop.bread), shop.line_of(shop.coffee)});
  ASSERT_TRUE(sale.answer) << body(sale.answer.error());
  // Lines without a position are numbered from 1, in the order they were given.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shop.cell_of("till_line", sale.lines[i], "position"), Value(Value::Integer{std::int64_t(i) + 1}));
  }
  // Leaves a gap, so that the next position tells highest plus one, 6, from the number of lines
  // plus one, 4.
  ASSERT_TRUE(shop.change("till_line", sale.lines[2], {{"position", Value::Integer{5}}}));
  const std::uint64_t added = shop.insert("till_line", {{"order", ref(sale.order)}, {"product", ref(shop.bread)}});
  EXPECT_EQ(shop.cell_of("till_line", added, "position"), Value(Value::Integer{6}));
  // A position the client gives stays, even when another line has it.
  const std::uint64_t repeated = shop.insert(
      "till_line", {{"order", ref(sale.order)}, {"product", ref(shop.bread)}, {"position", Value::Integer{2}}});
  EXPECT_EQ(shop.cell_of("till_line", repeated, "position"), Value(Value::Integer{2}));
}

TEST(PosDeriveOnCommit, TotalsAndPaidFollowLinesAndPayments) {
  Till shop;
  const std::uint64_t session = shop.open_session();
  // The net and gross given here are wrong on purpose: the totals worked out from the lines must
  // replace them.
  Till::Sale sale = shop.sell(session, {shop.line_of(shop.coffee, "2"), shop.line_of(shop.bread)},
                              {{shop.cash_method, "20.00"}}, {{"net", cash("99.00")}, {"gross", cash("1.00")}});
  ASSERT_TRUE(sale.answer) << body(sale.answer.error());
  // Change is a payment with a negative amount. Paid is the plain sum, 20.00 - 3.50 = 16.50, and
  // need not match the gross of 7.50.
  shop.insert("till_payment", {{"order", ref(sale.order)},
                               {"method", ref(shop.cash_method)},
                               {"amount", cash("-3.50")},
                               {"time", at("2026-03-07T09:06:00Z")},
                               {"change", yes()}});
  EXPECT_EQ(money(shop.cell_of("till_order", sale.order, "net")), "6.42");  // 4.13 + 2.29
  EXPECT_EQ(money(shop.cell_of("till_order", sale.order, "vat")), "1.08");  // 0.87 + 0.21
  EXPECT_EQ(money(shop.cell_of("till_order", sale.order, "gross")), "7.50");
  EXPECT_EQ(money(shop.cell_of("till_order", sale.order, "paid")), "16.50");

  // A draft order's line may go; the totals drop it in the same commit.
  ASSERT_TRUE(shop.remove("till_line", sale.lines[1]));
  EXPECT_EQ(money(shop.cell_of("till_order", sale.order, "gross")), "5.00");
}

// A number is the prefix, the year and a counter, as in "K12026-0001", unless the till has a
// number series.
TEST(PosDeriveOnCommit, NumbersAreGivenOnce) {
  Till shop;
  // The sessions are numbered with the current year, so the expected text is built from the
  // engine's own day and holds in any year.
  const auto today = civil_from_day(today_of(shop.write()));
  const std::string year = std::to_string(today.year);
  const std::uint64_t first = shop.open_session();
  EXPECT_EQ(serial(shop.cell_of("till_session", first, "number")), "ZK1" + year + "-0001");
  const std::uint64_t second = shop.insert("till_session", {{"till", ref(shop.till)}});
  EXPECT_EQ(serial(shop.cell_of("till_session", second, "number")), "ZK1" + year + "-0002");

  // The time is given because the order's number takes its year from it, here 2026.
  Till::Sale sale = shop.sell(first, {shop.line_of(shop.coffee)}, {}, {}, "2026-03-01T10:00:00Z");
  ASSERT_TRUE(sale.answer) << body(sale.answer.error());
  EXPECT_EQ(serial(shop.cell_of("till_order", sale.order, "number")), "K12026-0001");
  // A later change to the order must not use up or assign another number.
  ASSERT_TRUE(shop.change("till_order", sale.order, {{"notes", text("tafel 4")}}));
  EXPECT_EQ(serial(shop.cell_of("till_order", sale.order, "number")), "K12026-0001");

  const std::uint64_t series = shop.insert("number_series", {{"code", code("BON")}, {"next", Value::Integer{17}}});
  ASSERT_TRUE(shop.change("till", shop.till, {{"series", ref(series)}}));
  Till::Sale numbered = shop.sell(first, {shop.line_of(shop.coffee)});
  ASSERT_TRUE(numbered.answer) << body(numbered.answer.error());
  // The series takes over from the till's own numbering: its next value, 17, is padded to four
  // digits without a year, and next moves on to 18.
  EXPECT_EQ(serial(shop.cell_of("till_order", numbered.order, "number")), "BON-0017");
  EXPECT_EQ(shop.cell_of("number_series", series, "next"), Value(Value::Integer{18}));
}

// The check covers new orders and orders moved to another session.
TEST(PosDeriveOnCommit, OrdersGoIntoOpenSessions) {
  Till shop;
  const std::string refused = invalid_body("session", "an order goes into an open session", "Reference");
  // Inserted with nothing but a till, this session has not been opened yet, so it can't take
  // orders.
  const std::uint64_t opening = shop.insert("till_session", {{"till", ref(shop.till)}});
  const std::uint64_t open = shop.open_session();
  // A session that isn't open and no session at all get the same refusal.
  for (std::optional<std::uint64_t> session : {std::optional<std::uint64_t>(opening), std::optional<std::uint64_t>()}) {
    FoundTable orders = shop.table("till_order");
    auto w = shop.write();
    add_row(w, orders.number, make_row(orders.table, {{"session", session ? ref(*session) : Value()}}));
    auto answer = shop.commit_answer(std::move(w));
    ASSERT_FALSE(answer);
    EXPECT_EQ(session_error(answer.error()), refused);
  }
  Till::Sale sale = shop.sell(open, {shop.line_of(shop.coffee)});
  ASSERT_TRUE(sale.answer) << body(sale.answer.error());
  auto moved = shop.change("till_order", sale.order, {{"session", ref(opening)}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(session_error(moved.error()), refused);

  // Its own session, written again unchanged, is not checked once that has moved on.
  ASSERT_TRUE(shop.change("till_session", open, {{"state", shop.choice("till_session", "state", "closing")}}));
  EXPECT_TRUE(shop.change("till_order", sale.order, {{"session", ref(open)}, {"notes", text("later")}}));
}

// Once paid, an order refuses changes to its amounts and time, its removal, and new lines or
// payments. Notes, guests and customer may still change.
TEST(PosDeriveOnCommit, ASoldOrderIsFrozen) {
  Till shop;
  const std::uint64_t session = shop.open_session();
  const std::uint64_t order = shop.paid_sale(session, {shop.line_of(shop.coffee)}, {{shop.card_method, "2.50"}});
  // A draft in the same session, whose line is later moved into the sold order.
  const Till::Sale draft = shop.sell(session, {shop.line_of(shop.bread)});
  ASSERT_EQ(shop.state_of("till_order", order), "paid");

  // Net is refused here, though on a draft a given net is simply replaced by the derived one.
  const CellList frozen[] = {{{"tip", cash("1.00")}}, {{"time", at("2026-03-08T10:00:00Z")}}, {{"net", cash("1.00")}}};
  for (const CellList& cells : frozen) {
    auto answer = shop.change_cells("till_order", order, cells);
    ASSERT_FALSE(answer) << cells[0].first;
    EXPECT_EQ(body(answer.error()), state_body("paid")) << cells[0].first;
  }
  EXPECT_TRUE(
      shop.change("till_order", order,
                  {{"notes", text("vaste klant")}, {"guests", Value::Integer{2}}, {"customer", ref(shop.client)}}));
  auto removed = shop.remove("till_order", order);
  ASSERT_FALSE(removed);
  EXPECT_EQ(body(removed.error()), state_body("paid"));

  // Lines and payments of a sold order stay as they are, also moved in from elsewhere.
  FoundTable lines = shop.table("till_line");
  auto w = shop.write();
  add_row(w, lines.number, make_row(lines.table, {{"order", ref(order)}, {"product", ref(shop.bread)}}));
  auto added = shop.commit_answer(std::move(w));
  ASSERT_FALSE(added);
  EXPECT_EQ(body(added.error()), state_body("paid"));
  // The line comes from a draft, which may change; it is the state of the order it would enter
  // that refuses it.
  auto moved_in = shop.change("till_line", draft.lines[0], {{"order", ref(order)}});
  ASSERT_FALSE(moved_in);
  EXPECT_EQ(body(moved_in.error()), state_body("paid"));

  // Posting changes the state, and the refusal below names the new one, posted rather than paid.
  ASSERT_TRUE(shop.run("post_order", order));
  FoundTable payments = shop.table("till_payment");
  auto pay_more = shop.write();
  add_row(pay_more, payments.number,
          make_row(payments.table, {{"order", ref(order)},
                                    {"method", ref(shop.cash_method)},
                                    {"amount", cash("1.00")},
                                    {"time", at("2026-03-07T10:00:00Z")}}));
  auto payment = shop.commit_answer(std::move(pay_more));
  ASSERT_FALSE(payment);
  EXPECT_EQ(body(payment.error()), state_body("posted"));
}

// The percentage is looked up on the order's day in Amsterdam, not on its UTC date, and the last
// day of the validity still counts.
TEST(PosDeriveOnCommit, VatAtThePercentageOfTheOrdersDay) {
  Till shop;
  const std::uint64_t old_code = shop.insert("vat_code", {{"code", code("V19")}});
  shop.insert("vat_percentage", {{"vat_code", ref(old_code)},
                                 {"percentage", rate("0.19")},
                                 {"valid", Value::Validity{day_number("2012-01-01"), day_number("2025-12-31")}}});
  const std::uint64_t session = shop.open_session();
  // The line's own VAT code replaces the coffee's. At 19% a price of 1.19 splits into 1.00 and
  // 0.19; at the coffee's 21% the VAT would be 0.21.
  const CellList line = {{"product", ref(shop.coffee)}, {"vat_code", ref(old_code)}, {"price", unit_price("1.19")}};
  // No time is given, and the one sell fills in lies outside the validity, so there is no
  // percentage to use.
  Till::Sale late = shop.sell(session, {line});
  ASSERT_FALSE(late.answer);
  EXPECT_EQ(body(late.answer.error()), invalid_body("vat_code", "no percentage valid on the order's day", "Reference"));
  // 23:30 UTC on the last valid day is already the next day in Amsterdam.
  Till::Sale after_midnight = shop.sell(session, {line}, {}, {}, "2025-12-31T23:30:00Z");
  ASSERT_FALSE(after_midnight.answer);
  Till::Sale earlier = shop.sell(session, {line}, {}, {}, "2025-12-31T12:00:00Z");
  ASSERT_TRUE(earlier.answer) << body(earlier.answer.error());
  EXPECT_EQ(money(shop.cell_of("till_line", earlier.lines[0], "vat")), "0.19");
}

TEST(PosDeriveOnCommit, AmountsBeyondTheRangeAreRefused) {
  Till shop;
  const std::uint64_t session = shop.open_session();
  Till::Sale sale = shop.sell(session, {{{"product", ref(shop.coffee)},
                                         {"quantity", qty("100000000000000000000")},
                                         {"price", unit_price("1000000000000000000")}}});
  // 10^20 at 10^18 is 10^38 euros: no amount holds it. (10^20 at 10^9 was refused only
  // because its product at 20 decimals left 128 bits; the amount, 10^29, is exact now.)
  ASSERT_FALSE(sale.answer);
  // The refusal names net, a column the client didn't send: quantity and price are each accepted,
  // and it is the derived amount that doesn't fit.
  EXPECT_EQ(body(sale.answer.error()), invalid_body("net", "too large", "Amount"));
}

}  // namespace
}  // namespace tarnivel
