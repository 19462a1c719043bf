/*
 * Checks what a commit does with leases: it gives them a number in a series per start year and
 * refuses two running leases of one unit that share a day. The cells come from lease_cells and go
 * through write_leases in a single transaction, so a refusal shows up as the commit's answer and
 * not while rows are added. The tests share the unit in flat, which lease_cells reads when called,
 * so a test that wants another unit sets it beforehand.
 */
#include "logic/property/property_leases.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::property_leases_test {
namespace {

using namespace property_test;

class PropertyLeases : public ::testing::Test {
 protected:
  // Stays the first member: the initialisers below insert into it, and members are initialised in
  // the order they are declared.
  PropertyBooks books;
  std::uint64_t tenant = books.insert("relation", {{"name", text("Jansen")}});
  std::uint64_t other_tenant = books.insert("relation", {{"name", text("De Vries")}});
  std::uint64_t flat = books.insert("property_unit", {{"name", text("Kade 1A")}});

  // An absent start or end gets no cell at all, which leaves that column empty in the row.
  std::vector<std::pair<std::string_view, Value>> lease_cells(std::uint64_t who, std::optional<std::string_view> start,
                                                              std::optional<std::string_view> end,
                                                              std::string_view state) {
    // The unit stays the second cell, because a test below replaces it by its index.
    std::vector<std::pair<std::string_view, Value>> cells{{"tenant", ref(who)}, {"unit", ref(flat)},
                                                          {"state", books.choice("lease", "state", state)}};
    if (start) cells.emplace_back("start", day(*start));
    if (end) cells.emplace_back("end", day(*end));
    return cells;
  }
  // Writes the leases in one transaction; the commit's answer.
  std::expected<void, ApiError> write_leases(std::vector<std::vector<std::pair<std::string_view, Value>>> leases) {
    FoundTable t = books.table("lease");
    auto w = books.write();
    for (const auto& cells : leases) add_row(w, t.number, make_row(t.table, cells));
    return books.commit_answer(std::move(w));
  }
};

// Compared as a whole body, so the wording, the column and the type are all part of what is
// tested.
const std::string kLetElsewhere = invalid_body("unit", "the unit is let to another tenant at this time", "Reference");

TEST_F(PropertyLeases, LeasesAreNumberedPerYearOfTheirStart) {
  // Drafts, so that leases of the same unit with overlapping periods can be stored together.
  ASSERT_TRUE(write_leases({lease_cells(tenant, "2026-03-01", std::nullopt, "draft"),
                            lease_cells(tenant, "2026-05-01", std::nullopt, "draft")}));
  // A number given by hand is kept, and the 2026 series goes on from it: the next lease gets 0008,
  // not 0003, while the one starting in 2025 opens its own series at 0001.
  const std::uint64_t typed = books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)},
                                                      {"start", day("2026-06-01")},
                                                      {"number", Value::SerialNumber{"HC2026-", 7, 4}}});
  ASSERT_TRUE(write_leases({lease_cells(tenant, "2026-07-01", std::nullopt, "draft"),
                            lease_cells(tenant, "2025-07-01", std::nullopt, "draft")}));
  std::vector<std::string> numbers;
  for (const Row& row : books.rows("lease")) numbers.push_back(serial(cell(books.table("lease").table, row, "number")));
  EXPECT_EQ(numbers, (std::vector<std::string>{"HC2026-0001", "HC2026-0002", "HC2026-0007", "HC2026-0008",
                                               "HC2025-0001"}));
  ASSERT_TRUE(books.change("lease", typed, {{"notes", text("renumbered?")}}));
  EXPECT_EQ(serial(books.cell_of("lease", typed, "number")), "HC2026-0007");
}

