// The helpdesk reports: tickets that missed or are missing a deadline, and response and
// solution times per team, over the tickets opened in a period.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/helpdesk_reports.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::helpdesk_reports_test {
namespace {

using namespace transport_test;

// A moment long past and one far ahead of any run of these tests.
constexpr const char* kPast = "2026-01-05T09:00:00Z";
constexpr const char* kFuture = "2099-01-01T00:00:00Z";

// Runs the two reports over tickets whose times are written out in full. Both teams exist before
// each test, and their ids are kept so that expected rows can name them.
class HelpdeskReports : public ::testing::Test {
 protected:
  void SetUp() override {
    first_line = depot.insert("helpdesk_team", {{"name", text("Eerste lijn")}});
    second_line = depot.insert("helpdesk_team", {{"name", text("Tweede lijn")}});
  }
  // A ticket opened at the time with the cells given; no agreement applies to it.
  std::uint64_t ticket(std::string_view opened, std::vector<std::pair<std::string_view, Value>> cells) {
    cells.emplace_back("opened", when(opened));
    return depot.insert_cells("ticket", cells);
  }
  // Runs the breach report and shortens each row to the ticket, whether the response was late and
  // whether the solution was late, from columns 0, 5 and 8. The column list checked in the first
  // test fixes those positions. A refused report is recorded with ADD_FAILURE because ASSERT
  // macros cannot be used in a function that returns a value.
  std::vector<std::string> breaches(std::string_view params = "{}") {
    auto answer = depot.report_on(sla_breaches, "2026-06-30", params);
    if (!answer) {
      ADD_FAILURE() << body(answer.error());
      return {};
    }
    std::vector<std::string> out;
    for (const auto& row : answer->rows)
      out.push_back(cell_words(row[0]) + " " + cell_words(row[5]) + " " + cell_words(row[8]));
    return out;
  }

