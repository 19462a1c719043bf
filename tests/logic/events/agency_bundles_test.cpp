// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/events/agency_bundles.h"

#include <gtest/gtest.h>

#include "logic/events/events_fixture.h"

namespace tarnivel::agency_bundles_test {
namespace {

using namespace events_test;

// A period as the test reads it: its days, used, carried and overage.
std::string period_words(AgencyShop& shop, std::uint64_t id) {
  std::string out;
  for (const char* column : {"period", "used", "carried", "overage"}) {
    if (!out.empty()) out += " ";
    out += shop.word("bundle_period", id, column);
  }
  return out;
}

// The tests index into this list, so they rely on ids_of giving the periods in the order they were
// made.
std::vector<std::string> periods(AgencyShop& shop) {
  std::vector<std::string> out;
  for (std::uint64_t id : shop.ids_of("bundle_period")) out.push_back(period_words(shop, id));
  return out;
}

// Each settling works on the bundle's latest period: it recounts the hours, invoices what goes
// beyond, and opens a next period once the latest has ended. The steps build on each other's rows,
// so their order matters.
TEST(SettleBundle, ARetainerRunsMonthByMonthAndCarriesItsHoursOver) {
  AgencyShop shop;
  const std::uint64_t bundle = shop.insert("bundle", {{"name", text("Onderhoud")}, {"client", ref(shop.client)},
                                                      {"type", shop.choice("bundle", "type", "retainer")},
                                                      {"hours", hours(10)},
                                                      {"unused", shop.choice("bundle", "unused", "carry_over")},
                                                      {"overage_rate", price("100.00")}});
  shop.insert("ticket_time", {{"bundle", ref(bundle)}, {"date", day("2026-02-10")}, {"duration", hours(6)}});
  // Dated a day before the first period starts, and the next row has no date at all. Neither may
  // count, which the 50 hours would make plain.
  shop.insert("ticket_time", {{"bundle", ref(bundle)}, {"date", day("2026-01-30")}, {"duration", hours(50)}});
  shop.insert("ticket_time", {{"bundle", ref(bundle)}, {"duration", hours(50)}});

  // The first period starts on the day of settling. The next would start on the 31st, clamped to
  // 28 February, so this one ends on the 27th. Used is the 6 hours of 10 February, 21600 seconds.
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-01-31", bundle));
  EXPECT_EQ(periods(shop), (std::vector<std::string>{"2026-01-31..2026-02-27 21600s - -"}));
  EXPECT_EQ(shop.word("bundle_period", shop.ids_of("bundle_period")[0], "included"), "36000s");

  // Long after the last period ended: it is settled once more and one new period follows.
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-05-05", bundle));
  EXPECT_EQ(periods(shop), (std::vector<std::string>{"2026-01-31..2026-02-27 21600s - -",
                                                     "2026-02-28..2026-03-30 - - -"}));

  // The second period carries the four unused hours; half an hour beyond is invoiced once.
  shop.hour(shop.insert("project", {{"name", text("Intern")}}), day_number("2026-03-01"), 14 * 3600 + 1800,
            {{"bundle", ref(bundle)}});
  // Hours on a project count towards the bundle just as ticket time does. Of 14.5 hours used, 10
  // are included and 4 carried over from the first period (10 - 6), which leaves 0.5 hour, or 1800
  // seconds, at 100.00.
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-03-05", bundle));
  EXPECT_EQ(periods(shop)[1], "2026-02-28..2026-03-30 52200s 14400s 1800s");
  ASSERT_EQ(shop.ids_of("sales_document").size(), 1u);
  const std::uint64_t invoice = shop.ids_of("sales_document")[0];
  EXPECT_EQ(shop.word("sales_document", invoice, "date"), "2026-03-05");
  EXPECT_EQ(shop.word("sales_document", invoice, "client"), "#" + std::to_string(shop.client));
  const std::vector<std::vector<std::string>> lines = shop.sales_lines(invoice);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][0], "Onderhoud \u2014 meeruren");
  EXPECT_EQ(lines[0][1], "0.5");
  EXPECT_EQ(lines[0][2], "100.00");
  // The period points to the invoice line that billed its overage.
  const std::uint64_t second = shop.ids_of("bundle_period")[1];
  EXPECT_NE(shop.word("bundle_period", second, "invoice_line"), "-");

