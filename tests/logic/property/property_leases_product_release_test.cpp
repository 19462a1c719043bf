// A lease on the release the product ships, worked by staff from its start to its end:
// started, its rent indexed, its deposit withheld in part or released, and ended, each
// with the subscription, invoices and credit notes it makes on the shipped accounts.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::property_leases_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

class LeasesInTheShippedRelease : public ::testing::Test {
 protected:
  ShippedAdministration shop;
  std::uint64_t tenant = id_of(shop.insert("staff", "relation", {{"kind", "client"}, {"name", "Jansen"}}));

  // A started lease of a unit of its own from 2025-01-01 at 950.00 a month, indexed by
  // 3 % a year, with a service advance and a deposit.
  std::uint64_t started_lease() {
    auto flat = shop.insert("staff", "property_unit", {{"name", "Kade " + std::to_string(++units)}});
    EXPECT_TRUE(flat) << answer_text(flat);
    auto lease = shop.insert("staff", "lease",
                             {{"tenant", tenant}, {"unit", id_of(flat)}, {"start", "2025-01-01"}, {"rent", "950.00"},
                              {"indexation", "fixed"}, {"indexation_percentage", "0.03"},
                              {"service_advance", "75.50"}, {"deposit", "1900.00"}});
    EXPECT_TRUE(lease) << answer_text(lease);
    auto started = shop.run("staff", "start_lease", id_of(lease));
    EXPECT_TRUE(started) << answer_text(started);
    return id_of(lease);
  }
  int units = 0;

  std::uint64_t subscription_of(std::uint64_t lease) {
    const Value held = shop.cell_of("lease", lease, "subscription");
    return held.is<Value::Reference>() ? held.get<Value::Reference>().id : 0;
  }
  // Per subscription line: "description price account-code valid".
  std::vector<std::string> subscription_lines(std::uint64_t lease) {
    std::vector<std::string> out;
    for (std::uint64_t line : ids_where(shop, "subscription_line", "subscription", ref(subscription_of(lease))))
      out.push_back(words(shop, "subscription_line", line, "description") + " " +
                    words(shop, "subscription_line", line, "price") + " " +
                    account_code(shop, shop.cell_of("subscription_line", line, "account")) + " " +
                    words(shop, "subscription_line", line, "valid"));
    return out;
  }
  std::string code_of(std::string_view key) { return account_code(shop, ref(shop.shipped("ledger_account", key))); }
  // The credit notes to the tenant, in id order.
  std::vector<std::uint64_t> credit_notes() {
    std::vector<std::uint64_t> out;
    for (std::uint64_t id : ids_where(shop, "sales_document", "client", ref(tenant)))
      if (shop.choice_of("sales_document", id, "type") == "credit_note") out.push_back(id);
    return out;
  }
};

TEST_F(LeasesInTheShippedRelease, StartedIndexedAndEnded) {
  const std::uint64_t lease = started_lease();
  EXPECT_EQ(shop.choice_of("lease", lease, "state"), "active");
  EXPECT_EQ(shop.choice_of("lease", lease, "deposit_state"), "held");
  const std::string rent = code_of("property.rental_income");
  const std::string advances = code_of("settlement.advances");
  ASSERT_NE(subscription_of(lease), 0u);
  EXPECT_EQ(shop.cell_of("subscription", subscription_of(lease), "client"), ref(tenant));
  EXPECT_EQ(shop.choice_of("subscription", subscription_of(lease), "state"), "active");
  EXPECT_EQ(shop.choice_of("subscription", subscription_of(lease), "interval"), "monthly");
  EXPECT_EQ(subscription_lines(lease), (std::vector<std::string>{"Huur 950.00 " + rent + " 2025-01-01..",
                                                                 "Voorschot servicekosten 75.50 " + advances +
                                                                     " 2025-01-01.."}));
  EXPECT_EQ(words(shop, "lease", lease, "next_indexation"), "2026-01-01");
  // The deposit is invoiced to the tenant, as a draft, on the deposits held.
  const std::vector<std::uint64_t> invoices = ids_where(shop, "sales_document", "client", ref(tenant));
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(shop.choice_of("sales_document", invoices[0], "state"), "draft");
  EXPECT_EQ(sales_lines(shop, invoices[0]),
            std::vector<std::string>{"Waarborgsom 1 1900.00 " + code_of("rental.deposits_held")});
  EXPECT_EQ(shop.cell_of("sales_line", ids_where(shop, "sales_line", "document", ref(invoices[0])).at(0), "vat_code"),
            ref(shop.shipped("vat_code", "VVR")));

  // Indexed on its date: the rent line is replaced from then on.
  auto indexed = shop.run("staff", "index_rent", lease);
  ASSERT_TRUE(indexed) << answer_text(indexed);
  EXPECT_EQ(words(shop, "lease", lease, "rent"), "978.50");
  EXPECT_EQ(words(shop, "lease", lease, "next_indexation"), "2027-01-01");
  EXPECT_EQ(subscription_lines(lease),
            (std::vector<std::string>{"Huur 950.00 " + rent + " 2025-01-01..2025-12-31",
                                      "Voorschot servicekosten 75.50 " + advances + " 2025-01-01..",
                                      "Huur 978.50 " + rent + " 2026-01-01.."}));

  auto ended = shop.run("staff", "end_lease", lease);
  ASSERT_TRUE(ended) << answer_text(ended);
  const std::string today = today_text(shop);
  EXPECT_EQ(shop.choice_of("lease", lease, "state"), "ended");
  EXPECT_EQ(words(shop, "lease", lease, "end"), today);
  EXPECT_EQ(words(shop, "subscription", subscription_of(lease), "end"), today);
  EXPECT_EQ(shop.choice_of("subscription", subscription_of(lease), "state"), "non_renewing");
}

