// The payments module on the release the product ships: every role that sees the online
// payments may run their reports, and the staff, who does not, is refused; a payment is
// refunded, and a settlement paid out is booked against the client's invoice on the
// shipped accounts.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::payments_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

// The bookkeeper makes one settlement with one payment in it, and the same rows are then read as
// each role. The inserts are asserted one by one because the next rows are linked by their ids.
TEST(PaymentReportsInTheShippedRelease, TheRolesThatSeeOnlinePaymentsRunThem) {
  ShippedAdministration shop;
  auto provider = shop.insert("bookkeeper", "payment_provider", {{"name", "Betaaldienst"}});
  ASSERT_TRUE(provider) << answer_text(provider);
  // No fees_vat is given, yet the report below still has a row for it, which brings the count to
  // four.
  auto settlement = shop.insert("bookkeeper", "settlement",
                                {{"provider", id_of(provider)}, {"reference", "ST-1"}, {"fees", "0.29"}});
  ASSERT_TRUE(settlement) << answer_text(settlement);
  auto payment = shop.insert("bookkeeper", "online_payment",
                             {{"provider", id_of(provider)}, {"reference", "TR-1"}, {"method", "ideal"},
                              {"state", "paid"}, {"amount", "24.20"}, {"paid_on", "2026-03-02T10:00:00Z"},
                              {"settlement", id_of(settlement)}});
  ASSERT_TRUE(payment) << answer_text(payment);

  for (const char* role : {"owner", "accountant", "bookkeeper"}) {
    // Those who may read the online payments may read their reports.
    EXPECT_TRUE(shop.read(role, "online_payment", id_of(payment))) << role;

    auto breakdown = shop.report(role, "settlement_report", {{"settlement", id_of(settlement)}});
    ASSERT_TRUE(breakdown) << role << " " << answer_text(breakdown);
    const boost::json::array& rows = breakdown->at("rows").as_array();
    // Asserted before the rows are indexed, so a shorter answer ends the test with its text.
    // Column 1 holds the reference and column 4 the amount; fees are negative because they lower
    // the payout.
    ASSERT_EQ(rows.size(), 4u) << answer_text(breakdown);  // the payment, fees, VAT on fees, net
    EXPECT_EQ(rows[0].at(1), "TR-1");
    EXPECT_EQ(rows[0].at(4), "24.20");
    EXPECT_EQ(rows[1].at(4), "-0.29");

    auto per_method = shop.report(role, "payments_per_method", {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
    ASSERT_TRUE(per_method) << role << " " << answer_text(per_method);
    const boost::json::array& methods = per_method->at("rows").as_array();
    ASSERT_EQ(methods.size(), 1u) << answer_text(per_method);
    // The count is a JSON number, the amount a text with two decimals.
    EXPECT_EQ(methods[0].at(1), 1);
    EXPECT_EQ(methods[0].at(2), "24.20");
  }

  // Staff sees no online payments, and none of their reports.
  EXPECT_EQ(shop.read("staff", "online_payment", id_of(payment)).error().code, "missing");
  for (const char* report : {"settlement_report", "payments_per_method"}) {
    // Both reports get the settlement and both answer with the role. The payment itself was
    // answered with missing, as if it did not exist, so the codes tell a hidden row from a refused
    // report.
    auto refused = shop.report("staff", report, {{"settlement", id_of(settlement)}});
    ASSERT_FALSE(refused) << report;
    EXPECT_EQ(render_error_body(refused.error()), R"({"code":"role","params":{},"column":null})") << report;
  }
}

// The amounts booked on each account, in the order of the ledger lines, by account code.
std::map<std::string, std::vector<std::string>> booked_by_code(ShippedAdministration& shop) {
  // The keys are account codes and not ids, so a test can write its expected bookings as
  // constants. Each vector keeps the order in which the rows come, and ARefundAndAPayoutAreBooked
  // counts on that to cut off the earlier lines.
  std::map<std::string, std::vector<std::string>> out;
  const FoundTable lines = shop.table("ledger_line");
  for (const Row& line : shop.rows("ledger_line")) {
    // Each ledger line must have an account here, as its reference is read without a test for
    // null.
    const Value account = cell(lines.table, line, "account");
    out[logic_test::cell_words(shop.cell_of("ledger_account", account.get<Value::Reference>().id, "code"))]
        .push_back(logic_test::cell_words(cell(lines.table, line, "amount")));
  }
  return out;
}

// A payment of 100.00 dollars beside one of 100.00 euros would make a payout of 200.00
// euros: the books are kept in euros and the release carries no rates, so a payment in
// another currency is refused when it is made or its currency changed.
TEST(PaymentsInTheShippedRelease, APaymentInAnotherCurrencyIsRefused) {
  ShippedAdministration shop;
  auto provider = shop.insert("bookkeeper", "payment_provider",
                              {{"name", "Betaaldienst"}, {"clearing_account", shop.shipped("ledger_account", "transit")},
                               {"fees_account", shop.shipped("ledger_account", "bank_costs")}});
  ASSERT_TRUE(provider) << answer_text(provider);
  // Only the reference and the currency differ between calls, so a refusal of one and not the
  // other comes from the currency.
  auto payment = [&](const char* reference, const char* currency) {
    return shop.insert("bookkeeper", "online_payment",
                       {{"provider", id_of(provider)}, {"reference", reference}, {"method", "ideal"},
                        {"state", "paid"}, {"amount", "100.00"}, {"currency", currency}});
  };
  const std::string refused =
      R"({"code":"invalid","params":{"type":"Currency","why":"the payment is in USD and the books are kept in EUR, with no rate )"
      R"(between them"},"column":"currency"})";
  EXPECT_EQ(answer_text(payment("TR-1", "USD")), refused);
  // The same payment in euros is accepted, and its row then serves to try a change of currency.
  // Insert and change must give the same refusal, down to the column.
  auto euros = payment("TR-2", "EUR");
  ASSERT_TRUE(euros) << answer_text(euros);
  EXPECT_EQ(answer_text(shop.change("bookkeeper", "online_payment", id_of(euros), {{"currency", "USD"}})), refused);
}

