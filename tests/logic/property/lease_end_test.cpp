/*
 * Checks how a lease comes to its end, by notice or by ending it outright, and how its
 * subscription follows. Notice works out a last day from the notice period and writes it to the
 * lease and the subscription; ending fills in today if the lease has no end yet. The fixture first
 * starts each lease with the start handler, since that is what gives it the subscription the tests
 * look at. The handlers are called directly, so each case picks its own today.
 */
#include "logic/property/lease_end.h"

#include <gtest/gtest.h>

#include "logic/property/lease_start.h"
#include "logic/property/property_fixture.h"

namespace tarnivel::lease_end_test {
namespace {

using namespace property_test;

class LeaseEnd : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t tenant = books.insert("relation", {{"name", text("Jansen")}});
  std::uint64_t flat = books.insert("property_unit", {{"name", text("Kade 1A")}});

  // An active lease of the flat with its subscription in the given state.
  std::uint64_t lease(std::string_view start, Cells extra = {}, std::string_view subscription_state = "active") {
    const std::uint64_t id = books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)},
                                                    {"start", day(start)}, {"rent", amount("800.00")}});
    if (auto started = books.call_on(start_lease, start, id); !started) ADD_FAILURE() << body(started.error());
    if (auto done = books.change("lease", id, {{"state", books.choice("lease", "state", "active")}}); !done)
      ADD_FAILURE() << body(done.error());
    if (extra.size() > 0)
      if (auto done = books.change("lease", id, extra); !done) ADD_FAILURE() << body(done.error());
    const std::uint64_t subscription = subscription_of(id);
    if (auto done = books.change("subscription", subscription,
                                 {{"state", books.choice("subscription", "state", subscription_state)}});
        !done)
      ADD_FAILURE() << body(done.error());
    return id;
  }
  // Only for a lease that was started: the cell has to hold a reference.
  std::uint64_t subscription_of(std::uint64_t lease_id) {
    return books.cell_of("lease", lease_id, "subscription").get<Value::Reference>().id;
  }
};

