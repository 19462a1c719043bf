// Marketing on the release the product ships, where what was booked or decided before
// meets what is changed later: deferred revenue after the deferred revenue account is
// changed, a pending direct debit whose amount is raised above what its invoice has
// open, and a renewal beside a cancelled membership.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::marketing_past_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::cell_words;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

// A shop that spreads subscription revenue pro rata.
struct SpreadShop : ShippedAdministration {
  const char* role = "bookkeeper";
  std::uint64_t settings = rows("settings").front().id;
  std::uint64_t v21 = shipped("vat_code", "V21");
  std::uint64_t client = id_of(insert(role, "relation", {{"kind", "client"}, {"name", "Webwinkel Noord"}}));

  SpreadShop() {
    auto spread = change("owner", "settings", settings, {{"revenue_spread", "pro_rata"}});
    EXPECT_TRUE(spread) << answer_text(spread);
  }
  // A yearly subscription from 2026-01-01 of 365.00, invoiced on that day and sent: the
  // subscription.
  std::uint64_t sent_year() {
    const std::uint64_t plan = id_of(insert(role, "product", {{"name", "Hosting jaar"}, {"subscription", true},
                                                               {"interval", "yearly"}, {"sales_price", "365.00"},
                                                               {"vat_code", v21}}));
    const std::uint64_t made = id_of(insert(role, "subscription", {{"client", client}, {"plan", plan},
                                                                  {"state", "active"}, {"start", "2026-01-01"},
                                                                  {"interval", "yearly"}}));
    auto line = insert(role, "subscription_line",
                       {{"subscription", made}, {"position", 1}, {"product", plan}, {"description", "Hosting"},
                        {"quantity", "1"}, {"price", "365.00"}, {"vat_code", v21},
                        {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}});
    EXPECT_TRUE(line) << answer_text(line);
    auto invoiced = run(role, "invoice_subscription", made);
    EXPECT_TRUE(invoiced) << answer_text(invoiced);
    for (const Row& row : rows("subscription_invoice"))
      if (cell_of("subscription_invoice", row.id, "subscription") == ref(made)) {
        const std::uint64_t invoice = cell_of("subscription_invoice", row.id, "invoice").get<Value::Reference>().id;
        auto dated = change(role, "sales_document", invoice, {{"date", "2026-01-01"}});
        EXPECT_TRUE(dated) << answer_text(dated);
        auto sent = run(role, "send", invoice);
        EXPECT_TRUE(sent) << answer_text(sent);
      }
    return made;
  }
  // The deferred revenue report on the day, as its rows.
  std::string deferred_on(const char* day) {
    auto report = this->report(role, "deferred_revenue", {{"date", day}});
    EXPECT_TRUE(report) << answer_text(report);
    return report ? boost::json::serialize(report->at("rows")) : answer_text(report);
  }
};

// The deferred revenue account of the settings changes in July: what was deferred on
// the account named before stays deferred on the days before and after, and a year
// invoiced after the change is deferred on the new account beside it. Clearing the
// setting spreads nothing new but leaves what stands deferred.
TEST(MarketingInTheShippedRelease, DeferredRevenueStaysWhereItWasBooked) {
  SpreadShop shop;
  const std::uint64_t first = shop.sent_year();
  const std::string one = std::to_string(first);
  ASSERT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"]]");

  auto account = shop.insert(shop.role, "ledger_account", {{"code", "1665"}, {"name", "Vooruitgefactureerd"},
                                                           {"type", "balance"}, {"side", "credit"}});
  ASSERT_TRUE(account) << answer_text(account);
  auto moved = shop.change("owner", "settings", shop.settings, {{"deferred_revenue_account", id_of(account)}});
  ASSERT_TRUE(moved) << answer_text(moved);
  EXPECT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"]]");
  EXPECT_EQ(shop.deferred_on("2026-10-31"), "[[" + one + ",\"61.00\"]]");

  const std::uint64_t second = shop.sent_year();
  const std::string two = std::to_string(second);
  EXPECT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"],[" + two + ",\"184.00\"]]");

  auto cleared = shop.change("owner", "settings", shop.settings, {{"deferred_revenue_account", nullptr}});
  ASSERT_TRUE(cleared) << answer_text(cleared);
  EXPECT_EQ(shop.deferred_on("2026-06-30"), "[[" + one + ",\"184.00\"],[" + two + ",\"184.00\"]]");
  EXPECT_EQ(shop.deferred_on("2026-12-31"), "[]");
}

// A club on the shipped release that collects a member's invoice of 121.00.
struct Club : ShippedAdministration {
  const char* role = "bookkeeper";
  std::uint64_t bank = id_of(insert(role, "bank_account",
                                    {{"name", "Clubrekening"}, {"iban", "NL91ABNA0417164300"},
                                     {"account", shipped("ledger_account", "bank")}, {"journal", shipped("journal", "BNK")}}));
  std::uint64_t senior = id_of(insert(role, "member_type", {{"name", "Senior"}, {"fee", "100.00"}, {"period", "yearly"},
                                                            {"vat_code", shipped("vat_code", "V21")}}));
  std::uint64_t invoice = 0;
  std::uint64_t batch = id_of(insert(role, "collection_batch", {{"date", "2026-04-01"}, {"bank_account", bank}}));

