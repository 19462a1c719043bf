// The staff modules on the release the product ships, as its roles use them: an expense
// claim refused and resubmitted, with the reports of claims and the work-related costs
// scheme; an applicant hired, absence and reintegration, the headcount and the skills
// matrix; a roster copied, clocking and checking out, with the planning reports; a
// placement started and its hours invoiced per week.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"

namespace tarnivel::staff_modules_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::rows_text;
using logic_test::ShippedAdministration;
using logic_test::shifted;
using logic_test::today_text;

using boost::json::array;
using boost::json::object;
using boost::json::value;

std::string id_text(std::uint64_t id) { return std::to_string(id); }

class StaffInTheShippedRelease : public logic_test::ShippedTest {
 protected:
  std::uint64_t employee(std::string_view name, const object& more = {}) {
    object row{{"kind", "employee"}, {"name", name}, {"is_person", true}};
    for (const auto& [key, cell] : more) row[key] = cell;
    return shop.made("owner", "relation", row);
  }
  // A refusal is noted here but still returned, since ASSERT cannot leave a function that gives
  // back a value. A test that reads the rows itself has to check the answer again before it uses
  // the arrow.
  logic_test::Answer reported(std::string_view role, std::string_view name, const object& params) {
    auto answer = shop.report(role, name, params);
    EXPECT_TRUE(answer) << name << ": " << answer_text(answer);
    return answer;
  }
};

// Follows a claim of 10.00 for parking and 50.00 for a gift through submit, refuse, submit,
// approve and post. The order matters, as each act starts from the state the one before it left.
// Staff submits; the bookkeeper decides and posts.
TEST_F(StaffInTheShippedRelease, AClaimRefusedResubmittedAndReported) {
  const std::uint64_t anna = employee("Anna de Wit");
  const std::uint64_t general = shop.shipped("expense_category", "expenses.general");
  // A gift is no tax-free allowance: it counts against the free space of the scheme.
  const std::uint64_t gift = shop.made("bookkeeper", "expense_category",
                                  {{"code", "GIFT"}, {"name", "Kerstpakket"}, {"tax_free", false},
                                   {"account", shop.shipped("ledger_account", "general_costs")}});

  const std::uint64_t claim = shop.made("staff", "expense_report", {{"employee", anna}, {"date", "2026-03-02"}});
  shop.made("staff", "expense", {{"report", claim}, {"date", "2026-03-02"}, {"category", general},
                            {"description", "Parkeren"}, {"amount", "10.00"}});
  shop.made("staff", "expense", {{"report", claim}, {"date", "2026-03-02"}, {"category", gift},
                            {"description", "Kerstpakket"}, {"amount", "50.00"}});
  // The total is not sent with the claim: it is summed from the two expenses, 10.00 and 50.00.
  auto entered = shop.read("staff", "expense_report", claim);
  ASSERT_TRUE(entered) << answer_text(entered);
  EXPECT_EQ(entered->at("total"), "60.00");

  shop.act("staff", "submit_expenses", claim);
  shop.act("bookkeeper", "refuse_expenses", claim, {{"reason", "bon ontbreekt"}});
  EXPECT_EQ(shop.choice_of("expense_report", claim, "state"), "refused");
  EXPECT_EQ(shop.cell_of("expense_report", claim, "refusal"), Value(Value::Text{"bon ontbreekt"}));
  auto seen = shop.read("staff", "expense_report", claim);
  ASSERT_TRUE(seen) << answer_text(seen);
  EXPECT_EQ(seen->at("refusal"), "bon ontbreekt");

  // Submitted again, the claim is approved and posted.
  shop.act("staff", "submit_expenses", claim);
  // The amount stands in the first amount column while the claim waits for approval and in the
  // third once it is posted, with the total last both times. That is why the report is run here,
  // before the approval.
  EXPECT_EQ(rows_text(reported("bookkeeper", "expenses_per_employee", {{"from", "2026-03-01"}, {"to", "2026-03-31"}})),
            "[[" + id_text(anna) + R"(,"60.00","0.00","0.00","0.00","60.00"]])");
  shop.act("bookkeeper", "approve_expenses", claim);
  shop.act("bookkeeper", "post_expenses", claim);
  EXPECT_EQ(shop.choice_of("expense_report", claim, "state"), "posted");
  EXPECT_TRUE(shop.cell_of("expense_report", claim, "entry").is<Value::Reference>());
  EXPECT_EQ(rows_text(reported("bookkeeper", "expenses_per_employee", {{"from", "2026-03-01"}, {"to", "2026-03-31"}})),
            "[[" + id_text(anna) + R"(,"0.00","0.00","60.00","0.00","60.00"]])");

  // No wages paid: the gift lies wholly above the free space, and 80 % of it is levied.
  auto scheme = reported("bookkeeper", "work_cost_scheme", {{"year", 2026}});
  // Rows are keyed by item name, so their order does not matter, while an item more or less still
  // fails the comparison. Serializing keeps the quotes, which tells an amount written as text from
  // a number. A refused report leaves the map empty.
  std::map<std::string, std::string> items;
  if (scheme)
    for (const value& row : scheme->at("rows").as_array())
      items[std::string(row.as_array()[0].as_string())] = boost::json::serialize(row.as_array()[1]);
  // The parking expense stays out of the scheme, so the expenses item is the gift's 50.00 alone.
  // With a free space of 0.00 the excess is 50.00, and the levy is 50.00 x 0.80 = 40.00.
  EXPECT_EQ(items, (std::map<std::string, std::string>{{"fiscal_wage", R"("0.00")"},
                                                       {"free_space", R"("0.00")"},
                                                       {"expenses", R"("50.00")"},
                                                       {"mileage_above_tax_free", R"("0.00")"},
                                                       {"payroll", R"("0.00")"},
                                                       {"excess", R"("50.00")"},
                                                       {"final_levy", R"("40.00")"}}));
}

