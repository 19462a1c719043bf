/*
 * Checks a report of the hours worked on one project, with a row for each day and worker. Hours
 * are added up per day and person, and the person's own row supplies the employer, date of birth,
 * nationality and identity document next to the total. The project is a required parameter, while
 * the first and last day are optional. What a row shows also depends on the caller, since the
 * release used here restricts the date of birth to owners.
 */
#include "logic/projects/daywork_register.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::daywork_register_test {
namespace {

using namespace projects_test;

// The relation's date of birth is for owners only.
void birth_date_for_owners(boost::json::object& tables) {
  tables["relation"].as_object()["columns"].as_object()["birth_date"].as_object()["restricted"] = "owner";
}

// The order of the members matters: books comes first, and the agency has to exist before Zeger
// can name it as his employer.
class DayworkRegister : public ::testing::Test {
 protected:
  Contractor books{contractor_release_text(birth_date_for_owners)};
  std::uint64_t bridge = books.project("P-BRUG", books.client);
  std::uint64_t tunnel = books.project("P-TUNNEL", books.client);
  std::uint64_t agency = books.person("Uitzendbureau Noord");
  // Created in this order so that Zeger has the lower id.
  std::uint64_t zeger = books.person("Zeger", {{"employer", ref(agency)},
                                               {"birth_date", day("1990-05-01")},
                                               {"nationality", Value::Checked{"PL"}},
                                               {"id_document", books.choice("relation", "id_document", "passport")},
                                               {"id_valid_until", day("2030-01-01")}});
  std::uint64_t anna = books.person("Anna");
  std::string z = "#" + std::to_string(zeger), a = "#" + std::to_string(anna), e = "#" + std::to_string(agency);

  // The extra text is pasted in just before the closing brace, so it has to begin with a comma.
  std::string on(std::uint64_t project, std::string_view more = "") {
    return R"({"project": )" + std::to_string(project) + std::string(more) + "}";
  }
};

TEST_F(DayworkRegister, HoursPerDayAndWorkerWithTheWorkersData) {
  // The rows are added out of order on purpose. The report sorts by day and then by worker id, so
  // Anna's hour of 2 March comes first although it was added later, and Zeger precedes Anna on 3
  // March.
  books.hour(anna, "2026-03-03", bridge, 3600);
  books.hour(zeger, "2026-03-03", bridge, 7200);
  books.hour(zeger, "2026-03-03", bridge, 1800);
  books.hour(zeger, "2026-03-03", tunnel, 3600);  // another project
  // An hour without a duration still gives its worker a row for that day, with 0s.
  books.hour(anna, "2026-03-02", bridge, 0, {{"duration", Value()}});
  books.hour(zeger, "2026-03-04", bridge, 3600, {{"employee", Value()}});  // no worker

  // Zeger's two entries on the bridge add up to 7200 + 1800 = 9000s; his hour on the tunnel stays
  // out. His date of birth is stored, yet shows as "-" because this caller is not an owner.
  EXPECT_EQ(books.report_rows(mandagenstaat, "2026-06-01", on(bridge)),
            (Grid{{"2026-03-02", a, "-", "-", "-", "-", "-", "0s"},
                  {"2026-03-03", z, e, "-", "PL", "choice0", "2030-01-01", "9000s"},
                  {"2026-03-03", a, "-", "-", "-", "-", "-", "3600s"}}));
  // Owners see the date of birth.
  auto owner = books.report_on(mandagenstaat, "2026-06-01", on(bridge), caller({"owner"}));
  ASSERT_TRUE(owner);
  EXPECT_EQ(cell_words(owner->rows[1][3]), "1990-05-01");

  auto columns = owner->columns;
  // The choices list gives meaning to the cell: "choice0" in Zeger's row is the first entry,
  // passport.
  ASSERT_EQ(columns.size(), 8u);
  EXPECT_EQ(columns[5].choices, (std::vector<std::string>{"passport", "identity_card", "residence_permit"}));
  EXPECT_EQ(columns[4].type, ColumnType::checked("Country"));
  EXPECT_EQ(columns[2].label, std::optional<std::string>("kinds.external_worker.employer"));
  EXPECT_TRUE(columns[0].choices.empty());
}

// Both ends of the range are included and either may be left out. A range that ends before it
// starts gives no rows and is no error.
TEST_F(DayworkRegister, TheRangeOfDays) {
  for (const char* date : {"2026-03-01", "2026-03-02", "2026-03-03"}) books.hour(anna, date, bridge, 3600);
  struct Case {
    const char* range;
    std::vector<std::string> days;
  };
  const std::vector<Case> cases = {
      {R"(, "from": "2026-03-02", "to": "2026-03-02")", {"2026-03-02"}},
      {R"(, "from": "2026-03-02")", {"2026-03-02", "2026-03-03"}},
      {R"(, "to": "2026-03-02")", {"2026-03-01", "2026-03-02"}},
      {R"(, "from": "2026-03-03", "to": "2026-03-01")", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> days;
    for (const auto& row : books.report_rows(mandagenstaat, "2026-06-01", on(bridge, c.range))) days.push_back(row[0]);
    EXPECT_EQ(days, c.days) << c.range;
  }
  // A project id that names no project: no rows.
  EXPECT_TRUE(books.report_rows(mandagenstaat, "2026-06-01", on(999)).empty());
}

// The project must be given as an id; its code, although unique to it in these books, is refused
// as "an id" expected. A bad date is refused under the name of its own parameter.
TEST_F(DayworkRegister, Refusals) {
  struct Case {
    const char* params;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"{}", R"({"code":"required","params":{},"column":"project"})"},
      {R"({"project": "P-BRUG"})", R"({"code":"invalid","params":{"why":"an id"},"column":"project"})"},
  };
  for (const Case& c : cases) {
    auto refused = books.report_on(mandagenstaat, "2026-06-01", c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(body(refused.error()), c.body);
  }
  auto bad_date = books.report_on(mandagenstaat, "2026-06-01", on(bridge, R"(, "to": "maart")"));
  ASSERT_FALSE(bad_date);
  EXPECT_EQ(bad_date.error().column(), std::optional<std::string>("to"));

  // The parameters are in order here, so the refusal can only come from the column that the
  // release lacks.
  Contractor bare(contractor_release_text(without_column("hour", "project")));
  auto missing = bare.report_on(mandagenstaat, "2026-06-01", R"({"project": 1})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
