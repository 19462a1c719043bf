/*
 * Checks the due date a realisation gets when it is written, the hours planned and registered for
 * an application, and the application found for a project. The due date is tested through stored
 * rows that are read back after each write. The other rules are tested by calling their functions
 * directly on a reader or an open write, after the rows they need have been committed. Two helpers
 * turn the seconds those functions return into whole hours.
 */
#include "logic/assets/rd_credit_tables.h"

#include <gtest/gtest.h>

#include <limits>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::rd_credit_tables_test {
namespace {

using namespace fixed_asset_test;

class RdCreditTables : public ::testing::Test {
 protected:
  RdBooks books;

  FoundTable applications() { return books.table("rd_application"); }
  std::int64_t planned_hours(std::uint64_t application) {
    // A new read is opened on each call, so it sees what the test has stored so far. The
    // application must exist, because the row is dereferenced without a check.
    auto reader = begin_read(*books.engine, system_context());
    const Row row = *reader.get_row(applications().number, application);
    return static_cast<std::int64_t>(rd_application_hours(reader, applications().table, row).value() / 3600);
  }
  // The default date lies so far ahead that the application's own period sets the limit; an
  // earlier date cuts the count off sooner.
  std::int64_t registered_hours(std::uint64_t application, std::string_view up_to = "9999-12-31") {
    auto reader = begin_read(*books.engine, system_context());
    const Row row = *reader.get_row(applications().number, application);
    return static_cast<std::int64_t>(collect_rd_hours(reader, applications().table, row, day_number(up_to)).value() / 3600);
  }
};

TEST_F(RdCreditTables, ARealisationIsDueByTheEndOfMarchOfTheNextYear) {
  const std::uint64_t current = books.insert("rd_realisation", {{"year", Value::Integer{2024}}});
  // The due date falls in 2100, which is not a leap year although it is divisible by four, so a
  // day count that assumed a 29 February would land one day off.
  const std::uint64_t far = books.insert("rd_realisation", {{"year", Value::Integer{2099}}});
  const std::uint64_t agreed =
      books.insert("rd_realisation", {{"year", Value::Integer{2024}}, {"due", day("2025-06-30")}});
  EXPECT_EQ(books.cell_of("rd_realisation", current, "due"), day("2025-03-31"));
  EXPECT_EQ(books.cell_of("rd_realisation", far, "due"), day("2100-03-31"));
  EXPECT_EQ(books.cell_of("rd_realisation", agreed, "due"), day("2025-06-30"));
  // A due date that is cleared comes back at the next write; one that is set stays.
  ASSERT_TRUE(books.change("rd_realisation", current, {{"due", Value()}}));
  EXPECT_EQ(books.cell_of("rd_realisation", current, "due"), day("2025-03-31"));
  // A new year does not move a due date that is already set, so the agreed 2025-06-30 stays even
  // for 2030.
  ASSERT_TRUE(books.change("rd_realisation", agreed, {{"year", Value::Integer{2030}}}));
  EXPECT_EQ(books.cell_of("rd_realisation", agreed, "due"), day("2025-06-30"));
}

TEST_F(RdCreditTables, PlannedHoursAreTheApplicationsOwnElseItsAllocations) {
  const std::uint64_t alpha = books.project("ALPHA");
  const std::uint64_t beta = books.project("BETA");
  const std::uint64_t own = books.application(2024, {{"hours", hours(1000)}});
  const std::uint64_t allocated = books.application(2024);
  const std::uint64_t bare = books.application(2024);
  for (const auto& [application, project, count] :
       {std::tuple{own, alpha, 5}, std::tuple{allocated, alpha, 600}, std::tuple{allocated, beta, 400}})
    books.insert("rd_allocation",
                 {{"application", ref(application)}, {"rd_project", ref(project)}, {"hours", hours(count)}});
  // The application's own 1000 hours win outright: the 5 allocated hours are neither added nor
  // used instead. Without hours of its own the allocations are summed, 600 + 400 = 1000, and with
  // neither the answer is 0 rather than an error.
  EXPECT_EQ(planned_hours(own), 1000);
  EXPECT_EQ(planned_hours(allocated), 1000);
  EXPECT_EQ(planned_hours(bare), 0);
}

TEST_F(RdCreditTables, RegisteredHoursCountInThePeriodOnTheAllocatedProjects) {
  const std::uint64_t alpha = books.project("ALPHA");
  const std::uint64_t beta = books.project("BETA");
  const std::uint64_t ann = books.employee("Ann");
  const std::uint64_t focused = books.application(2024);
  books.insert("rd_allocation", {{"application", ref(focused)}, {"rd_project", ref(alpha)}});
  const std::uint64_t open = books.application(2024);
  const std::uint64_t endless = books.application(2024, {{"period", validity("2024-06-01")}});

  // The counts are powers of two, so a total tells exactly which entries were included. 6 is 2 +
  // 4, both ends of the period on ALPHA; 22 adds the 16 hours on BETA; 28 is 4 + 8 + 16, the
  // entries from June 2024 onwards.
  books.hour("2023-12-31", ann, alpha, 1);  // before the period
  books.hour("2024-01-01", ann, alpha, 2);  // its first day
  books.hour("2024-12-31", ann, alpha, 4);  // its last day
  books.hour("2025-01-01", ann, alpha, 8);  // after it
  books.hour("2024-07-01", ann, beta, 16);  // another project
  EXPECT_EQ(registered_hours(focused), 6);
  EXPECT_EQ(registered_hours(focused, "2024-12-30"), 2);
  // Without allocations every project counts.
  EXPECT_EQ(registered_hours(open), 22);
  EXPECT_EQ(registered_hours(open, "2024-06-30"), 2);
  // An open-ended period runs on.
  EXPECT_EQ(registered_hours(endless), 28);
}

TEST_F(RdCreditTables, AProjectsApplicationIsThatOfItsFirstAllocation) {
  const std::uint64_t alpha = books.project("ALPHA");
  const std::uint64_t beta = books.project("BETA");
  const std::uint64_t first = books.application(2024);
  const std::uint64_t second = books.application(2025);
  books.insert("rd_allocation", {{"application", ref(second)}, {"rd_project", ref(alpha)}});
  books.insert("rd_allocation", {{"application", ref(first)}, {"rd_project", ref(alpha)}});
  auto w = books.write();
  const std::optional<FoundTable> allocations = w.table_by_name("rd_allocation");
  // The allocation stored first decides, not the application stored first: ALPHA was allocated to
  // the application of 2025 before that of 2024. A project without allocations and a release
  // without the allocation table both give a null value, so callers need no separate check for the
  // missing table.
  EXPECT_EQ(application_of_rd_project(allocations, w, alpha), ref(second));
  EXPECT_TRUE(application_of_rd_project(allocations, w, beta).is_null());
  EXPECT_TRUE(application_of_rd_project(std::nullopt, w, alpha).is_null());
}

}  // namespace
}  // namespace tarnivel
