// Placements per group on the first day of every month of a period, against capacity.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/childcare_occupancy.h"

namespace tarnivel::childcare_occupancy_test {
namespace {

using namespace care_test;

class ChildcareOccupancy : public ::testing::Test {
 protected:
  std::vector<std::string> months(std::string_view today, std::string_view params) {
    auto report = books.report_on(occupancy_over_time, today, params);
    if (!report) return {body(report.error())};
    return row_texts(*report);
  }
  Daycare books;
  std::uint64_t child = books.child();
};

TEST_F(ChildcareOccupancy, APlacementCountsInTheMonthsWhoseFirstDayItCovers) {
  const std::uint64_t group = books.group(2);
  books.place(child, group, "active", "2026-03-02", "2026-05-31");  // from April
  books.place(child, group, "active", "2026-03-01");                 // from March, open-ended
  books.place(child, group, "ended", "2026-01-01", "2026-04-01");    // up to April
  books.place(child, group, "ended", "2026-01-01", "2026-03-31");    // up to March
  books.place(child, group, "offered", "2026-01-01");                // never
  // No start: never. An active placement entered without one starts today, so an ended one.
  books.place(child, group, "ended", std::nullopt);
  const std::string g = ref_text(group);
  EXPECT_EQ(months("2026-06-15", R"({"from": "2026-02-15", "to": "2026-06-01"})"),
            (std::vector<std::string>{"2026-03-01 | " + g + " | 3 | 2 | 1.5", "2026-04-01 | " + g + " | 3 | 2 | 1.5",
                                      "2026-05-01 | " + g + " | 2 | 2 | 1", "2026-06-01 | " + g + " | 1 | 2 | 0.5"}));
  EXPECT_EQ(months("2026-06-15", R"({"from": "2026-03-01", "to": "2026-03-31"})").size(), 1u);
  EXPECT_TRUE(months("2026-06-15", R"({"from": "2026-03-02", "to": "2026-03-31"})").empty());
  // A row a month and group: the period is bounded, as the other reports by day or month.
  EXPECT_EQ(months("2026-06-15", R"({"from": "0001-01-01", "to": "9999-12-31"})"),
            (std::vector<std::string>{R"({"code":"invalid","params":{"why":"more than 3660 days"},"column":"to"})"}));
}

TEST_F(ChildcareOccupancy, TheShareIsTruncatedAndNeedsACapacity) {
  const struct {
    std::optional<std::int64_t> capacity;
    int placements;
    const char* expected;  // children | capacity | occupancy
  } cases[] = {{12, 9, "9 | 12 | 0.75"}, {7, 2, "2 | 7 | 0.285714"}, {std::nullopt, 1, "1 | 0 | -"},
               {0, 1, "1 | 0 | -"}, {10, 12, "12 | 10 | 1.2"}};
  for (const auto& c : cases) {
    Daycare fresh;
    const std::uint64_t group = fresh.group(c.capacity);
    const std::uint64_t kid = fresh.child();
    for (int n = 0; n < c.placements; ++n) fresh.place(kid, group, "active", "2026-01-01");
    auto report = fresh.report_on(occupancy_over_time, "2026-06-15", R"({"from": "2026-06-01", "to": "2026-06-01"})");
    ASSERT_TRUE(report) << body(report.error());
    EXPECT_EQ(row_texts(*report), (std::vector<std::string>{"2026-06-01 | " + ref_text(group) + " | " + c.expected}));
  }
}

TEST_F(ChildcareOccupancy, ByDefaultTheCalendarYearOfToday) {
  const std::uint64_t first = books.group(4);
  const std::uint64_t second = books.group(4);
  const std::vector<std::string> rows = months("2026-06-15", "{}");
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows.front(), "2026-01-01 | " + ref_text(first) + " | 0 | 4 | 0");
  EXPECT_EQ(rows[1], "2026-01-01 | " + ref_text(second) + " | 0 | 4 | 0");
  EXPECT_EQ(rows.back(), "2026-12-01 | " + ref_text(second) + " | 0 | 4 | 0");
  EXPECT_EQ(months("2026-06-15", R"({"to": "2026-02-28"})").size(), 4u);
  EXPECT_NE(months("2026-06-15", R"({"from": "maart"})")[0].find(R"("code":"invalid")"), std::string::npos);
}

}  // namespace
}  // namespace tarnivel