TEST_F(StaffInTheShippedRelease, AnApplicantHiredAbsenceAndTheWorkforce) {
  const std::uint64_t kitchen = shop.made("owner", "department", {{"name", "Keuken"}});
  const std::uint64_t cook = shop.made("owner", "job_title", {{"name", "Kok"}, {"department", kitchen}});
  const std::uint64_t vacancy = shop.made("owner", "vacancy", {{"title", "Kok"}, {"department", kitchen},
                                                          {"job_title", cook}, {"state", "open"}});
  const std::uint64_t fatima = shop.made("owner", "applicant", {{"vacancy", vacancy}, {"name", "Fatima El Amrani"},
                                                           {"applied", "2026-02-01"}, {"stage", "offer"}});
  // Hiring changes several tables in one act: the applicant's stage, the vacancy's state, a new
  // relation of kind employee in the department, and its onboarding. The vacancy starts as open
  // and the applicant at offer, so the states read afterwards come from this act.
  shop.act("owner", "hire", fatima, {{"start", "2026-01-01"}});
  EXPECT_EQ(shop.choice_of("applicant", fatima, "stage"), "hired");
  EXPECT_EQ(shop.choice_of("vacancy", vacancy, "state"), "filled");
  const Value hired = shop.cell_of("applicant", fatima, "employee");
  ASSERT_TRUE(hired.is<Value::Reference>());
  const std::uint64_t employee_id = hired.get<Value::Reference>().id;
  EXPECT_EQ(shop.choice_of("relation", employee_id, "kind"), "employee");
  EXPECT_EQ(shop.cell_of("relation", employee_id, "department"), Value(Value::Reference{kitchen}));
  // Counted over the whole table, so that a second onboarding for the same employee would be
  // noticed.
  std::size_t onboardings = 0;
  for (const Row& row : shop.rows("onboarding"))
    onboardings += shop.cell_of("onboarding", row.id, "employee") == hired ? 1 : 0;
  EXPECT_EQ(onboardings, 1u);

  shop.made("owner", "contract", {{"relation", employee_id}, {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}},
                             {"hours_per_week", 32 * 3600}});
  // Both end days count: 10 to 14 January is 5 days, fully absent at a percentage of 1. Over the
  // 31 days of January that is 5 / 31 = 0.16129, given for the employee and again in a closing row
  // whose employee is null.
  shop.made("owner", "absence", {{"relation", employee_id}, {"kind", "sick"}, {"from", "2026-01-10"},
                            {"to", "2026-01-14"}, {"percentage", "1"}});
  EXPECT_EQ(rows_text(reported("owner", "absence_rate", {{"from", "2026-01-01"}, {"to", "2026-01-31"}})),
            "[[" + id_text(employee_id) + R"(,31,"5","0.16129"],[null,31,"5","0.16129"]])");

  // Storing the case also makes its six steps, without a separate act. One of them is due by 1
  // March: it falls six weeks after the start, as 5 January plus 42 days is 16 February.
  const std::uint64_t absence_case = shop.made("owner", "absence_case", {{"employee", employee_id}, {"started", "2026-01-05"}});
  std::size_t steps = 0;
  for (const Row& row : shop.rows("reintegration_step"))
    steps += shop.cell_of("reintegration_step", row.id, "case") == Value(Value::Reference{absence_case}) ? 1 : 0;
  EXPECT_EQ(steps, 6u);
  auto due = reported("owner", "reintegration_due", {{"until", "2026-03-01"}});
  ASSERT_TRUE(due);
  ASSERT_EQ(due->at("rows").as_array().size(), 1u) << answer_text(due);
  EXPECT_EQ(due->at("rows").at(0).at(1), absence_case);
  EXPECT_EQ(due->at("rows").at(0).at(3), "2026-02-16");

  // The one contract of 32 hours a week gives 32 x 3600 = 115200 s; it has no end, so it still
  // runs on 30 June.
  EXPECT_EQ(rows_text(reported("owner", "headcount", {{"date", "2026-06-30"}})), "[[" + id_text(kitchen) + R"(,1,115200]])");

  const std::uint64_t sauces = shop.made("owner", "skill", {{"name", "Sauzen"}});
  shop.made("owner", "employee_skill", {{"employee", employee_id}, {"skill", sauces}, {"level", "expert"}});
  EXPECT_EQ(rows_text(reported("owner", "skills_matrix", {{"department", kitchen}})),
            "[[" + id_text(employee_id) + "," + id_text(sauces) + R"(,"expert",null]])");
}

