// The occupancy of people from their hours, which the report `occupancy` answers when the
// administration has no appointment resources.
#include <gtest/gtest.h>

#include <limits>

#include "logic/care/appointment_reports.h"
#include "logic/care/care_fixture.h"
#include "logic/projects/hours_occupancy.h"

namespace tarnivel::hours_occupancy_test {
namespace {

using namespace care_test;

// Members of a JSON object without the outer braces, for care_release to work into a release.
// Weekly hours can stand on the relation and on a contract, so a test can set one against the
// other. hour.billing declares no default, which lets an hour be stored without a choice, and
// billable_target is restricted to the role owner.
const std::string kHourTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"},
    "kind": {"type": "Enum", "values": ["client", "employee", "freelancer"], "default": "employee"},
    "hours_per_week": {"type": "Duration"}, "billable_target": {"type": "Percentage", "restricted": "owner"}}},
  "contract": {"columns": {"relation": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"},
    "hours_per_week": {"type": "Duration"}}},
  "hour": {"columns": {"date": {"type": "Date"}, "employee": {"type": "Reference", "table": "relation"},
    "duration": {"type": "Duration"},
    "billing": {"type": "Enum", "values": ["not_billable", "billable", "billed"]}}}
)";

// googletest builds a new object for each test, so rows written to books in one test do not reach
// the next.
class HoursOccupancy : public ::testing::Test {
 protected:
  // The weekly hours given here are the person's own, apart from those of a contract. Left out,
  // that cell and the target are null.
  std::uint64_t person(std::string_view kind, Value weekly = Value(), Value target = Value()) {
    return books.insert("relation", {{"name", text("X")}, {"kind", books.choice("relation", "kind", kind)},
                                     {"hours_per_week", std::move(weekly)}, {"billable_target", std::move(target)}});
  }
  // An empty billing becomes a null cell, not a choice with an empty name.
  void hours(std::uint64_t who, std::string_view date, Value duration, std::string_view billing = "") {
    books.insert("hour", {{"employee", ref(who)}, {"date", day(date)}, {"duration", std::move(duration)},
                          {"billing", billing.empty() ? Value() : books.choice("hour", "billing", billing)}});
  }
  Care books{care_modules({kAppointments}), care_release(kHourTables)};
};

// Available is the weekly hours x 30 days / 7, cut to whole seconds: 144000 x 30 / 7 = 617142.8,
// so anna gets 617142. Each person below is one case of where the weekly hours come from.
TEST_F(HoursOccupancy, AvailableWrittenAndBillablePerRelation) {
  const std::uint64_t anna = person("employee", Value(), percentage("0.8"));
  const std::uint64_t bram = person("employee");
  // Her own 72000 a week goes before the 144000 of her contract below: 72000 x 30 / 7 gives
  // 308571.
  const std::uint64_t carla = person("freelancer", seconds(72000));
  const std::uint64_t dirk = person("employee");
  books.insert("contract", {{"relation", ref(anna)}, {"valid", valid("2025-01-01")}, {"hours_per_week", seconds(144000)}});
  books.insert("contract", {{"relation", ref(bram)}, {"valid", valid("2025-01-01", "2025-12-31")},
                            {"hours_per_week", seconds(144000)}});  // over before the span
  books.insert("contract", {{"relation", ref(carla)}, {"valid", valid("2025-01-01")}, {"hours_per_week", seconds(144000)}});
  books.insert("contract", {{"relation", ref(dirk)}, {"valid", valid("2026-01-01")}, {"hours_per_week", seconds(72000)}});
  // Both of dirk's contracts run at the end of the span. The one that starts last sets the hours
  // for the whole span, not just from its start: 36000 x 30 / 7 = 154285.
  books.insert("contract", {{"relation", ref(dirk)}, {"valid", valid("2026-01-15")}, {"hours_per_week", seconds(36000)}});
  // 2 January is the first of the 30 days, so this also holds the lower edge of the span.
  hours(anna, "2026-01-02", seconds(3 * 3600), "billed");
  hours(anna, "2026-01-05", seconds(2 * 3600), "not_billable");
  hours(anna, "2026-01-31", seconds(3600));                  // the last day counts, billable without a choice
  hours(anna, "2026-02-01", seconds(3600), "billable");      // the day after does not
  hours(bram, "2026-01-10", Value(), "billable");            // no duration: a row all the same

  // The default span: the 30 days up to 31 January.
  auto report = books.report_on(compute_hours_occupancy, "2026-01-31");
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(column_texts(*report),
            (std::vector<std::string>{"employee:tables.hour.employee", "available:-", "written:-", "billable:-",
                                      "billable_share:-", "target:-"}));
  // Anna wrote 3 + 2 + 1 hours = 21600 s, of which 3 + 1 are billable = 14400 s. The share 2/3 is
  // cut to six decimals, not rounded, and is 0 when nothing was written.
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{
                                    ref_text(anna) + " | 617142s | 21600s | 14400s | 0.666666 | 0.8",
                                    ref_text(bram) + " | 0s | 0s | 0s | 0 | -",
                                    ref_text(carla) + " | 308571s | 0s | 0s | 0 | -",
                                    ref_text(dirk) + " | 154285s | 0s | 0s | 0 | -",
                                }));

  // A reader without the owner role sees no target.
  auto masked = books.report_on(compute_hours_occupancy, "2026-01-31", "{}", {"staff"});
  ASSERT_TRUE(masked);
  // Cell 5 is the target, the last of the six columns. The row itself stays, with a null in that
  // place.
  EXPECT_TRUE(masked->rows[0][5].is_null());

  // The appointments' report answers with it when there are no resources.
  auto fallen_back = books.report_on(occupancy, "2026-01-31");
  ASSERT_TRUE(fallen_back);
  EXPECT_EQ(row_texts(*fallen_back), row_texts(*report));

  // A span that ends before it starts is no error: it has no days, so the hours are 0 while the
  // target still shows.
  auto backwards = books.report_on(compute_hours_occupancy, "2026-01-31", R"({"from": "2026-01-10", "to": "2026-01-09"})");
  ASSERT_TRUE(backwards);
  EXPECT_EQ(row_texts(*backwards)[0], ref_text(anna) + " | 0s | 0s | 0s | 0 | 0.8");
}

