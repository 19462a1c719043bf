// The point of sale over the release the product ships, with the whole registry: a till
// session opened, a sale written by the till client, paid, given its receipt, and the
// session closed, booked and reported; a sale refunded once, and no more.
#include <gtest/gtest.h>

#include "logic/pos/pos_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::pos_product_release_test {
namespace {

using namespace pos_test;

using release_test::product_release_text;

// A bakery's counter till with its cash method and coffee at 2.50, a session open.
class PosInTheProductRelease : public ::testing::Test {
 protected:
  // The whole registry runs here over the shipped release text, where the Till fixture picks six
  // modules and its own tables; the accounts, journal, VAT code and settings a sale needs are
  // therefore made by hand in SetUp.
  Books books{MODULES, product_release_text()};
  std::uint64_t cash_method = 0, till = 0, coffee = 0, session = 0;

  void SetUp() override {
    // The code doubles as the name, and each account is made with the debit side, the revenue and
    // VAT accounts included.
    auto account = [&](const char* code_text, const char* type) {
      return books.insert("ledger_account", {{"code", code(code_text)},
                                             {"name", text(code_text)},
                                             {"type", books.choice("ledger_account", "type", type)},
                                             {"side", books.choice("ledger_account", "side", "debit")}});
    };
    const std::uint64_t cash_account = account("1000", "balance");
    const std::uint64_t revenue = account("8000", "result");
    const std::uint64_t vat_payable = account("1520", "balance");
    const std::uint64_t differences = account("8990", "result");
    const std::uint64_t cash_journal = books.insert("journal", {{"code", code("KAS")},
                                                                {"name", text("Kas")},
                                                                {"type", books.choice("journal", "type", "cash")},
                                                                {"account", ref(cash_account)}});
    const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text("Hoog")}});
    // The rate is a fraction, 0.21 for 21 %, and its validity has no end date, so it covers the
    // sales of March 2026.
    books.insert("vat_percentage", {{"vat_code", ref(v21)},
                                    {"percentage", rate("0.21")},
                                    {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
    books.settings({{"name", text("Bakkerij")},
                    {"revenue_account", ref(revenue)},
                    {"vat_payable_account", ref(vat_payable)},
                    {"pos_difference_account", ref(differences)}});
    cash_method = books.insert("pos_payment_method", {{"code", code("CONT")},
                                                      {"name", text("Contant")},
                                                      {"kind", books.choice("pos_payment_method", "kind", "cash")},
                                                      {"journal", ref(cash_journal)}});
    till = books.insert("till", {{"code", code("K1")}, {"name", text("Toonbank")}, {"journal", ref(cash_journal)}});
    coffee =
        books.insert("product", {{"name", text("Koffie")}, {"vat_code", ref(v21)}, {"sales_price", unit_price("2.50")}});
    // The row alone does not open the session; the action does. A fatal failure here in SetUp
    // keeps the test body from running, so no test sells into a session that did not open.
    session = books.insert("till_session", {{"till", ref(till)}});
    auto opened = books.run("open_session", session);
    ASSERT_TRUE(opened) << body(opened.error());
  }

  // An order of coffee as the till client writes it, paid by the action; its id.
  std::uint64_t paid_coffee(const char* quantity, const char* paid) {
    FoundTable orders = books.table("till_order");
    FoundTable lines = books.table("till_line");
    FoundTable payments = books.table("till_payment");
    // Order, line and payment go into one transaction and are committed together. The order row
    // comes first because the other two refer to its id.
    auto w = books.write();
    const std::uint64_t order = add_row(w, orders.number, make_row(orders.table, {{"session", ref(session)}}));
    add_row(w, lines.number,
            make_row(lines.table, {{"order", ref(order)}, {"product", ref(coffee)}, {"quantity", qty(quantity)}}));
    add_row(w, payments.number,
            make_row(payments.table, {{"order", ref(order)},
                                      {"method", ref(cash_method)},
                                      {"amount", cash(paid)},
                                      {"time", at("2026-03-07T09:05:00Z")}}));
    auto sold = books.commit_answer(std::move(w));
    // The checks in this helper are EXPECT, since a fatal ASSERT needs a function that returns
    // void. After a failure it still goes on and returns the order's id.
    EXPECT_TRUE(sold) << body(sold.error());
    auto done = books.run("pay", order);
    EXPECT_TRUE(done) << body(done.error());
    return order;
  }
};

TEST_F(PosInTheProductRelease, ASessionFromOpeningToItsZReport) {
  // Two coffees at 2.50 make 5.00, and the customer hands over 10.00. The gross stays at the price
  // of the goods, whatever was tendered.
  const std::uint64_t order = paid_coffee("2", "10.00");
  EXPECT_EQ(money(books.cell_of("till_order", order, "gross")), "5.00");
  EXPECT_EQ(books.choice_of("till_order", order, "state"), "paid");
  auto receipt = books.run("print_receipt", order);
  ASSERT_TRUE(receipt) << body(receipt.error());
  EXPECT_EQ(books.rows("attachment").size(), 1u);

  // With no opening cash given, the drawer should hold 10.00 less 5.00 change, so 5.00. Counting
  // 4.50 makes a shortage of 0.50 on purpose, which the last row of the Z report has to show.
  ASSERT_TRUE(books.change("till_session", session, {{"counted_cash", cash("4.50")}}));
  auto closed = books.run("close_session", session);
  ASSERT_TRUE(closed) << body(closed.error());
  auto posted = books.run("post_session", session);
  ASSERT_TRUE(posted) << body(posted.error());
  // Posting moves the order on to "posted" but leaves the session "closed"; that the session is
  // booked shows in its entry reference, which must be set before its id can be read below.
  EXPECT_EQ(books.choice_of("till_session", session, "state"), "closed");
  EXPECT_EQ(books.choice_of("till_order", order, "state"), "posted");
  const Value entry = books.cell_of("till_session", session, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  EXPECT_EQ(books.choice_of("entry", entry.get<Value::Reference>().id, "state"), "final");

  // The report is asked for in Dutch, hence the Dutch labels in the expected rows. Only the first
  // and last rows are compared.
  auto report = run_report(books.state, *books.engine, caller({}), "nl", "z_report",
                           logic_test::parse_object(R"({"session": )" + std::to_string(session) + "}"));
  ASSERT_TRUE(report) << body(report.error());
  // One paid order of 5.00 including 21 % VAT: 5.00 / 1.21 = 4.13 net, which leaves 0.87 VAT.
  EXPECT_EQ(Till::report_rows(*report).front(), "Kassaverkoop|Betaald|1|4.13|0.87|5.00");
  // An empty text cell prints as nothing between the bars, while a null cell prints as "null". The
  // figure is 4.50 counted less 5.00 expected.
  EXPECT_EQ(Till::report_rows(*report).back(), "Kasverschil||null|null|null|-0.50");
}

TEST_F(PosInTheProductRelease, ASaleIsRefundedOnceAndARefundNotAtAll) {
  const std::uint64_t order = paid_coffee("2", "5.00");
  auto refunded = books.run("refund", order);
  ASSERT_TRUE(refunded) << body(refunded.error());
  // The refund is an order of its own, found through its reference to the sale. It starts out as
  // the full reverse, 2 x 2.50 given back as -5.00.
  const std::uint64_t refund = books.ids_where("till_order", "refund_of", ref(order)).at(0);
  EXPECT_EQ(money(books.cell_of("till_order", refund, "gross")), "-5.00");

  // The draft refund may give back less, never more than was sold.
  const std::uint64_t line = books.ids_where("till_line", "order", ref(refund)).at(0);
  // Two were sold, so -3 asks for one more than the sale has left.
  auto beyond = books.change("till_line", line, {{"quantity", qty("-3")}});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(body(beyond.error()),
            R"({"code":"invalid","params":{"type":"Quantity","why":"more than the sale has left to refund"},)"
            R"("column":"quantity"})");
  // The sale already counts as refunded while its refund is still a draft, so a second refund is
  // refused before any money has gone back.
  auto again = books.run("refund", order);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), state_body("refunded"));

  // Money given back is a negative payment. It equals the refund's gross of -5.00, so the refund
  // can be paid, and the next check then runs on a finished refund and not on a draft.
  books.insert("till_payment", {{"order", ref(refund)}, {"method", ref(cash_method)}, {"amount", cash("-5.00")},
                                {"time", at("2026-03-07T10:00:00Z")}});
  ASSERT_TRUE(books.run("pay", refund));
  auto of_refund = books.run("refund", refund);
  ASSERT_FALSE(of_refund);
  EXPECT_EQ(body(of_refund.error()),
            R"({"code":"invalid","params":{"why":"a refund is not refunded in its turn"},"column":"refund_of"})");
  // The refused second attempt left no extra order behind: the sale still has its one refund.
  EXPECT_EQ(books.ids_where("till_order", "refund_of", ref(order)).size(), 1u);
}

}  // namespace
}  // namespace tarnivel
