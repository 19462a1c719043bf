/*
 * Tests the action that sets granted R&D reductions off against a period's wage tax, on payroll
 * books extended with the tables and the action of the product's own release. Applying a period
 * takes the wage tax its counted payslips withheld, uses up the served applications one after
 * another, and stores a reduction with a journal entry for each part. The fixture prepares the
 * account, an employee and her contract first, because the periods and payslips of the tests build
 * on them.
 */
#include "logic/assets/rd_credit_reduction.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::rd_credit_reduction_test {
namespace {

using namespace payroll_test;
using Lines = std::vector<std::string>;

// The payroll books with the R&D credit's applications and reductions as the product
// defines them, its action apply_rd_reduction and its reduction account in the settings.
std::string reduction_release_text() {
  // The definitions are read from the release source when the test runs, so a change there is
  // tested here without a copy to keep in step. If the file cannot be opened the text stays empty
  // and the parse below throws.
  std::ifstream in(std::string(TARNIVEL_SOURCE_DIR) + "/release/core/assets.json");
  std::stringstream source_text;
  source_text << in.rdbuf();
  const boost::json::object source = boost::json::parse(source_text.str()).as_object();
  const boost::json::object& tables = source.at("tables").as_object();
  boost::json::object document = boost::json::parse(payroll_release_text([&](boost::json::object& edited) {
                                   edited["rd_application"] = tables.at("rd_application");
                                   edited["rd_reduction"] = tables.at("rd_reduction");
                                   // The settings table already exists in the payroll release, so
                                   // only this one column is added; replacing the table as a whole
                                   // would lose its other columns.
                                   edited["settings"].as_object()["columns"].as_object()["rd_reduction_account"] =
                                       tables.at("settings").at("columns").at("rd_reduction_account");
                                 })).as_object();
  // Actions stand in the client schema and not among the tables the callback above edits, so this
  // one is added after the release text has been parsed again.
  document["client"].as_object()["schema"].as_object()["actions"].as_object()["apply_rd_reduction"] =
      source.at("client").at("schema").at("actions").at("apply_rd_reduction");
  return boost::json::serialize(document);
}

// Modules are picked by their position in MODULES, so these indices must be updated when that list
// is reordered.
std::vector<Module> reduction_modules() { return {MODULES[2], MODULES[3], MODULES[9], MODULES[12]}; }

class RdCreditReduction : public ::testing::Test {
 protected:
  // The order matters: the books must exist before an account can be added, and the account before
  // the settings can refer to it. The setting is checked with EXPECT_TRUE because a fatal ASSERT
  // cannot be used in a constructor.
  RdCreditReduction() : employer(reduction_release_text(), reduction_modules()) {
    employer.books();
    reduction_account = employer.account("1650");
    EXPECT_TRUE(employer.change("settings", 1, {{"rd_reduction_account", ref(reduction_account)}}));
    ann = employer.employee("Ann");
    employer.contract(ann, "3000.00", valid("2024-01-01"));
  }
  // A payroll period of 2024 whose counted payslip withheld the wage tax.
  std::uint64_t period_with_wage_tax(std::uint8_t month_number, std::string_view wage_tax) {
    const std::uint64_t id = employer.period(2024, month_number);
    employer.counted_payslip(id, ann, {}, {{employer.component("wage_tax"), amount(wage_tax)}});
    return id;
  }
  // The row is inserted with its year and period, and the test's cells follow as a change. A
  // refused change is reported with ADD_FAILURE, since ASSERT needs a function that returns
  // nothing.
  std::uint64_t application(Cells cells) {
    const std::uint64_t id = employer.insert(
        "rd_application", {{"year", Value::Integer{2024}}, {"period", valid("2024-01-01", "2024-12-31")}});
    if (auto done = employer.change("rd_application", id, cells); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  Value state(std::string_view name) { return employer.choice("rd_application", "state", name); }
  std::string apply(std::string_view period_text) {
    auto done =
        employer.run("apply_rd_reduction", std::nullopt, R"({"period": ")" + std::string(period_text) + R"("})");
    return done ? "" : body(done.error());
  }
  // "application period amount" of every reduction, in id order.
  Lines reductions() {
    // The year is fixed at 2024 here and in line() because a period cell is read for its number
    // only; a reduction of another year would print under the wrong one.
    Lines out;
    for (const Row& row : employer.rows("rd_reduction"))
      out.push_back(
          std::to_string(employer.cell_of("rd_reduction", row.id, "application").get<Value::Reference>().id) + " " +
          format_period(2024, employer.cell_of("rd_reduction", row.id, "period").get<Value::Period>().number) + " " +
          employer.money_of("rd_reduction", row.id, "amount"));
    return out;
  }
  std::string line(std::uint64_t application_id, int month_number, std::string_view amount_text) {
    return std::to_string(application_id) + " " + format_period(2024, static_cast<unsigned>(month_number)) + " " +
           std::string(amount_text);
  }

  Employer employer;
  std::uint64_t reduction_account = 0, ann = 0;
};

// Each month offers 10000.00 of wage tax. The first application's 25000.00 covers January,
// February and half of March, and the second's 3000.00 follows in March. By April both are used
// up, so that period gets no reduction at all although it has wage tax left.
TEST_F(RdCreditReduction, TheGrantedReductionIsSpreadOverThePeriodsWageTax) {
  std::uint64_t periods[4];
  for (std::uint8_t m = 1; m <= 4; ++m) periods[m - 1] = period_with_wage_tax(m, "10000.00");
  const Value employer_choice = employer.choice("rd_application", "applicant", "employer");
  const std::uint64_t first = application({{"state", state("granted")},
                                           {"reduction", amount("25000.00")},
                                           {"number", text("WBSO-1")},
                                           {"applicant", employer_choice}});
  // Served once the first is used up; its grant came after January's end.
  const std::uint64_t second = application({{"state", state("corrected")},
                                            {"reduction", amount("3000.00")},
                                            {"granted_on", day("2024-02-15")},
                                            {"applicant", employer_choice}});
  // Never served.
  application({{"state", state("submitted")}, {"reduction", amount("9000.00")}});
  application({{"state", state("granted")},
               {"reduction", amount("9000.00")},
               {"applicant", employer.choice("rd_application", "applicant", "self_employed")}});
  // Inserted directly, as the application helper fixes the year at 2024.
  const std::uint64_t other_year =
      employer.insert("rd_application", {{"year", Value::Integer{2023}}, {"period", valid("2023-01-01")}});
  ASSERT_TRUE(
      employer.change("rd_application", other_year, {{"state", state("granted")}, {"reduction", amount("9000.00")}}));
  application({{"state", state("granted")}});  // no reduction

  ASSERT_EQ(apply("2024-01"), "");
  EXPECT_EQ(reductions(), (Lines{line(first, 1, "10000.00")}));
  ASSERT_EQ(apply("2024-02"), "");
  ASSERT_EQ(apply("2024-03"), "");
  ASSERT_EQ(apply("2024-04"), "");
  EXPECT_EQ(reductions(), (Lines{line(first, 1, "10000.00"), line(first, 2, "10000.00"), line(first, 3, "5000.00"),
                                 line(second, 3, "3000.00")}));
  // Applying a period again books nothing more.
  ASSERT_EQ(apply("2024-03"), "");
  // March still has 2000.00 of wage tax uncovered, but a second run finds nothing left to grant
  // and must not repeat the two parts it booked before.
  EXPECT_EQ(reductions().size(), 4u);

  // Each reduction is booked on the period's last day in the payroll's journal.
  const Row booked = employer.rows("rd_reduction").front();
  // The reduction also keeps the wage tax it was set against, which for January equals the amount
  // itself.
  EXPECT_EQ(employer.money_of("rd_reduction", booked.id, "wage_tax"), "10000.00");
  const Value entry = employer.cell_of("rd_reduction", booked.id, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  const std::uint64_t entry_id = entry.get<Value::Reference>().id;
  EXPECT_EQ(employer.cell_of("entry", entry_id, "date"), day("2024-01-31"));
  EXPECT_EQ(employer.cell_of("entry", entry_id, "description"), text("WBSO"));
  EXPECT_EQ(employer.cell_of("entry", entry_id, "journal"), ref(employer.journal));
  Lines lines;
  const FoundTable ledger_lines = employer.table("ledger_line");
  for (const Row& l : employer.rows("ledger_line")) {
    // The ledger holds the lines of other entries too, so only those of the reduction's own entry
    // are compared.
    if (cell(ledger_lines.table, l, "entry") != ref(entry_id)) continue;
    lines.push_back(std::to_string(cell(ledger_lines.table, l, "account").get<Value::Reference>().id) + " " +
                    money(cell(ledger_lines.table, l, "amount")) + " " +
                    std::string(cell_text(cell(ledger_lines.table, l, "document"))));
  }
  // The positive line lowers the wage tax owed and the negative one goes to the reduction account,
  // so the entry sums to zero. Both carry the application's number as their document.
  EXPECT_EQ(lines, (Lines{std::to_string(employer.accounts["hr.wage_tax_payable"]) + " 10000.00 WBSO-1",
                          std::to_string(reduction_account) + " -10000.00 WBSO-1"}));

  // The wage-tax return of the period is net of its reductions.
  bool seen = false;
  for (const Row& r : employer.rows("wage_tax_return")) {
    if (employer.cell_of("wage_tax_return", r.id, "period") != ref(periods[0])) continue;
    seen = true;
    // The 10000.00 withheld in January less the 10000.00 reduction leaves nothing to pay.
    EXPECT_EQ(employer.money_of("wage_tax_return", r.id, "amount"), "0.00");
  }
  EXPECT_TRUE(seen);
}

TEST_F(RdCreditReduction, Refusals) {
  // January exists with wage tax to reduce, so the later refusals for it can come only from the
  // settings. No application is inserted, which shows that the accounts are required even with
  // nothing to apply.
  period_with_wage_tax(1, "100.00");
  struct Case {
    const char* params;
    const char* refusal;
  };
  const Case cases[] = {
      {"{}", R"({"code":"required","params":{},"column":"period"})"},
      {R"({"period": "2024-07"})",
       R"({"code":"invalid","params":{"why":"no payroll period of this period"},"column":"period"})"},
  };
  for (const Case& c : cases) {
    auto done = employer.run("apply_rd_reduction", std::nullopt, c.params);
    ASSERT_FALSE(done) << c.params;
    EXPECT_EQ(body(done.error()), c.refusal) << c.params;
  }
  // Only the column is compared for a period that cannot be read, not the rest of the error.
  auto malformed = employer.run("apply_rd_reduction", std::nullopt, R"({"period": "July"})");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().column(), std::optional<std::string>("period"));

  ASSERT_TRUE(employer.change("settings", 1, {{"rd_reduction_account", Value()}}));
  EXPECT_EQ(apply("2024-01"), R"({"code":"required","params":{},"column":"rd_reduction_account"})");
  // The reduction account is restored before the payable account is cleared; otherwise the next
  // refusal could still be about the first one.
  ASSERT_TRUE(employer.change("settings", 1, {{"rd_reduction_account", ref(reduction_account)}}));
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"wage_tax_payable_account", Value()}}));
  EXPECT_EQ(apply("2024-01"), R"({"code":"required","params":{},"column":"wage_tax_payable_account"})");
  // None of the refused calls may leave a reduction behind.
  EXPECT_TRUE(employer.rows("rd_reduction").empty());
}

}  // namespace
}  // namespace tarnivel
