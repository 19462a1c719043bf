/*
 * Runs reports through run_report on a fixture administration and compares the answer's JSON, or
 * the refusal, with the expected text. Two small handlers supply the results: one covers labels,
 * cell types, uneven rows and marks, the other gives a single number or fails on request. The
 * first also copies its call into a global record, which the test reads after the run.
 */
#include "logic/core/run_report.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/logic_fixture.h"

namespace tarnivel::run_report_test {
namespace {

using logic_test::Administration;
using logic_test::caller;
using logic_test::parse_object;

// Holds copies, with the arguments as JSON text, so that the test can compare them after the call
// has ended.
struct SeenCall {
  std::string language;
  std::string name;
  std::string arguments;
  std::int32_t today = 0;
};
SeenCall g_call;

// Builds a result with odd cells on purpose, so that one answer shows how run_report renders each
// of them.
std::expected<ReportResult, ApiError> overview(const ReportCall& call) {
  g_call = {call.language, std::string(call.name), boost::json::serialize(call.arguments), call.today};
  ReportResult result;
  // The third argument sets the label. "reports.total" is looked up in the caller's language, a
  // word that is not found is shown as it stands, and without one the column's key serves as
  // label.
  result.columns.push_back(report_column("number", ColumnType{ColumnType::Kind::Text, {}}, "reports.total"));
  result.columns.push_back(report_column("total", ColumnType{ColumnType::Kind::Amount, {}}, std::nullopt));
  result.columns.push_back(report_column("relation", ColumnType::reference("relation"), "missing.word"));
  ReportColumn state = report_column("state", ColumnType{ColumnType::Kind::Enum, {}}, std::nullopt);
  // An Enum cell is a position in this list counted from 0, so 1 gives "sent" and 7, beyond the
  // end, gives null.
  state.choices = {"draft", "sent"};
  result.columns.push_back(std::move(state));
  result.columns.push_back(report_column("iban", ColumnType::checked("Iban"), std::nullopt));
  // A full row, a row with one cell too many, and a row of two cells.
  result.rows.push_back({Value::Text{"A1"}, Value::Amount{1250}, Value::Reference{3}, Value::Enum{1},
                         Value::Checked{"NL91ABNA0417164300"}});
  // The sixth cell has no column and is dropped from the answer.
  result.rows.push_back({Value{}, Value::Amount{-5}, Value{}, Value::Enum{7}, Value{}, Value::Text{"extra"}});
  // A short row is answered with its two cells and is not filled up with nulls.
  result.rows.push_back({Value::Text{"B"}, Value::Amount{0}});
  ReportMark heading;
  heading.line = "heading";
  heading.section = "assets";
  result.marks.push_back(heading);
  // Sets no line or section, and those keys are then absent from the answer. The target is written
  // as "ref" with its table and id.
  ReportMark total;
  total.level = 2;
  total.target = std::pair<std::string, std::uint64_t>{"relation", 3};
  result.marks.push_back(total);
  return result;
}

std::expected<ReportResult, ApiError> plain(const ReportCall& call) {
  // The presence of "fail" is enough; its value is not read.
  if (call.arguments.contains("fail")) return std::unexpected(make_error(404, "missing"));
  ReportResult result;
  result.columns.push_back(report_column("n", ColumnType{ColumnType::Kind::Integer, {}}, std::nullopt));
  result.rows.push_back({Value::Integer{4}});
  return result;
}

// "forbidden_report" shares the working handler of "plain", so its refusal can come from the
// rights alone. "unhandled_report" has an entry but a null handler.
constexpr ReportEntry kTestReports[] = {
    {"overview", overview}, {"plain", plain}, {"forbidden_report", plain}, {"unhandled_report", nullptr}};
const Module kTestModules[] = {{"test", {}, kTestReports, nullptr, nullptr}};

TEST(RunReportAnswer, ColumnsRowsAndMarks) {
  Administration adm(kTestModules);
  auto answer = run_report(adm.state, *adm.engine, caller({"owner"}), "en", "overview", parse_object(R"({"year":2026})"));
  ASSERT_TRUE(answer) << render_error_body(answer.error());
  EXPECT_EQ(boost::json::serialize(*answer),
            R"({"columns":[{"key":"number","type":"Text","label":"Total"},)"
            R"({"key":"total","type":"Amount","label":"total"},)"
            R"({"key":"relation","type":"Reference","label":"missing.word","table":"relation"},)"
            R"({"key":"state","type":"Enum","label":"state"},{"key":"iban","type":"Iban","label":"iban"}],)"
            R"("rows":[["A1","12.50",3,"sent","NL91ABNA0417164300"],[null,"-0.05",null,null,null],["B","0.00"]],)"
            R"("marks":[{"line":"heading","section":"assets"},{"level":2,"ref":{"table":"relation","id":3}}]})");
  EXPECT_EQ(g_call.language, "en");
  EXPECT_EQ(g_call.name, "overview");
  EXPECT_EQ(g_call.arguments, R"({"year":2026})");
  EXPECT_GT(g_call.today, 19000);

  // The same report in another language: the label changes from "Total" to "Totaal" while the key
  // stays the same.
  answer = run_report(adm.state, *adm.engine, caller({"owner"}), "nl", "overview", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("columns").at(0).at("label"), "Totaal");
}

TEST(RunReportAnswer, NoMarksKeyWithoutMarks) {
  Administration adm(kTestModules);
  auto answer = run_report(adm.state, *adm.engine, caller({"owner"}), "en", "plain", {});
  ASSERT_TRUE(answer);
  // An Integer cell is a JSON number, unlike an Amount, and without marks the "marks" key is left
  // out altogether.
  EXPECT_EQ(boost::json::serialize(*answer), R"({"columns":[{"key":"n","type":"Integer","label":"n"}],"rows":[[4]]})");
}

TEST(RunReportRefusals, InOrder) {
  Administration adm(kTestModules);
  struct Case {
    std::string_view name;
    std::vector<std::string> roles;
    const char* body;
  };
  const Case cases[] = {
      {"nope", {"owner"}, R"({"code":"unknown","params":{},"column":null,"report":"nope"})"},
      {"trace", {"owner"}, R"({"code":"unknown","params":{},"column":null,"report":"trace"})"},  // handled, not defined
      {"unhandled_report", {"owner"}, R"({"code":"unknown","params":{},"column":null,"report":"unhandled_report"})"},
      {"forbidden_report", {"owner"}, R"({"code":"role","params":{},"column":null})"},
      {"plain", {"clerk"}, R"({"code":"role","params":{},"column":null})"},  // a role without reports
      {"plain", {"visitor"}, R"({"code":"role","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    auto answer = run_report(adm.state, *adm.engine, caller(c.roles), "en", c.name, {});
    ASSERT_FALSE(answer) << c.name;
    // Compares bodies only. The body for a report without a handler has the same form as for an
    // unknown one, so its status is checked separately below.
    EXPECT_EQ(render_error_body(answer.error()), c.body) << c.name;
  }
  EXPECT_EQ(run_report(adm.state, *adm.engine, caller({"owner"}), "en", "unhandled_report", {}).error().status, 501);
  // An error returned by the handler reaches the caller with its own code.
  auto failed = run_report(adm.state, *adm.engine, caller({"owner"}), "en", "plain", parse_object(R"({"fail":1})"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "missing");
  // The system's own work runs every report.
  EXPECT_TRUE(run_report(adm.state, *adm.engine, caller({}), "en", "forbidden_report", {}));
}

}  // namespace
}  // namespace tarnivel
