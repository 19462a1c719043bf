// A service-cost settlement on the release the product ships, worked by the bookkeeper:
// filled from the year's costs on the building's cost centre and the tenants' advances,
// divided by share, stated, sent (booked, with an invoice for what is still owed) and
// reopened.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::service_cost_settlement_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

class SettlementInTheShippedRelease : public ::testing::Test {
 protected:
  ShippedAdministration office;
  logic_test::Answer made_building = office.insert("bookkeeper", "cost_centre", {{"code", "KADE"}, {"name", "Kade 1"}});
  std::uint64_t building = id_of(made_building);
  std::uint64_t advances = office.shipped("ledger_account", "settlement.advances");

  // A posted sales invoice of one line on the account.
  void invoice(std::uint64_t client, std::uint64_t account, const char* price) {
    auto document = office.insert("bookkeeper", "sales_document", {{"client", client}, {"date", "2026-01-01"}});
    ASSERT_TRUE(document) << answer_text(document);
    auto line = office.insert("bookkeeper", "sales_line",
                              {{"document", id_of(document)}, {"description", "Voorschot servicekosten"},
                               {"quantity", "1"}, {"price", price}, {"account", account},
                               {"vat_code", office.shipped("vat_code", "VVR")}});
    ASSERT_TRUE(line) << answer_text(line);
    auto sent = office.change("bookkeeper", "sales_document", id_of(document), {{"state", "sent"}});
    ASSERT_TRUE(sent) << answer_text(sent);
  }
  // A posted purchase invoice of one line of costs on the building.
  void costs(std::uint64_t supplier, std::uint64_t account, const char* price) {
    auto document = office.insert("bookkeeper", "purchase_document", {{"supplier", supplier}, {"date", "2026-01-01"}});
    ASSERT_TRUE(document) << answer_text(document);
    auto line = office.insert("bookkeeper", "purchase_line",
                              {{"document", id_of(document)}, {"description", "Schoonmaak"}, {"quantity", "1"},
                               {"price", price}, {"account", account}, {"cost_centre", building}});
    ASSERT_TRUE(line) << answer_text(line);
    auto open = office.change("bookkeeper", "purchase_document", id_of(document), {{"state", "open"}});
    ASSERT_TRUE(open) << answer_text(open);
  }
};

