/*
 * Fills an Association fixture with memberships, groups and invoices, then runs the member reports
 * by name with JSON arguments. The rows come back through report_rows as serialized JSON arrays,
 * so the checks compare or search text such as a leading id or a quoted label. Expected ids are
 * taken from the fixture while the data is created, because rows hold the ids of members and
 * types. Refusals are checked by status or by the full error body.
 */
#include "logic/marketing/membership_reports.h"

#include <gtest/gtest.h>

#include "logic/marketing/membership_fixture.h"

namespace tarnivel::membership_test::membership_reports_test {
namespace {

// Rows and arguments carry an id as a bare decimal number, so the same text serves to match a
// row's first cell and to build a report's JSON argument.
std::string id_text(std::uint64_t id) { return std::to_string(id); }

TEST(MemberReports, MemberListShowsActiveAndLapsedMembershipsOnTheDayByMember) {
  Association club;
  const std::uint64_t anna = club.member("Anna", {{"member_number", code("L-001")}});
  const std::uint64_t bert = club.member("Bert");
  // Bert's membership is created before any of Anna's, so a list ordered by membership id would
  // start with him. The expected order, by member, puts him last.
  const std::uint64_t half = club.membership(bert, club.senior, validity("2026-01-01", "2026-06-30"));
  const std::uint64_t lapsed = club.membership(anna, club.senior, validity("2025-01-01"), "lapsed",
                                               {{"fee", amount("45.00")}});
  // These two hold on the report day as well and differ from the listed ones by state, so it is
  // the state that keeps them out.
  club.membership(anna, club.senior, validity("2026-01-01"), "applied");
  club.membership(anna, club.senior, validity("2026-01-01"), "cancelled");
  const std::uint64_t later = club.membership(anna, club.senior, validity("2026-06-01"));

  // 2026-06-30 is the last day of Bert's membership, and a last day still counts: two rows for
  // Anna and one for Bert.
  auto june = club.report("member_list", R"({"date": "2026-06-30"})");
  ASSERT_TRUE(june) << body(june.error());
  const auto rows = report_rows(*june);
  ASSERT_EQ(rows.size(), 3u) << boost::json::serialize(*june);
  // Anna (the lower relation id) first, her memberships by id; Bert after her.
  EXPECT_EQ(rows[0].substr(0, rows[0].find(',')), "[" + id_text(anna)) << rows[0];
  EXPECT_NE(rows[0].find("\"L-001\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("45"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("2026-06-01"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[2].substr(0, rows[2].find(',')), "[" + id_text(bert)) << rows[2];
  EXPECT_NE(rows[2].find(",null,"), std::string::npos) << "Bert has no member number: " << rows[2];
  (void)half, (void)lapsed, (void)later;

  // The cells in a row have no names, so the column keys and their order are what give each
  // position its meaning.
  const auto& columns = june->at("columns").as_array();
  ASSERT_EQ(columns.size(), 6u);
  const char* keys[] = {"member", "member_number", "type", "valid", "state", "fee"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(columns[i].at("key").as_string(), keys[i]);

  // One day later the half year is over and Anna's two open-ended memberships remain.
  auto july = club.report("member_list", R"({"date": "2026-07-01"})");
  ASSERT_TRUE(july);
  EXPECT_EQ(report_rows(*july).size(), 2u) << "Bert's half year has ended";

  // A date that is not in year-month-day form is refused with a 400 instead of giving an empty
  // list.
  auto refused = club.report("member_list", R"({"date": "1 July"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
}

TEST(MemberReports, MemberCardShowsMembershipsGroupPlacesAndOpenDocuments) {
  Association club;
  const std::uint64_t anna = club.member("Anna");
  club.membership(anna, club.senior, validity("2025-01-01"), "active", {{"fee", amount("45.00")}});
  const std::uint64_t board = club.insert("member_group", {{"name", text("Bestuur")}});
  club.insert("group_member", {{"group", ref(board)}, {"member", ref(anna)}, {"valid", validity("2025-03-01")},
                               {"role", text("penningmeester")}});
  // The membership has to exist before the runs, since they invoice it. Each of the two runs gives
  // Anna one invoice, and paying the second in full leaves only the January one open.
  const std::uint64_t run = club.run_of("2026-01-15");
  ASSERT_TRUE(club.run("invoice_contributions", run));
  const std::uint64_t run2 = club.run_of("2026-02-15");
  ASSERT_TRUE(club.run("invoice_contributions", run2));
  const auto invoices = club.ids_where("sales_document", "client", ref(anna));
  ASSERT_EQ(invoices.size(), 2u);
  club.pay(SALES_FAMILY, invoices[1], "45.00");  // paid: no row

  auto card = club.report("member_card", R"({"member": )" + id_text(anna) + "}");
  ASSERT_TRUE(card) << body(card.error());
  const auto rows = report_rows(*card);
  // The card lists memberships first, then group places, then open documents, so each kind has a
  // fixed index here: one row of each.
  ASSERT_EQ(rows.size(), 3u) << boost::json::serialize(*card);
  EXPECT_NE(rows[0].find("\"Member type\",\"Senior\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("\"Active\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("\"Group\",\"Bestuur\""), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("\"penningmeester\""), std::string::npos) << rows[1];
  // The document number is read back from the stored invoice, so the check does not depend on how
  // numbers are formed.
  const std::string number = serial(club.cell_of("sales_document", invoices[0], "number"));
  EXPECT_NE(rows[2].find("\"Sales document\",\"" + number + "\",null,\"2026-01-15\""), std::string::npos) << rows[2];

  // An id that belongs to no member is not an error: the report succeeds without rows. A missing
  // argument or one that is not an id is refused below.
  auto unknown = club.report("member_card", R"({"member": 999})");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(report_rows(*unknown).empty());
  struct Case {
    const char* arguments;
    std::string refusal;
  } cases[] = {
      {"{}", body(set_error_column(make_error(400, "required"), "member"))},
      {R"({"member": "Anna"})", invalid_body("member", "an id")},
  };
  for (const Case& c : cases) {
    auto refused = club.report("member_card", c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(body(refused.error()), c.refusal);
  }
}

// Counts over 2026 for the senior type: the first membership covers 2026-01-01 and ends on
// 2026-02-28, so it is there at the start and leaves; the second begins on 2026-04-01 and has no
// end, so it joins and is there at the end. That gives 1 + 1 - 1 = 1 at the end.
TEST(MemberReports, MembersInAndOutCountPerType) {
  Association club;
  const std::uint64_t youth = club.member_type("Jeugd", "50.00", "yearly");
  const std::uint64_t anna = club.member("Anna");
  club.membership(anna, club.senior, validity("2025-03-01", "2026-02-28"));  // at start, left
  club.membership(anna, club.senior, validity("2026-04-01"));                // joined, at end
  club.membership(anna, club.senior, validity("2026-04-01"), "applied");     // not counted
  club.membership(anna, youth, validity("2024-01-01", "2024-12-31"));        // a row of zeros
  club.insert("membership", {{"member", ref(anna)}, {"valid", validity("2026-01-01")}});  // no type

  auto counted = club.report("members_in_out", R"({"from": "2026-01-01", "to": "2026-12-31"})");
  ASSERT_TRUE(counted) << body(counted.error());
  // Comparing the whole list also proves what is absent: the applied membership adds nothing to
  // the senior row, and the one without a type gets no row. The youth type keeps its row although
  // its membership ended before the period.
  EXPECT_EQ(report_rows(*counted),
            (std::vector<std::string>{"[" + id_text(club.senior) + ",1,1,1,1]", "[" + id_text(youth) + ",0,0,0,0]"}));
}

}  // namespace
}  // namespace tarnivel::membership_test
