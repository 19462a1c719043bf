/*
 * Exercises what a commit does to manufacturing rows: it numbers orders and unbuilds, fills an
 * empty bill, keeps work-order times and limits by-product cost shares. Apart from the last test,
 * each writes rows through a Plant and then reads cells back, because the values under test are
 * filled in by the commit and not by the test. Shop holds one order with two work orders, so a log
 * can be moved between them. The last test needs no engine: it passes hand-made rows straight to
 * the row readers.
 */
#include "logic/trade/manufacturing_records.h"

#include <gtest/gtest.h>

#include "logic/common/manufacturing_costing.h"
#include "logic/trade/trade_fixture.h"

namespace tarnivel::manufacturing_records_test {
namespace {

using namespace trade_test;

// Takes the year from the engine's own day, so the undated order's expected number follows the
// clock. A fixed year would stop matching at the next New Year.
std::string this_year(Plant& plant) {
  auto reader = begin_read(*plant.engine, system_context());
  return std::to_string(civil_from_day(today_of(reader)).year);
}

TEST(ManufacturingHook, NumbersOrdersByThePlannedYearAndUnbuildsByTheirDate) {
  Plant plant;
  const std::uint64_t bread = plant.product("Brood");
  // The latest planned date goes in first. It still gets 0001, because the serial follows the
  // order of insertion within a year, not the order of the dates.
  const std::uint64_t late = plant.insert("production_order", {{"product", ref(bread)}, {"planned", day("2025-12-30")}});
  const std::uint64_t undated = plant.insert("production_order", {{"product", ref(bread)}});
  const std::uint64_t second = plant.insert("production_order", {{"product", ref(bread)}, {"planned", day("2025-06-01")}});
  EXPECT_EQ(serial(plant.cell_of("production_order", late, "number")), "PR2025-0001");
  EXPECT_EQ(serial(plant.cell_of("production_order", second, "number")), "PR2025-0002");
  EXPECT_EQ(serial(plant.cell_of("production_order", undated, "number")), "PR" + this_year(plant) + "-0001");

  // A number is given once, and the highest number of a series comes back when its
  // order is gone.
  ASSERT_TRUE(plant.change("production_order", late, {{"planned", day("2024-01-01")}}));
  // Moving the planned day to 2024 leaves the 2025 number alone, so a number already handed out
  // stays valid.
  EXPECT_EQ(serial(plant.cell_of("production_order", late, "number")), "PR2025-0001");
  ASSERT_TRUE(plant.remove("production_order", second));
  // With 0002 removed, 0001 is the highest serial left for 2025, so the next order gets 0002
  // again.
  const std::uint64_t again = plant.insert("production_order", {{"product", ref(bread)}, {"planned", day("2025-02-01")}});
  EXPECT_EQ(serial(plant.cell_of("production_order", again, "number")), "PR2025-0002");

  // Unbuilds count in a series of their own: this one starts at 0001 under DEM, with the year
  // taken from its date.
  const std::uint64_t unbuild =
      plant.insert("unbuild", {{"product", ref(bread)}, {"date", day("2026-01-02")}, {"quantity", qty("1")}});
  EXPECT_EQ(serial(plant.cell_of("unbuild", unbuild, "number")), "DEM2026-0001");
}

TEST(ManufacturingHook, FillsAnEmptyBillFromTheProductsActiveBillWithTheLowestId) {
  Plant plant;
  const std::uint64_t bread = plant.product("Brood");
  const std::uint64_t cake = plant.product("Taart");
  // The inactive bill goes in first and so has the lowest id. Picking by id alone would choose it
  // and fail the test.
  plant.insert("bom", {{"product", ref(bread)}, {"active", Value::Boolean{false}}});
  const std::uint64_t first = plant.insert("bom", {{"product", ref(bread)}});
  plant.insert("bom", {{"product", ref(bread)}});
  const std::uint64_t order = plant.insert("production_order", {{"product", ref(bread)}});
  EXPECT_EQ(plant.cell_of("production_order", order, "bom"), ref(first));

  // Emptying the bill on an existing order does not last: the same commit fills it again from the
  // product.
  ASSERT_TRUE(plant.change("production_order", order, {{"bom", Value()}}));
  EXPECT_EQ(plant.cell_of("production_order", order, "bom"), ref(first));

  // A product without a bill is no error. The order is stored and its bill stays null.
  const std::uint64_t without = plant.insert("production_order", {{"product", ref(cake)}});
  EXPECT_TRUE(plant.cell_of("production_order", without, "bom").is_null());

  // The reader is opened after all the inserts, so find_bom sees every bill. It must agree with
  // what the commit filled in, and give nullopt where there is none.
  auto reader = begin_read(*plant.engine, system_context());
  EXPECT_EQ(find_bom(reader, bread), first);
  EXPECT_EQ(find_bom(reader, cake), std::nullopt);
}

// One production order with two work orders. The ids are set in the constructor body because each
// row refers to one inserted before it.
struct Shop {
  Plant plant;
  std::uint64_t order = 0, first = 0, second = 0;
  Shop() {
    const std::uint64_t bread = plant.product("Brood");
    order = plant.insert("production_order", {{"product", ref(bread)}});
    first = plant.insert("work_order", {{"production", ref(order)}});
    second = plant.insert("work_order", {{"production", ref(order)}});
  }
  std::uint64_t log(std::uint64_t work_order, Value from, Value to) {
    return plant.insert("work_log", {{"work_order", ref(work_order)}, {"from", std::move(from)}, {"to", std::move(to)}});
  }
  // Logs and work orders both call the column "duration", so one helper reads either table.
  Value duration(std::string_view table, std::uint64_t id) { return plant.cell_of(table, id, "duration"); }
};

TEST(ManufacturingHook, KeepsEachWorkOrdersTimeAsTheSumOfItsLogs) {
  Shop shop;
  // This log spans 90.9 seconds and is kept as 90: the fraction is dropped, not rounded up.
  const std::uint64_t a = shop.log(shop.first, stamp("2026-03-02T10:00:00Z"), stamp("2026-03-02T10:01:30.900000Z"));
  // An end before its start counts as 0 rather than -3600, so it cannot eat into the 90 seconds of
  // the other log.
  const std::uint64_t backwards = shop.log(shop.first, stamp("2026-03-02T12:00:00Z"), stamp("2026-03-02T11:00:00Z"));
  EXPECT_EQ(shop.duration("work_log", a), seconds(90));
  EXPECT_EQ(shop.duration("work_log", backwards), seconds(0));
  EXPECT_EQ(shop.duration("work_order", shop.first), seconds(90));

  // Moved to another work order: both are summed again.
  ASSERT_TRUE(shop.plant.change("work_log", a, {{"work_order", ref(shop.second)}}));
  // Only the backwards log is left here, so the sum falls to 0. Summing just the new work order
  // would leave a stale 90.
  EXPECT_EQ(shop.duration("work_order", shop.first), seconds(0));
  EXPECT_EQ(shop.duration("work_order", shop.second), seconds(90));

  // A log without a start keeps the time it holds, and that time still counts.
  const std::uint64_t kept = shop.plant.insert(
      "work_log", {{"work_order", ref(shop.second)}, {"to", stamp("2026-03-02T11:00:00Z")}, {"duration", seconds(600)}});
  EXPECT_EQ(shop.duration("work_log", kept), seconds(600));
  // 90 seconds from the moved log plus the 600 held by this one.
  EXPECT_EQ(shop.duration("work_order", shop.second), seconds(690));

  ASSERT_TRUE(shop.plant.remove("work_log", a));
  EXPECT_EQ(shop.duration("work_order", shop.second), seconds(600));
  ASSERT_TRUE(shop.plant.remove("work_log", kept));
  // With its last log gone the work order holds a zero duration, not null.
  EXPECT_EQ(shop.duration("work_order", shop.second), seconds(0));
}

TEST(ManufacturingHook, RefusesByProductSharesAboveTheWhole) {
  // Bran takes 0.3 of the bill's cost; the main product carries the rest. A second
  // by-product that takes the shares above 1 would value the main product below zero.
  const std::string above =
      R"({"code":"invalid","params":{"type":"Percentage","why":"the by-products' cost shares add up to more than the whole"},)"
      R"("column":"cost_share"})";
  // An empty answer means that the commit must succeed.
  struct Case {
    const char* name;
    const char* share;
    std::string answer;
  } cases[] = {
      {"together the whole", "0.7", ""},
      {"a millionth above it", "0.700001", above},
      {"far above it", "2", above},
  };
  // Each case gets a fresh Plant, since an accepted share would otherwise count towards the next
  // case's total.
  for (const Case& c : cases) {
    Plant plant;
    const std::uint64_t bread = plant.product("Brood");
    const std::uint64_t bran = plant.product("Zemelen");
    const std::uint64_t crumbs = plant.product("Kruim");
    const std::uint64_t bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("1")}});
    plant.insert("bom_byproduct", {{"bom", ref(bom)}, {"product", ref(bran)}, {"cost_share", fraction("0.3")}});
    const FoundTable byproducts = plant.table("bom_byproduct");
    // The row goes through an open write instead of plant.insert, so that the commit's refusal can
    // be compared word for word.
    auto w = plant.write();
    add_row(w, byproducts.number, make_row(byproducts.table, {{"bom", ref(bom)}, {"product", ref(crumbs)},
                                                              {"quantity", qty("1")}, {"cost_share", fraction(c.share)}}));
    auto answer = plant.commit_answer(std::move(w));
    // 0.3 + 0.7 is exactly 1 and passes, while 0.3 + 0.700001 = 1.000001 is refused. The limit
    // itself is allowed, and nothing is rounded away before the comparison.
    EXPECT_EQ(answer ? "" : body(answer.error()), c.answer) << c.name;
  }

  // Raising a share already there is checked the same way. Of two rows of one product
  // the later one counts, as the costing takes it.
  Plant plant;
  const std::uint64_t bread = plant.product("Brood");
  const std::uint64_t bran = plant.product("Zemelen");
  const std::uint64_t bom = plant.insert("bom", {{"product", ref(bread)}, {"quantity", qty("1")}});
  // 0.9 and 0.2 would make 1.1 if added up, yet both inserts pass: for one product the later row
  // replaces the earlier one.
  const std::uint64_t earlier =
      plant.insert("bom_byproduct", {{"bom", ref(bom)}, {"product", ref(bran)}, {"cost_share", fraction("0.9")}});
  const std::uint64_t later =
      plant.insert("bom_byproduct", {{"bom", ref(bom)}, {"product", ref(bran)}, {"cost_share", fraction("0.2")}});
  // Even a share of 3 passes on the earlier row, because the later row's 0.2 is the one that
  // counts.
  auto unused = plant.change("bom_byproduct", earlier, {{"cost_share", fraction("3")}});
  EXPECT_TRUE(unused) << body(unused.error());
  EXPECT_FALSE(plant.change("bom_byproduct", later, {{"cost_share", fraction("1.01")}}));
  auto reader = begin_read(*plant.engine, system_context());
  // Shares come back in millionths, so 0.2 is 200000. The refused 1.01 has left no trace.
  EXPECT_EQ(byproduct_cost_shares(reader, bom), (std::map<std::uint64_t, i128>{{bran, 200000}}));
}

TEST(ManufacturingRows, QuantityAndCostReadTheStoredDecimal) {
  Table table;
  // Cells are matched to columns by position, so each Row below lists the quantity first and the
  // cost second.
  table.columns = {Column{.name = "quantity"}, Column{.name = "cost"}};
  EXPECT_EQ(quantity_of_row(table, Row{{qty("2.5"), price("4")}, 1, 1}), units("2.5", 10));
  // The cost is read in hundredths: 4 becomes 400.
  EXPECT_EQ(cost_of_row(table, Row{{qty("2.5"), amount("4")}, 1, 1}), 400);
  // An integer in the quantity column is not a decimal and reads as 0, not as 3.
  EXPECT_EQ(quantity_of_row(table, Row{{Value::Integer{3}, Value()}, 1, 1}), 0);
  Table hidden = table;
  // The cell still holds a price of 4. Hiding its column is enough to make the cost read as 0.
  hidden.columns.edit()[1].hidden = true;
  EXPECT_EQ(cost_of_row(hidden, Row{{qty("1"), price("4")}, 1, 1}), 0);
}

}  // namespace
}  // namespace tarnivel