TEST_F(LeaseEnd, NoticeEndsTheLeaseAtAMonthEndAfterTheNoticePeriod) {
  struct Case {
    const char* today;
    std::optional<Value> period;
    const char* last_day;
  };
  // The period is counted from the day of notice and the lease runs to the end of the month in
  // which its last day falls. From 10 March a month runs to 9 April, so 30 April; from 1 March it
  // is over on 31 March, so no extra month is added. Two weeks from 15 March stay within March.
  // Without a period of its own a lease gets one month.
  const Case cases[] = {
      {"2026-03-10", std::nullopt, "2026-04-30"},
      {"2026-03-01", span_of(1, TimeUnit::Month), "2026-03-31"},
      {"2026-01-31", span_of(1, TimeUnit::Month), "2026-02-28"},
      {"2028-01-31", std::nullopt, "2028-02-29"},
      {"2026-03-15", span_of(3, TimeUnit::Month), "2026-06-30"},
      {"2026-03-15", span_of(2, TimeUnit::Week), "2026-03-31"},
      {"2026-12-20", span_of(1, TimeUnit::Year), "2027-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    flat = books.insert("property_unit", {{"name", text(c.today)}});  // a unit of its own per case
    const std::uint64_t id = c.period ? lease("2025-01-01", {{"notice_period", *c.period}}) : lease("2025-01-01");
    ASSERT_TRUE(books.call_on(give_notice, c.today, id));
    EXPECT_EQ(books.cell_of("lease", id, "notice_given"), day(c.today));
    EXPECT_EQ(books.cell_of("lease", id, "end"), day(c.last_day));
    const std::uint64_t subscription = subscription_of(id);
    EXPECT_EQ(books.cell_of("subscription", subscription, "end"), day(c.last_day));
    // The subscription stops renewing but keeps running until the shared last day.
    EXPECT_EQ(books.choice_of("subscription", subscription, "state"), "non_renewing");
  }
}

TEST_F(LeaseEnd, NoticeBringsALaterEndForwardAndKeepsAPausedSubscriptionPaused) {
  // The far end date is set after the start, and the subscription is paused to see that notice
  // moves its end without waking it up.
  const std::uint64_t id = lease("2025-01-01", {{"end", day("2030-12-31")}}, "paused");
  ASSERT_TRUE(books.call_on(give_notice, "2026-03-10", id));
  EXPECT_EQ(books.cell_of("lease", id, "end"), day("2026-04-30"));
  EXPECT_EQ(books.cell_of("subscription", subscription_of(id), "end"), day("2026-04-30"));
  EXPECT_EQ(books.choice_of("subscription", subscription_of(id), "state"), "paused");
  const std::size_t lines = books.rows("subscription_line").size();

  // Ending after notice keeps the notice's last day and leaves the subscription alone.
  const std::uint64_t tx = books.row("subscription", subscription_of(id))->tx;
  ASSERT_TRUE(books.call_on(end_lease, "2026-03-20", id));
  EXPECT_EQ(books.cell_of("lease", id, "end"), day("2026-04-30"));
  // An unchanged tx shows that ending the lease did not write the subscription again; the line
  // count shows that no line was added or dropped either.
  EXPECT_EQ(books.row("subscription", subscription_of(id))->tx, tx);
  EXPECT_EQ(books.rows("subscription_line").size(), lines);
}

TEST_F(LeaseEnd, EndingALeaseWithoutEndEndsItAndItsSubscriptionToday) {
  const std::uint64_t id = lease("2025-01-01");
  ASSERT_TRUE(books.call_on(end_lease, "2026-05-17", id));
  EXPECT_EQ(books.cell_of("lease", id, "end"), day("2026-05-17"));
  // Ending outright is not a notice, so no notice day is recorded.
  EXPECT_TRUE(books.cell_of("lease", id, "notice_given").is_null());
  EXPECT_EQ(books.cell_of("subscription", subscription_of(id), "end"), day("2026-05-17"));
  EXPECT_EQ(books.choice_of("subscription", subscription_of(id), "state"), "non_renewing");

  // A lease without subscription still ends; a call without a lease is missing.
  const std::uint64_t bare = books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)},
                                                    {"start", day("2027-01-01")}});
  // Inserted without the start handler, this lease has no subscription to update. A month from 10
  // February runs into March, so it ends on 31 March.
  ASSERT_TRUE(books.call_on(give_notice, "2027-02-10", bare));
  EXPECT_EQ(books.cell_of("lease", bare, "end"), day("2027-03-31"));
  // Id 999 has no lease; both handlers answer the same way.
  for (auto handler : {give_notice, end_lease}) {
    auto missing = books.call_on(handler, "2027-02-10", 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "missing");
  }
}

TEST_F(LeaseEnd, NoticeNeverLengthensAFixedTerm) {
  // Notice on 10 March ends a lease on 30 April at the latest; a fixed term that runs out
  // earlier keeps its end, even when another lease of the unit starts right after it.
  struct Case {
    const char* name;
    Value end;
    const char* last_day;
  } cases[] = {
      {"ends before the notice would", day("2026-03-31"), "2026-03-31"},
      {"ends on the day the notice would", day("2026-04-30"), "2026-04-30"},
      {"ends after it", day("2026-05-31"), "2026-04-30"},
      {"no end", Value(), "2026-04-30"},
  };
  for (const Case& c : cases) {
    flat = books.insert("property_unit", {{"name", text(c.name)}});
    const std::uint64_t first = c.end.is_null() ? lease("2025-01-01") : lease("2025-01-01", {{"end", c.end}});
    if (!c.end.is_null()) {
      // The next lease starts the day after the first one ends. If notice moved an end of 31 March
      // to 30 April, the two would both hold the unit during April.
      const Value next_start = Value::Date{c.end.get<Value::Date>().day + 1};
      books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)}, {"start", next_start},
                             {"state", books.choice("lease", "state", "active")}});
    }
    auto noticed = books.call_on(give_notice, "2026-03-10", first);
    // The error is read only when the assertion fails, so a successful answer is never asked for
    // one.
    ASSERT_TRUE(noticed) << c.name << ": " << body(noticed.error());
    EXPECT_EQ(books.cell_of("lease", first, "end"), day(c.last_day)) << c.name;
    EXPECT_EQ(books.cell_of("lease", first, "notice_given"), day("2026-03-10")) << c.name;
    // The subscription takes the day the lease really ends, also when that is earlier than the
    // notice period would give.
    EXPECT_EQ(books.cell_of("subscription", subscription_of(first), "end"), day(c.last_day)) << c.name;
  }
}

}  // namespace
}  // namespace tarnivel