// A refunded payment is not set back to paid by a write to be refunded a second time;
// the other states of a payment stay the client's to write.
TEST(PaymentsInTheShippedRelease, ARefundedPaymentIsNotRefundedTwice) {
  ShippedAdministration shop;
  auto provider = shop.insert("bookkeeper", "payment_provider", {{"name", "Betaaldienst"}});
  ASSERT_TRUE(provider) << answer_text(provider);
  // Starts as open and is set to paid by a plain write, which shows that the state can be written
  // as long as refund_payment has not run.
  auto payment = shop.insert("bookkeeper", "online_payment", {{"provider", id_of(provider)}, {"reference", "TR-1"},
                                                             {"method", "ideal"}, {"state", "open"}, {"amount", "25.00"}});
  ASSERT_TRUE(payment) << answer_text(payment);
  const std::uint64_t id = id_of(payment);
  auto paid = shop.change("bookkeeper", "online_payment", id, {{"state", "paid"}});
  ASSERT_TRUE(paid) << answer_text(paid);
  auto refunded = shop.run("bookkeeper", "refund_payment", id);
  ASSERT_TRUE(refunded) << answer_text(refunded);

  const std::string refused =
      R"({"code":"invalid","params":{"type":"Enum","why":"refunded is set by refund_payment"},"column":"state"})";
  // Only paid would open the way to a second refund at once, but open and failed must be refused
  // too: a further write could lead from there to paid, as it did from open above.
  for (const char* back : {"paid", "open", "failed"}) {
    auto written = shop.change("bookkeeper", "online_payment", id, {{"state", back}});
    // A write that succeeds gives an empty text, which differs from the refusal and so fails the
    // check, with the state that was tried in the message.
    EXPECT_EQ(written ? "" : answer_text(written), refused) << back;
    EXPECT_EQ(shop.choice_of("online_payment", id, "state"), "refunded") << back;
    // Run after each refused write, to see that the stored state still stops a refund. The answer
    // carries the state the payment is in.
    auto again = shop.run("bookkeeper", "refund_payment", id);
    EXPECT_EQ(again ? "" : answer_text(again), R"({"code":"state","params":{},"column":null,"state":"refunded"})");
  }
  // One run made a refund and the three refused ones added none.
  EXPECT_EQ(shop.rows("payment_refund").size(), 1u);
  // The refusal concerns the state alone: another column of a refunded payment can still be
  // written.
  auto noted = shop.change("bookkeeper", "online_payment", id, {{"reference", "TR-1b"}});
  EXPECT_TRUE(noted) << answer_text(noted);
}