TEST_F(StaffInTheShippedRelease, ARosterCopiedClockingAndTheRegister) {
  const std::uint64_t anna = employee("Anna de Wit");
  shop.made("owner", "contract", {{"relation", anna}, {"valid", {{"from", "2025-01-01"}, {"to", nullptr}}}, {"hours_per_week", 38 * 3600}});
  const std::uint64_t week = shop.made("staff", "roster", {{"from", "2026-03-02"}, {"to", "2026-03-08"}});
  shop.made("staff", "shift", {{"roster", week}, {"employee", anna}, {"start", "2026-03-02T07:00:00Z"},
                          {"end", "2026-03-02T15:00:00Z"}});

  EXPECT_EQ(rows_text(reported("owner", "planned_versus_contract", {{"roster", week}})),
            "[[" + id_text(anna) + R"(,28800,136800,-108000]])");

  // The copy moves on by the roster's own length: 2 to 8 March is 7 days, so it begins on 9 March,
  // the day after the original ends. It starts as a draft and takes the one shift with it.
  shop.act("staff", "copy_roster", week);
  const std::vector<Row> rosters = shop.rows("roster");
  ASSERT_EQ(rosters.size(), 2u);
  // Relies on rows coming back with the newest last; the size check above keeps the original from
  // being taken for its own copy.
  const std::uint64_t next = rosters.back().id;
  auto copy = shop.read("staff", "roster", next);
  ASSERT_TRUE(copy) << answer_text(copy);
  EXPECT_EQ(copy->at("from"), "2026-03-09");
  EXPECT_EQ(shop.choice_of("roster", next, "state"), "draft");
  std::size_t copied = 0;
  for (const Row& row : shop.rows("shift"))
    copied += shop.cell_of("shift", row.id, "roster") == Value(Value::Reference{next}) ? 1 : 0;
  EXPECT_EQ(copied, 1u);

  // The clock checks in; checking out closes the record with the hours worked.
  shop.act("staff", "clock", std::nullopt, {{"employee", anna}});
  ASSERT_EQ(shop.rows("attendance").size(), 1u);
  const std::uint64_t record = shop.rows("attendance").front().id;
  EXPECT_EQ(shop.choice_of("attendance", record, "mode"), "app");
  EXPECT_TRUE(shop.cell_of("attendance", record, "check_out").is_null());
  shop.act("staff", "check_out", record);
  // The times come from the running clock, so the test can fix the kind of value but not the value
  // itself.
  EXPECT_TRUE(shop.cell_of("attendance", record, "check_out").is<Value::Timestamp>());
  EXPECT_TRUE(shop.cell_of("attendance", record, "worked").is<Value::Duration>());

  shop.made("staff", "attendance", {{"employee", anna}, {"check_in", "2026-03-02T06:00:00Z"},
                               {"check_out", "2026-03-02T18:00:00Z"}});
  // The record from 06:00 to 18:00 gives 43200 s, twelve hours. Expecting one row assumes that the
  // record clocked above, on the day of the run, falls outside 2 to 8 March.
  auto register_answer = reported("owner", "working_time_register", {{"from", "2026-03-02"}, {"to", "2026-03-08"}});
  ASSERT_TRUE(register_answer);
  ASSERT_EQ(register_answer->at("rows").as_array().size(), 1u) << answer_text(register_answer);
  const array& day = register_answer->at("rows").at(0).as_array();
  EXPECT_EQ(day.at(0), anna);
  EXPECT_EQ(day.at(3), 43200);
}