  Depot depot;
  std::uint64_t first_line = 0, second_line = 0;
};

TEST_F(HelpdeskReports, BreachesAreDeadlinesMissedOrPassedWithoutAnswer) {
  // A response at the very moment of the deadline is on time. The next ticket, one microsecond
  // later, is late.
  const std::uint64_t on_time = ticket("2026-01-05T08:00:00Z", {{"respond_by", when(kPast)}, {"first_response", when(kPast)}});
  const std::uint64_t a_moment_late = ticket("2026-01-05T08:00:00Z", {{"respond_by", when(kPast)},
                                                                      {"first_response", when("2026-01-05T09:00:00.000001Z")}});
  // Without a response, a deadline counts as missed once it has passed. The next ticket has no
  // response either, but its deadline is still ahead, so it stays out.
  const std::uint64_t unanswered = ticket("2026-01-05T08:00:00Z", {{"respond_by", when(kPast)}});
  const std::uint64_t not_yet = ticket("2026-01-05T08:00:00Z", {{"respond_by", when(kFuture)}});
  // Each deadline is judged on its own. The response is still open until the far deadline and
  // gives no, while solving on 6 January against a deadline of 5 January gives yes.
  const std::uint64_t solved_late = ticket("2026-01-05T08:00:00Z", {{"respond_by", when(kFuture)},
                                                                    {"solve_by", when(kPast)},
                                                                    {"solved", when("2026-01-06T09:00:00Z")}});
  const std::uint64_t unsolved = ticket("2026-01-05T08:00:00Z", {{"solve_by", when(kPast)}});
  const std::uint64_t no_deadlines = ticket("2026-01-05T08:00:00Z", {});
  (void)on_time, (void)not_yet, (void)no_deadlines;
  // The comparison covers the order of the rows as well, here the order in which the tickets were
  // inserted.
  EXPECT_EQ(breaches(), (std::vector<std::string>{
                            ref_text(a_moment_late) + " yes no",
                            ref_text(unanswered) + " yes no",
                            ref_text(solved_late) + " no yes",
                            ref_text(unsolved) + " no yes",
                        }));

  auto answer = depot.report_on(sla_breaches, "2026-06-30");
  // Each entry pairs a column name with the table field it is tied to. The two late flags are
  // worked out by the report and have no such field, shown as a dash.
  EXPECT_EQ(column_words(*answer), (std::vector<std::string>{
                                       "ticket tables.ticket_message.ticket", "priority tables.ticket.priority",
                                       "team tables.ticket.team", "respond_by tables.ticket.respond_by",
                                       "first_response tables.ticket.first_response", "response_late -",
                                       "solve_by tables.ticket.solve_by", "solved tables.ticket.solved",
                                       "solution_late -"}));
  EXPECT_EQ(answer->columns[1].choices, (std::vector<std::string>{"low", "normal", "high", "urgent"}));
  // Empty cells read as a dash, and the single microsecond of lateness survives in the text.
  EXPECT_EQ(row_texts(*answer)[0], ref_text(a_moment_late) +
                                       " | - | - | 2026-01-05T09:00:00Z | 2026-01-05T09:00:00.000001Z | yes | - | - | no");
}

TEST_F(HelpdeskReports, ThePeriodIsTheLocalDayOfOpening) {
  // 23:30 UTC on 4 January is 5 January in Amsterdam.
  const std::uint64_t late_evening = ticket("2026-01-04T23:30:00Z", {{"respond_by", when(kPast)}});
  // Amsterdam is one hour ahead of UTC in January. This ticket opens at 23:30 on 4 January, just
  // before the period, and the next at 01:30 on 6 January, just after it.
  ticket("2026-01-04T22:30:00Z", {{"respond_by", when(kPast)}});
  ticket("2026-01-06T00:30:00Z", {{"respond_by", when(kPast)}});
  EXPECT_EQ(breaches(R"({"from": "2026-01-05", "to": "2026-01-05"})"),
            std::vector<std::string>{ref_text(late_evening) + " yes no"});
  // Without bounds all three tickets count, so it was the period that kept two of them out above.
  EXPECT_EQ(breaches().size(), 3u);
}

// A bound that does not read is refused before any ticket is looked at: with tickets or
// without, and with none in the period.
TEST_F(HelpdeskReports, ABadBoundIsRefusedWhateverTheTickets) {
  Depot empty;
  Depot with_a_ticket;
  with_a_ticket.insert_cells("ticket", {{"opened", when("2026-01-05T08:00:00Z")}});
  struct Case {
    const char* params;
    const char* refusal;  // the start of its words
  };
  const Case cases[] = {
      {R"({"from": "gisteren"})", "invalid from"},
      {R"({"to": 3})", "invalid to"},
      {R"({"from": "2026-01-01", "to": "morgen"})", "invalid to"},
  };
  for (const Case& c : cases) {
    // The loop variable hides the fixture's own depot, so the teams set up there play no part in
    // this test.
    for (Depot* depot : {&empty, &with_a_ticket}) {
      // Both reports must have the same signature for this list to compile.
      for (auto report : {sla_breaches, response_times}) {
        SCOPED_TRACE(std::string(c.params) + (depot == &empty ? " without tickets" : " with a ticket"));
        const std::string words = refusal_words(depot->report_on(report, "2026-06-30", c.params));
        // Only the start of the refusal is compared, so the rest of its wording is free to change.
        // The full words are printed on failure.
        EXPECT_EQ(words.substr(0, std::string_view(c.refusal).size()), c.refusal) << words;
      }
    }
  }
}

TEST_F(HelpdeskReports, ResponseTimesPerTeamWithTheTeamlessFirst) {
  const auto opened = "2026-03-02T09:00:00Z";
  ticket(opened, {{"team", ref(second_line)}, {"first_response", when("2026-03-02T10:00:00Z")},
                  {"solved", when("2026-03-03T09:00:00Z")}});
  // The response took 10800.9 seconds, and (3600 + 10800.9) / 2 is 7200.45. The report shows
  // 7200s, without the fraction.
  ticket(opened, {{"team", ref(second_line)}, {"first_response", when("2026-03-02T12:00:00.9Z")}});
  // This ticket raises the team's ticket count to 3, but it is left out of both means because it
  // has neither a response nor a solution.
  ticket(opened, {{"team", ref(second_line)}});
  ticket(opened, {{"team", ref(first_line)}});
  // A response recorded before the opening counts as a negative time.
  ticket(opened, {{"first_response", when("2026-03-02T08:59:00Z")}, {"solved", when("2026-03-02T09:30:00Z")}});
  auto answer = depot.report_on(response_times, "2026-06-30", R"({"from": "2026-03-01"})");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(column_words(*answer), (std::vector<std::string>{"team tables.ticket.team", "tickets -", "answered -",
                                                             "mean_response -", "solved -", "mean_solution -"}));
  // The teamless ticket was answered at 08:59 for an opening at 09:00, hence -60s, and solved
  // after 30 minutes, hence 1800s. A team with no answered or solved tickets shows a dash as its
  // mean, not zero.
  EXPECT_EQ(row_texts(*answer), (std::vector<std::string>{
                                    "- | 1 | 1 | -60s | 1 | 1800s",
                                    ref_text(first_line) + " | 1 | 0 | - | 0 | -",
                                    // (3600 + 10800) / 2 answered; 86400 / 1 solved
                                    ref_text(second_line) + " | 3 | 2 | 7200s | 1 | 86400s",
                                }));
  // All the tickets were opened on 2 March, so this period holds none. Teams without tickets in
  // the period get no row, not a row of zeros.
  EXPECT_TRUE(depot.report_on(response_times, "2026-06-30", R"({"to": "2026-02-28"})")->rows.empty());
  auto through_runner = depot.report("response_times", R"({"from": "2026-03-01"})");
  ASSERT_TRUE(through_runner) << body(through_runner.error());
  // In the JSON answer a missing team is null and a duration is a plain number of seconds.
  EXPECT_EQ(boost::json::serialize((*through_runner)["rows"].as_array().at(0)), "[null,1,1,-60,1,1800]");
}

// The release here declares no tables at all. Both reports then refuse instead of answering with
// an empty list.
TEST(HelpdeskReportsBare, RefuseWithoutTickets) {
  EXPECT_EQ(bare_report("{}", sla_breaches), "missing");
  EXPECT_EQ(bare_report("{}", response_times), "missing");
}

}  // namespace
}  // namespace tarnivel
