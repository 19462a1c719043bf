// The reintegration steps of sick workers that fall due and are not yet recorded.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/occupational_health.h"

namespace tarnivel::occupational_health_test {
namespace {

using namespace care_test;

// The kinds of dossier_entry hold both the steps the report looks for and a plain note, which
// matches no step. The state defaults to active, so a dossier written without one still takes part
// unless something else rules it out.
const std::string kAbsenceTables = R"(
  "relation": {"columns": {"name": {"type": "Text"}}},
  "dossier": {"columns": {"worker": {"type": "Reference", "table": "relation"},
    "first_sick_day": {"type": "Date"},
    "state": {"type": "Enum", "values": ["intake", "active", "closed"], "default": "active"}}},
  "dossier_entry": {"columns": {"dossier": {"type": "Reference", "table": "dossier", "parent": true},
    "kind": {"type": "Enum", "values": ["note", "problem_analysis", "plan_of_action", "uwv_notification",
      "first_year_evaluation", "final_evaluation", "reintegration_report"]},
    "date": {"type": "Date"}},
    "indexes": {"dossier": {"on": ["dossier", "date"]}}}
)";

// Only one kind has a word here, so the expected rows show both outcomes: a translated step name,
// and the bare key where no word is found.
const std::string kWords = R"("en": {"kinds.problem_analysis": "Problem analysis"})";

// Holds a release with the absence tables and one worker whom the dossiers share; the helpers
// write dossiers and recorded steps straight into those tables.
class OccupationalHealth : public ::testing::Test {
 protected:
  std::uint64_t sick(std::string_view first_day, std::string_view state = "active") {
    return books.insert("dossier", {{"worker", ref(worker)}, {"first_sick_day", day(first_day)},
                                    {"state", books.choice("dossier", "state", state)}});
  }
  void record(std::uint64_t dossier, std::string_view kind, std::string_view date) {
    books.insert("dossier_entry", {{"dossier", ref(dossier)}, {"kind", books.choice("dossier_entry", "kind", kind)},
                                   {"date", day(date)}});
  }
  // Must be declared before the worker, since members are initialised in order of declaration and
  // the worker is inserted through it.
  Care books{care_modules({kOccupationalHealth}), care_release(kAbsenceTables, "", "", kWords)};
  std::uint64_t worker = books.insert("relation", {{"name", text("Piet")}});
};

// Due dates are counted from the first sick day: 2026-01-05 plus six weeks gives 2026-02-16, which
// is 4 days late on 2026-02-20. The plan of action, eight weeks on, falls on 2026-03-02, so an end
// date of 2026-03-01 leaves it out and 2026-03-02 brings it in.
TEST_F(OccupationalHealth, StepsDueUpToTheDateWithTheirLateness) {
  const std::uint64_t first = sick("2026-01-05");
  auto report = books.report_on(poortwachter_due, "2026-02-20", R"({"until": "2026-03-01"})");
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(column_texts(*report), (std::vector<std::string>{"dossier:tables.dossier_entry.dossier",
                                                             "worker:tables.dossier.worker", "step:-", "due:-",
                                                             "days_late:-"}));
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{ref_text(first) + " | #1 | Problem analysis | 2026-02-16 | 4"}));

  // Recorded steps drop out whatever their date; long-past steps are all listed, and the
  // dossiers' rows interleave by due date.
  const std::uint64_t old_case = sick("2024-06-03");
  // The entry is dated before the first sick day of its own dossier and still removes the step,
  // which shows that only the kind is matched.
  record(old_case, "problem_analysis", "2024-01-01");
  record(old_case, "note", "2024-07-01");
  // A closed dossier yields no rows, though its steps would long have been due.
  sick("2025-01-01", "closed");
  auto later = books.report_on(poortwachter_due, "2026-02-20", R"({"until": "2026-03-02"})");
  ASSERT_TRUE(later);
  // Lateness is counted to the report day and stops at 0: the steps due on 2026-03-02 are still
  // ahead on 2026-02-20 and do not go negative. The two rows that share that due date come in
  // order of dossier id, so the newer dossier's row is last only because old_case was written
  // second.
  EXPECT_EQ(row_texts(*later), (std::vector<std::string>{
                                   ref_text(old_case) + " | #1 | kinds.plan_of_action | 2024-07-29 | 571",
                                   ref_text(old_case) + " | #1 | kinds.uwv_notification | 2025-03-24 | 333",
                                   ref_text(old_case) + " | #1 | kinds.first_year_evaluation | 2025-06-02 | 263",
                                   ref_text(first) + " | #1 | Problem analysis | 2026-02-16 | 4",
                                   ref_text(first) + " | #1 | kinds.plan_of_action | 2026-03-02 | 0",
                                   ref_text(old_case) + " | #1 | kinds.final_evaluation | 2026-03-02 | 0",
                               }));
}

// Without an end date the report looks 28 days ahead: from 2026-02-01 that is 2026-03-01, one day
// short of the plan of action due on 2026-03-02, so only the problem analysis is listed.
TEST_F(OccupationalHealth, TheDefaultReachesFourWeeksAhead) {
  const std::uint64_t dossier = sick("2026-01-05");
  // Without a first sick day no due date can be worked out, so this active dossier must give no
  // rows and no error.
  books.insert("dossier", {{"worker", ref(worker)}});  // no first sick day
  auto report = books.report_on(poortwachter_due, "2026-02-01");
  ASSERT_TRUE(report);
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{ref_text(dossier) + " | #1 | Problem analysis | 2026-02-16 | 0"}));
  // The text has the shape of a date, but February has no 30th day, so it must be refused on its
  // own parameter and not moved to a nearby date.
  auto bad = books.report_on(poortwachter_due, "2026-02-02", R"({"until": "2026-02-30"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "until");
}

}  // namespace
}  // namespace tarnivel
