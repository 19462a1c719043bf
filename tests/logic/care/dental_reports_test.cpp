// The relations due for a recall or a hygiene visit, and the dental chart of a dossier.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/dental_reports.h"

namespace tarnivel::dental_reports_test {
namespace {

using namespace care_test;

// Runs the recall and chart reports on a small set of rows and compares the result as text, one
// string per row with cells split by " | " and "-" for an empty cell. `relation` and the inserts
// in the tests lay down the rows, `report_on` runs a report for a given day, parameters and roles,
// and `due` shortens that for the recall report. The same rows are also read with the role
// `staff`, which shows how hidden fields change the cells and, for recalls, the selection and the
// order.
class DentalReports : public ::testing::Test {
 protected:
  // A date left out is stored as null. `active` is null by default too, and such relations are
  // still listed; only an explicit no keeps one out.
  std::uint64_t relation(std::optional<std::string_view> recall, std::optional<std::string_view> hygiene,
                         Value active = Value()) {
    return books.insert("relation", {{"name", text("Klant")}, {"active", std::move(active)},
                                     {"next_recall", recall ? day(*recall) : Value()},
                                     {"next_hygiene", hygiene ? day(*hygiene) : Value()}});
  }
  // A refusal comes back as a single string with the error body, so a test can search element 0
  // for the error without handling the two outcomes apart.
  std::vector<std::string> due(std::string_view today, std::string_view params,
                               std::vector<std::string> roles = everyone()) {
    auto report = books.report_on(recall_due, today, params, std::move(roles));
    if (!report) return {body(report.error())};
    return row_texts(*report);
  }
  Dentist books;
};

TEST_F(DentalReports, RecallDueEarliestFirstWithTheUnkeyedBeforeTheRest) {
  // The sort key is the earlier of the two dates and exists only when both are filled in. Here 2
  // March and 1 February give 1 February.
  const std::uint64_t both_later = relation("2026-03-02", "2026-02-01");  // keyed by 1 February
  const std::uint64_t recall_only = relation("2026-02-05", std::nullopt);  // no key: first
  const std::uint64_t today_due = relation("2026-02-10", "2026-02-10");
  relation("2026-02-11", "2026-03-01");                                  // after today
  relation("2026-01-01", "2026-01-01", no());                            // inactive
  const std::uint64_t hygiene_due = relation("2026-04-01", "2026-01-15");
  // Its key is 15 January, the same as that of `hygiene_due`, and the tie leaves the row inserted
  // first in front.
  const std::uint64_t same_day = relation("2026-01-15", "2026-05-01");
  // Having been invited does not take a relation off the list; the date is only shown.
  ASSERT_TRUE(books.change("relation", same_day, {{"recall_invited", day("2026-01-02")}}));

  // Without `until` the report runs up to and including today, so `today_due` is in and the
  // relation of 11 February is not.
  auto report = books.report_on(recall_due, "2026-02-10", "{}");
  ASSERT_TRUE(report) << body(report.error());
  EXPECT_EQ(column_texts(*report),
            (std::vector<std::string>{"client:tables.dossier.client", "next_recall:kinds.client.next_recall",
                                      "recall_invited:kinds.client.recall_invited",
                                      "next_hygiene:kinds.client.next_hygiene",
                                      "hygiene_invited:kinds.client.hygiene_invited"}));
  EXPECT_EQ(row_texts(*report), (std::vector<std::string>{
                                    ref_text(recall_only) + " | 2026-02-05 | - | - | -",
                                    ref_text(hygiene_due) + " | 2026-04-01 | - | 2026-01-15 | -",
                                    ref_text(same_day) + " | 2026-01-15 | 2026-01-02 | 2026-05-01 | -",
                                    ref_text(both_later) + " | 2026-03-02 | - | 2026-02-01 | -",
                                    ref_text(today_due) + " | 2026-02-10 | - | 2026-02-10 | -",
                                }));
  // Up to a later day; a caller who may not see `next_recall` is due by hygiene alone, and
  // without both dates no row has a key, so they come by id.
  EXPECT_EQ(due("2026-02-10", R"({"until": "2026-02-11"})").size(), 6u);
  // For `staff` the recall date drops out of the selection as well as the cells: `recall_only` has
  // no hygiene date and that of `same_day` is 1 May, so both disappear.
  EXPECT_EQ(due("2026-02-10", "{}", {"staff"}),
            (std::vector<std::string>{ref_text(both_later) + " | - | - | 2026-02-01 | -",
                                      ref_text(today_due) + " | - | - | 2026-02-10 | -",
                                      ref_text(hygiene_due) + " | - | - | 2026-01-15 | -"}));
  EXPECT_NE(due("2026-02-10", R"({"until": "volgende week"})")[0].find(R"("column":"until")"), std::string::npos);
}

TEST_F(DentalReports, TheChartListsElementsByNumber) {
  const std::uint64_t dossier = books.insert("dossier", {});
  const std::uint64_t other = books.insert("dossier", {});
  // Rows are inserted out of order, with texts that do and do not count as a number. "+3" does,
  // "-1" does not, and "011" sorts by its value, between 7 and 18, while its text is shown as
  // typed.
  for (std::string_view element : {"18", "x", "7", "", "+3", "-1", "011"})
    books.insert("element_status", {{"dossier", ref(dossier)}, {"element", text(element)}, {"notes", text("ok")}});
  // A row of another dossier, which must stay out of the chart.
  books.insert("element_status", {{"dossier", ref(other)}, {"element", text("1")}});

  auto chart = books.report_on(dental_chart, "2026-02-10", R"({"dossier": )" + std::to_string(dossier) + "}");
  ASSERT_TRUE(chart) << body(chart.error());
  std::vector<std::string> elements;
  // The element is the first cell, so the text before the first separator is enough to check the
  // order.
  for (const std::string& row : row_texts(*chart)) elements.push_back(row.substr(0, row.find(" |")));
  // The empty text is stored as no element ("-"); unnumbered elements keep the index order.
  EXPECT_EQ(elements, (std::vector<std::string>{"+3", "7", "011", "18", "x", "-", "-1"}));
  // An ASSERT, because the checks below index into the columns.
  ASSERT_EQ(chart->columns.size(), 8u);
  EXPECT_EQ(column_texts(*chart)[1], "presence:tables.element_status.presence");
  EXPECT_EQ(chart->columns[1].choices, (std::vector<std::string>{"present", "missing", "implant"}));
  EXPECT_EQ(row_texts(*chart)[0], "+3 | - | - | - | - | - | - | ok");

  auto hidden = books.report_on(dental_chart, "2026-02-10", R"({"dossier": )" + std::to_string(dossier) + "}", {"staff"});
  ASSERT_TRUE(hidden);
  // The row stays in the chart for `staff`; only its notes turn into "-".
  EXPECT_EQ(row_texts(*hidden)[0], "+3 | - | - | - | - | - | - | -");

  // An unknown dossier gives an empty chart, while leaving the parameter out is refused as
  // required.
  auto empty = books.report_on(dental_chart, "2026-02-10", R"({"dossier": 999})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  auto absent = books.report_on(dental_chart, "2026-02-10", "{}");
  ASSERT_FALSE(absent);
  EXPECT_EQ(body(absent.error()), R"({"code":"required","params":{},"column":"dossier"})");
}

}  // namespace
}  // namespace tarnivel
