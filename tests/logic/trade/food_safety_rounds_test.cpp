/*
 * Covers two actions of the kitchen: a temperature round that stores a reading for each unit in
 * one go, and the completion of a cleaning task, which records the cleaning and may move the
 * task's due day. The round is checked for being all or nothing, so the refused requests must
 * leave the register empty. The cleaning tests count their due days from the engine's own today,
 * not from fixed dates.
 */
#include "logic/trade/food_safety_rounds.h"

#include <gtest/gtest.h>

#include "logic/trade/trade_fixture.h"

namespace tarnivel::food_safety_rounds_test {
namespace {

using namespace trade_test;

struct Kitchen {
  Plant plant;
  std::uint64_t fridge = 0, freezer = 0;
  Kitchen() {
    // Limits are raw hundredths of a degree: 700 is 7.00 and -1800 is -18.00. There is no minimum,
    // so a colder reading is in range.
    fridge = plant.insert("food_safety_unit", {{"name", text("Koeling")}, {"maximum", Value::Temperature{700}}});
    freezer = plant.insert("food_safety_unit", {{"name", text("Vriezer")}, {"maximum", Value::Temperature{-1800}}});
  }
  // The values are pasted in as raw JSON, so a caller brings its own quotes; that is what lets a
  // test send a bare null.
  std::string readings(std::string_view fridge_value, std::string_view freezer_value) {
    return "{\"readings\": {\"" + std::to_string(fridge) + "\": " + std::string(fridge_value) + ", \"" +
           std::to_string(freezer) + "\": " + std::string(freezer_value) + "}}";
  }
};

TEST(TemperatureRound, OneReadingPerUnitAllAtTheSameMinute) {
  Kitchen kitchen;
  auto round = kitchen.plant.run("temperature_round", std::nullopt, kitchen.readings(R"("4.5")", R"("-12")"));
  ASSERT_TRUE(round) << body(round.error());
  const Table table = kitchen.plant.table("food_safety_temperature").table;
  auto rows = kitchen.plant.rows("food_safety_temperature");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(cell(table, rows[0], "unit"), ref(kitchen.fridge));
  EXPECT_EQ(cell(table, rows[0], "in_range"), yes());
  EXPECT_EQ(cell(table, rows[1], "in_range"), Value::Boolean{false});
  // One moment is taken for the whole round, so its rows can be matched on date and time.
  EXPECT_EQ(cell(table, rows[0], "time"), cell(table, rows[1], "time"));
  EXPECT_EQ(cell(table, rows[0], "date"), cell(table, rows[1], "date"));
  EXPECT_EQ(cell(table, rows[0], "time").get<Value::Time>().seconds % 60, 0u);

  // A JSON null is stored as an empty reading, counted within range.
  ASSERT_TRUE(kitchen.plant.run("temperature_round", std::nullopt, kitchen.readings("null", R"("-20")")));
  // A round adds to the earlier ones, so rows 2 and 3 belong to this second round.
  auto later = kitchen.plant.rows("food_safety_temperature");
  ASSERT_EQ(later.size(), 4u);
  EXPECT_TRUE(cell(table, later[2], "reading").is_null());
  EXPECT_EQ(cell(table, later[2], "in_range"), yes());
}

TEST(TemperatureRound, EveryUnitNeedsAReadingThatReads) {
  Kitchen kitchen;
  const std::string fridge = std::to_string(kitchen.fridge);
  const std::string freezer = std::to_string(kitchen.freezer);
  // The refusal lists the ids of the units left out, here the freezer.
  EXPECT_EQ(kitchen.plant.refusal("temperature_round", std::nullopt, "{\"readings\": {\"" + fridge + "\": \"4\"}}"),
            R"({"code":"required","params":{"units":[)" + freezer + R"(]},"column":"readings"})");
  // A reading for a unit that is not there, or under an id written otherwise, would be
  // lost: it is refused, naming the member.
  for (const std::string& key : {std::string("999"), "0" + freezer})
    EXPECT_EQ(kitchen.plant.refusal("temperature_round", std::nullopt,
                                    "{\"readings\": {\"" + fridge + "\": \"4\", \"" + freezer + "\": \"-20\", \"" + key +
                                        "\": \"1\"}}"),
              R"({"code":"invalid","params":{"why":"the id of a row it asks a value for","key":")" + key +
                  R"("},"column":"readings"})");
  // An array in place of the object gets the same answer as sending nothing at all.
  EXPECT_EQ(kitchen.plant.refusal("temperature_round", std::nullopt, R"({"readings": [1, 2]})"),
            R"({"code":"required","params":{},"column":"readings"})");
  EXPECT_EQ(kitchen.plant.refusal("temperature_round", std::nullopt),
            R"({"code":"required","params":{},"column":"readings"})");
  // A value that cannot be read as a temperature is refused with the id of its unit, so the right
  // field can be pointed out.
  const std::string refused = kitchen.plant.refusal("temperature_round", std::nullopt, kitchen.readings(R"("4")", R"("koud")"));
  EXPECT_NE(refused.find(R"("unit":)" + freezer), std::string::npos) << refused;
  EXPECT_NE(refused.find(R"("column":"readings")"), std::string::npos) << refused;
  // Not even the valid fridge readings sent along in the refused rounds were stored.
  EXPECT_TRUE(kitchen.plant.rows("food_safety_temperature").empty());
}

