// The dossier module's reports: a dossier's timeline, the course of its measurements, and
// the closed dossiers due for destruction.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/dossier_destruction.h"
#include "logic/care/dossier_reports.h"

namespace tarnivel::dossier_reports_test {
namespace {

using namespace care_test;

// Fills one dossier with five entries and compares each report as lines of text, so that order,
// empty cells and masked cells show up together. The constructor enters the rows and keeps the ids
// that the tests pass as arguments. Reports run for a day given by the test, so what is due does
// not depend on the clock. The retention test adds closed dossiers of its own beside this one,
// which has no closed state and stays out of that report.
class DossierReports : public ::testing::Test {
 protected:
  DossierReports() {
    dossier = books.dossier();
    tonometer = books.insert("instrument", {{"code", code("TON")}});
    scale = books.insert("instrument", {{"code", code("KG")}});
    // Entered out of date order on purpose. Two entries share 2026-01-15, the measurement before
    // the session, to show that equal dates keep the order of entry.
    books.entry(dossier, "note", {{"date", day("2026-02-01")}, {"text", text("later")}, {"shared", no()}});
    books.entry(dossier, "measurement", {{"date", day("2026-01-15")}, {"instrument", ref(tonometer)}, {"value", quantity("12.5")}});
    books.entry(dossier, "session", {{"date", day("2026-01-15")}, {"duration", seconds(2700)}, {"text", text("zelfde dag")}});
    books.entry(dossier, "measurement", {{"date", day("2026-01-20")}, {"instrument", ref(scale)}, {"value", quantity("80")}});
    // Has no date at all, to fix the place of undated entries in the timeline.
    books.entry(dossier, "note", {{"text", text("zonder datum")}});
  }
  // The extra text must start with its own comma: for dossier 1 and an extra of , "instrument": 2
  // the result is {"dossier": 1, "instrument": 2}.
  std::string args(std::string_view extra = "") {
    return R"({"dossier": )" + std::to_string(dossier) + std::string(extra) + "}";
  }

  Dossiers books;
  std::uint64_t dossier = 0, tonometer = 0, scale = 0;
};

TEST_F(DossierReports, TheTimelineListsEveryEntryByDate) {
  auto report = books.report_on(dossier_timeline, "2026-03-01", args());
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(column_texts(*report),
            (std::vector<std::string>{"date:tables.dossier_entry.date", "kind:tables.dossier_entry.kind",
                                      "practitioner:tables.dossier_entry.practitioner", "text:tables.dossier_entry.text",
                                      "duration:kinds.session.duration", "shared:tables.dossier_entry.shared"}));
  // Cells carry a position in this list, not the word: choice2 in the rows below is "note",
  // choice0 is "session". Changing the order of the choices changes the expected rows.
  EXPECT_EQ(report->columns[1].choices,
            (std::vector<std::string>{"session", "measurement", "note", "refraction", "audiogram"}));
  // The undated note sorts before all dates. On 2026-01-15 the measurement precedes the session
  // because it was entered first, and the session's 45 minutes read 2700s.
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{
                                    "- | choice2 | - | zonder datum | - | -",
                                    "2026-01-15 | choice1 | - | - | - | -",
                                    "2026-01-15 | choice0 | - | zelfde dag | 2700s | -",
                                    "2026-01-20 | choice1 | - | - | - | -",
                                    "2026-02-01 | choice2 | - | later | - | no",
                                }));

  // For this role the text cell comes back empty while the row itself stays in the list.
  auto masked = books.report_on(dossier_timeline, "2026-03-01", args(), {"staff"});
  ASSERT_TRUE(masked);
  for (const auto& row : masked->rows) EXPECT_TRUE(row[3].is_null());
}

TEST_F(DossierReports, TheMeasurementsOfAllOrOneInstrument) {
  // Without an instrument the course takes the measurements of both; notes and the session are
  // left out.
  auto all = books.report_on(measurement_course, "2026-03-01", args());
  ASSERT_TRUE(all) << body(all.error());
  EXPECT_EQ(column_texts(*all), (std::vector<std::string>{"date:tables.dossier_entry.date",
                                                          "instrument:kinds.measurement.instrument",
                                                          "value:kinds.measurement.value"}));
  EXPECT_EQ(row_texts(*all), (std::vector<std::string>{"2026-01-15 | #1 | 12.5", "2026-01-20 | #2 | 80"}));
  auto one = books.report_on(measurement_course, "2026-03-01", args(R"(, "instrument": )" + std::to_string(tonometer)));
  ASSERT_TRUE(one);
  EXPECT_EQ(row_texts(*one), (std::vector<std::string>{"2026-01-15 | #1 | 12.5"}));
  auto masked = books.report_on(measurement_course, "2026-03-01", args(), {"staff"});
  ASSERT_TRUE(masked);
  // The value is withheld, but date and instrument still tell that something was measured.
  EXPECT_EQ(row_texts(*masked), (std::vector<std::string>{"2026-01-15 | #1 | -", "2026-01-20 | #2 | -"}));
}

