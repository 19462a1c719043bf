// The claims overview per payer over a period, with the amounts per claim state.
#include <gtest/gtest.h>

#include "logic/care/care_claim_reports.h"
#include "logic/care/care_fixture.h"
#include "logic/core/run_report.h"

namespace tarnivel::care_claim_reports_test {
namespace {

using namespace care_test;

std::vector<std::string> overview(Claims& books, std::string_view today, std::string_view params) {
  const boost::json::object arguments = logic_test::parse_object(params);
  const ReadTransaction read = begin_read(*books.engine, logic_test::caller({}));
  const ReportCall call{"en", read, books.state, *books.engine, "claims_overview", arguments, day_number(today)};
  auto result = claims_overview(call);
  if (!result) return {body(result.error())};
  return row_texts(*result);
}

TEST(ClaimsOverview, GroupsTheClaimsOfThePeriodPerPayerAndState) {
  Claims books;
  auto claim = [&](std::uint64_t payer, std::string_view date, std::string_view tariff, std::string_view state) {
    const std::uint64_t id = books.claim(date, payer);
    books.line_of(id, tariff);
    if (state != "to_submit") {
      EXPECT_TRUE(books.change("claim", id, {{"state", books.choice("claim", "state", state)}}));
    }
  };
  claim(books.other_insurer, "2026-03-31", "70.00", "paid");        // on `to`
  claim(books.insurer, "2025-04-01", "10.00", "to_submit");         // on the default `from`
  claim(books.insurer, "2026-01-10", "100.00", "submitted");
  claim(books.insurer, "2026-02-10", "-15.00", "rejected");         // a negative amount lowers both sums
  claim(books.insurer, "2025-03-31", "1000.00", "accepted");        // before the default period
  claim(books.patient, "2024-01-01", "5.00", "accepted");           // a payer with nothing in the period

  // Payer, claims, amount, then to_submit, submitted, accepted, rejected, paid.
  const std::string noord = ref_text(books.insurer), zuid = ref_text(books.other_insurer);
  EXPECT_EQ(overview(books, "2026-03-31", "{}"),
            (std::vector<std::string>{noord + " | 3 | 95.00 | 10.00 | 100.00 | 0.00 | -15.00 | 0.00",
                                      zuid + " | 1 | 70.00 | 0.00 | 0.00 | 0.00 | 0.00 | 70.00"}));
  // With only `to`, the 365 days up to it.
  EXPECT_EQ(overview(books, "2030-01-01", R"({"to": "2026-01-10"})"),
            (std::vector<std::string>{noord + " | 3 | 1110.00 | 10.00 | 100.00 | 1000.00 | 0.00 | 0.00"}));
  EXPECT_EQ(overview(books, "2026-03-31", R"({"from": "2026-02-10", "to": "2026-02-10"})"),
            (std::vector<std::string>{noord + " | 1 | -15.00 | 0.00 | 0.00 | 0.00 | -15.00 | 0.00"}));
  EXPECT_TRUE(overview(books, "2026-03-31", R"({"from": "2026-03-01", "to": "2026-02-01"})").empty());
  // A bad `to` is reported before a bad `from`.
  const std::string bad = overview(books, "2026-03-31", R"({"to": "gisteren", "from": "nooit"})")[0];
  EXPECT_NE(bad.find(R"("code":"invalid")"), std::string::npos) << bad;
  EXPECT_NE(bad.find(R"("column":"to")"), std::string::npos) << bad;
}

TEST(ClaimsOverview, ColumnsThroughTheReportRunner) {
  Claims books;
  auto answer = run_report(books.state, *books.engine, logic_test::caller({}), "en", "claims_overview",
                           logic_test::parse_object("{}"));
  ASSERT_TRUE(answer) << body(answer.error());
  std::vector<std::string> keys;
  for (const auto& column : answer->at("columns").as_array()) keys.emplace_back(column.at("key").as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"payer", "claims", "amount", "to_submit", "submitted", "accepted",
                                            "rejected", "paid"}));
  EXPECT_TRUE(answer->at("rows").as_array().empty());
}

}  // namespace
}  // namespace tarnivel
