/*
 * Tests the yearly R&D realisation report, which is compiled from the booked hours and costs and
 * then submitted. Compiling groups the year's hours by project and employee, adds the qualifying
 * share of each cost to its project, links a project to the application it is allocated to, and
 * stores the lines with their totals on the report. Sums that do not fit are refused before any
 * line is stored, and compiling again replaces the earlier lines.
 */
#include "logic/assets/rd_credit_realisation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::rd_credit_realisation_test {
namespace {

using namespace fixed_asset_test;
using Lines = std::vector<std::string>;

class RdCreditRealisation : public ::testing::Test {
 protected:
  RdBooks books;

  void cost(std::string_view date, std::uint64_t project, std::string_view amount_text, std::string_view share) {
    books.insert("rd_cost", {{"date", day(date)},
                             {"rd_project", ref(project)},
                             {"amount", amount(amount_text)},
                             {"share", percentage(share)}});
  }
  // "application project employee hours costs" of each line, in id order.
  Lines lines() {
    FoundTable t = books.table("rd_realisation_line");
    Lines out;
    for (const Row& line : books.rows("rd_realisation_line"))
      out.push_back(words(cell(t.table, line, "application")) + " " + words(cell(t.table, line, "rd_project")) + " " +
                    words(cell(t.table, line, "employee")) + " " + words(cell(t.table, line, "hours")) + " " +
                    words(cell(t.table, line, "costs")));
    return out;
  }
  std::string id(std::uint64_t value) { return "#" + std::to_string(value); }
};

// Bob's 3 + 1 hours on ALPHA merge into 14400 seconds, and Ann's line comes first although Bob's
// hours were booked earlier. ALPHA's costs stand on its first line only, so they are not counted
// once per employee. BETA has costs but no hours and gets a line of its own without an employee.
// Only ALPHA is allocated, so the other projects have no application.
TEST_F(RdCreditRealisation, CompilesOneLinePerProjectAndEmployee) {
  const std::uint64_t alpha = books.project("ALPHA");
  const std::uint64_t beta = books.project("BETA");
  const std::uint64_t gamma = books.project("GAMMA");
  const std::uint64_t ann = books.employee("Ann");
  const std::uint64_t bob = books.employee("Bob");
  const std::uint64_t application = books.application(2024);
  books.insert("rd_allocation", {{"application", ref(application)}, {"rd_project", ref(alpha)}});

  books.hour("2024-03-01", bob, alpha, 3);
  books.hour("2024-03-02", ann, alpha, 2);
  books.hour("2024-12-31", bob, alpha, 1);
  books.hour("2023-12-31", ann, alpha, 100);  // another year
  books.hour("2024-04-01", ann, gamma, 5);
  // Halves of a cent round away from zero on both sides, which is why this cost and the next
  // cancel out to a total of exactly 0.00.
  cost("2024-05-01", alpha, "100.01", "0.5");  // 50.005: 50.01
  cost("2024-05-02", beta, "-100.01", "0.5");  // -50.01
  cost("2025-01-01", alpha, "999.00", "1");    // another year
  const std::uint64_t realisation = books.insert("rd_realisation", {{"year", Value::Integer{2024}}});

  // The second run must give the same four lines; if compiling only added lines, there would be
  // eight.
  for (int run = 0; run < 2; ++run) {
    auto compiled = books.run("compile_rd_realisation", realisation);
    ASSERT_TRUE(compiled) << body(compiled.error());
    EXPECT_EQ(lines(), (Lines{id(application) + " " + id(alpha) + " " + id(ann) + " 7200s 50.01",
                              id(application) + " " + id(alpha) + " " + id(bob) + " 14400s -",
                              "- " + id(gamma) + " " + id(ann) + " 18000s -", "- " + id(beta) + " - 0s -50.01"}))
        << "run " << run;
  }
  EXPECT_EQ(books.choice_of("rd_realisation", realisation, "state"), "compiled");
  // The total is 2 + 4 + 5 hours; the 100 hours of 2023 are left out, while those of 31 December
  // 2024 count.
  EXPECT_EQ(books.cell_of("rd_realisation", realisation, "hours"), hours(11));
  EXPECT_EQ(words(books.cell_of("rd_realisation", realisation, "costs")), "0.00");

  auto submitted = books.run("submit_rd_realisation", realisation);
  ASSERT_TRUE(submitted) << body(submitted.error());
  EXPECT_EQ(books.cell_of("rd_realisation", realisation, "submitted"), Value::Date{books.today()});
  EXPECT_EQ(books.choice_of("rd_realisation", realisation, "state"), "submitted");
}

// Stored costs and hours may reach the end of their range: a cost, line or total the
// report cannot hold is refused as too large on the report's column, and nothing is
// written (before, the hours wrapped in their 64 bits to a wrong figure).
TEST(RdCreditRealisationRange, SumsBeyondTheRangeAreTooLarge) {
  // One such value can be stored, but two of them no longer fit when added, so two rows are enough
  // to overflow a sum.
  const i128 half = logic_test::kOverHalfTheRange;
  // This is 2^62 seconds; twice that is 2^63, one more than a signed 64-bit count can hold.
  const Value half_seconds = Value::Duration{std::numeric_limits<std::int64_t>::max() / 2 + 1};
  struct Case {
    const char* what;
    std::function<void(RdBooks&, std::uint64_t alpha, std::uint64_t beta)> fill;
    const char* column;
  };
  // The share multiplies the amount, so a share of "4" takes a single storable cost out of range
  // before anything is added up.
  const auto cost = [](RdBooks& books, std::uint64_t project, i128 amount, std::string_view share) {
    books.insert("rd_cost", {{"date", day("2024-05-01")}, {"rd_project", ref(project)},
                             {"amount", Value::Amount{amount}}, {"share", percentage(share)}});
  };
  const auto hour = [&](RdBooks& books, std::uint64_t project, std::uint64_t employee) {
    books.insert("rd_hour", {{"date", day("2024-03-01")}, {"employee", ref(employee)}, {"rd_project", ref(project)},
                             {"duration", half_seconds}});
  };
  // The cases overflow at successive stages: one cost's share, one line's sum, then the report's
  // total. For the totals the two halves go to different projects, so each line fits by itself and
  // only their sum fails.
  const Case cases[] = {
      {"a cost's qualifying part", [&](RdBooks& b, std::uint64_t alpha, std::uint64_t) { cost(b, alpha, half, "4"); },
       "costs"},
      {"one project's costs",
       [&](RdBooks& b, std::uint64_t alpha, std::uint64_t) {
         cost(b, alpha, half, "1");
         cost(b, alpha, half, "1");
       },
       "costs"},
      {"the report's costs",
       [&](RdBooks& b, std::uint64_t alpha, std::uint64_t beta) {
         cost(b, alpha, half, "1");
         cost(b, beta, half, "1");
       },
       "costs"},
      {"one employee's hours on a project",
       [&](RdBooks& b, std::uint64_t alpha, std::uint64_t) {
         const std::uint64_t ann = b.employee("Ann");
         hour(b, alpha, ann);
         hour(b, alpha, ann);
       },
       "hours"},
      {"the report's hours",
       [&](RdBooks& b, std::uint64_t alpha, std::uint64_t beta) {
         hour(b, alpha, b.employee("Ann"));
         hour(b, beta, b.employee("Bob"));
       },
       "hours"},
  };
  for (const Case& c : cases) {
    // Each case has its own books, as rows left by an earlier one would overflow the next for the
    // wrong reason.
    RdBooks books;
    c.fill(books, books.project("ALPHA"), books.project("BETA"));
    const std::uint64_t realisation = books.insert("rd_realisation", {{"year", Value::Integer{2024}}});
    auto compiled = books.run("compile_rd_realisation", realisation);
    ASSERT_FALSE(compiled) << c.what;
    EXPECT_EQ(body(compiled.error()), logic_test::too_large_text(c.column)) << c.what;
    EXPECT_TRUE(books.rows("rd_realisation_line").empty()) << c.what;
  }
}

TEST_F(RdCreditRealisation, AnEmptyYearGivesNoLinesAndZeroTotals) {
  // Nothing is booked in 2030. Compiling still succeeds and stores totals of zero, not empty
  // cells.
  const std::uint64_t realisation = books.insert("rd_realisation", {{"year", Value::Integer{2030}}});
  ASSERT_TRUE(books.call(compile_rd_realisation, realisation));
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(books.cell_of("rd_realisation", realisation, "hours"), hours(0));
  EXPECT_EQ(words(books.cell_of("rd_realisation", realisation, "costs")), "0.00");

  // The direct call can leave out the row, and both handlers refuse that the way compiling refuses
  // an unknown report below.
  for (ActionHandler handler : {compile_rd_realisation, submit_rd_realisation}) {
    auto refused = books.call(handler, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), R"({"code":"missing","params":{},"column":null})");
  }
  auto gone = books.call(compile_rd_realisation, 999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(body(gone.error()), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
