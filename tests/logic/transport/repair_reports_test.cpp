// The repair card (every part and piece of work with its amount) and the repair margin
// (revenue, cost of fitted parts and hours of the orders finished in a period).
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/repair_reports.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::repair_reports_test {
namespace {

using namespace transport_test;

class RepairReports : public ::testing::Test {
 protected:
  void SetUp() override {
    customer = depot.relation("Klant");
    // The third decimal makes rounding visible: two chains cost exactly 8.67, while one costs
    // 4.335 and shows as 4.34.
    chain = depot.insert("product", {{"name", text("Ketting")}, {"purchase_price", exact_price("4.335")}});
    bell = depot.insert("product", {{"name", text("Bel")}});
  }
  std::uint64_t order(Cells cells) {
    const std::uint64_t id = depot.insert("repair_order", {{"customer", ref(customer)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("repair_order", id, cells));
    }
    return id;
  }
  // The description repeats the kind, or reads "zonder" when the kind is null, so a card row shows
  // both what was stored and what the report made of it.
  void part(std::uint64_t order_id, std::string_view kind, std::string_view amount_of, std::string_view unit_price,
            Value product = Value{}, bool billable = true) {
    depot.insert("repair_part", {{"order", ref(order_id)},
                                 {"kind", kind.empty() ? Value{} : depot.choice("repair_part", "kind", kind)},
                                 {"billable", Value::Boolean{billable}}, {"product", std::move(product)},
                                 {"description", text(kind.empty() ? "zonder" : kind)},
                                 {"quantity", quantity(amount_of)}, {"price", exact_price(unit_price)}});
  }
  void work(std::uint64_t order_id, std::int64_t minutes, std::string_view rate, bool billable = true) {
    depot.insert("repair_work", {{"order", ref(order_id)}, {"billable", Value::Boolean{billable}},
                                 {"description", text("werk")}, {"duration", seconds(minutes * 60)},
                                 {"rate", exact_price(rate)}});
  }

  Depot depot;
  std::uint64_t customer = 0, chain = 0, bell = 0;
};

TEST_F(RepairReports, TheCardShowsEveryPartThenTheWork) {
  const std::uint64_t id = order({});
  // The work is booked before the parts, so the expected rows prove that the card puts parts first
  // whatever the order of entry. Unbillable rows are shown as well.
  work(id, 45, "50", false);
  work(id, 20, "50");
  // 3 x 0.335 = 1.005 becomes 1.01 and the -3 below becomes -1.01: halves round away from zero on
  // both sides.
  part(id, "add", "3", "0.335");
  part(id, "remove", "-3", "0.335", Value{}, false);
  // A part without a kind is shown as "add", with 1 x 2 = 2.00.
  part(id, "", "1", "2");
  auto card = depot.report_on(repair_card, "2026-05-10", R"({"order": )" + std::to_string(id) + "}");
  ASSERT_TRUE(card) << body(card.error());
  EXPECT_EQ(column_words(*card), (std::vector<std::string>{
                                     "kind tables.repair_part.kind", "description tables.repair_part.description",
                                     "quantity tables.repair_part.quantity", "price tables.repair_part.price",
                                     "amount -"}));
  EXPECT_EQ(row_texts(*card), (std::vector<std::string>{
                                  "add | add | 3 | 0.335 | 1.01",
                                  "remove | remove | -3 | 0.335 | -1.01",
                                  "add | zonder | 1 | 2.00 | 2.00",
                                  "work | werk | 0.75 | 50.00 | 37.50",
                                  "work | werk | 0.3333333333 | 50.00 | 16.67",  // hours cut, not rounded
                              }));
  // An order that does not exist gives an empty card, whereas a missing or fractional order id is
  // refused.
  EXPECT_TRUE(depot.report_on(repair_card, "2026-05-10", R"({"order": 999})")->rows.empty());
  auto through_runner = depot.report("repair_card", R"({"order": )" + std::to_string(id) + "}");
  ASSERT_TRUE(through_runner) << body(through_runner.error());
  EXPECT_EQ(boost::json::serialize((*through_runner)["rows"].as_array().at(3)), R"(["work","werk","0.75","50.00","37.50"])");
  EXPECT_EQ(refusal_words(depot.report_on(repair_card, "2026-05-10", "{}")), "required order");
  EXPECT_EQ(refusal_words(depot.report_on(repair_card, "2026-05-10", R"({"order": 1.5})")), "invalid order: an id");
}

TEST_F(RepairReports, TheMarginTakesTheInvoiceElseTheCardAmounts) {
  // No invoice: every card amount counts, billable or not. Parts cost: the fitted chain
  // only (2 x 4.335 = 8.67); a bell without purchase price and a removed part add nothing.
  const std::uint64_t plain = order({{"finished", day("2026-05-31")}});
  // Revenue is 2 x 12.50 + 1 x 3 + 5 x 1 + 1.5 x 40 = 93.00, so the removed part and the
  // unbillable bell both count. Less the parts cost of 8.67, the margin is 84.33.
  part(plain, "add", "2", "12.50", ref(chain));
  part(plain, "add", "1", "3", ref(bell), false);
  part(plain, "remove", "5", "1", ref(chain));
  work(plain, 90, "40");
  // Under warranty without invoice nothing is earned.
  const std::uint64_t warranty = order({{"finished", day("2026-05-01")}, {"warranty", yes()}});
  part(warranty, "add", "1", "12.50", ref(chain));
  // An invoice's net counts, also under warranty.
  const std::uint64_t invoiced = order({{"finished", day("2026-05-15")}, {"warranty", yes()}});
  // A draft invoice is enough to count; the order itself has no parts or work, so the 80.00 can
  // come from nowhere else.
  const std::uint64_t document = depot.invoice("draft", "2026-05-15", {{{"description", text("Reparatie")},
                                                                      {"quantity", quantity("1")},
                                                                      {"price", price("80")}}}).document;
  ASSERT_TRUE(depot.change("repair_order", invoiced, {{"invoice", ref(document)}}));
  // Checks the invoice's net first, so a wrong margin below points to the report and not to the
  // document.
  ASSERT_EQ(cell_words(depot.cell_of("sales_document", document, "net")), "80.00");
  // Left out: outside the period, unfinished, cancelled though invoiced.
  order({{"finished", day("2026-04-30")}});
  order({});
  // Shares the invoice with the order above and lies inside the period, so its state is the one
  // reason to leave it out.
  order({{"finished", day("2026-05-10")}, {"invoice", ref(document)},
         {"state", depot.choice("repair_order", "state", "cancelled")}});

  auto margin = depot.report_on(repair_margin, "2026-06-01", R"({"from": "2026-05-01", "to": "2026-05-31"})");
  ASSERT_TRUE(margin) << body(margin.error());
  EXPECT_EQ(column_words(*margin), (std::vector<std::string>{
                                       "order tables.repair_part.order", "customer tables.repair_order.customer",
                                       "revenue -", "parts_cost -", "hours -", "margin -"}));
  const std::string who = ref_text(customer);
  EXPECT_EQ(row_texts(*margin), (std::vector<std::string>{
                                    ref_text(plain) + " | " + who + " | 93.00 | 8.67 | 1.5 | 84.33",
                                    ref_text(warranty) + " | " + who + " | 0.00 | 4.34 | 0 | -4.34",
                                    ref_text(invoiced) + " | " + who + " | 80.00 | 0.00 | 0 | 80.00",
                                }));
  // Without arguments the order finished on 2026-04-30 joins the three above, while the unfinished
  // and the cancelled one stay out.
  EXPECT_EQ(depot.report_on(repair_margin, "2026-06-01")->rows.size(), 4u);
  EXPECT_EQ(refusal_words(depot.report_on(repair_margin, "2026-06-01", R"({"from": 5})")).substr(0, 12), "invalid from");
}

TEST(RepairReportsBare, TheMarginNeedsOrdersAndTheCardNothing) {
  // Without any tables the margin is refused, but the card is accepted. It is still given an
  // order, because that argument is required.
  EXPECT_EQ(bare_report("{}", repair_margin), "missing");
  EXPECT_EQ(bare_report("{}", repair_card, R"({"order": 1})"), "accepted");
}

}  // namespace
}  // namespace tarnivel
