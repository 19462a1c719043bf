// Invoicing a ride that was not paid on the spot: the taxi ride at its fare less the
// reduced VAT of the invoicing day, and the shared-car ride of a release whose rides have
// no fare.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/taxi_invoicing.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::taxi_invoicing_test {
namespace {

using namespace transport_test;

class RideInvoicing : public ::testing::Test {
 protected:
  void SetUp() override {
    street = depot.account("8100", "result", "credit");
    contract = depot.account("8110", "result", "credit");
    depot.ship("ledger_account", "taxi.street_taxi", street);
    depot.ship("ledger_account", "taxi.contract_transport", contract);
    depot.ship("vat_code", "V9", depot.v9);
    customer = depot.relation("Zorginstelling De Linde");
  }
  std::uint64_t ride(Cells extra) {
    const std::uint64_t id = depot.insert("ride", {{"start", when("2026-03-05T10:00:00Z")}, {"fare", amount("37.33")},
                                                   {"customer", ref(customer)}});
    if (extra.size() > 0) {
      EXPECT_TRUE(depot.change("ride", id, extra));
    }
    return id;
  }
  Value kind(std::string_view column, std::string_view choice) { return depot.choice("ride", column, choice); }
  std::uint64_t invoice_of(std::uint64_t ride) { return Depot::id_in(depot.cell_of("ride", ride, "invoice")); }

  Depot depot;
  std::uint64_t street = 0, contract = 0, customer = 0;
};

TEST_F(RideInvoicing, ATaxiRideIsInvoicedAtItsFareLessReducedVat) {
  const std::uint64_t id = ride({{"payment", kind("payment", "invoice")}});
  ASSERT_TRUE(depot.call_on(invoice_ride, "2026-03-10", id));
  const std::uint64_t invoice = invoice_of(id);
  ASSERT_NE(invoice, 0u);
  EXPECT_EQ(depot.choice_of("sales_document", invoice, "type"), "invoice");
  EXPECT_EQ(depot.choice_of("sales_document", invoice, "state"), "draft");
  EXPECT_EQ(depot.cell_of("sales_document", invoice, "client"), ref(customer));
  EXPECT_EQ(depot.cell_of("sales_document", invoice, "date"), day("2026-03-10"));
  EXPECT_EQ(depot.sales_lines(invoice), std::vector<std::string>{"RIT2026-0001 | 1 | 34.25 | V9 | 8100"});

  // A contract ride credits contract transport; without a payment it is invoiced too. A
  // second run is refused while the ride points at its invoice; once the link is
  // cleared it is invoiced anew.
  const std::uint64_t contract_ride = ride({{"kind", kind("kind", "contract")}});
  ASSERT_TRUE(depot.call_on(invoice_ride, "2026-03-10", contract_ride));
  const std::uint64_t first = invoice_of(contract_ride);
  EXPECT_EQ(depot.sales_lines(first), std::vector<std::string>{"RIT2026-0002 | 1 | 34.25 | V9 | 8110"});
  auto again = depot.call_on(invoice_ride, "2026-03-10", contract_ride);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), documents_test::state_body("invoiced"));
  EXPECT_EQ(invoice_of(contract_ride), first);
  EXPECT_EQ(depot.rows("sales_document").size(), 2u);
  ASSERT_TRUE(depot.change("ride", contract_ride, {{"invoice", Value()}}));
  ASSERT_TRUE(depot.run("invoice_ride", contract_ride));
  EXPECT_NE(invoice_of(contract_ride), first);
  EXPECT_EQ(depot.rows("sales_document").size(), 3u);
}

TEST_F(RideInvoicing, ThePercentageIsTheOneOfTheInvoicingDay) {
  // The reduced rate goes from 9 % to 10 % at the turn of the year.
  const std::uint64_t nine = depot.only("vat_percentage", "vat_code", ref(depot.v9));
  ASSERT_TRUE(depot.change("vat_percentage", nine,
                           {{"valid", Value::Validity{day_number("2000-01-01"), day_number("2026-12-31")}}}));
  depot.insert("vat_percentage", {{"vat_code", ref(depot.v9)}, {"percentage", percentage("0.10")},
                                  {"valid", Value::Validity{day_number("2027-01-01"), std::nullopt}}});
  const std::uint64_t id = ride({});
  ASSERT_TRUE(depot.call_on(invoice_ride, "2027-01-05", id));
  EXPECT_EQ(depot.sales_lines(invoice_of(id)), std::vector<std::string>{"RIT2026-0001 | 1 | 33.94 | V9 | 8100"});
}

