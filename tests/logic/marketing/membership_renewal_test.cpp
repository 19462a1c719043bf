/*
 * Runs the renew command against an Association fixture and reads the stored rows back. A test
 * creates members and memberships, passes the id of one membership to run, and then checks the new
 * row or the body of the refusal. A renewal is an insert: the old row keeps its period, and the
 * new one starts the day after the old one ends. Whether it is refused depends on the member's
 * other memberships and age, so every scenario uses a member of its own.
 */
#include "logic/marketing/membership_renewal.h"

#include <gtest/gtest.h>

#include "logic/marketing/membership_fixture.h"

namespace tarnivel::membership_test::membership_renewal_test {
namespace {

// The memberships of the member other than the given one, by id.
std::vector<std::uint64_t> others(Association& club, std::uint64_t member, std::uint64_t besides) {
  std::vector<std::uint64_t> found;
  for (std::uint64_t id : club.ids_where("membership", "member", ref(member)))
    if (id != besides) found.push_back(id);
  return found;
}

TEST(MembershipRenewal, RunsOnePeriodOfTheTypeFromTheNextDay) {
  // The new last day is the day before first day plus one period. In the monthly case one month
  // from 2025-01-31 is held at 2025-02-28, so the renewal ends on 2025-02-27. In the half-yearly
  // case 2024-09-01 plus six months is 2025-03-01, which gives 2025-02-28. A membership without a
  // type runs a year.
  struct Case {
    const char* period;  // the type's period; "" for a membership without a type
    const char* first;
    const char* last;
    Value renewed;
  } cases[] = {
      {"yearly", "2025-01-01", "2025-12-31", validity("2026-01-01", "2026-12-31")},
      {"", "2025-01-01", "2025-12-31", validity("2026-01-01", "2026-12-31")},
      {"quarterly", "2025-01-01", "2025-03-31", validity("2025-04-01", "2025-06-30")},
      {"monthly", "2025-01-01", "2025-01-30", validity("2025-01-31", "2025-02-27")},
      {"half_yearly", "2024-03-01", "2024-08-31", validity("2024-09-01", "2025-02-28")},
  };
  for (const Case& c : cases) {
    Association club;
    const std::uint64_t anna = club.member("Anna");
    // An empty period string tests false on its first character and leaves the type cell null.
    const Value type = *c.period ? ref(club.member_type("Lid", "60.00", c.period)) : Value();
    // The state, fee and cancel fields are filled so that the checks below can tell copied cells
    // from reset ones: a lapsed, cancelled membership comes back as active with both cancel cells
    // null.
    const std::uint64_t old = club.insert("membership", {{"member", ref(anna)},
                                                         {"type", type},
                                                         {"valid", validity(c.first, c.last)},
                                                         {"state", club.choice("membership", "state", "lapsed")},
                                                         {"fee", amount("45.00")},
                                                         {"cancelled_on", day("2025-01-10")},
                                                         {"cancel_reason", text("x")},
                                                         {"notes", text("kept")}});
    auto done = club.run("renew", old);
    ASSERT_TRUE(done) << c.period << ": " << body(done.error());
    const auto renewed = others(club, anna, old);
    // Stops here unless exactly one row was added, since renewed[0] is read from now on.
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_EQ(club.cell_of("membership", renewed[0], "valid"), c.renewed) << c.period;
    EXPECT_EQ(club.choice_of("membership", renewed[0], "state"), "active");
    // The fee comes from the old membership, not from the type, whose price is 60.00.
    EXPECT_EQ(money(club.cell_of("membership", renewed[0], "fee")), "45.00");
    EXPECT_EQ(club.cell_of("membership", renewed[0], "type"), type);
    EXPECT_EQ(club.cell_of("membership", renewed[0], "notes"), text("kept"));
    EXPECT_TRUE(club.cell_of("membership", renewed[0], "cancelled_on").is_null());
    EXPECT_TRUE(club.cell_of("membership", renewed[0], "cancel_reason").is_null());
    EXPECT_EQ(club.cell_of("membership", old, "valid"), validity(c.first, c.last)) << "the old row stays";
  }
}

TEST(MembershipRenewal, RefusesWhatCannotBeRenewed) {
  Association club;
  const std::uint64_t anna = club.member("Anna");
  // No last day means there is no next day for a renewal to start on.
  const std::uint64_t open_ended = club.membership(anna, club.senior, validity("2020-01-01"));
  auto refused = club.run("renew", open_ended);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("open_ended"));

  const std::uint64_t bert = club.member("Bert");
  const std::uint64_t year = club.membership(bert, club.senior, validity("2025-01-01", "2025-12-31"));
  ASSERT_TRUE(club.run("renew", year));
  // The first run already added a membership that covers 2026-01-01, so a repeated command must
  // not add a second one.
  refused = club.run("renew", year);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("renewed"));

  // An open-ended membership of the member that began before the next day counts too;
  // one that ended on the last day does not.
  const std::uint64_t carla = club.member("Carla");
  const std::uint64_t ended = club.membership(carla, club.senior, validity("2024-01-01", "2024-12-31"));
  club.membership(carla, club.senior, validity("2023-01-01", "2024-12-31"));
  EXPECT_TRUE(club.run("renew", ended));
  const std::uint64_t dirk = club.member("Dirk");
  const std::uint64_t short_one = club.membership(dirk, club.senior, validity("2024-01-01", "2024-12-31"));
  // This one has no last day and so covers 2025-01-01, the day the renewal would start; Carla's
  // second membership ended the day before that.
  club.membership(dirk, club.senior, validity("2024-06-01"));
  refused = club.run("renew", short_one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("renewed"));
}

TEST(MembershipRenewal, TheMembersAgeOnTheNewFirstDayIsChecked) {
  Association club;
  // The upper age is inclusive: 17 is still accepted, 18 is not.
  const std::uint64_t youth = club.member_type("Jeugd", "50.00", "yearly", {{"age_to", Value::Integer{17}}});
  // 17 when the old membership starts, 18 on the first day of the new one.
  const std::uint64_t eva = club.member("Eva", {{"birth_date", day("2007-06-01")}});
  const std::uint64_t old = club.membership(eva, youth, validity("2025-01-01", "2025-12-31"));
  auto refused = club.run("renew", old);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            invalid_body("type", "the member is 18 on 2026-01-01, outside the type's ages", "Reference"));
  // A refused renewal leaves no row behind; the old membership is still the only one.
  EXPECT_EQ(club.ids_where("membership", "member", ref(eva)), std::vector<std::uint64_t>{old});

  // A member who is still 17 on the new first day is renewed.
  const std::uint64_t finn = club.member("Finn", {{"birth_date", day("2008-06-01")}});
  // Born a year after Eva, so 17 on 2026-01-01; the same type and period now pass, which ties the
  // refusal above to the age alone.
  const std::uint64_t young = club.membership(finn, youth, validity("2025-01-01", "2025-12-31"));
  EXPECT_TRUE(club.run("renew", young));
  EXPECT_EQ(club.ids_where("membership", "member", ref(finn)).size(), 2u);
}

}  // namespace
}  // namespace tarnivel::membership_test