struct Cleaning {
  Plant plant;
  std::int32_t today = 0;
  Cleaning() {
    // Today comes from a read on the engine, so the expected days follow the same notion of a day
    // as the action does.
    auto reader = begin_read(*plant.engine, system_context());
    today = today_of(reader);
  }
  std::uint64_t task(Value frequency, Value next_due) {
    return plant.insert("food_safety_cleaning_task",
                        {{"name", text("Vloer")}, {"frequency", std::move(frequency)}, {"next_due", std::move(next_due)}});
  }
};

// By default the recurrence has no weekdays picked and no end; until is the last day it may fall
// on.
Value every(std::uint16_t count, TimeUnit unit, std::uint8_t weekdays = 0, std::optional<std::int32_t> until = {}) {
  return Value::Recurrence{{count, unit, weekdays, until}};
}

TEST(CompleteCleaning, RecordsTheCleaningAndMovesTheTaskOn) {
  Cleaning kitchen;
  const std::int32_t today = kitchen.today;
  // Due yesterday and done today: one step would land on today, which has just been done, so the
  // task moves on to tomorrow.
  const std::uint64_t daily = kitchen.task(every(1, TimeUnit::Day), Value::Date{today - 1});
  auto done = kitchen.plant.run("complete_cleaning", daily, R"({"done_by": )" + std::to_string(kitchen.plant.client) +
                                                             R"(, "remarks": "grondig"})");
  ASSERT_TRUE(done) << body(done.error());
  EXPECT_EQ(kitchen.plant.cell_of("food_safety_cleaning_task", daily, "next_due"), Value::Date{today + 1});
  auto cleanings = kitchen.plant.rows("food_safety_cleaning");
  ASSERT_EQ(cleanings.size(), 1u);
  const Table table = kitchen.plant.table("food_safety_cleaning").table;
  EXPECT_EQ(cell(table, cleanings[0], "date"), Value::Date{today});
  EXPECT_EQ(cell(table, cleanings[0], "done_by"), ref(kitchen.plant.client));
  EXPECT_EQ(cell(table, cleanings[0], "remarks"), text("grondig"));

  // Done early: the due day stays.
  const std::uint64_t weekly = kitchen.task(every(1, TimeUnit::Week), Value::Date{today + 3});
  ASSERT_TRUE(kitchen.plant.run("complete_cleaning", weekly));
  EXPECT_EQ(kitchen.plant.cell_of("food_safety_cleaning_task", weekly, "next_due"), Value::Date{today + 3});
  // Without parameters the cleaning is still recorded, with nobody named as having done it.
  EXPECT_TRUE(cell(table, kitchen.plant.rows("food_safety_cleaning")[1], "done_by").is_null());

  // An ended recurrence retires the task and keeps its due day.
  const std::uint64_t ending = kitchen.task(every(1, TimeUnit::Month, 0, today), Value::Date{today - 1});
  ASSERT_TRUE(kitchen.plant.run("complete_cleaning", ending));
  EXPECT_EQ(kitchen.plant.cell_of("food_safety_cleaning_task", ending, "active"), Value::Boolean{false});
  EXPECT_EQ(kitchen.plant.cell_of("food_safety_cleaning_task", ending, "next_due"), Value::Date{today - 1});

  // A task without a frequency has no next day to move to: the cleaning is recorded, and the task
  // stays as it was.
  const std::uint64_t loose = kitchen.task(Value(), Value::Date{today - 5});
  ASSERT_TRUE(kitchen.plant.run("complete_cleaning", loose));
  EXPECT_EQ(kitchen.plant.cell_of("food_safety_cleaning_task", loose, "next_due"), Value::Date{today - 5});
  // One cleaning for each of the four runs above, whether or not the due day moved.
  EXPECT_EQ(kitchen.plant.rows("food_safety_cleaning").size(), 4u);

  // A name is no id. The refusal names the parameter that was wrong.
  EXPECT_EQ(kitchen.plant.refusal("complete_cleaning", loose, R"({"done_by": "Piet"})"),
            R"({"code":"invalid","params":{"why":"an id"},"column":"done_by"})");
}

}  // namespace
}  // namespace tarnivel
