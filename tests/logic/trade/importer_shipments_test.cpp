/*
 * Derived cells of the importer tables are checked here: a shipment's number, the duty of a
 * customs line and its sum on the declaration, and the landed costs summed on a shipment. No test
 * calls the hook directly; rows are inserted, changed or removed through a fresh Plant and the
 * stored cells are read back. The expected sums build on the earlier writes of the same test, so
 * the order of the steps matters.
 */
#include "logic/trade/importer_shipments.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::importer_shipments_test {
namespace {

using namespace trade_test;

// The year in the number is that of the departure, here 2025 although the expected day falls in
// 2026. Each year counts its own series, so both shipments get 0001.
TEST(ImporterHook, NumbersShipmentsByTheirDepartureElseTheirExpectedDay) {
  Plant plant;
  const std::uint64_t departed =
      plant.insert("import_shipment", {{"departed", day("2025-12-30")}, {"expected", day("2026-01-05")}});
  const std::uint64_t expected = plant.insert("import_shipment", {{"expected", day("2026-01-05")}});
  const std::uint64_t undated = plant.insert("import_shipment", {});
  EXPECT_EQ(serial(plant.cell_of("import_shipment", departed, "number")), "IMP2025-0001");
  EXPECT_EQ(serial(plant.cell_of("import_shipment", expected, "number")), "IMP2026-0001");
  auto reader = begin_read(*plant.engine, system_context());
  const std::string year = std::to_string(civil_from_day(today_of(reader)).year);
  // Without either day the year is today's. Only the prefix is compared, because the running
  // number depends on whether that year already has shipments.
  EXPECT_EQ(serial(plant.cell_of("import_shipment", undated, "number")).substr(0, 8), "IMP" + year + "-");
  // A number once given stays: a departure moved to 2027 does not renumber the shipment.
  ASSERT_TRUE(plant.change("import_shipment", departed, {{"departed", day("2027-01-01")}}));
  EXPECT_EQ(serial(plant.cell_of("import_shipment", departed, "number")), "IMP2025-0001");
}

TEST(ImporterHook, DutyIsValueTimesRateRoundedHalfAwayFromZero) {
  struct Case {
    const char* value;
    const char* rate;
    const char* duty;
  };
  Plant plant;
  const std::uint64_t declaration = plant.insert("customs_declaration", {});
  // 1234.56 * 0.042 = 51.85152 gives 51.85; 0.50 * 0.01 = 0.005 lies exactly halfway and goes to
  // 0.01, its negative to -0.01.
  for (const Case& c : {Case{"1234.56", "0.042", "51.85"}, Case{"0.50", "0.01", "0.01"}, Case{"-0.50", "0.01", "-0.01"},
                        Case{"100.00", "0", "0.00"}}) {
    const std::uint64_t line = plant.insert(
        "customs_line", {{"declaration", ref(declaration)}, {"value", amount(c.value)}, {"duty_rate", fraction(c.rate)}});
    EXPECT_EQ(plant.text_of("customs_line", line, "duty"), c.duty) << c.value << " at " << c.rate;
  }
  // A line without a rate keeps the duty entered by hand.
  const std::uint64_t entered =
      plant.insert("customs_line", {{"declaration", ref(declaration)}, {"value", amount("10.00")}, {"duty", amount("3.00")}});
  EXPECT_EQ(plant.text_of("customs_line", entered, "duty"), "3.00");
  // 51.85 + 0.01 - 0.01 + 0.00 + 3.00, so the entered duty counts in the sum too.
  EXPECT_EQ(plant.text_of("customs_declaration", declaration, "duty"), "54.85");
}

TEST(ImporterHook, AMovedOrRemovedLineOrCostRecomputesBothSides) {
  Plant plant;
  const std::uint64_t a = plant.insert("customs_declaration", {});
  const std::uint64_t b = plant.insert("customs_declaration", {});
  const std::uint64_t line =
      plant.insert("customs_line", {{"declaration", ref(a)}, {"value", amount("100.00")}, {"duty_rate", fraction("0.1")}});
  plant.insert("customs_line", {{"declaration", ref(a)}, {"value", amount("50.00")}, {"duty_rate", fraction("0.1")}});
  EXPECT_EQ(plant.text_of("customs_declaration", a, "duty"), "15.00");
  // The line's 10.00 must leave a and reach b in one change, so both the old and the new
  // declaration are summed again.
  ASSERT_TRUE(plant.change("customs_line", line, {{"declaration", ref(b)}}));
  EXPECT_EQ(plant.text_of("customs_declaration", a, "duty"), "5.00");
  EXPECT_EQ(plant.text_of("customs_declaration", b, "duty"), "10.00");
  // The last line of a declaration gone: the declaration keeps its duty.
  ASSERT_TRUE(plant.remove("customs_line", line));
  EXPECT_EQ(plant.text_of("customs_declaration", b, "duty"), "10.00");

  const std::uint64_t first = plant.insert("import_shipment", {});
  const std::uint64_t second = plant.insert("import_shipment", {});
  const std::uint64_t freight = plant.insert("landed_cost", {{"shipment", ref(first)}, {"amount", amount("100.00")}});
  plant.insert("landed_cost", {{"shipment", ref(first)}, {"amount", amount("20.50")}});
  EXPECT_EQ(plant.text_of("import_shipment", first, "landed_cost"), "120.50");
  ASSERT_TRUE(plant.change("landed_cost", freight, {{"shipment", ref(second)}}));
  EXPECT_EQ(plant.text_of("import_shipment", first, "landed_cost"), "20.50");
  EXPECT_EQ(plant.text_of("import_shipment", second, "landed_cost"), "100.00");
  // Unlike a declaration, a shipment whose last cost is removed falls back to 0.00.
  ASSERT_TRUE(plant.remove("landed_cost", freight));
  EXPECT_EQ(plant.text_of("import_shipment", second, "landed_cost"), "0.00");
}

TEST(ImporterHook, ADutyOutOfRangeRefusesTheCommit) {
  Plant plant;
  const std::uint64_t declaration = plant.insert("customs_declaration", {});
  const std::uint64_t line =
      plant.insert("customs_line", {{"declaration", ref(declaration)}, {"value", amount("1.00")}, {"duty_rate", fraction("0.1")}});
  // The product does not fit an Amount, and the error names the derived column duty, not the value
  // or rate that was written.
  auto done = plant.change("customs_line", line, {{"value", amount("999999999999999999999999999999.99")},
                                                  {"duty_rate", fraction("999999999999")}});
  ASSERT_FALSE(done);
  EXPECT_EQ(body(done.error()), R"({"code":"invalid","params":{"type":"Amount","why":"too large"},"column":"duty"})");
  // The refused change leaves the stored duty at 1.00 * 0.1.
  EXPECT_EQ(plant.text_of("customs_line", line, "duty"), "0.10");
}

}  // namespace
}  // namespace tarnivel