TEST_F(SettlementInTheShippedRelease, FilledDividedSentAndReopened) {
  // The building's costs are kept on a cost centre of its own.
  ASSERT_TRUE(made_building) << answer_text(made_building);
  auto cleaning = office.insert("bookkeeper", "ledger_account",
                                {{"code", "4310"}, {"name", "Schoonmaak"}, {"type", "result"}, {"side", "debit"}});
  ASSERT_TRUE(cleaning) << answer_text(cleaning);
  auto cleaner = office.insert("bookkeeper", "relation", {{"kind", "supplier"}, {"name", "Schoon BV"}});
  ASSERT_TRUE(cleaner) << answer_text(cleaner);
  costs(id_of(cleaner), id_of(cleaning), "300.00");
  std::vector<std::uint64_t> tenants;
  for (const char* name : {"Jansen", "Visser"}) {
    auto tenant = office.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", name}});
    ASSERT_TRUE(tenant) << answer_text(tenant);
    tenants.push_back(id_of(tenant));
  }
  invoice(tenants[0], advances, "100.00");
  invoice(tenants[1], advances, "50.00");

  auto settlement = office.insert("bookkeeper", "period_settlement",
                                  {{"name", "Servicekosten 2026"}, {"start", "2026-01-01"}, {"end", "2026-12-31"},
                                   {"kind", "costs"}, {"key", "share"}});
  ASSERT_TRUE(settlement) << answer_text(settlement);
  std::vector<std::uint64_t> parties;
  for (std::size_t i = 0; i < tenants.size(); ++i) {
    auto party = office.insert("bookkeeper", "settlement_party", {{"settlement", id_of(settlement)},
                                                                  {"relation", tenants[i]},
                                                                  {"share", i == 0 ? "1" : "2"}});
    ASSERT_TRUE(party) << answer_text(party);
    parties.push_back(id_of(party));
  }

  auto filled = office.run("bookkeeper", "fill_settlement", id_of(settlement), {{"cost_centre", building}});
  ASSERT_TRUE(filled) << answer_text(filled);
  const std::vector<std::uint64_t> lines = ids_where(office, "settlement_line", "settlement", ref(id_of(settlement)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(words(office, "settlement_line", lines[0], "amount"), "300.00");
  EXPECT_EQ(office.cell_of("settlement_line", lines[0], "account"), ref(id_of(cleaning)));
  EXPECT_EQ(words(office, "settlement_party", parties[0], "advance"), "100.00");
  EXPECT_EQ(words(office, "settlement_party", parties[1], "advance"), "50.00");

  auto divided = office.run("bookkeeper", "divide_settlement", id_of(settlement));
  ASSERT_TRUE(divided) << answer_text(divided);
  EXPECT_EQ(office.choice_of("period_settlement", id_of(settlement), "state"), "divided");
  EXPECT_EQ(words(office, "settlement_party", parties[0], "amount"), "100.00");
  EXPECT_EQ(words(office, "settlement_party", parties[0], "result"), "0.00");
  EXPECT_EQ(words(office, "settlement_party", parties[1], "amount"), "200.00");
  EXPECT_EQ(words(office, "settlement_party", parties[1], "result"), "150.00");

  auto statement = office.report("bookkeeper", "settlement_statement", {{"settlement", id_of(settlement)}});
  ASSERT_TRUE(statement) << answer_text(statement);
  const std::vector<std::string> rows = report_rows(statement);
  ASSERT_EQ(rows.size(), 2u) << answer_text(statement);
  EXPECT_TRUE(rows[0].ends_with("| 100.00 | 100.00 | 0.00")) << rows[0];
  EXPECT_TRUE(rows[1].ends_with("| 200.00 | 50.00 | 150.00")) << rows[1];

  // Sent: the costs move from the service charges to the advances, and the tenant who
  // paid too little is invoiced the rest.
  auto sent = office.run("bookkeeper", "send_settlement", id_of(settlement));
  ASSERT_TRUE(sent) << answer_text(sent);
  EXPECT_EQ(office.choice_of("period_settlement", id_of(settlement), "state"), "sent");
  const Value entry = office.cell_of("period_settlement", id_of(settlement), "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  EXPECT_EQ(booked_on(office, office.shipped("ledger_account", "property.service_charges")),
            std::vector<std::string>{"-300.00"});
  EXPECT_TRUE(office.cell_of("settlement_party", parties[0], "document").is_null());
  const Value owed = office.cell_of("settlement_party", parties[1], "document");
  ASSERT_TRUE(owed.is<Value::Reference>());
  const std::uint64_t document = owed.get<Value::Reference>().id;
  EXPECT_EQ(office.cell_of("sales_document", document, "client"), ref(tenants[1]));
  EXPECT_EQ(office.choice_of("sales_document", document, "state"), "draft");
  EXPECT_EQ(sales_lines(office, document),
            std::vector<std::string>{"Servicekosten 2026 1 150.00 " + account_code(office, ref(advances))});

  // Reopened while the invoice is a draft: the invoice goes, the entry is reversed.
  auto reopened = office.run("bookkeeper", "reopen_settlement", id_of(settlement));
  ASSERT_TRUE(reopened) << answer_text(reopened);
  EXPECT_EQ(office.choice_of("period_settlement", id_of(settlement), "state"), "divided");
  EXPECT_TRUE(office.cell_of("period_settlement", id_of(settlement), "entry").is_null());
  EXPECT_TRUE(office.cell_of("settlement_party", parties[1], "document").is_null());
  EXPECT_FALSE(office.row("sales_document", document));
  EXPECT_EQ(office.choice_of("entry", entry.get<Value::Reference>().id, "state"), "reversed");
  EXPECT_EQ(booked_on(office, office.shipped("ledger_account", "property.service_charges")),
            (std::vector<std::string>{"-300.00", "300.00"}));
}

// A settlement is sent after the period it settles, once its costs are in: its entry
// is dated on the period's last day, so that the recovery from the tenants falls in the
// period of the costs, while the invoice to the tenant is dated the day it is made.
// Once that day lies in a closed month the entry moves to the first open day after it.
TEST_F(SettlementInTheShippedRelease, TheEntryIsDatedInThePeriodItSettles) {
  ASSERT_TRUE(made_building) << answer_text(made_building);
  const std::uint64_t cleaning = id_of(office.insert(
      "bookkeeper", "ledger_account", {{"code", "4310"}, {"name", "Schoonmaak"}, {"type", "result"}, {"side", "debit"}}));
  costs(id_of(office.insert("bookkeeper", "relation", {{"kind", "supplier"}, {"name", "Schoon BV"}})), cleaning,
        "300.00");
  const std::uint64_t tenant = id_of(office.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}}));
  invoice(tenant, advances, "100.00");
  const std::string today = today_text(office);
  const std::string settled_until = today.substr(0, 8) + "01";

  // Filled, divided and sent: the settlement's entry date and its invoice's date.
  auto settle = [&](const char* name) -> std::pair<std::string, std::string> {
    auto settlement = office.insert("bookkeeper", "period_settlement",
                                    {{"name", name}, {"start", "2026-01-01"}, {"end", settled_until},
                                     {"kind", "costs"}, {"key", "share"}});
    EXPECT_TRUE(settlement) << answer_text(settlement);
    auto party = office.insert("bookkeeper", "settlement_party",
                               {{"settlement", id_of(settlement)}, {"relation", tenant}, {"share", "1"}});
    EXPECT_TRUE(party) << answer_text(party);
    for (const char* action : {"fill_settlement", "divide_settlement", "send_settlement"}) {
      auto done = std::string(action) == "fill_settlement"
                      ? office.run("bookkeeper", action, id_of(settlement), {{"cost_centre", building}})
                      : office.run("bookkeeper", action, id_of(settlement));
      EXPECT_TRUE(done) << action << ": " << answer_text(done);
    }
    const Value entry = office.cell_of("period_settlement", id_of(settlement), "entry");
    const Value document = office.cell_of("settlement_party", id_of(party), "document");
    if (!entry.is<Value::Reference>() || !document.is<Value::Reference>()) return {"no entry", "no document"};
    return {words(office, "entry", entry.get<Value::Reference>().id, "date"),
            words(office, "sales_document", document.get<Value::Reference>().id, "date")};
  };
  EXPECT_EQ(settle("Servicekosten tot deze maand"), std::pair(settled_until, today));
}