// Expenses whose stored amounts sum beyond the range: the claim's total is refused at the
// commit, never wrapped.
TEST_F(StaffInTheShippedRelease, AClaimTotalBeyondTheRangeRefusesTheCommit) {
  const std::uint64_t general = shop.shipped("expense_category", "expenses.general");
  const std::uint64_t claim = shop.made("staff", "expense_report", {{"employee", employee("Anna de Wit")}, {"date", "2026-03-02"}});
  // Both expenses begin at 1.00, held as 100, and are then raised one commit at a time, so that
  // the total can be judged after each.
  std::vector<std::uint64_t> lines;
  for (const char* description : {"Hotel", "Vlucht"})
    lines.push_back(shop.made("staff", "expense", {{"report", claim}, {"date", "2026-03-02"}, {"category", general},
                                              {"description", description}, {"amount", "1.00"}}));
  ASSERT_EQ(shop.store_cells("expense", lines[0], {{"amount", Value::Amount{logic_test::kOverHalfTheRange}}}), "");
  // Two amounts of more than half the range each cannot fit in one total. An empty text from
  // store_cells means the commit went through; here it gives the refusal.
  EXPECT_EQ(shop.store_cells("expense", lines[1], {{"amount", Value::Amount{logic_test::kOverHalfTheRange}}}),
            "expense_report.total too large");
  // The refused commit leaves nothing behind: the total is still the first raised amount plus the
  // 100 of the second expense.
  EXPECT_EQ(shop.cell_of("expense_report", claim, "total"), Value(Value::Amount{logic_test::kOverHalfTheRange + 100}));
}

