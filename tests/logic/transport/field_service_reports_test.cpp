// The job sheet (lines by position with rounded amounts, then the checklist) and the job
// margin (revenue against material cost for the jobs finished in a period).
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include <vector>

#include "logic/transport/field_service_reports.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::field_service_reports_test {
namespace {

using namespace transport_test;

// Builds jobs with lines, checklist items and products, runs the sheet or the margin over them and
// compares columns, rows and refusals as text. The sheet takes one job by id; the margin takes a
// period and picks the jobs by their finish. The helpers insert a row with its parent first and
// then change the remaining cells, so positions follow the order of the calls. The range test and
// the bare test stand outside the fixture, because they need a fresh depot for each case or a
// release without the tables.
class JobReports : public ::testing::Test {
 protected:
  void SetUp() override { customer = depot.relation("Familie Bakker"); }
  // The cells are set in a second step after the insert and may overwrite what the first one
  // filled in, such as the customer or the state.
  std::uint64_t job(Cells cells) {
    const std::uint64_t id = depot.insert("job", {{"customer", ref(customer)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("job", id, cells));
    }
    return id;
  }
  std::uint64_t line(std::uint64_t job_id, Cells cells) {
    const std::uint64_t id = depot.insert("job_line", {{"job", ref(job_id)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(depot.change("job_line", id, cells));
    }
    return id;
  }
  // Gives the stored value for a kind by its name, since the column holds a choice and not text.
  Value kind(std::string_view name) { return depot.choice("job_line", "kind", name); }

  Depot depot;
  std::uint64_t customer = 0;
};

TEST_F(JobReports, TheSheetListsLinesByPositionThenTheChecklist) {
  const std::uint64_t id = job({});
  // The amounts test the rounding to cents: 0.125 becomes 0.13 and -0.125 becomes -0.13, so a half
  // goes away from zero, and 1.5 x 0.333 = 0.4995 becomes 0.50. The price itself is shown
  // unrounded.
  line(id, {{"description", text("Halve cent")}, {"quantity", quantity("1")}, {"price", exact_price("0.125")},
            {"billable", yes()}});
  line(id, {{"description", text("Retour")}, {"quantity", quantity("-1")}, {"price", exact_price("0.125")}});
  line(id, {{"description", text("Derde")}, {"quantity", quantity("1.5")}, {"price", exact_price("0.333")}});
  // A second job with a line of its own, which must stay off the sheet of the first.
  const std::uint64_t other = job({});
  line(other, {{"description", text("Ander")}});
  depot.insert("checklist_item", {{"job", ref(id)}, {"description", text("Lekdicht")}, {"done", yes()}});
  depot.insert("checklist_item", {{"job", ref(id)}, {"description", text("Opgeruimd")}});

  auto sheet = depot.report_on(job_sheet, "2026-04-10", R"({"job": )" + std::to_string(id) + "}");
  ASSERT_TRUE(sheet) << body(sheet.error());
  EXPECT_EQ(column_words(*sheet),
            (std::vector<std::string>{"description tables.job_line.description", "quantity tables.job_line.quantity",
                                      "price tables.job_line.price", "amount -", "done -"}));
  // The first line is the only one set billable and shows yes in the last column; the same column
  // holds done for the checklist items, whose quantity, price and amount are empty.
  EXPECT_EQ(row_texts(*sheet), (std::vector<std::string>{
                                   "Halve cent | 1 | 0.125 | 0.13 | yes",
                                   "Retour | -1 | 0.125 | -0.13 | -",
                                   "Derde | 1.5 | 0.333 | 0.50 | -",
                                   "Lekdicht | - | - | - | yes",
                                   "Opgeruimd | - | - | - | -",
                               }));

  // An id without a job gives an empty sheet and no refusal, whereas an absent, null or text id is
  // refused.
  EXPECT_TRUE(depot.report_on(job_sheet, "2026-04-10", R"({"job": 999})")->rows.empty());
  EXPECT_EQ(refusal_words(depot.report_on(job_sheet, "2026-04-10", "{}")), "required job");
  EXPECT_EQ(refusal_words(depot.report_on(job_sheet, "2026-04-10", R"({"job": null})")), "required job");
  EXPECT_EQ(refusal_words(depot.report_on(job_sheet, "2026-04-10", R"({"job": "7"})")), "invalid job: an id");
}

TEST_F(JobReports, TheMarginSetsRevenueAgainstMaterialOfJobsFinishedInThePeriod) {
  const std::uint64_t filter = depot.insert("product", {{"name", text("Filter")}, {"purchase_price", exact_price("4.335")}});
  // Has no purchase price, so the three pieces used below add nothing to the material cost.
  const std::uint64_t free = depot.insert("product", {{"name", text("Monster")}});

  // From billable lines: 2 h labour at 60, a filter sold at 10 (material 2 x 4.335 = 8.67).
  const std::uint64_t lines_job = job({{"finished", when("2026-03-31T23:30:00Z")}});  // 1 April in Amsterdam
  // Revenue is 2 x 60 + 2 x 5 = 130. The travel line of 25 is not billable and stays out, and 130
  // - 8.67 leaves a margin of 121.33.
  line(lines_job, {{"kind", kind("labour")}, {"quantity", quantity("2")}, {"price", price("60")}, {"billable", yes()}});
  line(lines_job, {{"kind", kind("material")}, {"quantity", quantity("2")}, {"price", price("5")}, {"billable", yes()},
                   {"product", ref(filter)}});
  line(lines_job, {{"kind", kind("material")}, {"quantity", quantity("3")}, {"product", ref(free)}});
  line(lines_job, {{"kind", kind("travel")}, {"quantity", quantity("1")}, {"price", price("25")}});
  // A fixed price wins over lines; an invoice's net wins over both.
  const std::uint64_t fixed = job({{"finished", when("2026-04-15T10:00:00Z")}, {"fixed_price", amount("99")}});
  // Would bring in 75 by itself, but the fixed price of 99 is the revenue. Its 1.25 hours are
  // still reported as labour.
  line(fixed, {{"kind", kind("labour")}, {"quantity", quantity("1.25")}, {"price", price("60")}, {"billable", yes()}});
  const std::uint64_t invoiced = job({{"finished", when("2026-04-20T10:00:00Z")}, {"fixed_price", amount("99")}});
  // The invoice is only a draft and its net of 150 still replaces the fixed price of 99.
  const std::uint64_t document = depot.invoice("draft", "2026-04-20", {{{"description", text("Werk")},
                                                                      {"quantity", quantity("1")},
                                                                      {"price", price("150")}}}).document;
  ASSERT_TRUE(depot.change("job", invoiced, {{"invoice", ref(document)}}));
  ASSERT_EQ(cell_words(depot.cell_of("sales_document", document, "net")), "150.00");
  // Never listed: not finished, cancelled, outside the period.
  job({});
  // Finished inside the period, so only its state keeps it out.
  job({{"finished", when("2026-04-16T10:00:00Z")}, {"state", depot.choice("job", "state", "cancelled")}});
  // This is 23:00 on 31 March in Amsterdam, an hour before the period opens. Without bounds it is
  // the fourth job in the count below.
  job({{"finished", when("2026-03-31T21:00:00Z")}});

  auto margin = depot.report_on(job_margin, "2026-05-01", R"({"from": "2026-04-01", "to": "2026-04-30"})");
  ASSERT_TRUE(margin) << body(margin.error());
  EXPECT_EQ(column_words(*margin), (std::vector<std::string>{"job tables.job_line.job", "customer tables.job.customer",
                                                             "revenue -", "material_cost -", "labour -", "margin -"}));
  const std::string who = ref_text(customer);
  EXPECT_EQ(row_texts(*margin), (std::vector<std::string>{
                                    ref_text(lines_job) + " | " + who + " | 130.00 | 8.67 | 2 | 121.33",
                                    ref_text(fixed) + " | " + who + " | 99.00 | 0.00 | 1.25 | 99.00",
                                    ref_text(invoiced) + " | " + who + " | 150.00 | 0.00 | 0 | 150.00",
                                }));
  // Without bounds every finished job that is not cancelled.
  EXPECT_EQ(depot.report_on(job_margin, "2026-05-01")->rows.size(), 4u);
  auto through_runner = depot.report("job_margin", R"({"from": "2026-04-01", "to": "2026-04-30"})");
  ASSERT_TRUE(through_runner) << body(through_runner.error());
  EXPECT_EQ((*through_runner)["rows"].as_array().size(), 3u);
  // Only the first ten characters, the code and the column, are compared; the rest of the message
  // is left free.
  EXPECT_EQ(refusal_words(depot.report_on(job_margin, "2026-05-01", R"({"to": "april"})")).substr(0, 10), "invalid to");
}

// Lines of 10^20 at 10^16 hold their amount (10^36), two of them do not; the sheet and
// the margin refuse what leaves the range as too large on the column that would show it.
TEST(JobReportsRange, SumsBeyondTheRangeAreTooLarge) {
  const char* many = "100000000000000000000";
  const char* more = "10000000000000000000000";  // 10^22: at 10^16 beyond the range
  // Price and purchase price are both 10^16, so the two flags decide which sum a line enters:
  // billable feeds the revenue, a product feeds the material cost.
  struct Line {
    const char* kind;
    const char* quantity;
    bool billable;
    bool with_product;  // the product bought at 10^16
  };
  struct Case {
    const char* what;
    i128 fixed_price;  // 0 for none
    std::vector<Line> lines;
    bool sheet;  // else the margin
    const char* column;
  };
  // Each case lets a single column leave the range. The fixed price of 100 keeps the revenue small
  // and independent of the lines, so cost or labour is what overflows. In the last case the
  // quantity is negative: the cost is -10^36, and subtracting it from a revenue of over half the
  // range pushes the margin past the end.
  const Case cases[] = {
      {"a line of the sheet", 0, {{"material", more, true, false}}, true, "amount"},
      {"the revenue of two lines", 0, {{"material", many, true, false}, {"material", many, true, false}}, false,
       "revenue"},
      {"the material cost of a line", 100, {{"material", more, false, true}}, false, "material_cost"},
      {"the material cost of two lines", 100, {{"material", many, false, true}, {"material", many, false, true}},
       false, "material_cost"},
      {"the labour of two lines", 100, {{"labour", "9000000000000000000000000000", false, false},
                                           {"labour", "9000000000000000000000000000", false, false}},
       false, "labour"},
      {"the margin", logic_test::kOverHalfTheRange, {{"material", "-100000000000000000000", false, true}}, false,
       "margin"},
  };
  for (const Case& c : cases) {
    // A new depot for each case, because the margin is asked without bounds and would otherwise
    // count the jobs of earlier cases too.
    Depot depot;
    const std::uint64_t customer = depot.relation("Familie Bakker");
    const std::uint64_t part = depot.insert("product", {{"name", text("Ketel")},
                                                        {"purchase_price", exact_price("10000000000000000")}});
    const std::uint64_t id = depot.insert("job", {{"customer", ref(customer)}});
    // The margin lists finished jobs only; without this stamp its cases would give an empty answer
    // and no refusal.
    ASSERT_TRUE(depot.change("job", id, {{"finished", when("2026-04-15T10:00:00Z")}})) << c.what;
    // Zero leaves the cell unset, so that the revenue comes from the lines.
    if (c.fixed_price != 0) {
      ASSERT_TRUE(depot.change("job", id, {{"fixed_price", Value::Amount{c.fixed_price}}})) << c.what;
    }
    for (const Line& l : c.lines) {
      const std::uint64_t line = depot.insert("job_line", {{"job", ref(id)}});
      ASSERT_TRUE(depot.change("job_line", line, {{"kind", depot.choice("job_line", "kind", l.kind)},
                                                  {"quantity", quantity(l.quantity)},
                                                  {"price", exact_price("10000000000000000")},
                                                  {"billable", Value::Boolean{l.billable}},
                                                  {"product", l.with_product ? ref(part) : Value()}}))
          << c.what;
    }
    auto answer = c.sheet ? depot.report_on(job_sheet, "2026-05-01", R"({"job": )" + std::to_string(id) + "}")
                          : depot.report_on(job_margin, "2026-05-01");
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(body(answer.error()), logic_test::too_large_text(c.column)) << c.what;
  }
}

TEST(JobReportsBare, RefuseWithoutTheirTables) {
  // A release with a job table of one column and no lines, products or checklist: both reports
  // refuse it as missing before looking for any job.
  const char* jobs_only = R"({"job": {"columns": {"finished": {"type": "Timestamp"}}}})";
  EXPECT_EQ(bare_report(jobs_only, job_sheet, R"({"job": 1})"), "missing");
  EXPECT_EQ(bare_report(jobs_only, job_margin), "missing");
}

}  // namespace
}  // namespace tarnivel
