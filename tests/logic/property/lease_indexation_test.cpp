/*
 * Checks how index_rent raises a lease's rent, moves its next indexation date on by a year and
 * replaces the subscription line that bills the rent. A test inserts a lease, runs start_lease
 * first where it needs a subscription with a rent line, then calls index_rent for a fixed day and
 * reads the cells back. A lease that was never started can be indexed too, which the rounding
 * cases rely on. The percentage comes from the lease itself for a fixed indexation and from the
 * call's parameters for a cpi one.
 */
#include "logic/property/lease_indexation.h"

#include <gtest/gtest.h>

#include "logic/property/lease_start.h"
#include "logic/property/property_fixture.h"

namespace tarnivel::lease_indexation_test {
namespace {

using namespace property_test;

// GoogleTest builds a new fixture object for each test, so rows made in one test are gone in the
// next. books has to stay the first member: members are initialised in declaration order, and
// tenant and flat insert rows into it.
class LeaseIndexation : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t tenant = books.insert("relation", {{"name", text("Jansen")}});
  std::uint64_t flat = books.insert("property_unit", {{"name", text("Kade 1A")}});

  // The lease made here has no subscription yet. The extra cells go in as a second write, so they
  // can also replace a cell set by the insert.
  std::uint64_t lease(std::string_view indexation, std::string_view rent, Cells extra = {}) {
    const std::uint64_t id = books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)},
                                                    {"start", day("2024-07-01")}, {"rent", amount(rent)},
                                                    {"indexation", books.choice("lease", "indexation", indexation)}});
    // ADD_FAILURE notes the failure and carries on; an ASSERT macro would not compile here, as it
    // needs a function that returns void.
    if (extra.size() > 0)
      if (auto done = books.change("lease", id, extra); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // The default day lies after the first indexation date of a started lease, 2025-07-01, and
  // before the second, 2026-07-01, so the results show whether the lease's date or today was used.
  std::expected<void, ApiError> index(std::uint64_t id, std::string_view params = "{}",
                                      std::string_view today = "2026-03-10") {
    return books.call_on(index_rent, today, id, params);
  }
  // "price valid" of the subscription's lines, in id order.
  std::vector<std::string> lines_of(std::uint64_t lease_id) {
    // The subscription cell is read as a reference without a check, so the lease must have been
    // through start_lease first.
    const std::uint64_t subscription = books.cell_of("lease", lease_id, "subscription").get<Value::Reference>().id;
    FoundTable t = books.table("subscription_line");
    std::vector<std::string> out;
    for (const Row& line : books.rows_referring("subscription_line", "subscription", subscription))
      out.push_back(cell_words(cell(t.table, line, "description")) + " " +
                    cell_words(cell(t.table, line, "price")) + " " + cell_words(cell(t.table, line, "valid")));
    return out;
  }
};

