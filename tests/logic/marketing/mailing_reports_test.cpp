/*
 * Checks the two mailing reports on rows with chosen dates and counts. The statistics cases write
 * the counters straight onto mailings and compare serialized report rows, with the rate arithmetic
 * tried separately on rows that are never stored. The growth case sets the time zone first,
 * because the month a consent falls in depends on local time.
 */
#include "logic/marketing/mailing_reports.h"

#include <gtest/gtest.h>

#include "logic/marketing/mailing_fixture.h"

namespace tarnivel::mailing_test::mailing_reports_test {
namespace {

Value at(std::string_view text) { return Value::Timestamp{*parse_timestamp(text)}; }

TEST(MailingReports, StatisticsShowSentMailingsWithTheirRates) {
  Office office;
  const std::uint64_t sent = office.mailing("Voorjaar");
  ASSERT_TRUE(office.change("mailing", sent, {{"sent", at("2026-03-01T09:00:00Z")},
                                              {"recipients", Value::Integer{5}},
                                              {"delivered", Value::Integer{3}},
                                              {"opened", Value::Integer{2}},
                                              {"clicked", Value::Integer{1}}}));
  const std::uint64_t draft = office.mailing("Zomer");
  const std::uint64_t silent = office.mailing("Herfst");
  ASSERT_TRUE(office.change("mailing", silent, {{"sent", at("2026-04-01T09:00:00Z")}}));

  auto all = office.report("mailing_statistics");
  ASSERT_TRUE(all) << body(all.error());
  const auto rows = report_rows(*all);
  ASSERT_EQ(rows.size(), 2u) << "the draft was never sent";
  // Both rates divide by delivered, not by recipients: 2 / 3 gives 0.667 and 1 / 3 gives 0.333.
  // With nothing delivered, as for silent, they are null.
  EXPECT_NE(rows[0].find("5,3,2,1,0,0,\"0.667\",\"0.333\"]"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("0,0,0,0,0,0,null,null]"), std::string::npos) << rows[1];

  // Naming a mailing lifts the sent filter: the draft left out above now gets its row, with null
  // for the sending time.
  auto one = office.report("mailing_statistics", R"({"mailing": )" + std::to_string(draft) + "}");
  ASSERT_TRUE(one);
  ASSERT_EQ(report_rows(*one).size(), 1u);
  EXPECT_EQ(report_rows(*one)[0], "[" + std::to_string(draft) + ",null,0,0,0,0,0,0,null,null]");
  auto refused = office.report("mailing_statistics", R"({"mailing": "Voorjaar"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("mailing", "an id"));
}

TEST(MailingReports, RatesRoundToThousandths) {
  Office office;
  const FoundTable mailings = office.table("mailing");
  // Rates are kept in millionths and rounded to whole thousandths: 1 of 3 is 333,333 and becomes
  // 333'000, while 1 of 2000 is 500, exactly half a step, and goes up to 1'000. No deliveries
  // means no rate.
  struct Case {
    std::int64_t delivered, opened;
    Value rate;
  } cases[] = {{3, 1, Value::Percentage{333'000}},   {3, 2, Value::Percentage{667'000}},
               {2000, 1, Value::Percentage{1'000}},  {200, 57, Value::Percentage{285'000}},
               {8, 1, Value::Percentage{125'000}},   {2000, 0, Value::Percentage{0}},
               {0, 1, Value()}};
  for (const Case& c : cases) {
    const Row row{make_row(mailings.table, {{"delivered", Value::Integer{c.delivered}},
                                            {"opened", Value::Integer{c.opened}}}),
                  7, 0};
    const std::vector<Value> cells = mailing_statistics_row(row, mailings.table);
    // Id, sending time, six counts and two rates make ten cells, so index 8 is the open rate.
    ASSERT_EQ(cells.size(), 10u);
    EXPECT_EQ(cells[8], c.rate) << c.opened << " of " << c.delivered;
  }
}

TEST(MailingReports, ListGrowthCountsWholeLocalMonths) {
  Office office;
  // Amsterdam is an hour ahead of UTC in January, so 23:30 on the 31st is 00:30 on 1 February.
  office.settings({{"time_zone", Value::TimeZone{"Europe/Amsterdam"}}});
  const std::uint64_t other = office.insert("mailing_list", {{"name", text("Acties")}});
  office.subscription("late@example.nl", {{"consent_on", at("2026-01-31T23:30:00Z")}});  // February locally
  office.subscription("jan@example.nl", {{"consent_on", at("2026-01-10T12:00:00Z")},
                                         {"opted_out", yes()},
                                         {"opted_out_on", at("2026-03-05T12:00:00Z")}});
  office.subscription("x@example.nl", {{"consent_on", at("2026-02-10T12:00:00Z")}}, other);

  auto growth = office.report("list_growth", R"({"list": )" + std::to_string(office.list) +
                                                 R"(, "from": "2026-01-15", "to": "2026-03-10"})");
  ASSERT_TRUE(growth) << body(growth.error());
  const std::string list = std::to_string(office.list);
  // The figures after the month are joined, left and standing at its end. The consent of 10
  // January counts although the range starts on the 15th, as the month is taken whole. February
  // adds late for a total of 2; March loses jan and returns to 1.
  EXPECT_EQ(report_rows(*growth), (std::vector<std::string>{
                                      "[" + list + ",\"2026-01\",1,0,1]",
                                      "[" + list + ",\"2026-02\",1,0,2]",
                                      "[" + list + ",\"2026-03\",0,1,1]",
                                  }));
  const auto& columns = growth->at("columns").as_array();
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_EQ(columns[1].at("key").as_string(), "month");

  auto both = office.report("list_growth", R"({"from": "2026-02-01", "to": "2026-02-28"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(report_rows(*both).size(), 2u) << "one row per list";
  // A range that ends before it starts is answered with no rows, not refused.
  auto none = office.report("list_growth", R"({"from": "2026-04-01", "to": "2026-03-01"})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(report_rows(*none).empty());
}

}  // namespace
}  // namespace tarnivel::mailing_test