TEST(PaymentsInTheShippedRelease, ARefundAndAPayoutAreBooked) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  // With 21% VAT the 20.00 comes to 24.20, the amount TR-1 pays below, so booking the payout
  // clears the invoice in full.
  auto invoice = logic_test::sent_invoice(shop, id_of(client), "2026-01-01", "20.00", "V21",
                                          "Taart");
  ASSERT_TRUE(invoice) << answer_text(invoice);

  auto provider = shop.insert("bookkeeper", "payment_provider",
                              {{"name", "Betaaldienst"}, {"clearing_account", shop.shipped("ledger_account", "transit")},
                               {"fees_account", shop.shipped("ledger_account", "bank_costs")}});
  ASSERT_TRUE(provider) << answer_text(provider);
  auto settlement = shop.insert("bookkeeper", "settlement", {{"provider", id_of(provider)}, {"reference", "ST-1"},
                                                             {"date", "2026-01-01"}, {"fees", "0.29"},
                                                             {"fees_vat", "0.06"}});
  ASSERT_TRUE(settlement) << answer_text(settlement);
  // A document can lie in more than one table, so it is given as a table and an id, where a
  // relation or settlement is given as an id alone.
  const boost::json::object pays{{"table", "sales_document"}, {"id", id_of(invoice)}};
  auto paid = shop.insert("bookkeeper", "online_payment",
                          {{"provider", id_of(provider)}, {"reference", "TR-1"}, {"method", "ideal"}, {"state", "paid"},
                           {"amount", "24.20"}, {"relation", id_of(client)}, {"document", pays},
                           {"paid_on", "2026-01-01T10:00:00Z"}, {"settlement", id_of(settlement)}});
  ASSERT_TRUE(paid) << answer_text(paid);
  // Pays no document. It is there to be refunded whole, within the same settlement as the payment
  // of the invoice.
  auto returned = shop.insert("bookkeeper", "online_payment",
                              {{"provider", id_of(provider)}, {"reference", "TR-2"}, {"method", "card"},
                               {"state", "paid"}, {"amount", "10.00"}, {"relation", id_of(client)},
                               {"paid_on", "2026-01-01T11:00:00Z"}, {"settlement", id_of(settlement)}});
  ASSERT_TRUE(returned) << answer_text(returned);

  // Refunded whole, and recorded as pending until the provider's settlement holds it.
  auto refunded = shop.run("bookkeeper", "refund_payment", id_of(returned));
  ASSERT_TRUE(refunded) << answer_text(refunded);
  EXPECT_EQ(shop.choice_of("online_payment", id_of(returned), "state"), "refunded");
  const FoundTable refunds = shop.table("payment_refund");
  const std::vector<Row> made = shop.rows("payment_refund");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(cell(refunds.table, made[0], "online_payment"), Value(Value::Reference{id_of(returned)}));
  EXPECT_EQ(logic_test::cell_words(cell(refunds.table, made[0], "amount")), "10.00");
  EXPECT_EQ(shop.choice_of("payment_refund", made[0].id, "state"), "pending");
  // The refund is put in the settlement by a write of its own, after refund_payment made it. It
  // then counts in the net: 24.20 + 10.00 - 10.00 - 0.29 - 0.06 = 23.85. Without it the net would
  // be 33.85.
  auto linked = shop.change("bookkeeper", "payment_refund", made[0].id, {{"settlement", id_of(settlement)}});
  ASSERT_TRUE(linked) << answer_text(linked);
  EXPECT_EQ(logic_test::cell_words(shop.cell_of("settlement", id_of(settlement), "net")), "23.85");

  // Paid out and booked: the clearing account receives the net, the receivable is cleared.
  auto paid_out = shop.change("bookkeeper", "settlement", id_of(settlement), {{"state", "paid_out"}});
  ASSERT_TRUE(paid_out) << answer_text(paid_out);
  // Taken just before the booking, because the ledger can already hold lines by then. Only what
  // book_settlement adds is to be compared.
  const std::map<std::string, std::vector<std::string>> before = booked_by_code(shop);
  auto booked = shop.run("bookkeeper", "book_settlement", id_of(settlement));
  ASSERT_TRUE(booked) << answer_text(booked);
  EXPECT_EQ(shop.choice_of("settlement", id_of(settlement), "state"), "booked");
  EXPECT_TRUE(shop.cell_of("settlement", id_of(settlement), "entry").is<Value::Reference>());
  // Booking the settlement also brings the refunds in it from pending to refunded.
  EXPECT_EQ(shop.choice_of("payment_refund", made[0].id, "state"), "refunded");
  std::map<std::string, std::vector<std::string>> added = booked_by_code(shop);
  // Cuts off as many amounts as the account had before, which leaves the new ones as long as new
  // lines come last. With 24.20 before and 24.20, -24.20 now, -24.20 is left. An account that had
  // no lines before is kept whole.
  for (auto& [code, amounts] : added)
    if (auto old = before.find(code); old != before.end()) amounts.erase(amounts.begin(), amounts.begin() + old->second.size());
  // Accounts without new lines must go, or their empty vectors would make the two maps differ.
  std::erase_if(added, [](const auto& account) { return account.second.empty(); });
  // The amounts add up to zero: 23.85 + 0.29 + 0.06 - 24.20. The 10.00 paid and refunded cancels
  // out within the client's receivable, which is why 1300 has the invoice amount only.
  EXPECT_EQ(added, (std::map<std::string, std::vector<std::string>>{
                       {"1190", {"23.85"}}, {"4600", {"0.29"}}, {"1810", {"0.06"}}, {"1300", {"-24.20"}}}));
  EXPECT_EQ(shop.choice_of("sales_document", id_of(invoice), "state"), "paid");
}

}  // namespace
}  // namespace tarnivel::payments_product_release_test
