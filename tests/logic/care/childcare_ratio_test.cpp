// The staff a day-care group needs on a day, from the ages of the children counted in it.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/childcare_ratio.h"

namespace tarnivel::childcare_ratio_test {
namespace {

using namespace care_test;

TEST(StaffRatio, BandsForTheYoungestAndThousandthsForTheOlder) {
  const struct {
    std::vector<std::int64_t> ages;
    std::int64_t staff;
  } cases[] = {
      {{}, 0},
      {{0, 0, 0, 0}, 2},                    // one band: 4 / 3 rounded up
      {{1, 1, 1, 1, 1}, 1},                 // 5 / 5
      {{2, 2, 2, 2, 2, 2, 2, 2, 2}, 2},     // 9 / 8 rounded up
      {{-1, 0, 0}, 1},                      // an unborn child is in the youngest band
      {{0, 1}, 1},                          // mixed: (1440 + 720 + 4319) / 4320
      {{0, 0, 0, 1, 1}, 2},                 // (4320 + 1440 + 4319) / 4320
      {{2, 2, 2, 2, 2, 3}, 1},              // (3000 + 450 + 4319) / 4320
      {{2, 5}, 1},                          // a 5-year-old beside a 2-year-old is in band 3
      {{4, 5, 6, 4, 5, 6, 4, 5}, 1},        // m = 800: at least one
      {{4, 5, 6, 4, 5, 6, 4, 5, 6, 4}, 1},  // m = 1000
      {std::vector<std::int64_t>(12, 5), 2},  // m = 1200, remainder 200
      {std::vector<std::int64_t>(12, 8), 1},  // m = 996
      {std::vector<std::int64_t>(15, 8), 2},  // m = 1245
      {{8}, 1},
  };
  for (const auto& c : cases) {
    std::string ages;
    for (std::int64_t age : c.ages) ages += std::to_string(age) + " ";
    EXPECT_EQ(compute_staff_ratio(c.ages), c.staff) << ages;
  }
}

TEST(StaffRatio, AgesInCompletedYears) {
  const struct {
    const char* born;
    const char* on;
    std::int64_t years;
  } cases[] = {{"2024-03-15", "2026-03-15", 2}, {"2024-03-15", "2026-03-14", 1}, {"2024-02-29", "2025-02-28", 0},
               {"2024-02-29", "2025-03-01", 1}, {"2026-03-16", "2026-03-15", -1}};
  for (const auto& c : cases) EXPECT_EQ(age_in_years(day_number(c.born), day_number(c.on)), c.years) << c.born << " " << c.on;
}

TEST(StaffRatio, AttendanceCountsWhereAGroupHasItElseItsActivePlacements) {
  Daycare books;
  const std::uint64_t registered = books.group(12);
  const std::uint64_t swapped_only = books.group(8);
  const std::uint64_t empty = books.group(std::nullopt);
  const std::string day = "2026-03-10";

  // Two children present; three more active placements of the group are not counted.
  books.attend(books.place(books.child("2025-06-01"), registered, "active", "2026-01-01"), day, "present");
  books.attend(books.place(books.child(std::nullopt), registered, "ended", "2025-01-01", "2026-01-31"), day, "extra");
  for (int n = 0; n < 3; ++n) books.place(books.child("2025-01-01"), registered, "active", "2026-01-01");
  books.attend(books.place(books.child("2024-01-01"), registered, "active", "2026-01-01"), "2026-03-11", "present");

  // A swapped day does not register the group: its active placements running on the day count.
  books.attend(books.place(books.child("2023-01-01"), swapped_only, "active", "2026-01-01"), day, "swapped");
  books.place(books.child("2023-01-01"), swapped_only, "active", day, day);             // starts and ends on the day
  books.place(books.child("2023-01-01"), swapped_only, "active", "2026-03-11");         // starts the day after
  books.place(books.child("2023-01-01"), swapped_only, "active", "2026-01-01", "2026-03-09");  // ended before
  books.place(books.child("2023-01-01"), swapped_only, "ended", "2026-01-01");

  auto report = books.report_on(ratio, "2026-12-31", R"({"date": "2026-03-10"})");
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(column_texts(*report), (std::vector<std::string>{"group:tables.placement.group", "children:-",
                                                             "capacity:tables.group.capacity", "staff:-"}));
  // Registered: ages 0 and 0 (no birth date) need 1; swapped_only: two children of 3.
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{ref_text(registered) + " | 2 | 12 | 1",
                                                          ref_text(swapped_only) + " | 2 | 8 | 1",
                                                          ref_text(empty) + " | 0 | - | 0"}));

  // Without a date the report counts today.
  auto today = books.report_on(ratio, "2026-03-11", "{}");
  ASSERT_TRUE(today);
  EXPECT_EQ(row_texts(*today)[0], ref_text(registered) + " | 1 | 12 | 1");

  auto bad = books.report_on(ratio, day, R"({"date": "morgen"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid");
}

}  // namespace
}  // namespace tarnivel