// A lease from 29 February is indexed on 28 February in common years and on 29 February
// again in a leap year, not on 28 February for ever.
TEST_F(LeasesInTheShippedRelease, ALeaseFromTheLeapDayIsIndexedOnItInLeapYears) {
  auto flat = shop.insert("staff", "property_unit", {{"name", "Kade schrikkel"}});
  ASSERT_TRUE(flat) << answer_text(flat);
  auto lease = shop.insert("staff", "lease",
                           {{"tenant", tenant}, {"unit", id_of(flat)}, {"start", "2024-02-29"}, {"rent", "1000.00"},
                            {"indexation", "fixed"}, {"indexation_percentage", "0.02"}});
  ASSERT_TRUE(lease) << answer_text(lease);
  auto started = shop.run("staff", "start_lease", id_of(lease));
  ASSERT_TRUE(started) << answer_text(started);
  EXPECT_EQ(words(shop, "lease", id_of(lease), "next_indexation"), "2025-02-28");
  for (const char* next : {"2026-02-28", "2027-02-28", "2028-02-29", "2029-02-28"}) {
    auto indexed = shop.run("staff", "index_rent", id_of(lease));
    ASSERT_TRUE(indexed) << answer_text(indexed);
    EXPECT_EQ(words(shop, "lease", id_of(lease), "next_indexation"), next);
  }
}

TEST_F(LeasesInTheShippedRelease, ADepositIsWithheldInPartOrReleased) {
  const std::string held = code_of("rental.deposits_held");
  struct Case {
    const char* action;
    boost::json::object params;
    const char* state;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"withhold_lease_deposit", {{"amount", "400.00"}}, "withheld",
       {"Waarborgsom -1 1900.00 " + held, "Afrekening waarborgsom 1 400.00 " + code_of("other_income")}},
      {"release_lease_deposit", {}, "released", {"Waarborgsom -1 1900.00 " + held}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const std::uint64_t lease = started_lease();
    const std::size_t notes = credit_notes().size();
    auto done = shop.run("staff", c.action, lease, c.params);
    ASSERT_TRUE(done) << answer_text(done);
    EXPECT_EQ(shop.choice_of("lease", lease, "deposit_state"), c.state);
    ASSERT_EQ(credit_notes().size(), notes + 1);
    const std::uint64_t note = credit_notes().back();
    EXPECT_EQ(shop.choice_of("sales_document", note, "state"), "draft");
    EXPECT_EQ(sales_lines(shop, note), c.lines);
    // A deposit settled once is not settled again.
    auto again = shop.run("staff", c.action, lease, c.params);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "state");
    EXPECT_EQ(credit_notes().size(), notes + 1);
    // Nor after a write that sets it back to held: only the actions move it.
    EXPECT_EQ(answer_text(shop.change("staff", "lease", lease, {{"deposit_state", "held"}})),
              R"({"code":"auto","params":{},"column":"deposit_state"})");
    EXPECT_EQ(shop.choice_of("lease", lease, "deposit_state"), c.state);
    auto third = shop.run("staff", c.action, lease, c.params);
    EXPECT_EQ(answer_text(third), R"({"code":"state","params":{},"column":null,"state":")" + std::string(c.state) + "\"}");
    EXPECT_EQ(credit_notes().size(), notes + 1);
  }
  // A deposit is held once it is invoiced, not by a write: one held by hand would be
  // paid back without ever having been invoiced.
  auto flat = shop.insert("staff", "property_unit", {{"name", "Kade hand"}});
  ASSERT_TRUE(flat) << answer_text(flat);
  EXPECT_EQ(answer_text(shop.insert("staff", "lease",
                                    {{"tenant", tenant}, {"unit", id_of(flat)}, {"start", "2025-01-01"},
                                     {"rent", "950.00"}, {"deposit", "1900.00"}, {"deposit_state", "held"}})),
            R"({"code":"auto","params":{},"column":"deposit_state"})");
}

}  // namespace
}  // namespace tarnivel::property_leases_product_release_test
