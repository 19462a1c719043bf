// Subscriptions on the release the product ships: the bookkeeper invoices a yearly
// subscription whose revenue is spread over its months, runs the invoices of every
// subscription due, changes a plan, cancels now and at the term, reactivates and
// activates, and reads the recurring revenue, the churn and the deferred revenue.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logic/core/fixed_clock.h"
#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::subscriptions_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::cell_words;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

Value date(const char* text) { return Value(Value::Date{*parse_date(text)}); }

// Told on 2026-06-17: cancelling now, activating and the churn of the year up to today
// take that day.
TEST(SubscriptionsInTheShippedRelease, SubscriptionsAreInvoicedChangedCancelledAndReported) {
  fixed_clock::tell_on_the_default_day();
  ShippedAdministration shop;
  const char* role = "bookkeeper";
  const std::uint64_t v21 = shop.shipped("vat_code", "V21");
  const std::uint64_t settings = shop.rows("settings").front().id;
  auto spread = shop.change("owner", "settings", settings, {{"revenue_spread", "even"}});
  ASSERT_TRUE(spread) << answer_text(spread);
  auto plan = [&](const char* name, const char* price, const char* interval) {
    auto made = shop.insert(role, "product", {{"name", name}, {"subscription", true}, {"interval", interval},
                                             {"sales_price", price}, {"vat_code", v21}});
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };
  const std::uint64_t basic = plan("Hosting", "10.00", "monthly");
  const std::uint64_t plus = plan("Hosting plus", "20.00", "monthly");
  const std::uint64_t yearly = plan("Hosting jaar", "120.00", "yearly");
  auto client = shop.insert(role, "relation", {{"kind", "client"}, {"name", "Webwinkel Noord"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto subscription = [&](std::uint64_t of_plan, const char* interval, const char* start, const char* price,
                          const char* state = "active") {
    auto made = shop.insert(role, "subscription", {{"client", id_of(client)}, {"plan", of_plan}, {"state", state},
                                                  {"start", start}, {"interval", interval}});
    EXPECT_TRUE(made) << answer_text(made);
    auto line = shop.insert(role, "subscription_line",
                            {{"subscription", id_of(made)}, {"position", 1}, {"product", of_plan},
                             {"description", "Hosting"}, {"quantity", "1"}, {"price", price}, {"vat_code", v21},
                             {"valid", {{"from", start}, {"to", nullptr}}}});
    EXPECT_TRUE(line) << answer_text(line);
    return id_of(made);
  };
  auto invoices_of = [&](std::uint64_t of) {
    std::vector<std::uint64_t> documents;
    for (const Row& invoiced : shop.rows("subscription_invoice"))
      if (shop.cell_of("subscription_invoice", invoiced.id, "subscription") == ref(of))
        documents.push_back(shop.cell_of("subscription_invoice", invoiced.id, "invoice").get<Value::Reference>().id);
    return documents;
  };

  // The year invoiced at once, dated at its start and sent: its revenue is spread evenly.
  const std::uint64_t year = subscription(yearly, "yearly", "2026-01-01", "120.00");
  EXPECT_TRUE(shop.cell_of("subscription", year, "number").is<Value::SerialNumber>());
  auto invoiced = shop.run(role, "invoice_subscription", year);
  ASSERT_TRUE(invoiced) << answer_text(invoiced);
  ASSERT_EQ(invoices_of(year).size(), 1u);
  const std::uint64_t invoice = invoices_of(year)[0];
  EXPECT_EQ(shop.cell_of("sales_document", invoice, "net"), Value(Value::Amount{12000}));
  EXPECT_EQ(shop.cell_of("subscription", year, "next_invoice"), date("2027-01-01"));
  auto dated = shop.change(role, "sales_document", invoice, {{"date", "2026-01-01"}});
  ASSERT_TRUE(dated) << answer_text(dated);
  auto sent = shop.run(role, "send", invoice);
  ASSERT_TRUE(sent) << answer_text(sent);
  for (const auto& [day, deferred] : std::initializer_list<std::pair<const char*, const char*>>{
           {"2026-01-31", "110.00"}, {"2026-06-30", "60.00"}}) {
    auto report = shop.report(role, "deferred_revenue", {{"date", day}});
    ASSERT_TRUE(report) << answer_text(report);
    EXPECT_EQ(boost::json::serialize(report->at("rows")), "[[" + std::to_string(year) + ",\"" + deferred + "\"]]")
        << day;
  }

  // A monthly subscription moved to the larger plan from March, then cancelled now.
  const std::uint64_t moved = subscription(basic, "monthly", "2026-01-01", "10.00");
  auto changed = shop.run(role, "change_plan", moved, {{"plan", plus}, {"date", "2026-03-01"}});
  ASSERT_TRUE(changed) << answer_text(changed);
  EXPECT_EQ(shop.cell_of("subscription", moved, "plan"), ref(plus));
  auto cancelled = shop.run(role, "cancel_now", moved);
  ASSERT_TRUE(cancelled) << answer_text(cancelled);
  EXPECT_EQ(shop.choice_of("subscription", moved, "state"), "cancelled");
  EXPECT_TRUE(shop.cell_of("subscription", moved, "end").is<Value::Date>());

  // Every subscription due up to the end of November: only the one from October.
  const std::uint64_t autumn = subscription(basic, "monthly", "2026-10-01", "10.00");
  auto generated = shop.run(role, "generate_subscription_invoices", std::nullopt, {{"date", "2026-11-30"}});
  ASSERT_TRUE(generated) << answer_text(generated);
  EXPECT_EQ(invoices_of(autumn).size(), 2u);
  EXPECT_EQ(invoices_of(moved).size(), 0u);
  EXPECT_EQ(shop.cell_of("subscription", autumn, "next_invoice"), date("2026-12-01"));

  // Cancelled at the term, it ends where it was invoiced; reactivated, it runs on.
  auto at_term = shop.run(role, "cancel_at_term", autumn);
  ASSERT_TRUE(at_term) << answer_text(at_term);
  EXPECT_EQ(shop.choice_of("subscription", autumn, "state"), "non_renewing");
  EXPECT_EQ(shop.cell_of("subscription", autumn, "end"), date("2026-11-30"));
  auto reactivated = shop.run(role, "reactivate", autumn);
  ASSERT_TRUE(reactivated) << answer_text(reactivated);
  EXPECT_EQ(shop.choice_of("subscription", autumn, "state"), "active");
  EXPECT_TRUE(shop.cell_of("subscription", autumn, "end").is_null());

  // A trial activated: its next invoice is no longer in the past.
  const std::uint64_t trial = subscription(basic, "monthly", "2026-02-01", "10.00", "trial");
  auto activated = shop.run(role, "activate", trial);
  ASSERT_TRUE(activated) << answer_text(activated);
  EXPECT_EQ(shop.choice_of("subscription", trial, "state"), "active");
  const Value next = shop.cell_of("subscription", trial, "next_invoice");
  ASSERT_TRUE(next.is<Value::Date>());
  EXPECT_GT(next.get<Value::Date>().day, *parse_date("2026-02-01"));

  // Running on the first of June: the year, the changed plan and the trial that has
  // since started (the autumn one has not).
  auto recurring = shop.report(role, "recurring_revenue", {{"date", "2026-06-01"}});
  ASSERT_TRUE(recurring) << answer_text(recurring);
  const std::string c = std::to_string(id_of(client));
  EXPECT_EQ(boost::json::serialize(recurring->at("rows")),
            "[[" + std::to_string(year) + "," + c + "," + std::to_string(yearly) + R"(,"120.00","10.00"],[)" +
                std::to_string(moved) + "," + c + "," + std::to_string(plus) + R"(,"20.00","20.00"],[)" +
                std::to_string(trial) + "," + c + "," + std::to_string(basic) + R"(,"10.00","10.00"]])");

  // In the year up to today one subscription ended, the one of 20.00 a month.
  auto churn = shop.report(role, "churn");
  ASSERT_TRUE(churn) << answer_text(churn);
  std::int64_t ended = 0;
  for (const auto& period : churn->at("rows").as_array()) {
    ended += period.at(3).to_number<std::int64_t>();
    if (period.at(3) == 1) { EXPECT_EQ(period.at(5), "20.00") << answer_text(churn); }
  }
  EXPECT_EQ(ended, 1) << answer_text(churn);
}

// A subscription of a new client on a new plan "Hosting" of 10.00, with more cells: the
// answer to its insert.
auto hosting_subscription(ShippedAdministration& shop, const char* interval, const char* state, const char* start,
                          const boost::json::object& more) {
  const char* role = "bookkeeper";
  auto plan = shop.insert(role, "product", {{"name", "Hosting"}, {"subscription", true}, {"interval", interval},
                                            {"sales_price", "10.00"}, {"vat_code", shop.shipped("vat_code", "V21")}});
  auto client = shop.insert(role, "relation", {{"kind", "client"}, {"name", "Webwinkel Noord"}});
  boost::json::object row{{"client", id_of(client)}, {"plan", id_of(plan)}, {"state", state}, {"start", start},
                          {"interval", interval}};
  for (const auto& cell : more) row[cell.key()] = cell.value();
  return shop.insert(role, "subscription", row);
}

// A shipped administration that spreads subscription revenue pro rata, with one client.
struct SpreadBooks {
  ShippedAdministration shop;
  const char* role = "bookkeeper";
  std::uint64_t v21 = shop.shipped("vat_code", "V21");
  std::uint64_t client = 0;

  SpreadBooks() {
    const std::uint64_t settings = shop.rows("settings").front().id;
    auto spread = shop.change("owner", "settings", settings, {{"revenue_spread", "pro_rata"}});
    EXPECT_TRUE(spread) << answer_text(spread);
    client = id_of(shop.insert(role, "relation", {{"kind", "client"}, {"name", "Webwinkel Noord"}}));
  }
  // A yearly subscription from 2026-01-01 with one line of 365.00 on a plan of its own
  // (with the set-up fee when not empty), invoiced and sent: its invoice.
  std::uint64_t sent_year(const char* setup_fee) {
    boost::json::object product{{"name", "Hosting jaar"}, {"subscription", true}, {"interval", "yearly"},
                                {"sales_price", "365.00"}, {"vat_code", v21}};
    if (*setup_fee != '\0') product["setup_fee"] = setup_fee;
    const std::uint64_t plan = id_of(shop.insert(role, "product", product));
    auto made = shop.insert(role, "subscription", {{"client", client}, {"plan", plan}, {"state", "active"},
                                                   {"start", "2026-01-01"}, {"interval", "yearly"}});
    EXPECT_TRUE(made) << answer_text(made);
    auto line = shop.insert(role, "subscription_line",
                            {{"subscription", id_of(made)}, {"position", 1}, {"product", plan},
                             {"description", "Hosting"}, {"quantity", "1"}, {"price", "365.00"}, {"vat_code", v21},
                             {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}});
    EXPECT_TRUE(line) << answer_text(line);
    auto invoiced = shop.run(role, "invoice_subscription", id_of(made));
    EXPECT_TRUE(invoiced) << answer_text(invoiced);
    subscription = id_of(made);
    std::uint64_t invoice = 0;
    for (const Row& row : shop.rows("subscription_invoice"))
      if (shop.cell_of("subscription_invoice", row.id, "subscription") == ref(subscription))
        invoice = shop.cell_of("subscription_invoice", row.id, "invoice").get<Value::Reference>().id;
    auto sent = shop.run(role, "send", invoice);
    EXPECT_TRUE(sent) << answer_text(sent);
    return invoice;
  }
  // The invoice credited by a credit note dated on the day (a line's quantity changed
  // first when given) and sent: the credit note.
  std::uint64_t credit(std::uint64_t invoice, const char* date, const char* quantity = nullptr) {
    auto credited = shop.run(role, "credit", invoice);
    EXPECT_TRUE(credited) << answer_text(credited);
    std::uint64_t note = 0;
    for (const Row& row : shop.rows("sales_document"))
      if (shop.cell_of("sales_document", row.id, "origin") == ref(invoice)) note = row.id;
    auto dated = shop.change(role, "sales_document", note, {{"date", date}});
    EXPECT_TRUE(dated) << answer_text(dated);
    if (quantity != nullptr)
      for (const Row& row : shop.rows("sales_line"))
        if (shop.cell_of("sales_line", row.id, "document") == ref(note)) {
          auto changed = shop.change(role, "sales_line", row.id, {{"quantity", quantity}});
          EXPECT_TRUE(changed) << answer_text(changed);
        }
    auto sent = shop.run(role, "send", note);
    EXPECT_TRUE(sent) << answer_text(sent);
    return note;
  }
  // Per month of 2026 (its first day) and account code, the sum of the amounts booked,
  // in cents; months and accounts that sum to nothing are left out.
  std::map<std::pair<std::string, std::string>, std::int64_t> movements() {
    std::map<std::pair<std::string, std::string>, std::int64_t> sums;
    for (const Row& line : shop.rows("ledger_line")) {
      const std::uint64_t entry = shop.cell_of("ledger_line", line.id, "entry").get<Value::Reference>().id;
      const std::string month = cell_words(shop.cell_of("entry", entry, "date")).substr(0, 7);
      const std::uint64_t account = shop.cell_of("ledger_line", line.id, "account").get<Value::Reference>().id;
      const std::string code = cell_words(shop.cell_of("ledger_account", account, "code"));
      sums[{month, code}] += static_cast<std::int64_t>(shop.cell_of("ledger_line", line.id, "amount").get<Value::Amount>().units);
    }
    std::erase_if(sums, [](const auto& sum) { return sum.second == 0; });
    return sums;
  }
  // What the deferred revenue report leaves on the subscription on the day.
  std::string deferred_on(const char* date) {
    auto report = shop.report(role, "deferred_revenue", {{"date", date}});
    EXPECT_TRUE(report) << answer_text(report);
    for (const auto& row : report->at("rows").as_array())
      if (row.at(0) == subscription) return boost::json::serialize(row.at(1));
    return "none";
  }
  std::uint64_t subscription = 0;
};

// A yearly invoice with a set-up fee, spread and credited in full on 20 January: the
// credit note takes back the deferral that was still running, so that no month of the
// year, January included, is left with revenue or deferred revenue of it, and nothing is
// released after it. Half of another one credited on 10 March takes back half of each
// month still deferred (April to December, 275.00 of 365.00 pro rata).
TEST(SubscriptionsInTheShippedRelease, ACreditNoteTakesBackTheSpreadItCredits) {
  {
    SpreadBooks books;
    const std::uint64_t invoice = books.sent_year("25.00");
    EXPECT_EQ(books.deferred_on("2026-01-31"), "\"334.00\"");
    books.credit(invoice, "2026-01-20");
    EXPECT_EQ(books.movements(), (std::map<std::pair<std::string, std::string>, std::int64_t>{}));
    EXPECT_EQ(books.deferred_on("2026-01-31"), "none");  // nothing left deferred: no row
    EXPECT_EQ(books.deferred_on("2026-06-30"), "none");
  }
  {
    SpreadBooks books;
    const std::uint64_t invoice = books.sent_year("");
    books.credit(invoice, "2026-03-10", "-0.5");
    EXPECT_EQ(books.deferred_on("2026-03-31"), "\"137.50\"");
    EXPECT_EQ(books.deferred_on("2026-06-30"), "\"92.00\"");  // half of July to December's 184.00
    const auto moved = books.movements();
    EXPECT_EQ(moved.at({"2026-04", "8000"}), -1500);  // half of April's 30.00 still comes in
    EXPECT_EQ(moved.at({"2026-12", "8000"}), -1550);
    EXPECT_EQ(moved.at({"2026-03", "1660"}), 13750 + 3100) << "the March release and the half taken back";
  }
  {
    // Spreading switched off before the credit: the credit note still takes back the
    // deferral that the invoice has, the 334.00 of February to December from 1660, not
    // the whole year's revenue from 8000 in January.
    SpreadBooks books;
    const std::uint64_t invoice = books.sent_year("25.00");
    auto off = books.shop.change("owner", "settings", books.shop.rows("settings").front().id,
                                 {{"revenue_spread", "none"}});
    ASSERT_TRUE(off) << answer_text(off);
    books.credit(invoice, "2026-01-20");
    EXPECT_EQ(books.movements(), (std::map<std::pair<std::string, std::string>, std::int64_t>{}));
  }
}

// The entry of a posted credit note is not reversed on its own, which would leave the
// note standing without it and its take-back of the spread in the books: the refusal
// names the way, voiding the note, which reverses its entry and its take-back, so that
// the invoice's spread stands again as it was.
TEST(SubscriptionsInTheShippedRelease, ACreditNoteIsUndoneByVoidingItNotByReversingItsEntry) {
  SpreadBooks books;
  const std::uint64_t invoice = books.sent_year("");
  const auto spread = books.movements();
  const std::uint64_t note = books.credit(invoice, "2026-01-20");
  ASSERT_EQ(books.movements(), (std::map<std::pair<std::string, std::string>, std::int64_t>{}));
  const Value entry = books.shop.cell_of("sales_document", note, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  auto reversed = books.shop.run(books.role, "reverse", entry.get<Value::Reference>().id);
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().status, 409);
  EXPECT_EQ(answer_text(reversed),
            R"({"code":"state","params":{"why":"the entry of a posted document: void the document instead",)"
            R"("table":"sales_document","id":)" + std::to_string(note) + R"(},"column":null,"state":"posted"})");

  auto voided = books.shop.change(books.role, "sales_document", note, {{"state", "void"}});
  ASSERT_TRUE(voided) << answer_text(voided);
  EXPECT_EQ(books.movements(), spread);
  EXPECT_EQ(books.deferred_on("2026-01-31"), "\"334.00\"");
}

// Monthly and quarterly subscriptions keep their day of the month, `anchor_day` when it
// is set, and clamp it to each month's end on its own.
TEST(SubscriptionsInTheShippedRelease, PeriodsKeepTheirDayOfTheMonth) {
  struct Case {
    const char* interval;
    const char* start;
    std::optional<std::int64_t> anchor_day;
    std::vector<std::string> dates;  // of the invoices made up to 2026-04-30, then the next invoice
  };
  const Case cases[] = {
      {"monthly", "2026-01-31", std::nullopt, {"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}},
      {"monthly", "2026-01-30", std::nullopt, {"2026-01-30", "2026-02-28", "2026-03-30", "2026-04-30", "2026-05-30"}},
      {"monthly", "2026-02-28", 31, {"2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31"}},
      {"monthly", "2026-02-28", std::nullopt, {"2026-02-28", "2026-03-28", "2026-04-28", "2026-05-28"}},
      {"quarterly", "2025-11-30", std::nullopt, {"2025-11-30", "2026-02-28", "2026-05-30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " from " + c.start);
    ShippedAdministration shop;
    const char* role = "bookkeeper";
    boost::json::object more;
    if (c.anchor_day) more["anchor_day"] = *c.anchor_day;
    auto subscription = hosting_subscription(shop, c.interval, "active", c.start, more);
    ASSERT_TRUE(subscription) << answer_text(subscription);
    auto generated = shop.run(role, "generate_subscription_invoices", std::nullopt, {{"date", "2026-04-30"}});
    ASSERT_TRUE(generated) << answer_text(generated);
    std::vector<std::string> dates;
    for (const Row& invoiced : shop.rows("subscription_invoice")) {
      const std::uint64_t document = shop.cell_of("subscription_invoice", invoiced.id, "invoice").get<Value::Reference>().id;
      dates.push_back(cell_words(shop.cell_of("sales_document", document, "date")));
    }
    dates.push_back(cell_words(shop.cell_of("subscription", id_of(subscription), "next_invoice")));
    EXPECT_EQ(dates, c.dates);
  }
}

// next_invoice set back by hand onto days already invoiced: the next invoice starts after
// the invoiced days, so no period is billed twice.
TEST(SubscriptionsInTheShippedRelease, ADayInvoicedIsNotInvoicedAgain) {
  ShippedAdministration shop;
  const char* role = "bookkeeper";
  auto subscription = hosting_subscription(shop, "monthly", "active", "2026-01-01", {});
  ASSERT_TRUE(subscription) << answer_text(subscription);
  ASSERT_TRUE(shop.run(role, "invoice_subscription", id_of(subscription)));
  auto back = shop.change(role, "subscription", id_of(subscription), {{"next_invoice", "2026-01-01"}});
  ASSERT_TRUE(back) << answer_text(back);
  auto again = shop.run(role, "invoice_subscription", id_of(subscription));
  ASSERT_TRUE(again) << answer_text(again);
  std::vector<std::string> periods;
  for (const Row& invoiced : shop.rows("subscription_invoice"))
    periods.push_back(format_date(shop.cell_of("subscription_invoice", invoiced.id, "period").get<Value::Validity>().from));
  EXPECT_EQ(periods, (std::vector<std::string>{"2026-01-01", "2026-02-01"}));
  EXPECT_EQ(cell_words(shop.cell_of("subscription", id_of(subscription), "invoiced_until")), "2026-02-28");
}

// A run date typed twenty years on would make a thousand weekly invoices: a run catches a
// subscription up over at most 3660 days, and refuses beyond them with nothing written.
TEST(SubscriptionsInTheShippedRelease, ARunCatchesUpAtMostTheLongestDaySpan) {
  ShippedAdministration shop;
  const char* role = "bookkeeper";
  auto subscription = hosting_subscription(shop, "weekly", "active", "2026-01-01", {});
  ASSERT_TRUE(subscription) << answer_text(subscription);
  auto far = shop.run(role, "generate_subscription_invoices", std::nullopt, {{"date", "2046-01-01"}});
  ASSERT_FALSE(far) << shop.rows("subscription_invoice").size() << " invoices made";
  EXPECT_EQ(answer_text(far), R"({"code":"invalid","params":{"why":"more than 3660 days"},"column":"date"})");
  EXPECT_TRUE(shop.rows("subscription_invoice").empty());
  auto near = shop.run(role, "generate_subscription_invoices", std::nullopt, {{"date", "2026-01-31"}});
  ASSERT_TRUE(near) << answer_text(near);
  EXPECT_EQ(shop.rows("subscription_invoice").size(), 5u);
}

// Lines of 10^20 at 10^16 a piece: a line holds its amount (10^36), two of them leave the
// range. A line beyond the range is refused at the commit, the reports' sums and the
// weekly subscription's month as too large on their column.
TEST(SubscriptionsInTheShippedRelease, SumsBeyondTheRangeAreTooLarge) {
  struct Case {
    const char* what;
    const char* interval;
    const char* state;
    std::vector<const char*> prices;  // of the lines, each for 10^20
    const char* report;
    boost::json::object params;
    std::string answer;  // of the last line's insert when the lines are refused, else of the report
  };
  const Case cases[] = {
      {"a line beyond the range", "monthly", "active", {"10000000000000000000"}, "", {},
       logic_test::too_large_text("amount", "Amount")},
      {"two lines of one subscription", "monthly", "active", {"10000000000000000", "10000000000000000"},
       "recurring_revenue", {{"date", "2026-06-01"}}, logic_test::too_large_text("per_interval")},
      {"the month of a weekly subscription", "weekly", "active", {"10000000000000000"}, "recurring_revenue",
       {{"date", "2026-06-01"}}, logic_test::too_large_text("per_month")},
      {"the month lost by an ended subscription", "monthly", "cancelled", {"10000000000000000", "10000000000000000"},
       "churn", {}, logic_test::too_large_text("monthly_revenue_lost")},
  };
  for (const Case& c : cases) {
    ShippedAdministration shop;
    const char* role = "bookkeeper";
    const std::uint64_t v21 = shop.shipped("vat_code", "V21");
    boost::json::object more;
    // Ended today, inside the year up to today that the churn reads by default: the
    // administration keeps the periods of its current year only.
    if (std::string_view(c.state) == "cancelled") more["end"] = logic_test::today_text(shop);
    auto subscription = hosting_subscription(shop, c.interval, c.state, "2026-01-01", more);
    ASSERT_TRUE(subscription) << c.what << ": " << answer_text(subscription);
    std::string answer;
    std::int64_t position = 0;
    for (const char* price : c.prices) {
      auto line = shop.insert(role, "subscription_line",
                              {{"subscription", id_of(subscription)}, {"position", ++position}, {"description", "Hosting"},
                               {"quantity", "100000000000000000000"}, {"price", price}, {"vat_code", v21},
                               {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}});
      answer = line ? "" : answer_text(line);
    }
    if (*c.report != '\0') answer = answer_text(shop.report(role, c.report, c.params));
    EXPECT_EQ(answer, c.answer) << c.what;
  }
}

}  // namespace
}  // namespace tarnivel::subscriptions_product_release_test
