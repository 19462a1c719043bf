/*
 * Checks how an area passes from a parcel to its crops and on to their operations at commit, and
 * how the yield report turns areas and harvests into a figure per hectare. Farm writes the rows
 * through a Plant, with areas left empty where the commit hook has to fill them. The first test
 * reads stored cells back; the second compares whole report answers as JSON text.
 */
#include "logic/trade/parcels.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::parcels_test {
namespace {

using namespace trade_test;

struct Farm {
  Plant plant;
  std::uint64_t wheat = 0, beet = 0;
  Farm() {
    wheat = plant.insert("crop", {{"name", text("Tarwe")}});
    beet = plant.insert("crop", {{"name", text("Biet")}});
  }
  std::uint64_t parcel(Value area) { return plant.insert("parcel", {{"name", text("Akker")}, {"area", std::move(area)}}); }
  // Without an area the row is written with an empty cell, which the hook fills from the parcel; a
  // given area is kept.
  std::uint64_t cultivation(std::uint64_t parcel_id, std::uint64_t crop, std::int64_t year, Value area = Value()) {
    return plant.insert("parcel_crop", {{"parcel", ref(parcel_id)}, {"crop", ref(crop)}, {"year", whole(year)},
                                        {"area", std::move(area)}});
  }
  // The crop column of an operation points at a parcel_crop row, not at a crop row, so pass the id
  // that cultivation returns.
  std::uint64_t operation(std::uint64_t cultivation_id, std::string_view kind, Value yield = Value()) {
    return plant.insert("parcel_operation", {{"crop", ref(cultivation_id)},
                                             {"kind", plant.choice("parcel_operation", "kind", kind)},
                                             {"yield", std::move(yield)}});
  }
};

TEST(ParcelsHook, CropsTakeTheirParcelsAreaAndOperationsTheirCrops) {
  Farm farm;
  const std::uint64_t field = farm.parcel(qty("12500"));
  const std::uint64_t crop = farm.cultivation(field, farm.wheat, 2026);
  EXPECT_EQ(farm.plant.text_of("parcel_crop", crop, "area"), "12500");
  // Zero is a value and not an empty cell, so the parcel's 12500 must not replace it.
  const std::uint64_t zero = farm.cultivation(field, farm.wheat, 2026, qty("0"));
  EXPECT_EQ(farm.plant.text_of("parcel_crop", zero, "area"), "0");

  // A crop and its operation written together both end with the parcel's area.
  FoundTable crops = farm.plant.table("parcel_crop");
  FoundTable operations = farm.plant.table("parcel_operation");
  auto w = farm.plant.write();
  const std::uint64_t fresh = add_row(w, crops.number, make_row(crops.table, {{"parcel", ref(field)}, {"crop", ref(farm.beet)},
                                                                              {"year", whole(2026)}}));
  // The crop is not committed yet, so the operation's area can only come from what this same
  // commit fills in for that crop.
  const std::uint64_t work = add_row(w, operations.number, make_row(operations.table, {{"crop", ref(fresh)}}));
  ASSERT_TRUE(farm.plant.commit_answer(std::move(w)));
  EXPECT_EQ(farm.plant.text_of("parcel_operation", work, "area"), "12500");

  // A later change of the parcel reaches no crop until the crop is written empty again.
  ASSERT_TRUE(farm.plant.change("parcel", field, {{"area", qty("9000")}}));
  EXPECT_EQ(farm.plant.text_of("parcel_crop", crop, "area"), "12500");
  ASSERT_TRUE(farm.plant.change("parcel_crop", crop, {{"area", Value()}}));
  EXPECT_EQ(farm.plant.text_of("parcel_crop", crop, "area"), "9000");

  const std::uint64_t bare = farm.parcel(Value());
  const std::uint64_t without = farm.cultivation(bare, farm.wheat, 2026);
  const std::uint64_t idle = farm.operation(without, "sowing");
  EXPECT_EQ(farm.plant.cell_of("parcel_crop", without, "area"), Value());
  EXPECT_EQ(farm.plant.cell_of("parcel_operation", idle, "area"), Value());
}

TEST(YieldPerCrop, HarvestsPerCropAndHectare) {
  Farm farm;
  const std::uint64_t a = farm.cultivation(farm.parcel(qty("30000")), farm.wheat, 2026);
  const std::uint64_t b = farm.cultivation(farm.parcel(qty("20000")), farm.wheat, 2026);
  farm.operation(a, "harvest", qty("40000"));
  farm.operation(b, "harvest", qty("35000"));
  // A yield on an operation that is no harvest stays out: 999 would lift wheat's 75000 to 75999.
  farm.operation(b, "spraying", qty("999"));
  const std::uint64_t small = farm.cultivation(farm.parcel(qty("3")), farm.beet, 2026);
  farm.operation(small, "harvest", qty("1"));
  farm.operation(small, "harvest");
  farm.cultivation(farm.parcel(qty("5")), farm.beet, 2025);
  const std::string wheat = std::to_string(farm.wheat);
  const std::string beet = std::to_string(farm.beet);
  // Wheat has two crops: area 30000 + 20000 = 50000, yield 40000 + 35000 = 75000, and 75000 /
  // 50000 * 10000 = 15000 per hectare. Beet gives 1 / 3 * 10000, rounded to ten decimals; its
  // harvest without a yield adds nothing and its 2025 crop is left out.
  EXPECT_EQ(farm.plant.report_rows("yield_per_crop", R"({"year": 2026})"),
            "[[" + wheat + R"(,2,"50000","75000","15000"],[)" + beet + R"(,1,"3","1","3333.3333333333"]])");
  EXPECT_EQ(farm.plant.report_rows("yield_per_crop", R"({"year": 2024})"), "[]");
  EXPECT_EQ(farm.plant.report_rows("yield_per_crop"), R"({"code":"required","params":{},"column":"year"})");

  const std::uint64_t thin = farm.cultivation(farm.parcel(qty("30000")), farm.wheat, 2027);
  farm.operation(thin, "harvest", qty("2"));
  // A crop without an area or a harvest still gets its row, with totals of 0 and a null yield per
  // hectare, as there is no area to divide by.
  farm.cultivation(farm.parcel(Value()), farm.beet, 2027);
  EXPECT_EQ(farm.plant.report_rows("yield_per_crop", R"({"year": 2027})"),
            "[[" + wheat + R"(,1,"30000","2","0.6666666667"],[)" + beet + R"(,1,"0","0",null]])");
}

}  // namespace
}  // namespace tarnivel
