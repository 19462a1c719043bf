/*
 * Checks the reports settlement_report and payments_per_method on small sets of books filled by
 * hand. Each test makes a Payouts, adds rows with amounts in cents, runs a report with its
 * parameters as JSON text and compares the serialized columns or rows whole, so the order and
 * wording of rows count as much as the amounts. A refusal goes through rows_of as well, which lets
 * answers and errors be compared in the same way.
 */
#include "logic/banking/payment_reports.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/banking/bank_fixture.h"

namespace tarnivel::payment_reports_test {
namespace {

using namespace bank_test;

// Gives the body of the error in place of the rows, so a report that fails where rows are expected
// shows why in the comparison. The check on marks is an EXPECT: when it fails, the rows are still
// compared.
std::string rows_of(const std::expected<boost::json::object, ApiError>& answer) {
  if (!answer) return body(answer.error());
  EXPECT_FALSE(answer->contains("marks"));
  return boost::json::serialize(answer->at("rows"));
}

// The text must be a valid timestamp, as the parsed result is dereferenced without a check.
Value moment(std::string_view text) { return Value::Timestamp{*parse_timestamp(text)}; }

TEST(SettlementReport, ShowsWhatMakesUpThePayout) {
  Payouts books;
  const std::uint64_t client = books.insert("relation", {{"name", text("Client")}});
  const std::uint64_t invoice = books.insert("sales_document", {{"open", cents(100)}});
  // Fees of 2.50 and VAT on them of 0.53. The net in the last row follows from the others: 150.00
  // paid, less 27.00 refunded, 10.00 charged back and 3.03 in costs, is 109.97.
  const std::uint64_t s = books.settlement(250, 53);
  const std::uint64_t other = books.settlement();
  const std::uint64_t first = books.payment(10000, ref(s), {{"reference", code("tr_1")}, {"relation", ref(client)}});
  books.payment(5000, ref(s), {{"reference", code("tr_2")}});
  const std::uint64_t elsewhere = books.payment(700, ref(other), {{"reference", code("tr_3")},
                                                                   {"document", any(books.table("sales_document"), invoice)}});
  books.refund(2000, first, ref(s));
  // The refund lies in s but its payment in the other settlement: the refund's own settlement
  // decides which report shows it. The refund of 100 below is the reverse case.
  books.refund(700, elsewhere, ref(s));
  books.chargeback(1000, first, ref(s));
  books.refund(100, first, ref(other));

  auto answer = books.report("settlement_report", "{\"settlement\": " + std::to_string(s) + "}");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(boost::json::serialize(answer->at("columns")),
            R"([{"key":"kind","type":"Text","label":"kind"},)"
            R"({"key":"reference","type":"Code","label":"tables.online_payment.reference"},)"
            R"({"key":"relation","type":"Reference","label":"tables.online_payment.relation","table":"relation"},)"
            R"({"key":"document","type":"AnyReference","label":"tables.online_payment.document"},)"
            R"({"key":"amount","type":"Amount","label":"Amount"}])");
  const std::string c = std::to_string(client);
  EXPECT_EQ(rows_of(answer),
            R"([["Online payment","tr_1",)" + c + R"(,null,"100.00"],)"
            R"(["Online payment","tr_2",null,null,"50.00"],)"
            R"(["Refund",null,)" + c + R"(,null,"-20.00"],)"
            // A refund whose payment lies in another settlement shows that payment's party.
            R"(["Refund",null,null,{"table":"sales_document","id":)" + std::to_string(invoice) + R"(},"-7.00"],)"
            R"(["Chargeback",null,)" + c + R"(,null,"-10.00"],)"
            R"(["Fees",null,null,null,"-2.50"],["VAT on fees",null,null,null,"-0.53"],)"
            R"(["Net payout",null,null,null,"109.97"]])");

  // In Dutch, a word the language lacks shows its key.
  auto dutch = books.report("settlement_report", "{\"settlement\": " + std::to_string(other) + "}", "nl");
  // Fees and VAT keep their rows at 0.00. The refund shows the client of its payment, though that
  // payment lies in s, and lowers the net from 7.00 to 6.00.
  EXPECT_EQ(rows_of(dutch), R"([["Online betaling","tr_3",null,{"table":"sales_document","id":)" +
                                std::to_string(invoice) + R"(},"7.00"],)"
                                R"(["tables.payment_refund",null,)" + c + R"(,null,"-1.00"],)"
                                R"(["Kosten",null,null,null,"0.00"],)"
                                R"(["tables.settlement.fees_vat",null,null,null,"0.00"],)"
                                R"(["tables.settlement.net",null,null,null,"6.00"]])");
}

TEST(SettlementReport, Refusals) {
  Payouts books;
  // Null counts as left out. An id that no settlement has is answered without a column, while a
  // fault in the parameter itself names it.
  const struct {
    std::string params;
    std::string body;
  } cases[] = {
      {"{}", R"({"code":"required","params":{},"column":"settlement"})"},
      {R"({"settlement": null})", R"({"code":"required","params":{},"column":"settlement"})"},
      {R"({"settlement": "abc"})", R"({"code":"invalid","params":{"why":"an id"},"column":"settlement"})"},
      {R"({"settlement": 999})", R"({"code":"missing","params":{},"column":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(books.report("settlement_report", c.params)), c.body) << c.params;
}

TEST(PaymentsPerMethod, SumsThePaidPaymentsOfTheSpanPerMethod) {
  Payouts books;
  books.settings({{"time_zone", Value::TimeZone{"Africa/Lagos"}}});  // one hour ahead of UTC, all year
  auto method = [&](std::string_view name) { return books.choice("online_payment", "method", name); };
  auto state = [&](std::string_view name) { return books.choice("online_payment", "state", name); };
  // Both refunds count whatever their state: 15.00 pending and 5.00 failed make the 20.00 refunded
  // for iDEAL. They do not lower the amount beside it.
  const std::uint64_t ideal = books.payment(4000, Value(), {{"method", method("ideal")},
                                                            {"paid_on", moment("2026-03-01T10:00:00Z")}});
  books.refund(1500, ideal, Value(), "pending");
  books.refund(500, ideal, Value(), "failed");
  // Without paid_on a payment is dated by created, and one that was refunded or charged back later
  // still counts as paid: 40.00 and 10.00 make iDEAL's 50.00.
  books.payment(1000, Value(), {{"method", method("ideal")}, {"state", state("refunded")},
                                {"created", moment("2026-03-02T10:00:00Z")}});
  books.payment(2500, Value(), {{"method", method("card")}, {"state", state("charged_back")},
                                {"paid_on", moment("2026-03-03T10:00:00Z")}});
  // A payment without a method is summed with those of the method other: 6.00 and 4.00 give one
  // row of two payments.
  books.payment(600, Value(), {{"paid_on", moment("2026-03-04T10:00:00Z")}});
  books.payment(400, Value(), {{"method", method("other")}, {"created", moment("2026-03-05T10:00:00Z")}});
  // Late on the last day of the span in UTC, but the next day in the administration.
  books.payment(900, Value(), {{"method", method("card")}, {"paid_on", moment("2026-03-31T23:30:00Z")}});
  // Never counted: not paid, or no moment at all.
  for (std::string_view other : {"open", "pending", "authorized", "failed", "cancelled", "expired"}) {
    // Each gets a paid_on inside the span, so only its state can keep it out.
    books.payment(100, Value(), {{"method", method("card")}, {"state", state(other)},
                                 {"paid_on", moment("2026-03-03T10:00:00Z")}});
  }
  books.payment(100, Value(), {{"method", method("card")}});

  // Days are those of the time zone in the settings: 23:30 UTC on 31 March is 00:30 on 1 April in
  // Lagos. Card therefore has 25.00 here, and the 9.00 appears in the span from April.
  EXPECT_EQ(rows_of(books.report("payments_per_method", R"({"from": "2026-03-01", "to": "2026-03-31"})")),
            R"([["Card",1,"25.00","0.00"],["iDEAL",2,"50.00","20.00"],)"
            R"(["tables.online_payment.method.other",2,"10.00","0.00"]])");
  // Without a span both card payments count, 25.00 and 9.00. The one without a moment stays out
  // here too, or Card would show three payments and 35.00.
  EXPECT_EQ(rows_of(books.report("payments_per_method", "{}")),
            R"([["Card",2,"34.00","0.00"],["iDEAL",2,"50.00","20.00"],)"
            R"(["tables.online_payment.method.other",2,"10.00","0.00"]])");
  EXPECT_EQ(rows_of(books.report("payments_per_method", R"({"from": "2026-04-01"})")), R"([["Card",1,"9.00","0.00"]])");
  auto columns = books.report("payments_per_method", "{}");
  ASSERT_TRUE(columns);
  EXPECT_EQ(boost::json::serialize(columns->at("columns")),
            R"([{"key":"method","type":"Text","label":"tables.online_payment.method"},)"
            R"({"key":"payments","type":"Integer","label":"payments"},)"
            R"({"key":"amount","type":"Amount","label":"Amount"},{"key":"refunded","type":"Amount","label":"refunded"}])");

  EXPECT_EQ(rows_of(books.report("payments_per_method", R"({"to": "31-03-2026"})")),
            R"({"code":"invalid","params":{"type":"Date","why":"\"31-03-2026\" is not a date, YYYY-MM-DD"},"column":"to"})");
}

TEST(PaymentsPerMethod, WithoutRefundsNothingIsRefunded) {
  std::string tables = kBankTables;
  // Renames the table in the release text, so that these books have no payment_refund. The 16
  // characters are the name with its quotes; the colon and brace stay. If the text is not found,
  // replace throws std::out_of_range, so the test cannot pass with the refunds still there.
  tables.replace(tables.find("\"payment_refund\": {"), 16, "\"refund_elsewhere\"");
  Payouts books(bank_release_text(tables));
  books.payment(4000, Value(), {{"method", books.choice("online_payment", "method", "ideal")},
                                {"paid_on", moment("2026-03-01T10:00:00Z")}});
  EXPECT_EQ(rows_of(books.report("payments_per_method", "{}")), R"([["iDEAL",1,"40.00","0.00"]])");
}

}  // namespace
}  // namespace tarnivel
