// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/calculation_report.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"
#include "logic/core/run_report.h"

namespace tarnivel::calculation_report_test {
namespace {

using namespace projects_test;

// Each test gets its own Contractor, so rows written by one test never reach another. The helpers
// build the two tables the report joins: documents, and the calculation lines that point at them.
class CalculationReport : public ::testing::Test {
 protected:
  // Without the documents module the documents stay as written.
  Contractor books{contractor_release_text(), modules_without_documents()};

  // Each document has the same client as addressee and the same draft number. Without a number the
  // cell stays empty, and the report shows "-" in its first column.
  std::uint64_t document(Value date, std::string_view net, Value number = Value()) {
    return books.insert("sales_document", {{"client", ref(books.client)}, {"addressee", ref(books.client)},
                                           {"draft_number", Value::Integer{1}}, {"date", std::move(date)},
                                           {"net", amount(net)}, {"number", std::move(number)}});
  }
  // The planned cost goes into "amount" and the actual cost into "actual_amount". Passing Value()
  // for either leaves that cell empty, which the report adds up as zero.
  void line(std::uint64_t of_document, Value planned, Value actual) {
    books.insert("calculation_line", {{"document", ref(of_document)}, {"amount", std::move(planned)},
                                      {"actual_amount", std::move(actual)}});
  }
  // Keeps the first cell of each report row, the document's number, in the order the report gives
  // them, so a comparison with the result checks the order as well as the selection.
  std::vector<std::string> numbers(std::string_view params) {
    std::vector<std::string> out;
    for (const auto& row : books.report_rows(calculation_report, "2026-06-01", params)) out.push_back(row[0]);
    return out;
  }
};

// For the first document the planned cost is 50 + 30 = 80.00 and the actual cost 60.50 + 35 =
// 95.50. Against a net of 100.00 that leaves margins of 20.00 and 4.50. The order of the cells is
// number, client, net, planned, actual, planned margin, actual margin.
TEST_F(CalculationReport, NetAgainstPlannedAndActualCost) {
  // The serial number is shown as its prefix followed by the count padded to the given width, so
  // {"F2026-", 1, 4} becomes F2026-0001.
  const std::uint64_t first = document(day("2026-03-02"), "100", Value::SerialNumber{"F2026-", 1, 4});
  line(first, amount("50"), amount("60.50"));
  line(first, amount("30"), amount("35"));
  document(day("2026-03-02"), "500");  // no calculation
  const std::uint64_t unpriced = document(day("2026-03-03"), "70");
  // Having a line is what brings a document into the report, not having amounts on it. Both sums
  // are 0.00 here, so both margins equal the net of 70.00, while the document of 500 without lines
  // gets no row at all.
  line(unpriced, Value(), Value());

  const std::string client = "#" + std::to_string(books.client);
  EXPECT_EQ(books.report_rows(calculation_report, "2026-06-01"),
            (Grid{{"F2026-0001", client, "100.00", "80.00", "95.50", "20.00", "4.50"},
                  {"-", client, "70.00", "0.00", "0.00", "70.00", "70.00"}}));
  auto columns = books.report_on(calculation_report, "2026-06-01")->columns;
  // This must be an ASSERT, since the next checks index into the columns. The planned cost borrows
  // the label of the stored column it adds up; the planned margin is worked out by the report and
  // has no label.
  ASSERT_EQ(columns.size(), 7u);
  EXPECT_EQ(columns[3].label, std::optional<std::string>("tables.calculation_line.amount"));
  EXPECT_FALSE(columns[5].label);
}

TEST_F(CalculationReport, ThePeriodLeavesOutOnlyDatedDocuments) {
  for (const char* date : {"2026-03-01", "2026-03-02", "2026-03-03"}) {
    // The date doubles as the prefix of the number, so each row tells which document it is: prefix
    // "2026-03-01" with count 1 at width 1 shows as "2026-03-011".
    const std::uint64_t id = document(day(date), "10", Value::SerialNumber{date, 1, 1});
    line(id, amount("1"), amount("1"));
  }
  const std::uint64_t undated = document(day("2026-01-01"), "10", Value::SerialNumber{"undated", 1, 1});
  line(undated, amount("1"), amount("1"));
  // If this change failed, the document would keep its January date and drop out of the periods
  // below that start in March.
  ASSERT_TRUE(books.change("sales_document", undated, {{"date", Value()}}));

  struct Case {
    const char* params;
    std::vector<std::string> numbers;
  };
  // Both ends of the period belong to it: from and to on 2026-03-02 keep that day's document. A
  // period that ends before it starts is not refused; it merely matches no dated document, which
  // leaves the undated one.
  const std::vector<Case> cases = {
      {"{}", {"2026-03-011", "2026-03-021", "2026-03-031", "undated1"}},
      {R"({"from": "2026-03-02", "to": "2026-03-02"})", {"2026-03-021", "undated1"}},
      {R"({"from": "2026-03-02"})", {"2026-03-021", "2026-03-031", "undated1"}},
      {R"({"from": "2026-03-03", "to": "2026-03-01"})", {"undated1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(numbers(c.params), c.numbers) << c.params;

  // A bound has to be a date written as text. The refusal names the parameter, "from", in the
  // place where other errors name a column.
  auto refused = books.report_on(calculation_report, "2026-06-01", R"({"from": 3})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().column(), std::optional<std::string>("from"));
}

// Stored amounts may reach the end of their range: a sum or margin the report cannot
// hold is refused as too large on the column that would show it (in plain 128-bit
// arithmetic the sums wrapped to a wrong sign).
TEST_F(CalculationReport, FiguresBeyondTheRangeAreTooLarge) {
  // One such amount still fits the range but two together do not, so each case can go over at
  // exactly one figure.
  const i128 half = logic_test::kOverHalfTheRange;
  struct Case {
    const char* what;
    i128 net;
    std::vector<std::pair<i128, i128>> lines;  // planned, actual
    const char* column;
  };
  // Each case keeps the other figures within range, so the column named can only come from the
  // intended one. In the third, the planned sum is -half and fits, but net less planned is half +
  // half. In the fourth, -half - 1 less half falls below the lowest amount.
  const Case cases[] = {
      {"the planned sum", 0, {{half, 0}, {half, 0}}, "planned"},
      {"the actual sum", 0, {{0, half}, {0, half}}, "actual"},
      {"the planned margin", half, {{-half, 0}}, "margin_planned"},
      {"the actual margin", -half - 1, {{0, half}}, "margin_actual"},
  };
  for (const Case& c : cases) {
    // A new Contractor for each case is needed because a document that makes the report refuse
    // would stay in the books and could decide the answer of the next case too.
    Contractor fresh{contractor_release_text(), modules_without_documents()};
    // Inserted by hand because document() writes to the shared books and takes its net as text,
    // whereas these nets are raw 128-bit values.
    const std::uint64_t id = fresh.insert(
        "sales_document", {{"client", ref(fresh.client)}, {"addressee", ref(fresh.client)},
                           {"draft_number", Value::Integer{1}}, {"date", day("2026-03-02")}, {"net", Value::Amount{c.net}}});
    for (const auto& [planned, actual] : c.lines)
      fresh.insert("calculation_line",
                   {{"document", ref(id)}, {"amount", Value::Amount{planned}}, {"actual_amount", Value::Amount{actual}}});
    auto refused = fresh.report_on(calculation_report, "2026-06-01");
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(body(refused.error()), logic_test::too_large_text(c.column)) << c.what;
  }
}

// For a caller without the owner role the report still answers, but works with a net of zero: the
// margins become 0 - 80 = -80.00 and 0 - 95.50 = -95.50. The restriction has to be in the release
// text before the Contractor is built, so this test cannot use the fixture's books.
TEST(CalculationReportRelease, ANetTheCallerMayNotSeeCountsAsZero) {
  Contractor books(contractor_release_text([](boost::json::object& tables) {
                     tables["sales_document"].as_object()["columns"].as_object()["net"].as_object()["restricted"] = "owner";
                   }),
                   modules_without_documents());
  const std::uint64_t id = books.insert("sales_document", {{"client", ref(books.client)}, {"addressee", ref(books.client)},
                                                           {"draft_number", Value::Integer{1}}, {"date", day("2026-03-02")},
                                                           {"net", amount("100")}});
  books.insert("calculation_line", {{"document", ref(id)}, {"amount", amount("80")}, {"actual_amount", amount("95.50")}});
  const std::string client = "#" + std::to_string(books.client);
  EXPECT_EQ(books.report_rows(calculation_report, "2026-06-01"),
            (Grid{{"-", client, "0.00", "80.00", "95.50", "-80.00", "-95.50"}}));
  // The same books read as owner give the real net and the ordinary margins, which shows that the
  // zero came from the caller's rights and not from the stored row.
  auto owner = books.report_on(calculation_report, "2026-06-01", "{}", caller({"owner"}));
  ASSERT_TRUE(owner);
  EXPECT_EQ(shown_rows(*owner), (Grid{{"-", client, "100.00", "80.00", "95.50", "20.00", "4.50"}}));
}

// The whole round through the runners: a sold product is planned at its cost, the
// production's consumption fills in the actual cost, and the report sets both against the
// document's net.
TEST(CalculationThroughTheRunners, APlannedAndPostCalculatedOrderIsReported) {
  Contractor books;
  const std::uint64_t steel = books.product("Staal", {{"cost", price("2.4")}});
  const auto order = books.invoice("draft", "2026-03-02",
                                   {{{"product", ref(steel)}, {"description", text("Staal")}, {"quantity", quantity("5")},
                                     {"price", price("10")}, {"vat_code", ref(books.v21)}}},
                                   "order");
  ASSERT_TRUE(order.answer) << body(order.answer.error());
  auto planned = books.run("pre_calculate", order.document);
  ASSERT_TRUE(planned) << body(planned.error());

  // The actual cost is found along a chain: the production order names the sales document as its
  // source, the stock move names the production order, and the valuation layer names the move.
  // These sources hold a table number together with a row id, so a wrong table number would break
  // the chain.
  const std::uint64_t production =
      books.insert("production_order", {{"source", any(books.table("sales_document").number, order.document)}});
  const std::uint64_t move =
      books.insert("stock_move", {{"source", any(books.table("production_order").number, production)},
                                  {"kind", books.choice("stock_move", "kind", "consumption")},
                                  {"state", books.choice("stock_move", "state", "done")},
                                  {"product", ref(steel)}, {"done_quantity", quantity("4")}});
  // Stock that leaves has a negative value, here 4 x 2.40 = 9.60 going out. The report shows it as
  // a positive cost.
  books.insert("valuation_layer", {{"move", ref(move)}, {"value", amount("-9.60")}});
  auto actual = books.run("post_calculate", order.document);
  ASSERT_TRUE(actual) << body(actual.error());

  // Here the report is looked up by its name, "calculation", and answers in JSON, unlike the tests
  // above that pass the report itself to the fixture.
  auto answer = run_report(books.state, *books.engine, caller({}), "en", "calculation", logic_test::parse_object("{}"));
  ASSERT_TRUE(answer) << body(answer.error());
  const boost::json::array& rows = answer->at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u);
  const boost::json::array& row = rows[0].as_array();
  // The comparison below skips the first two cells, number and client, so the length has to be
  // certain first. The margins that close the row are 50.00 - 12.00 = 38.00 and 50.00 - 9.60 =
  // 40.40.
  ASSERT_EQ(row.size(), 7u);
  // net 5 x 10.00; planned 5 x 2.40; actual 4 x 2.40
  EXPECT_EQ(boost::json::serialize(boost::json::array(row.begin() + 2, row.end())),
            R"(["50.00","12.00","9.60","38.00","40.40"])");

  // The action needs a document to work on; without a row the runner answers with the code
  // "required".
  auto without_row = books.run("pre_calculate", std::nullopt);
  ASSERT_FALSE(without_row);
  EXPECT_EQ(without_row.error().code, "required");
}

// A release without the table the report adds up gets a refusal, not an empty report that could be
// taken for "nothing calculated".
TEST(CalculationReportRelease, WithoutCalculationLines) {
  Contractor books(contractor_release_text(without_table("calculation_line")), modules_without_documents());
  auto refused = books.report_on(calculation_report, "2026-06-01");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