  // One hour more raises the overage to 1.5 hours, but the period was invoiced already, so no
  // second document appears.
  shop.insert("ticket_time", {{"bundle", ref(bundle)}, {"date", day("2026-03-02")}, {"duration", hours(1)}});
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-03-06", bundle));
  EXPECT_EQ(periods(shop)[1], "2026-02-28..2026-03-30 55800s 14400s 5400s");
  EXPECT_EQ(shop.ids_of("sales_document").size(), 1u);

  // The periods keep to the 31st they started on, each clamped to its month on its own.
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-05-05", bundle));
  // One call adds at most one period, so reaching May takes two: the first opens the period from
  // 31 March, the second the one from 30 April.
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-05-06", bundle));
  ASSERT_EQ(periods(shop).size(), 4u);
  // The first 22 characters are the two dates with the dots between them; the hours are left out
  // of the comparison.
  EXPECT_EQ(periods(shop)[2].substr(0, 22), "2026-03-31..2026-04-29");
  EXPECT_EQ(periods(shop)[3].substr(0, 22), "2026-04-30..2026-05-30");
}

// Neither bundle here sets a type. Such a bundle gets a single period from the day of settling to
// its expiry, and is used up once the hours used reach the hours bought.
TEST(SettleBundle, APrepaidBundleIsUsedUp) {
  AgencyShop shop;
  // No hours and no expiry: the period stays open-ended, and 0 used of 0 is already used up.
  const std::uint64_t empty = shop.insert("bundle", {{"name", text("Leeg")}});
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-04-01", empty));
  EXPECT_EQ(periods(shop), (std::vector<std::string>{"2026-04-01.. 0s - -"}));
  EXPECT_EQ(shop.word("bundle", empty, "state"), "used_up");

  const std::uint64_t ten = shop.insert("bundle", {{"name", text("Strippenkaart")}, {"hours", hours(10)},
                                                   {"expires", day("2026-06-30")}, {"client", ref(shop.client)}});
  // Dated after the day of settling but inside the period, so it counts: 9 hours of 10, and the
  // bundle stays active.
  shop.insert("ticket_time", {{"bundle", ref(ten)}, {"date", day("2026-04-02")}, {"duration", hours(9)}});
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-04-01", ten));
  EXPECT_EQ(periods(shop)[1], "2026-04-01..2026-06-30 32400s - -");
  EXPECT_EQ(shop.word("bundle", ten, "state"), "active");
  // The expiry day itself still counts, the day after does not: 9 + 1 = 10 hours, exactly the
  // bundle.
  shop.insert("ticket_time", {{"bundle", ref(ten)}, {"date", day("2026-06-30")}, {"duration", hours(1)}});
  shop.insert("ticket_time", {{"bundle", ref(ten)}, {"date", day("2026-07-01")}, {"duration", hours(5)}});
  // Today lies after the bundle expired: its last period is settled.
  ASSERT_TRUE(shop.call_on(settle_bundle, "2026-08-01", ten));
  EXPECT_EQ(periods(shop)[1], "2026-04-01..2026-06-30 36000s - -");
  EXPECT_EQ(shop.word("bundle", ten, "state"), "used_up");
  // One period for each of the two bundles: an expired bundle gets no next one.
  EXPECT_EQ(shop.ids_of("bundle_period").size(), 2u);
}

// Two hours are used of a bundle of one, and there is no client to invoice the extra hour to. The
// refusal leaves no period behind.
TEST(SettleBundle, Refusals) {
  AgencyShop shop;
  const std::uint64_t nobody = shop.insert("bundle", {{"name", text("Zonder klant")}, {"hours", hours(1)}});
  shop.insert("ticket_time", {{"bundle", ref(nobody)}, {"date", day("2026-04-02")}, {"duration", hours(2)}});
  auto refused = shop.call_on(settle_bundle, "2026-04-01", nobody);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), kMissingBody);
  EXPECT_TRUE(shop.ids_of("bundle_period").empty());
  // An id that does not exist gets the same answer.
  EXPECT_EQ(shop.act("settle_bundle", 999), kMissingBody);
}

}  // namespace
}  // namespace tarnivel
