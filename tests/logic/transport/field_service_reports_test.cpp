// The job sheet (lines by position with rounded amounts, then the checklist) and the job
// margin (revenue against material cost for the jobs finished in a period).
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/field_service_reports.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::field_service_reports_test {
namespace {

using namespace transport_test;

class JobReports : public ::testing::Test {
 protected:
  void SetUp() override { customer = depot.relation("Familie Bakker"); }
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
  Value kind(std::string_view name) { return depot.choice("job_line", "kind", name); }

  Depot depot;
  std::uint64_t customer = 0;
};

TEST_F(JobReports, TheSheetListsLinesByPositionThenTheChecklist) {
  const std::uint64_t id = job({});
  line(id, {{"description", text("Halve cent")}, {"quantity", quantity("1")}, {"price", exact_price("0.125")},
            {"billable", yes()}});
  line(id, {{"description", text("Retour")}, {"quantity", quantity("-1")}, {"price", exact_price("0.125")}});
  line(id, {{"description", text("Derde")}, {"quantity", quantity("1.5")}, {"price", exact_price("0.333")}});
  const std::uint64_t other = job({});
  line(other, {{"description", text("Ander")}});
  depot.insert("checklist_item", {{"job", ref(id)}, {"description", text("Lekdicht")}, {"done", yes()}});
  depot.insert("checklist_item", {{"job", ref(id)}, {"description", text("Opgeruimd")}});

  auto sheet = depot.report_on(job_sheet, "2026-04-10", R"({"job": )" + std::to_string(id) + "}");
  ASSERT_TRUE(sheet) << body(sheet.error());
  EXPECT_EQ(column_words(*sheet),
            (std::vector<std::string>{"description tables.job_line.description", "quantity tables.job_line.quantity",
                                      "price tables.job_line.price", "amount -", "done -"}));
  EXPECT_EQ(row_texts(*sheet), (std::vector<std::string>{
                                   "Halve cent | 1 | 0.125 | 0.13 | yes",
                                   "Retour | -1 | 0.125 | -0.13 | -",
                                   "Derde | 1.5 | 0.333 | 0.50 | -",
                                   "Lekdicht | - | - | - | yes",
                                   "Opgeruimd | - | - | - | -",
                               }));

  EXPECT_TRUE(depot.report_on(job_sheet, "2026-04-10", R"({"job": 999})")->rows.empty());
  EXPECT_EQ(refusal_words(depot.report_on(job_sheet, "2026-04-10", "{}")), "required job");
  EXPECT_EQ(refusal_words(depot.report_on(job_sheet, "2026-04-10", R"({"job": null})")), "required job");
  EXPECT_EQ(refusal_words(depot.report_on(job_sheet, "2026-04-10", R"({"job": "7"})")), "invalid job: an id");
}

TEST_F(JobReports, TheMarginSetsRevenueAgainstMaterialOfJobsFinishedInThePeriod) {
  const std::uint64_t filter = depot.insert("product", {{"name", text("Filter")}, {"purchase_price", exact_price("4.335")}});
  const std::uint64_t free = depot.insert("product", {{"name", text("Monster")}});

  // From billable lines: 2 h labour at 60, a filter sold at 10 (material 2 x 4.335 = 8.67).
  const std::uint64_t lines_job = job({{"finished", when("2026-03-31T23:30:00Z")}});  // 1 April in Amsterdam
  line(lines_job, {{"kind", kind("labour")}, {"quantity", quantity("2")}, {"price", price("60")}, {"billable", yes()}});
  line(lines_job, {{"kind", kind("material")}, {"quantity", quantity("2")}, {"price", price("5")}, {"billable", yes()},
                   {"product", ref(filter)}});
  line(lines_job, {{"kind", kind("material")}, {"quantity", quantity("3")}, {"product", ref(free)}});
  line(lines_job, {{"kind", kind("travel")}, {"quantity", quantity("1")}, {"price", price("25")}});
  // A fixed price wins over lines; an invoice's net wins over both.
  const std::uint64_t fixed = job({{"finished", when("2026-04-15T10:00:00Z")}, {"fixed_price", amount("99")}});
  line(fixed, {{"kind", kind("labour")}, {"quantity", quantity("1.25")}, {"price", price("60")}, {"billable", yes()}});
  const std::uint64_t invoiced = job({{"finished", when("2026-04-20T10:00:00Z")}, {"fixed_price", amount("99")}});
  const std::uint64_t document = depot.invoice("draft", "2026-04-20", {{{"description", text("Werk")},
                                                                      {"quantity", quantity("1")},
                                                                      {"price", price("150")}}}).document;
  ASSERT_TRUE(depot.change("job", invoiced, {{"invoice", ref(document)}}));
  ASSERT_EQ(cell_words(depot.cell_of("sales_document", document, "net")), "150.00");
  // Never listed: not finished, cancelled, outside the period.
  job({});
  job({{"finished", when("2026-04-16T10:00:00Z")}, {"state", depot.choice("job", "state", "cancelled")}});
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
  EXPECT_EQ(refusal_words(depot.report_on(job_margin, "2026-05-01", R"({"to": "april"})")).substr(0, 10), "invalid to");
}

TEST(JobReportsBare, RefuseWithoutTheirTables) {
  const char* jobs_only = R"({"job": {"columns": {"finished": {"type": "Timestamp"}}}})";
  EXPECT_EQ(bare_report(jobs_only, job_sheet, R"({"job": 1})"), "missing");
  EXPECT_EQ(bare_report(jobs_only, job_margin), "missing");
}

}  // namespace
}  // namespace tarnivel
