/*
 * Checks the forecast, won_lost and campaign_result reports on small sets of opportunities whose
 * outcome can be worked out by hand. Each test fills a SalesOffice of its own, writing states,
 * reasons and closing dates straight into the rows instead of running the actions that would set
 * them. It then asks for a report, with the parameters as JSON text, and compares the rows as
 * serialized text, so column order, row order and the notation of amounts all count. Refusals are
 * checked by their status or their body.
 */
#include "logic/marketing/crm_reports.h"

#include <gtest/gtest.h>

#include "logic/marketing/crm_fixture.h"

namespace tarnivel::crm_test::crm_reports_test {
namespace {

// A row is the month of the close date, the number of opportunities, the expected sum and the
// weighed sum. Only rows that are open, of the kind opportunity and dated take part.
TEST(CrmReports, ForecastWeighsOpenOpportunitiesByMonth) {
  SalesOffice office;
  // The probability is written in a second step, after the opportunity exists, so the report reads
  // the value given here, an empty one included.
  const auto open = [&](const char* name, const char* close, const char* expected, Value probability) {
    const std::uint64_t id = office.opportunity(name, "opportunity", {{"close_date", day(close)},
                                                                     {"expected", amount(expected)}});
    EXPECT_TRUE(office.change("opportunity", id, {{"probability", std::move(probability)}}));
    return id;
  };
  // The last day of March and the first of April lie a day apart but must land in different
  // months.
  open("Maart", "2026-03-31", "1000.00", percentage("0.25"));
  // Without a probability the amount still counts as expected, but weighs nothing.
  open("April", "2026-04-01", "500.00", Value());
  // Three amounts of a cent in one month test the rounding. The expected sum is 0.01 + 0.01 - 0.01
  // = 0.01 and the weighed one 0.01 + 0.00 - 0.01 = 0.00; if a negative half were rounded up to
  // zero, the weighed sum would be 0.01.
  open("Half", "2026-05-10", "0.01", percentage("0.5"));
  open("Minder", "2026-05-11", "0.01", percentage("0.4"));
  open("Negatief", "2026-05-12", "-0.01", percentage("0.5"));
  // This one and the next two must stay out: a lead, a won one and one without a close date. The
  // first two are dated in March, so letting them in would raise that month's count and its
  // 1000.00.
  office.opportunity("Lead", "lead", {{"close_date", day("2026-03-01")}, {"expected", amount("70.00")}});
  office.opportunity("Gewonnen", "opportunity", {{"close_date", day("2026-03-01")},
                                                 {"expected", amount("80.00")},
                                                 {"state", office.choice("opportunity", "state", "won")}});
  office.opportunity("Zonder datum", "opportunity", {{"expected", amount("90.00")}});

  auto all = office.report("forecast");
  ASSERT_TRUE(all) << body(all.error());
  const auto rows = report_rows(*all);
  ASSERT_EQ(rows.size(), 3u) << boost::json::serialize(*all);
  EXPECT_EQ(rows[0], R"(["2026-03",1,"1000.00","250.00"])");
  EXPECT_EQ(rows[1], R"(["2026-04",1,"500.00","0.00"])");
  // 0.01 at a half is 0.01, at 0.4 nothing, -0.01 at a half -0.01.
  EXPECT_EQ(rows[2], R"(["2026-05",3,"0.01","0.00"])");

  // Both ends are inclusive: a range of the single day 2026-04-01 still finds the opportunity
  // closing on it, and leaves out the one of the day before.
  auto from_april = office.report("forecast", R"({"from": "2026-04-01", "to": "2026-04-01"})");
  ASSERT_TRUE(from_april);
  ASSERT_EQ(report_rows(*from_april).size(), 1u);
  EXPECT_EQ(report_rows(*from_april)[0].substr(0, 10), R"(["2026-04")");
  auto refused = office.report("forecast", R"({"to": "april"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
}

// A weighing that cannot be held is refused on its column rather than wrapped.
TEST(CrmReports, AForecastBeyondTheRangeIsTooLarge) {
  SalesOffice office;
  // The amount itself can be stored. It is the product, some 1e30 times the 1e8 set below, that
  // can't be held, so the refusal names weighted and not expected.
  const std::uint64_t id = office.opportunity(
      "Groot", "opportunity",
      {{"close_date", day("2026-03-31")}, {"expected", amount("999999999999999999999999999999.00")}});
  EXPECT_TRUE(office.change("opportunity", id, {{"probability", percentage("100000000")}}));
  auto refused = office.report("forecast");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("weighted", "too large"));
}

// Won comes as one row whatever the reasons, then lost with one row per reason, the losses without
// a reason first.
TEST(CrmReports, WonLostGroupsByOutcomeAndReason) {
  SalesOffice office;
  const std::uint64_t seven = office.insert("lost_reason", {{"name", text("Te duur")}});
  const std::uint64_t two = office.insert("lost_reason", {{"name", text("Concurrent")}});
  // Gives all rows the same 10.00 and closing date, so a sum tells directly how many rows went
  // into it.
  const auto closed = [&](const char* state, Value reason, const char* kind = "opportunity") {
    const std::uint64_t id = office.opportunity("X", kind, {{"expected", amount("10.00")}});
    EXPECT_TRUE(office.change("opportunity", id, {{"state", office.choice("opportunity", "state", state)},
                                                  {"lost_reason", std::move(reason)},
                                                  {"closed_on", day("2026-02-01")}}));
    return id;
  };
  closed("won", Value());
  // A reason left on a won opportunity doesn't split the won row: both won ones add up to 20.00
  // under null.
  closed("won", ref(seven));
  closed("lost", ref(seven));
  closed("lost", ref(two));
  // A lost lead counts here, unlike in the forecast, which takes no leads.
  closed("lost", Value(), "lead");
  // Made like the others and then stripped of its closing date, so it can't fall in a range; if it
  // were counted, the won row would read 3 and 30.00.
  const std::uint64_t undated = closed("won", Value());
  ASSERT_TRUE(office.change("opportunity", undated, {{"closed_on", Value()}}));

  auto answer = office.report("won_lost", R"({"from": "2026-01-01", "to": "2026-12-31"})");
  ASSERT_TRUE(answer) << body(answer.error());
  const auto rows = report_rows(*answer);
  ASSERT_EQ(rows.size(), 4u) << boost::json::serialize(*answer);
  EXPECT_EQ(rows[0], R"(["won",null,2,"20.00"])");
  EXPECT_EQ(rows[1], R"(["lost",null,1,"10.00"])");
  // The reasons by ascending id: the first made comes first.
  EXPECT_EQ(rows[2], R"(["lost",)" + std::to_string(seven) + R"(,1,"10.00"])");
  EXPECT_EQ(rows[3], R"(["lost",)" + std::to_string(two) + R"(,1,"10.00"])");
  // The range ends the day before the closing date's month, and finding nothing gives an empty
  // list, not a refusal.
  auto outside = office.report("won_lost", R"({"to": "2026-01-31"})");
  ASSERT_TRUE(outside);
  EXPECT_TRUE(report_rows(*outside).empty());
}

// The campaign without opportunities must still get its row: counts and won amount are zero, while
// the cost and budget that were not filled in stay null.
TEST(CrmReports, CampaignResultListsEveryCampaign) {
  SalesOffice office;
  const std::uint64_t spring = office.insert("campaign", {{"code", code("VJ")}, {"name", text("Voorjaar")},
                                                          {"cost", amount("150.00")}});
  const std::uint64_t quiet = office.insert("campaign", {{"code", code("ST")}, {"name", text("Stil")}});
  // The lead counts among the campaign's opportunities but has no amount and isn't won, so the row
  // reads 2, 1 and 400.00.
  office.opportunity("A", "lead", {{"campaign", ref(spring)}});
  office.opportunity("B", "opportunity", {{"campaign", ref(spring)}, {"expected", amount("400.00")},
                                          {"state", office.choice("opportunity", "state", "won")}});
  auto all = office.report("campaign_result");
  ASSERT_TRUE(all) << body(all.error());
  const auto rows = report_rows(*all);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "[" + std::to_string(spring) + R"(,2,1,"400.00","150.00",null])");
  EXPECT_EQ(rows[1], "[" + std::to_string(quiet) + R"(,0,0,"0.00",null,null])");

  auto one = office.report("campaign_result", R"({"campaign": )" + std::to_string(quiet) + "}");
  ASSERT_TRUE(one);
  EXPECT_EQ(report_rows(*one).size(), 1u);
  // The parameter takes the campaign's id; its code is refused, not looked up.
  auto refused = office.report("campaign_result", R"({"campaign": "VJ"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("campaign", "an id"));
}

}  // namespace
}  // namespace tarnivel::crm_test