TEST_F(RideInvoicing, RefusesPaidRidesAndRidesWithoutCustomer) {
  const std::uint64_t cash = ride({{"payment", kind("payment", "cash")}});
  const std::uint64_t card = ride({{"payment", kind("payment", "card")}});
  const std::uint64_t anonymous = ride({{"customer", Value{}}});
  for (std::uint64_t paid : {cash, card}) {
    auto refused = depot.call_on(invoice_ride, "2026-03-10", paid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), documents_test::state_body("paid"));
  }
  EXPECT_EQ(refusal_words(depot.call_on(invoice_ride, "2026-03-10", anonymous)),
            "invalid customer: a ride is invoiced to its customer");
  EXPECT_EQ(refusal_words(depot.call_on(invoice_ride, "2026-03-10", std::nullopt)), "missing");
  EXPECT_EQ(refusal_words(depot.call_on(invoice_ride, "2026-03-10", 999)), "missing");
  EXPECT_TRUE(depot.rows("sales_document").empty());
}

TEST(RideInvoicingBare, WithoutShippedRowsTheBuilderDefaultsApply) {
  Depot depot;
  const std::uint64_t customer = depot.relation("Hotel De Wereld");
  const std::uint64_t id = depot.insert("ride", {{"fare", amount("37.33")}, {"customer", ref(customer)}});
  // A ride without a number (the commit numbers it again afterwards) gives an empty text.
  const FoundTable rides = depot.table("ride");
  auto w = depot.write();
  set_row_column(w, rides, id, "number", Value{});
  const boost::json::object arguments;
  ActionCall call{id, w, depot.state, arguments, day_number("2026-03-10")};
  ASSERT_TRUE(invoice_ride(call));
  ASSERT_TRUE(depot.commit_answer(std::move(w)));
  const std::uint64_t invoice = Depot::id_in(depot.cell_of("ride", id, "invoice"));
  const std::vector<std::string> lines = depot.sales_lines(invoice);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(" | 1 | 37.33 | V21 | ")) << lines[0];
}

// A release whose ride is the shared car's: an amount without VAT, no fare, and the
// invoice line it points at.
std::string car_sharing_release() {
  std::string text = transport_release_text();
  const std::size_t start = text.find(R"("ride": {)");
  const std::size_t end = text.find(R"("service_contract": {)");
  text.replace(start, end - start,
               R"("ride": {"columns": {"number": {"type": "SerialNumber"}, "amount": {"type": "Amount"},
      "payment": {"type": "Enum", "values": ["cash", "card", "invoice"]},
      "customer": {"type": "Reference", "table": "relation"},
      "invoice_line": {"type": "Reference", "table": "sales_line"}}},
    )");
  return text;
}

TEST(RideInvoicingSharedCar, TheAmountIsThePriceWhateverThePayment) {
  Depot depot(car_sharing_release());
  const std::uint64_t revenue = depot.account("8200", "result", "credit");
  depot.ship("ledger_account", "car_sharing.ride_revenue", revenue);
  depot.ship("vat_code", "V9", depot.v9);
  const std::uint64_t customer = depot.relation("Buurtauto");
  const std::uint64_t id = depot.insert(
      "ride", {{"number", Value::SerialNumber{"DA2026-", 3, 4}}, {"amount", amount("18.50")},
               {"payment", depot.choice("ride", "payment", "card")}, {"customer", ref(customer)}});
  ASSERT_TRUE(depot.call_on(invoice_ride, "2026-03-10", id));
  const std::uint64_t line = Depot::id_in(depot.cell_of("ride", id, "invoice_line"));
  ASSERT_NE(line, 0u);
  const std::uint64_t invoice = Depot::id_in(depot.cell_of("sales_line", line, "document"));
  EXPECT_EQ(depot.sales_lines(invoice), std::vector<std::string>{"DA2026-0003 | 1 | 18.50 | V21 | 8200"});
  EXPECT_EQ(depot.cell_of("sales_document", invoice, "client"), ref(customer));
  // Billed once: a second run is refused while the ride points at its line.
  auto again = depot.call_on(invoice_ride, "2026-03-10", id);
  ASSERT_FALSE(again);
  EXPECT_EQ(body(again.error()), documents_test::state_body("invoiced"));
  EXPECT_EQ(depot.rows("sales_document").size(), 1u);
}

}  // namespace
}  // namespace tarnivel