// A roster whose stored days lie further apart than 32 bits count: its span used to wrap
// to six days back, and the copy landed before the roster. Refused on `to` instead.
TEST_F(StaffInTheShippedRelease, ARosterSpanningMoreDaysThanACopyCanMoveIsRefused) {
  const std::uint64_t roster = shop.made("staff", "roster", {{"from", "2026-03-02"}, {"to", "2026-03-08"}});
  // Counted with both end days the span is 2^32 - 6 days, which 32 bits would read as -6. The
  // empty text shows that storing such days is accepted, so the refusal has to come from the
  // copying.
  ASSERT_EQ(shop.store_cells("roster", roster,
                       {{"from", Value::Date{std::numeric_limits<std::int32_t>::min()}},
                        {"to", Value::Date{std::numeric_limits<std::int32_t>::max() - 6}}}),
            "");
  auto refused = shop.run("staff", "copy_roster", roster);
  EXPECT_EQ(answer_text(refused), logic_test::too_large_text("to"));
  // Still the one roster: the refused act left no part of a copy.
  EXPECT_EQ(shop.rows("roster").size(), 1u);
}

// Only the weeks before this one are invoiced: the placement began two weeks ago and the
// hours were worked a week ago, whatever today is.
TEST_F(StaffInTheShippedRelease, APlacementStartedAndItsWeeksInvoiced) {
  // The acts take today from the clock, so the dates are set relative to it. Seven days back is
  // the same weekday of the week before, which keeps the hours out of the current week, and the
  // start 14 days back comes before them.
  const std::string today = today_text(shop);
  const std::uint64_t jan = employee("Jan Smit");
  const std::uint64_t client = shop.made("bookkeeper", "relation", {{"kind", "client"}, {"name", "Bouwbedrijf Noord"}});
  const std::uint64_t placement =
      shop.made("bookkeeper", "placement", {{"client", client}, {"candidate", jan}, {"function", "Lasser"},
                                       {"valid", {{"from", shifted(today, -14, TimeUnit::Day)}, {"to", nullptr}}},
                                       {"rate", "42.50"}, {"fee", "1250.00"}});
  // Starting the placement also makes a draft invoice for the fee and links it from the placement,
  // where the test picks up its id.
  shop.act("bookkeeper", "start_placement", placement);
  EXPECT_EQ(shop.choice_of("placement", placement, "state"), "running");
  const Value fee_invoice = shop.cell_of("placement", placement, "fee_invoice");
  ASSERT_TRUE(fee_invoice.is<Value::Reference>());
  EXPECT_EQ(shop.cell_of("sales_document", fee_invoice.get<Value::Reference>().id, "client"),
            Value(Value::Reference{client}));
  EXPECT_EQ(shop.choice_of("sales_document", fee_invoice.get<Value::Reference>().id, "state"), "draft");

  // 7 x 3600 + 1800 is 27000 s, or 7.5 hours, the quantity expected on the invoice line at the
  // placement's rate of 42.50.
  const std::uint64_t hours = shop.made("bookkeeper", "placement_hour", {{"placement", placement}, {"date", shifted(today, -7, TimeUnit::Day)},
                                                                   {"duration", 7 * 3600 + 1800}, {"approval", "approved"}});
  shop.act("bookkeeper", "prepare_weekly_invoices", std::nullopt);
  // The path goes from the hours to the invoice line and from there to its document. Each
  // reference is checked before its id is taken, because reading the id needs a cell that holds
  // one.
  const Value line = shop.cell_of("placement_hour", hours, "invoice_line");
  ASSERT_TRUE(line.is<Value::Reference>());
  const std::uint64_t line_id = line.get<Value::Reference>().id;
  auto invoiced = shop.read("bookkeeper", "sales_line", line_id);
  ASSERT_TRUE(invoiced) << answer_text(invoiced);
  EXPECT_EQ(invoiced->at("quantity"), "7.5");
  EXPECT_EQ(invoiced->at("price"), "42.50");
  const Value document = shop.cell_of("sales_line", line_id, "document");
  ASSERT_TRUE(document.is<Value::Reference>());
  // The hours go on an invoice of their own, not on the draft that carries the fee, though both
  // are for the same client.
  EXPECT_NE(document, fee_invoice);
  EXPECT_EQ(shop.cell_of("sales_document", document.get<Value::Reference>().id, "client"),
            Value(Value::Reference{client}));
}

}  // namespace
}  // namespace tarnivel::staff_modules_product_release_test