TEST_F(DossierReports, ArgumentsOfTheDossierReports) {
  // A missing dossier and a null one are both "required"; a quoted number or a negative one is "an
  // id" refused as invalid. The instrument may be left out, but once given it is held to the same
  // rule.
  const struct {
    const char* params;
    const char* answer;
  } cases[] = {
      {"{}", R"({"code":"required","params":{},"column":"dossier"})"},
      {R"({"dossier": null})", R"({"code":"required","params":{},"column":"dossier"})"},
      {R"({"dossier": "1"})", R"({"code":"invalid","params":{"why":"an id"},"column":"dossier"})"},
      {R"({"dossier": 1, "instrument": -2})", R"({"code":"invalid","params":{"why":"an id"},"column":"instrument"})"},
  };
  for (const auto& c : cases) {
    auto report = books.report_on(measurement_course, "2026-03-01", c.params);
    ASSERT_FALSE(report) << c.params;
    EXPECT_EQ(body(report.error()), c.answer) << c.params;
  }
  // An id that matches no dossier is no error: the answer has its six columns and no rows.
  auto unknown = books.report_on(dossier_timeline, "2026-03-01", R"({"dossier": 999})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->columns.size(), 6u);
  EXPECT_TRUE(unknown->rows.empty());
}

TEST_F(DossierReports, ClosedDossiersWhoseRetentionHasCome) {
  const Value closed = books.choice("dossier", "state", "closed");
  // The retention date is changed after the insert, since the hook sets its own when the dossier
  // is made.
  auto closed_until = [&](Value until) {
    const std::uint64_t id = books.dossier({{"state", closed}, {"closed", day("2020-05-01")}});
    EXPECT_TRUE(books.change("dossier", id, {{"retention_until", std::move(until)}}));
    return id;
  };
  const std::uint64_t tomorrow = closed_until(day("2026-03-02"));
  // The day itself counts as due. Run on 2026-03-01, the report lists this one and leaves out the
  // dossier dated 2026-03-02.
  const std::uint64_t today = closed_until(day("2026-03-01"));
  const std::uint64_t long_ago = closed_until(day("2020-01-01"));
  // Shares its date with the one above, so the expected rows also fix the order among equals: the
  // one made first comes first.
  const std::uint64_t same_day = closed_until(day("2026-03-01"));
  const std::uint64_t undated = closed_until(Value());
  const std::uint64_t active = books.dossier({{"state", books.choice("dossier", "state", "active")}});
  // Its date has long passed, so its state is what keeps it out.
  ASSERT_TRUE(books.change("dossier", active, {{"retention_until", day("2020-01-01")}}));
  // With the earliest date of all it would head the list if erased dossiers were still reported.
  const std::uint64_t destroyed = closed_until(day("2019-01-01"));
  ASSERT_TRUE(books.call_on(destroy_dossier, "2026-03-01", destroyed));
  (void)tomorrow;
  (void)undated;

  // No until is given, so the report takes the day it runs on.
  auto report = books.report_on(retention_due, "2026-03-01");
  ASSERT_TRUE(report) << body(report.error());
  const std::string client = ref_text(books.client);
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{
                                    ref_text(long_ago) + " | " + client + " | 2020-05-01 | 2020-01-01",
                                    ref_text(today) + " | " + client + " | 2020-05-01 | 2026-03-01",
                                    ref_text(same_day) + " | " + client + " | 2020-05-01 | 2026-03-01",
                                }));
  // One day further adds the dossier of 2026-03-02 and makes four; the undated one is not due on
  // this day either.
  auto later = books.report_on(retention_due, "2026-03-01", R"({"until": "2026-03-02"})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->rows.size(), 4u);
  auto bad = books.report_on(retention_due, "2026-03-01", R"({"until": "maart"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "until");
}

}  // namespace
}  // namespace tarnivel
