/*
 * Checks what invoice_subscription writes: the period and amount on the subscription_invoice row,
 * the lines of the sales document, and the dates moved on the subscription. The tests run the
 * action, take the period rows with invoiced_periods(), follow the invoice reference to the
 * document and read its lines with invoice_lines(). Running the action again invoices the next
 * period, since it continues from the next_invoice that the previous run left. The last test
 * checks the rounding of scale_by_ratio on its own.
 */
#include "logic/marketing/subscription_invoicing.h"

#include <gtest/gtest.h>

#include "logic/marketing/subscription_fixture.h"

namespace tarnivel::subscription_test::subscription_invoicing_test {
namespace {

// The part of a sales line that the tests compare, with the numbers as text so that expected
// values read like an invoice.
struct InvoiceLine {
  std::string description;
  std::string quantity;  // two decimals
  std::string price;     // two decimals
  Value vat_code;
  // Compares the VAT code too, which the output operator leaves out: two lines that print the same
  // can still differ in it.
  bool operator==(const InvoiceLine&) const = default;
};
// Stands in the same namespace as InvoiceLine, which is how GoogleTest finds it when it prints a
// failed comparison.
std::ostream& operator<<(std::ostream& out, const InvoiceLine& line) {
  return out << line.description << " " << line.quantity << " x " << line.price;
}

// Goes through the sales lines of the whole shop, keeps those of the document and puts them in
// order of position, so a test also checks the order in which the lines were written.
std::vector<InvoiceLine> invoice_lines(Business& shop, std::uint64_t document) {
  const FoundTable t = shop.table("sales_line");
  std::vector<std::pair<std::int64_t, InvoiceLine>> found;
  for (const Row& row : shop.rows("sales_line")) {
    if (cell(t.table, row, "document") != ref(document)) continue;
    const Value& position = cell(t.table, row, "position");
    // A line without a position counts as 0 and comes first, instead of failing on the read.
    found.emplace_back(position.is<Value::Integer>() ? position.get<Value::Integer>().value : 0,
                       InvoiceLine{std::string(cell_text(cell(t.table, row, "description"))),
                                   money(rescaled_price(cell(t.table, row, "quantity"))),
                                   money(rescaled_price(cell(t.table, row, "price"))),
                                   clone_value(cell(t.table, row, "vat_code"))});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InvoiceLine> lines;
  for (auto& [position, line] : found) lines.push_back(std::move(line));
  return lines;
}

// The subscription_invoice rows of the subscription, ascending.
std::vector<Row> invoiced_periods(Business& shop, std::uint64_t subscription) {
  // Nothing is sorted here: the order is the one in which shop.rows gives them, and the tests rely
  // on it when they take periods[0] and periods[1] as the first and second invoice.
  const FoundTable t = shop.table("subscription_invoice");
  std::vector<Row> found;
  for (Row& row : shop.rows("subscription_invoice"))
    if (cell(t.table, row, "subscription") == ref(subscription)) found.push_back(std::move(row));
  return found;
}

// The first period is 2026-03-15 to 2026-04-14. The lines and charges are dated right at its
// edges, a day inside or a day outside, so an error of one day in either direction changes the
// invoice.
TEST(SubscriptionInvoicing, AMonthlyPeriodWithSetUpFeeAndDueCharges) {
  Business shop;
  ASSERT_TRUE(shop.change("product", shop.plan, {{"setup_fee", price("25.00")}}));
  const std::uint64_t subscription =
      shop.subscription("2026-03-15", "monthly", "active", {{"reference", text("PO-17")}});
  // 10.00 less 15% is 8.50. The invoice shows the discount inside the price, as 1.00 x 8.50.
  shop.line(subscription, "10.00", validity("2026-01-01"), {{"discount", percentage("0.15")}});
  shop.line(subscription, "5.00", validity("2026-01-01", "2026-03-14"));  // ended the day before
  shop.line(subscription, "7.00", validity("2026-04-15"));                // starts the day after
  // Uses the other VAT code and a quantity of 2, so that a charge cannot be mistaken for a plan
  // line or the set-up fee.
  const auto charge = [&](const char* date, const char* description) {
    return shop.insert("subscription_charge", {{"subscription", ref(subscription)}, {"date", day(date)},
                                               {"description", text(description)}, {"quantity", quantity("2")},
                                               {"price", price("3.00")}, {"vat_code", ref(shop.v9)}});
  };
  const std::uint64_t due = charge("2026-04-14", "Installatie");
  const std::uint64_t later = charge("2026-04-15", "Training");

  auto done = shop.run("invoice_subscription", subscription);
  ASSERT_TRUE(done) << body(done.error());
  auto periods = invoiced_periods(shop, subscription);
  ASSERT_EQ(periods.size(), 1u);
  const FoundTable invoices = shop.table("subscription_invoice");
  EXPECT_EQ(cell(invoices.table, periods[0], "period"), validity("2026-03-15", "2026-04-14"));
  EXPECT_EQ(money(cell(invoices.table, periods[0], "amount")), "8.50") << "fee and charges are not the period's";
  const std::uint64_t document = reference_id(cell(invoices.table, periods[0], "invoice")).value();
  EXPECT_EQ(shop.cell_of("sales_document", document, "date"), day("2026-03-15"));
  EXPECT_EQ(shop.cell_of("sales_document", document, "reference"), text("PO-17"));
  EXPECT_EQ(shop.choice_of("sales_document", document, "type"), "invoice");
  EXPECT_EQ(shop.choice_of("sales_document", document, "state"), "draft");
  // The recurring lines come first, then the set-up fee under the name of the plan, then the
  // charges.
  EXPECT_EQ(invoice_lines(shop, document), (std::vector<InvoiceLine>{{"Basis", "1.00", "8.50", ref(shop.v21)},
                                                                     {"Basis", "1.00", "25.00", ref(shop.v21)},
                                                                     {"Installatie", "2.00", "3.00", ref(shop.v9)}}));
  // The reference to the invoice line marks a charge as billed. The later one stays empty and is
  // picked up by the next run.
  EXPECT_FALSE(shop.cell_of("subscription_charge", due, "invoice_line").is_null());
  EXPECT_TRUE(shop.cell_of("subscription_charge", later, "invoice_line").is_null());
  EXPECT_EQ(shop.cell_of("subscription", subscription, "next_invoice"), day("2026-04-15"));
  EXPECT_EQ(shop.cell_of("subscription", subscription, "invoiced_until"), day("2026-04-14"));

  // The next period: no set-up fee, the waiting charge, the line that starts in it.
  ASSERT_TRUE(shop.run("invoice_subscription", subscription));
  periods = invoiced_periods(shop, subscription);
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(cell(invoices.table, periods[1], "period"), validity("2026-04-15", "2026-05-14"));
  // 8.50 for the discounted line plus 7.00 for the one valid from 2026-04-15. The training charge
  // is on the invoice but not in this amount.
  EXPECT_EQ(money(cell(invoices.table, periods[1], "amount")), "15.50");
  const std::uint64_t second = reference_id(cell(invoices.table, periods[1], "invoice")).value();
  EXPECT_EQ(invoice_lines(shop, second), (std::vector<InvoiceLine>{{"Basis", "1.00", "8.50", ref(shop.v21)},
                                                                   {"Basis", "1.00", "7.00", ref(shop.v21)},
                                                                   {"Training", "2.00", "3.00", ref(shop.v9)}}));
}

// The first quarter of 2026 has 31 + 28 + 31 = 90 days, and 1 January to 14 February is 45 of
// them. The line is therefore billed for half: quantity 0.50 at the full price of 90.00, which
// makes 45.00.
TEST(SubscriptionInvoicing, AnEndInsideThePeriodShortensTheLastInvoice) {
  Business shop;
  const std::uint64_t subscription = shop.subscription(
      "2026-01-01", "quarterly", "active", {{"end", day("2026-02-14")}});
  shop.line(subscription, "90.00", validity("2026-01-01"));
  ASSERT_TRUE(shop.run("invoice_subscription", subscription));
  auto periods = invoiced_periods(shop, subscription);
  ASSERT_EQ(periods.size(), 1u);
  const FoundTable invoices = shop.table("subscription_invoice");
  EXPECT_EQ(cell(invoices.table, periods[0], "period"), validity("2026-01-01", "2026-02-14"));
  EXPECT_EQ(money(cell(invoices.table, periods[0], "amount")), "45.00");
  const std::uint64_t document = reference_id(cell(invoices.table, periods[0], "invoice")).value();
  EXPECT_EQ(invoice_lines(shop, document), (std::vector<InvoiceLine>{{"Basis", "0.50", "90.00", ref(shop.v21)}}));
  EXPECT_EQ(shop.cell_of("subscription", subscription, "next_invoice"), day("2026-02-15"));

  // next_invoice now lies a day after the end, so no period is left; the refusal must not leave a
  // second row behind.
  auto refused = shop.run("invoice_subscription", subscription);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("ended"));
  EXPECT_EQ(invoiced_periods(shop, subscription).size(), 1u);
}

// A price changed inside a period splits its line there: each part is invoiced for the
// days it covers, so the period is billed once, the old price up to the change and the
// new one after it.
TEST(SubscriptionInvoicing, ALineValidOnPartOfThePeriodIsInvoicedForItsDays) {
  Business shop;
  const std::uint64_t subscription = shop.subscription("2026-01-01", "quarterly", "active");
  shop.line(subscription, "90.00", validity("2026-01-01", "2026-02-14"));
  shop.line(subscription, "180.00", validity("2026-02-15"));
  ASSERT_TRUE(shop.run("invoice_subscription", subscription));
  auto periods = invoiced_periods(shop, subscription);
  ASSERT_EQ(periods.size(), 1u);
  const FoundTable invoices = shop.table("subscription_invoice");
  EXPECT_EQ(cell(invoices.table, periods[0], "period"), validity("2026-01-01", "2026-03-31"));
  EXPECT_EQ(money(cell(invoices.table, periods[0], "amount")), "135.00");  // 45 days at 90, 45 at 180
  const std::uint64_t document = reference_id(cell(invoices.table, periods[0], "invoice")).value();
  // The part shows in the quantity and not in the price: 0.50 x 90.00 = 45.00 and 0.50 x 180.00 =
  // 90.00, together the 135.00 of the period.
  EXPECT_EQ(invoice_lines(shop, document), (std::vector<InvoiceLine>{{"Basis", "0.50", "90.00", ref(shop.v21)},
                                                                      {"Basis", "0.50", "180.00", ref(shop.v21)}}));
}

TEST(SubscriptionInvoicing, PeriodsFollowTheInterval) {
  Business shop;
  // A period ends the day before the next one starts. Six months from 2026-01-31 is 2026-07-31, so
  // it ends on the 30th; a year from 2024-02-29 falls back to 2025-02-28, so it ends on the 27th.
  // An end equal to the start still leaves one day to invoice.
  struct Case {
    const char* interval;
    const char* start;
    const char* end;  // "" for none
    Value period;
  } cases[] = {
      {"weekly", "2026-03-02", "", validity("2026-03-02", "2026-03-08")},
      {"half_yearly", "2026-01-31", "", validity("2026-01-31", "2026-07-30")},
      {"yearly", "2024-02-29", "", validity("2024-02-29", "2025-02-27")},
      {"monthly", "2026-03-15", "2026-03-15", validity("2026-03-15", "2026-03-15")},
  };
  for (const Case& c : cases) {
    // The end cell is passed only for the case that has one, so the others run with an open end.
    const std::uint64_t subscription =
        *c.end ? shop.subscription(c.start, c.interval, "active", {{"end", day(c.end)}})
               : shop.subscription(c.start, c.interval);
    auto done = shop.run("invoice_subscription", subscription);
    ASSERT_TRUE(done) << c.interval << ": " << body(done.error());
    const auto periods = invoiced_periods(shop, subscription);
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_EQ(cell(shop.table("subscription_invoice").table, periods[0], "period"), c.period) << c.interval;
    EXPECT_EQ(money(cell(shop.table("subscription_invoice").table, periods[0], "amount")), "0.00")
        << "a period without lines is still invoiced";
  }
  // Ending the day before the next period: nothing to invoice.
  const std::uint64_t ended = shop.subscription("2026-03-15", "monthly", "active", {{"end", day("2026-03-14")}});
  auto refused = shop.run("invoice_subscription", ended);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("ended"));
  EXPECT_TRUE(invoiced_periods(shop, ended).empty());
}

TEST(SubscriptionInvoicing, ScaleByRatioRoundsHalfAwayFromZero) {
  // The value is a x b / c, rounded to the nearest whole: 7 x 1 / 3 = 2.33 gives 2, while 1/2
  // gives 1 and -1/2 gives -1. A ratio over zero gives 0 and not an empty result, which the loop
  // relies on when it asserts a value for each case.
  const struct {
    i128 a, b, c, expected;
  } cases[] = {{10'000'000'000, 45, 90, 5'000'000'000}, {1, 1, 2, 1}, {-1, 1, 2, -1}, {7, 1, 3, 2}, {5, 3, 0, 0}};
  for (const auto& c : cases) {
    const std::optional<i128> scaled = scale_by_ratio(c.a, c.b, c.c);
    ASSERT_TRUE(scaled.has_value());
    // The casts to long long are only for the message; these values fit, and the comparison itself
    // is done in i128.
    EXPECT_TRUE(*scaled == c.expected) << static_cast<long long>(c.a) << " " << static_cast<long long>(*scaled);
  }
}

}  // namespace
}  // namespace tarnivel::subscription_test