TEST_F(HoursOccupancy, Refusals) {
  // A number where a date belongs is refused under the name of the parameter.
  auto bad = books.report_on(compute_hours_occupancy, "2026-01-31", R"({"from": 3})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), "from");
  // This release has relations but no hour table, so the report has nothing to read and answers
  // 404.
  Care bare{care_modules({kAppointments}), care_release(R"("relation": {"columns": {"name": {"type": "Text"}}})")};
  auto missing = bare.report_on(compute_hours_occupancy, "2026-01-31");
  ASSERT_FALSE(missing);
  EXPECT_EQ(body(missing.error()), body(make_error(404, "missing")));
}

// Sums that do not fit in 64 bits must be refused under the column they belong to, not wrap round.
TEST(HoursOccupancyRange, HoursOutOfRangeAreRefusedTooLarge) {
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    Value weekly;
    std::vector<Value> written;
    const char* column;
  };
  // Half the maximum x 30 / 7 is about 2.1 times the maximum, so the result itself does not fit.
  // In the second case one duration still fits and adding the other overflows; the null weekly
  // hours keep the available column from refusing first.
  const Case cases[] = {
      {"a week's hours over the span", seconds(most / 2), {}, "available"},
      {"the hours written", Value(), {seconds(most), seconds(most)}, "written"},
  };
  for (const Case& c : cases) {
    // Fresh books per case: the first case's contract would otherwise still be refused under
    // available in the second.
    Care fresh{care_modules({kAppointments}), care_release(kHourTables)};
    const std::uint64_t who = fresh.insert("relation", {{"name", text("X")}});
    fresh.insert("contract", {{"relation", ref(who)}, {"valid", valid("2025-01-01")}, {"hours_per_week", c.weekly}});
    for (const Value& duration : c.written) {
      fresh.insert("hour", {{"employee", ref(who)}, {"date", day("2026-01-05")}, {"duration", duration},
                            {"billing", fresh.choice("hour", "billing", "not_billable")}});
    }
    auto report = fresh.report_on(compute_hours_occupancy, "2026-01-31");
    ASSERT_FALSE(report) << c.what;
    EXPECT_EQ(body(report.error()),
              R"({"code":"invalid","params":{"why":"too large"},"column":")" + std::string(c.column) + R"("})")
        << c.what;
  }
}

}  // namespace
}  // namespace tarnivel
