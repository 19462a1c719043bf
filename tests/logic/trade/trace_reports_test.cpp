/*
 * Checks the trace reports as a caller sees them, through their names and JSON parameters. One
 * carcass is split over three lots of which only the middle one is shipped, so the answers show
 * whether rows stay grouped by lot. The rest covers an empty result and the refusals.
 */
#include "logic/trade/trace_reports.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::trace_reports_test {
namespace {

using namespace trade_test;

TEST(TraceReports, TraceAndTraceLotAreOneReportAndACarcassWalksEachOfItsLots) {
  Plant plant;
  const std::uint64_t beef = plant.product("Rundvlees", Value(), "none", false);
  const std::uint64_t cow = plant.insert("carcass", {{"ear_tag", code("NL 1")}, {"received", day("2026-02-27")}});
  const std::uint64_t other = plant.insert("carcass", {{"ear_tag", code("NL 2")}});
  std::vector<std::uint64_t> lots;
  for (const char* number : {"A", "B", "C"})
    lots.push_back(plant.insert("lot", {{"product", ref(beef)}, {"number", code(number)}, {"carcass", ref(cow)}}));
  const std::uint64_t shipment = plant.insert("stock_transfer", {{"date", day("2026-03-01")}, {"relation", ref(plant.client)}});
  plant.insert("stock_move", {{"kind", plant.choice("stock_move", "kind", "delivery")},
                              {"state", plant.choice("stock_move", "state", "done")}, {"date", day("2026-03-01")},
                              {"product", ref(beef)}, {"lot", ref(lots[1])}, {"quantity", qty("2")},
                              {"from", ref(plant.storage)}, {"to", ref(plant.shipping)}, {"transfer", ref(shipment)}});

  // The shipped lot is used here, so the two report names are compared on an answer that holds a
  // delivery as well as the carcass.
  const std::string by_lot = R"({"lot": )" + std::to_string(lots[1]) + "}";
  const std::string traced = plant.report_rows("trace", by_lot);
  EXPECT_EQ(traced, plant.report_rows("trace_lot", by_lot));
  auto answer = plant.report("trace", by_lot);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("columns").as_array().size(), 7u);

  auto carcass = plant.report("trace_carcass", R"({"carcass": )" + std::to_string(cow) + "}");
  ASSERT_TRUE(carcass) << body(carcass.error());
  const auto& rows = carcass->at("rows").as_array();
  // Three carcass rows and one shipment: lot A, lot B, the shipment of B, then lot C.
  ASSERT_EQ(rows.size(), 4u);
  // Cells are compared in serialized form, so text keeps its quotes while ids do not. Both this
  // lambda and rows refer into carcass, which has to outlive them.
  auto at = [&](std::size_t row, std::size_t column) { return boost::json::serialize(rows[row].as_array()[column]); };
  EXPECT_EQ(at(0, 3), std::to_string(lots[0]));
  EXPECT_EQ(at(1, 3), std::to_string(lots[1]));
  EXPECT_EQ(at(2, 0), "\"Shipping\"");
  EXPECT_EQ(at(3, 3), std::to_string(lots[2]));
  for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(at(i, 6), "\"NL 1\"");

  // A carcass that exists but has no lots gives no rows, which is not an error.
  EXPECT_EQ(plant.report_rows("trace_carcass", R"({"carcass": )" + std::to_string(other) + "}"), "[]");
  // An unknown lot is refused without a column, while an absent or malformed parameter is refused
  // under its own name.
  EXPECT_EQ(plant.report_rows("trace", R"({"lot": 999})"), R"({"code":"missing","params":{},"column":null})");
  EXPECT_EQ(plant.report_rows("trace"), R"({"code":"required","params":{},"column":"lot"})");
  EXPECT_EQ(plant.report_rows("trace_carcass", R"({"carcass": -1})"),
            R"({"code":"invalid","params":{"why":"an id"},"column":"carcass"})");
}

}  // namespace
}  // namespace tarnivel