  Club() {
    auto creditor = change("owner", "settings", rows("settings").front().id, {{"creditor_id", "NL09ZZZ123450000"}});
    EXPECT_TRUE(creditor) << answer_text(creditor);
    const std::uint64_t relation =
        id_of(insert(role, "relation", {{"kind", "client"}, {"name", "Anna"}, {"direct_debit", true}}));
    EXPECT_TRUE(insert(role, "membership", {{"member", relation}, {"type", senior},
                                            {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}}));
    const std::uint64_t contributions = id_of(insert(role, "contribution_run", {{"date", "2026-03-15"}}));
    EXPECT_TRUE(run(role, "invoice_contributions", contributions));
    for (const Row& document : rows("sales_document"))
      if (cell_of("sales_document", document.id, "client") == ref(relation)) invoice = document.id;
  }
  std::uint64_t item(const char* amount) {
    return id_of(insert(role, "collection_item",
                        {{"batch", batch}, {"invoice", invoice},
                         {"mandate", {{"reference", "M-1"}, {"signed", "2026-01-02"}, {"sequence", "first"}}},
                         {"iban", "NL20INGB0001234567"}, {"amount", amount}}));
  }
  std::string open() { return cell_words(cell_of("sales_document", invoice, "open")); }
};

std::string too_much(std::uint64_t item, const char* amount, const char* open) {
  return R"({"code":"invalid","params":{"why":"collection item )" + std::to_string(item) + " debits " + amount +
         ", more than the " + open + R"( its invoice has open"},"column":"amount"})";
}

// A pending item debits at most what its invoice still has open, with the batch's
// earlier items of that invoice: the file is not made, nor the batch processed, when an
// item was raised above it after the file was sent; nothing is booked. Up to the open
// amount it is collected.
TEST(MarketingInTheShippedRelease, ACollectionDebitsNoMoreThanTheInvoiceHasOpen) {
  {
    Club club;
    ASSERT_EQ(club.open(), "121.00");
    const std::uint64_t item = club.item("500.00");
    EXPECT_EQ(answer_text(club.run(club.role, "send_collection", club.batch)), too_much(item, "500.00", "121.00"));
    EXPECT_TRUE(club.cell_of("collection_batch", club.batch, "file").is_null());
  }
  {
    Club club;
    const std::uint64_t first = club.item("100.00");
    const std::uint64_t second = club.item("21.01");
    EXPECT_EQ(answer_text(club.run(club.role, "send_collection", club.batch)), too_much(second, "21.01", "21.00"));
    (void)first;
  }
  {
    Club club;
    const std::uint64_t item = club.item("121.00");
    auto sent = club.run(club.role, "send_collection", club.batch);
    ASSERT_TRUE(sent) << answer_text(sent);
    auto raised = club.change(club.role, "collection_item", item, {{"amount", "500.00"}});
    ASSERT_TRUE(raised) << answer_text(raised);
    EXPECT_EQ(answer_text(club.run(club.role, "process_collection", club.batch)), too_much(item, "500.00", "121.00"));
    EXPECT_EQ(club.choice_of("collection_item", item, "state"), "pending");
    EXPECT_TRUE(club.rows("payment").empty());
    EXPECT_EQ(club.open(), "121.00");

    auto lowered = club.change(club.role, "collection_item", item, {{"amount", "121.00"}});
    ASSERT_TRUE(lowered) << answer_text(lowered);
    auto processed = club.run(club.role, "process_collection", club.batch);
    ASSERT_TRUE(processed) << answer_text(processed);
    EXPECT_EQ(club.choice_of("collection_item", item, "state"), "collected");
    EXPECT_EQ(club.open(), "0.00");
  }
}

// A membership of 2026 renewed to 2027, the renewal then cancelled: the cancelled one is
// no membership in force, so the old one is renewed again. A renewal that stands still
// blocks a second.
TEST(MarketingInTheShippedRelease, ACancelledRenewalDoesNotBlockTheNext) {
  ShippedAdministration club;
  const char* role = "bookkeeper";
  auto type = club.insert(role, "member_type", {{"name", "Senior"}, {"fee", "100.00"}, {"period", "yearly"}});
  ASSERT_TRUE(type) << answer_text(type);
  auto relation = club.insert(role, "relation", {{"kind", "client"}, {"name", "Anna"}});
  ASSERT_TRUE(relation) << answer_text(relation);
  auto old = club.insert(role, "membership", {{"member", id_of(relation)}, {"type", id_of(type)},
                                              {"valid", {{"from", "2026-01-01"}, {"to", "2026-12-31"}}}});
  ASSERT_TRUE(old) << answer_text(old);

  auto renewed = club.run(role, "renew", id_of(old));
  ASSERT_TRUE(renewed) << answer_text(renewed);
  const std::uint64_t renewal = club.rows("membership").back().id;
  auto cancelled = club.change(role, "membership", renewal, {{"state", "cancelled"}, {"cancelled_on", "2026-12-01"}});
  ASSERT_TRUE(cancelled) << answer_text(cancelled);

  auto again = club.run(role, "renew", id_of(old));
  ASSERT_TRUE(again) << answer_text(again);
  const std::vector<Row> memberships = club.rows("membership");
  ASSERT_EQ(memberships.size(), 3u);
  auto next = club.read(role, "membership", memberships.back().id);
  ASSERT_TRUE(next) << answer_text(next);
  EXPECT_EQ(boost::json::serialize(next->at("valid")), R"({"from":"2027-01-01","to":"2027-12-31"})");
  EXPECT_EQ(next->at("state"), "active");

  EXPECT_EQ(answer_text(club.run(role, "renew", id_of(old))),
            R"({"code":"state","params":{},"column":null,"state":"renewed"})");
}

}  // namespace
}  // namespace tarnivel::marketing_past_product_release_test