TEST_F(PropertyLeases, TwoRunningLeasesOfOneUnitMayNotMeet) {
  struct Case {
    const char* name;
    std::optional<std::string_view> first_start, first_end;
    std::string_view first_state;
    std::optional<std::string_view> second_start, second_end;
    bool refused;
  };
  // The end day still belongs to the lease: an end on 2026-03-31 meets a start that day, but not
  // one on 2026-04-01. The fourth case also shows that a lease under notice still occupies its
  // unit.
  const Case cases[] = {
      {"ends on the day the next starts", "2025-01-01", "2026-03-31", "active", "2026-03-31", std::nullopt, true},
      {"ends the day before", "2025-01-01", "2026-03-31", "active", "2026-04-01", std::nullopt, false},
      {"both without end", "2020-01-01", std::nullopt, "active", "2030-01-01", std::nullopt, true},
      {"no start counts from 1970", std::nullopt, "2026-06-30", "notice", "1990-01-01", "1990-12-31", true},
      {"an ended lease blocks nothing", "2025-01-01", std::nullopt, "ended", "2025-06-01", std::nullopt, false},
      {"a draft lease blocks nothing", "2025-01-01", std::nullopt, "draft", "2025-06-01", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // A fresh unit for each case; otherwise the open lease left from 2026-04-01 by the second case
    // would meet the first lease of the third.
    flat = books.insert("property_unit", {{"name", text(c.name)}});
    ASSERT_TRUE(write_leases({lease_cells(tenant, c.first_start, c.first_end, c.first_state)})) << c.name;
    auto second = write_leases({lease_cells(other_tenant, c.second_start, c.second_end, "active")});
    if (c.refused) {
      ASSERT_FALSE(second) << c.name;
      EXPECT_EQ(body(second.error()), kLetElsewhere) << c.name;
    } else {
      // The message is built only when the expectation fails, so error() is not read from a
      // successful commit.
      EXPECT_TRUE(second) << c.name << ": " << body(second.error());
    }
  }
}

TEST_F(PropertyLeases, TheLeaseTouchedFirstIsRefusedAndOtherUnitsDoNotCount) {
  const std::uint64_t other_unit = books.insert("property_unit", {{"name", text("Kade 1B")}});
  auto elsewhere = lease_cells(tenant, "2026-01-01", std::nullopt, "active");
  // With the same dates and both running, only the different unit lets these two through.
  elsewhere[1].second = ref(other_unit);
  ASSERT_TRUE(write_leases({elsewhere, lease_cells(other_tenant, "2026-01-01", std::nullopt, "active")}));
  EXPECT_EQ(books.rows("lease").size(), 2u);

  FoundTable t = books.table("lease");
  auto w = books.write();
  // This lease meets the open one stored from 2026-01-01, and the next row meets this one too.
  add_row(w, t.number, make_row(t.table, lease_cells(tenant, "2027-01-01", std::nullopt, "active")));
  add_row(w, t.number, make_row(t.table, lease_cells(other_tenant, "2027-02-01", std::nullopt, "active")));
  auto both = books.commit_answer(std::move(w));
  ASSERT_FALSE(both);
  EXPECT_EQ(body(both.error()), kLetElsewhere);
  EXPECT_EQ(both.error().column(), std::optional<std::string>("unit"));
  // The refusal drops the whole transaction, so neither new lease is stored.
  EXPECT_EQ(books.rows("lease").size(), 2u);
}

TEST_F(PropertyLeases, StartingADraftLeaseRunsTheCheck) {
  ASSERT_TRUE(write_leases({lease_cells(tenant, "2026-01-01", std::nullopt, "active"),
                            lease_cells(other_tenant, "2026-06-01", std::nullopt, "draft")}));
  // Rows come in the order they were written, so the last one is the draft.
  const std::uint64_t draft = books.rows("lease").back().id;
  auto started = books.run("start_lease", draft);
  ASSERT_FALSE(started);
  EXPECT_EQ(body(started.error()), kLetElsewhere);
  // A refused start leaves nothing half done: the lease is still a draft and no subscription was
  // made.
  EXPECT_EQ(books.choice_of("lease", draft, "state"), "draft");
  EXPECT_TRUE(books.rows("subscription").empty());
}

TEST_F(PropertyLeases, ActionsNeedTheirLease) {
  // Each test gets new books and this one writes no lease, so no id can exist.
  auto missing = books.run("give_notice", 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
