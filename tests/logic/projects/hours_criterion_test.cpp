/*
 * Checks a report that adds up each person's hours over a calendar year and sets the total against
 * a threshold of 4,410,000 seconds, which is 1225 hours. Each row gives the person, the total,
 * whether the threshold is reached and how much is still short. The year comes from the parameters
 * or, without one, from the date the report is run on.
 */
#include "logic/projects/hours_criterion.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::hours_criterion_test {
namespace {

using namespace projects_test;

class HoursCriterion : public ::testing::Test {
 protected:
  Contractor books;
  std::uint64_t bridge = books.project("P-BRUG", books.client);
  std::uint64_t anna = books.person("Anna");
  std::uint64_t bram = books.person("Bram");
  std::string a = "#" + std::to_string(anna), b = "#" + std::to_string(bram);
};

TEST_F(HoursCriterion, ThePersonsTotalAgainstTheThreshold) {
  // Anna reaches the threshold exactly over two rows, one of them declined; Bram falls a second short.
  books.hour(anna, "2026-02-01", bridge, 4'000'000, {{"approval", books.choice("hour", "approval", "declined")}});
  // Anna's total is 4,000,000 + 410,000 = 4,410,000, so reaching the threshold exactly counts as
  // "yes". The approval of an hour plays no part: declined and submitted hours count in full. Both
  // dates lie on or inside the year's edges, 1 January and 31 December.
  books.hour(anna, "2026-12-31", bridge, 410'000);
  books.hour(bram, "2026-01-01", bridge, 4'409'999, {{"approval", books.choice("hour", "approval", "submitted")}});
  // The other years' edges stay out.
  books.hour(anna, "2025-12-31", bridge, 3600);
  books.hour(bram, "2027-01-01", bridge, 3600);

  // The report runs in 2027 here, so the rows of 2026 show that the parameter goes before today's
  // year.
  EXPECT_EQ(books.report_rows(urencriterium, "2027-03-01", R"({"year": 2026})"),
            (Grid{{a, "4410000s", "yes", "0s"}, {b, "4409999s", "no", "1s"}}));
  // Without a year: today's year.
  EXPECT_EQ(books.report_rows(urencriterium, "2025-06-01"), (Grid{{a, "3600s", "no", "4406400s"}}));
  auto columns = books.report_on(urencriterium, "2026-06-01")->columns;
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].label, std::optional<std::string>("tables.hour.employee"));
  EXPECT_EQ(columns[0].type, ColumnType::reference("relation"));
  EXPECT_FALSE(columns[3].label);
}

// Bram's two hours lack a person or a date, so he gets no row. Anna's empty duration keeps her in
// with the whole threshold still to go.
TEST_F(HoursCriterion, RowsWithoutPersonOrDayAreLeftOutAndAnEmptyDurationCountsZero) {
  books.hour(anna, "2026-03-02", bridge, 0, {{"duration", Value()}});
  books.hour(bram, "2026-03-02", bridge, 3600, {{"employee", Value()}});
  books.hour(bram, "2026-03-02", bridge, 3600, {{"date", Value()}});
  EXPECT_EQ(books.report_rows(urencriterium, "2026-06-01"), (Grid{{a, "0s", "no", "4410000s"}}));
}

TEST_F(HoursCriterion, Refusals) {
  // The year has to be a number; the same digits as text are refused.
  auto bad_year = books.report_on(urencriterium, "2026-06-01", R"({"year": "2026"})");
  ASSERT_FALSE(bad_year);
  EXPECT_EQ(bad_year.error().status, 400);
  EXPECT_EQ(bad_year.error().column(), std::optional<std::string>("year"));

  Contractor bare(contractor_release_text(without_column("hour", "duration")));
  auto missing = bare.report_on(urencriterium, "2026-06-01");
  ASSERT_FALSE(missing);
  EXPECT_EQ(body(missing.error()), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