// Each case runs along both routes a percentage can take, the lease's own column for fixed and a
// JSON string in the parameters for cpi, and both must end on the same cent.
TEST_F(LeaseIndexation, TheNewRentIsRoundedToTheCentHalfAwayFromZero) {
  struct Case {
    const char* rent;
    const char* percentage;
    const char* expected;
  };
  // Percentages are fractions: 0.031 is 3.1%. The ties are the telling cases: 10.00 at 0.0005
  // makes 10.005 and becomes 10.01, while at -0.0005 it makes 9.995 and returns to 10.00, so a
  // small cut can leave the rent unchanged. At -0.0015 it makes 9.985 and becomes 9.99.
  const Case cases[] = {
      {"1000.00", "0.031", "1031.00"}, {"999.99", "0.025", "1024.99"}, {"1000.10", "0.005", "1005.10"},
      {"1000.30", "0.005", "1005.30"}, {"10.00", "0.0005", "10.01"},   {"10.00", "-0.0005", "10.00"},
      {"10.00", "-0.0015", "9.99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rent) + " " + c.percentage);
    const std::uint64_t fixed = lease("fixed", c.rent, {{"indexation_percentage", exact_percentage(c.percentage)}});
    ASSERT_TRUE(index(fixed));
    EXPECT_EQ(books.cell_of("lease", fixed, "rent"), amount(c.expected));
    const std::uint64_t cpi = lease("cpi", c.rent);
    ASSERT_TRUE(index(cpi, std::string(R"({"percentage": ")") + c.percentage + R"("})"));
    EXPECT_EQ(books.cell_of("lease", cpi, "rent"), amount(c.expected));
  }
}

TEST_F(LeaseIndexation, TheRentLineIsReplacedFromTheIndexationDateOnceAYear) {
  books.shipped_account("property.rental_income", "8100", "result", "credit");
  const std::uint64_t id = lease("fixed", "1000.00", {{"indexation_percentage", exact_percentage("0.03")}});
  ASSERT_TRUE(books.call_on(start_lease, "2024-06-20", id));
  EXPECT_EQ(books.cell_of("lease", id, "next_indexation"), day("2025-07-01"));

  // The call is made in March 2026, yet the new line starts on 2025-07-01: the stored indexation
  // date decides, not today. The old line ends the day before, so the two neither overlap nor
  // leave a gap.
  ASSERT_TRUE(index(id));
  EXPECT_EQ(books.cell_of("lease", id, "rent"), amount("1030.00"));
  EXPECT_EQ(books.cell_of("lease", id, "next_indexation"), day("2026-07-01"));
  EXPECT_EQ(lines_of(id), (std::vector<std::string>{"Huur 1000.00 2024-07-01..2025-06-30",
                                                    "Huur 1030.00 2025-07-01.."}));
  // The second rise works on the rent already raised, 1030.00 * 1.03 = 1060.90. Its date,
  // 2026-07-01, is still ahead of today, and the call is accepted all the same.
  ASSERT_TRUE(index(id));
  EXPECT_EQ(books.cell_of("lease", id, "next_indexation"), day("2027-07-01"));
  EXPECT_EQ(lines_of(id), (std::vector<std::string>{"Huur 1000.00 2024-07-01..2025-06-30",
                                                    "Huur 1030.00 2025-07-01..2026-06-30",
                                                    "Huur 1060.90 2026-07-01.."}));
  // The new lines get their position from the subscriptions' own numbering, not a copy.
  FoundTable t = books.table("subscription_line");
  std::vector<Value> positions;
  for (const Row& line : books.rows("subscription_line")) positions.push_back(cell(t.table, line, "position"));
  EXPECT_EQ(positions[1], Value());
}

TEST_F(LeaseIndexation, IndexedOnTheDayItsRentLineStartsTheLineIsReplaced) {
  // The rent line of 1 July 2024 would end on 30 June 2024, before it starts: it goes,
  // and the new line carries the rent from that day.
  books.shipped_account("property.rental_income", "8100", "result", "credit");
  const std::uint64_t id = lease("fixed", "1000.00", {{"indexation_percentage", exact_percentage("0.03")}});
  ASSERT_TRUE(books.call_on(start_lease, "2024-06-20", id));
  // Puts the indexation date back on the lease's own start, where the old line would have no day
  // left to cover.
  ASSERT_TRUE(books.change("lease", id, {{"next_indexation", day("2024-07-01")}}));
  ASSERT_TRUE(index(id));
  EXPECT_EQ(lines_of(id), (std::vector<std::string>{"Huur 1030.00 2024-07-01.."}));
  EXPECT_EQ(books.cell_of("lease", id, "next_indexation"), day("2025-07-01"));
}

TEST_F(LeaseIndexation, WhatIsIndexedWithoutALineAndWhatIsRefused) {
  // An empty indexation date indexes from today; an empty percentage keeps the rent but
  // still moves the date and replaces the line (no rent account: the line without account).
  const std::uint64_t id = lease("fixed", "750.00");
  ASSERT_TRUE(books.call_on(start_lease, "2024-06-20", id));
  ASSERT_TRUE(books.change("lease", id, {{"next_indexation", Value()}}));
  // A leap day is used to pin the year step: 2028-02-29 plus a year has no matching day and lands
  // on 2029-02-28. The old line closes on 2028-02-28, the day before today.
  ASSERT_TRUE(index(id, "{}", "2028-02-29"));
  EXPECT_EQ(books.cell_of("lease", id, "rent"), amount("750.00"));
  EXPECT_EQ(books.cell_of("lease", id, "next_indexation"), day("2029-02-28"));
  EXPECT_EQ(lines_of(id), (std::vector<std::string>{"Huur 750.00 2024-07-01..2028-02-28",
                                                    "Huur 750.00 2028-02-29.."}));

  // A line moved by hand to another account and price is left alone.
  PropertyBooks other;
  other.shipped_account("property.rental_income", "8100", "result", "credit");
  const std::uint64_t elsewhere = other.account("8200", "result", "credit");
  const std::uint64_t who = other.insert("relation", {{"name", text("Visser")}});
  const std::uint64_t unit = other.insert("property_unit", {{"name", text("Kade 3")}});
  const std::uint64_t moved = other.insert("lease", {{"tenant", ref(who)}, {"unit", ref(unit)},
                                                     {"start", day("2025-01-01")}, {"rent", amount("500.00")},
                                                     {"indexation", other.choice("lease", "indexation", "cpi")},
                                                     {"next_indexation", day("2026-01-01")}});
  ASSERT_TRUE(other.call_on(start_lease, "2025-01-01", moved));
  const std::uint64_t line = other.rows("subscription_line").front().id;
  // Both the account and the price now differ from what the lease would have put on the line, so
  // it no longer counts as the lease's rent line.
  ASSERT_TRUE(other.change("subscription_line", line, {{"account", ref(elsewhere)}, {"price", exact_price("480")}}));
  ASSERT_TRUE(other.call_on(index_rent, "2026-01-05", moved, R"({"percentage": "0.02"})"));
  // The lease itself is still indexed, 500.00 * 1.02 = 510.00; just the subscription line keeps
  // its open validity and gets no successor.
  EXPECT_EQ(other.cell_of("lease", moved, "rent"), amount("510.00"));
  EXPECT_EQ(other.rows("subscription_line").size(), 1u);
  EXPECT_EQ(other.cell_of("subscription_line", line, "valid"), validity("2025-01-01"));

  struct Refusal {
    const char* indexation;
    const char* params;
    const char* code;
  };
  // A cpi lease has no percentage of its own to fall back on, so a parameter that is absent or
  // null is refused as required, and one that is not a number as invalid. With indexation none,
  // even a good percentage is refused.
  const Refusal refusals[] = {
      {"none", R"({"percentage": "0.02"})", "state"},
      {"cpi", "{}", "required"},
      {"cpi", R"({"percentage": null})", "required"},
      {"cpi", R"({"percentage": "two"})", "invalid"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.indexation) + " " + r.params);
    const std::uint64_t refused = lease(r.indexation, "600.00");
    auto answer = index(refused, r.params);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, r.code);
    if (std::string_view(r.code) == "state") {
      EXPECT_EQ(body(answer.error()), state_body("none"));
    } else {
      EXPECT_EQ(answer.error().column(), "percentage");
    }
    // A refusal must leave the lease as it was: the rent is unchanged and the date, empty since
    // the insert, is still empty.
    EXPECT_EQ(books.cell_of("lease", refused, "rent"), amount("600.00"));
    EXPECT_TRUE(books.cell_of("lease", refused, "next_indexation").is_null());
  }
}

}  // namespace
}  // namespace tarnivel