// Parties whose stored advances sum beyond the range: the settlement's advances refuse the
// commit rather than storing a wrapped sum.
TEST(ServiceCostSettlementInTheShippedRelease, AdvancesBeyondTheRangeRefuseTheCommit) {
  ShippedAdministration office;
  auto settlement = office.insert("bookkeeper", "period_settlement",
                                  {{"name", "Servicekosten 2026"}, {"start", "2026-01-01"}, {"end", "2026-12-31"},
                                   {"kind", "costs"}, {"key", "share"}});
  ASSERT_TRUE(settlement) << answer_text(settlement);
  std::string refusal;
  for (const char* name : {"Jansen", "Visser"}) {
    auto tenant = office.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", name}});
    ASSERT_TRUE(tenant) << answer_text(tenant);
    auto party = office.insert("bookkeeper", "settlement_party",
                               {{"settlement", id_of(settlement)}, {"relation", id_of(tenant)}, {"share", "1"}});
    ASSERT_TRUE(party) << answer_text(party);
    refusal = office.store_cells("settlement_party", id_of(party),
                                 {{"advance", Value::Amount{logic_test::kOverHalfTheRange}}});
  }
  EXPECT_EQ(refusal, "period_settlement.advances too large");
}

}  // namespace
}  // namespace tarnivel::service_cost_settlement_product_release_test
