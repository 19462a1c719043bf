// A payroll month on the release the product ships, as the bookkeeper runs it through the
// server: the run calculated, approved and paid, read in the run overview, the journal
// check and the wage cost per period; a month's return sent, the granted R&D reduction
// applied to its wage tax afterwards, and the correction that follows.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::payroll_returns_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

using boost::json::object;
using boost::json::value;

using logic_test::rows_text;

class PayrollInTheShippedRelease : public logic_test::ShippedTest {
 protected:
  // The employer's bank account and wage tax number, and Jan on a monthly salary of
  // 3,000.00; Jan's id.
  std::uint64_t employer_and_employee() {
    const std::uint64_t bank =
        shop.made("bank_account", {{"name", "Betaalrekening"}, {"iban", "NL20INGB0001234567"}, {"bic", "INGBNL2A"},
                              {"account", shop.shipped("ledger_account", "bank")}, {"journal", shop.shipped("journal", "BNK")}});
    shop.changed("bookkeeper", "payroll_settings", shop.shipped("payroll_settings", "payroll"),
        {{"bank_account", bank}, {"wage_tax_number", "111222333L01"}});
    shop.changed("owner", "settings", shop.shipped("settings", "ledger"), {{"phone", "0201234567"}});
    const std::uint64_t jan = shop.made("relation", {{"kind", "employee"}, {"name", "Jan de Rudiz"}, {"is_person", true},
                                                {"bsn", "111222333"}, {"wage_tax_credit", true}});
    shop.made("relation_bank_account", {{"relation", jan}, {"iban", "NL91ABNA0417164300"}});
    shop.made("contract", {{"relation", jan}, {"valid", {{"from", "2025-01-01"}, {"to", nullptr}}}, {"salary", "3000.00"},
                      {"kind", "permanent"}});
    return jan;
  }
  // A run of the month calculated, approved and paid; its id.
  std::uint64_t paid_run(std::uint64_t period) {
    const std::uint64_t run = shop.made("payroll_run", {{"period", period}});
    for (const char* action : {"calculate_run", "approve_run", "pay_run"}) shop.act(action, run);
    EXPECT_EQ(shop.choice_of("payroll_run", run, "state"), "paid");
    return run;
  }
};

TEST_F(PayrollInTheShippedRelease, AMonthReadInItsReports) {
  const std::uint64_t jan = employer_and_employee();
  const std::uint64_t run = paid_run(shop.made("payroll_period", {{"period", "2026-01"}}));

  EXPECT_EQ(rows_text(shop.report("bookkeeper", "run_overview", {{"run", run}})),
            "[[" + std::to_string(jan) + R"(,"3000.00","3000.00","386.83","0.00","2613.17","468.30","240.00"]])");
  EXPECT_EQ(rows_text(shop.report("bookkeeper", "wage_cost_per_period", {{"year", 2026}})),
            R"([["2026-01","3000.00","468.30","240.00","3708.30"]])");
  auto check = shop.report("bookkeeper", "journal_check", {{"run", run}});
  ASSERT_TRUE(check) << answer_text(check);
  const boost::json::array& accounts = check->at("rows").as_array();
  ASSERT_EQ(accounts.size(), 7u) << answer_text(check);  // six accounts and the totals
  const std::string wages =
      "[" + std::to_string(shop.shipped("ledger_account", "hr.wages_and_salaries")) + R"(,"3000.00",null])";
  const std::string net =
      "[" + std::to_string(shop.shipped("ledger_account", "hr.net_wages_payable")) + R"(,null,"2613.17"])";
  std::size_t found = 0;
  for (const value& row : accounts) found += boost::json::serialize(row) == wages || boost::json::serialize(row) == net;
  EXPECT_EQ(found, 2u) << answer_text(check);
  EXPECT_EQ(boost::json::serialize(accounts.back()), R"([null,"3708.30","3708.30"])");

  ASSERT_EQ(shop.rows("wage_tax_return").size(), 1u);
  EXPECT_EQ(shop.seen("wage_tax_return", shop.rows("wage_tax_return").front().id).at("amount"), "855.13");
}

TEST_F(PayrollInTheShippedRelease, AGrantedReductionAndTheCorrectionOfASentReturn) {
  // A month of a year whose wage-tax tables ship.
  const std::string month = "2026-06";
  employer_and_employee();
  const std::uint64_t period = shop.made("payroll_period", {{"period", month}});
  paid_run(period);
  ASSERT_EQ(shop.rows("wage_tax_return").size(), 1u);
  const std::uint64_t filed = shop.rows("wage_tax_return").front().id;
  shop.act("confirm_wage_tax_return", filed);
  shop.act("send_return", filed);
  EXPECT_EQ(shop.choice_of("wage_tax_return", filed, "state"), "sent");
  const value sent = shop.seen("wage_tax_return", filed);

  // The reduction is booked against the account the owner chose for it.
  const std::uint64_t reduction_account = shop.made("ledger_account", {{"code", "4019"}, {"name", "Afdrachtvermindering S&O"},
                                                                  {"type", "result"}, {"side", "credit"}});
  shop.changed("owner", "settings", shop.shipped("settings", "ledger"), {{"rd_reduction_account", reduction_account}});
  const std::uint64_t application = shop.made(
      "rd_application", {{"year", 2026}, {"period", {{"from", "2026-01-01"}, {"to", "2026-12-31"}}},
                         {"number", "WBSO-1"}, {"hours", 100 * 3600}, {"hourly_wage", "30.00"}});
  shop.act("submit_rd_application", application);
  shop.act("grant_rd_application", application, {{"reduction", "100.00"}});
  // A grant counts for the months from the day it was recorded, which is the day the test
  // runs: recorded here as granted on the month's first day instead.
  {
    auto write = begin_write(shop.engine(), shop.whole_view());
    const FoundTable applications = shop.table("rd_application");
    std::optional<Row> granted = write.get_row(applications.number, application);
    ASSERT_TRUE(granted);
    std::vector<Value> values = granted->values;
    set_cell(applications.table, values, "granted_on", Value::Date{day_from_civil(2026, 6, 1)});
    change_row(write, applications.number, application, granted->tx, std::move(values));
    ASSERT_TRUE(commit(std::move(write)));
  }
  shop.act("apply_rd_reduction", std::nullopt, {{"period", month}});
  ASSERT_EQ(shop.rows("rd_reduction").size(), 1u);
  const std::uint64_t reduction = shop.rows("rd_reduction").front().id;
  EXPECT_EQ(shop.seen("rd_reduction", reduction).at("amount"), "100.00");
  const Value entry = shop.cell_of("rd_reduction", reduction, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  std::vector<std::string> booked;
  for (const Row& row : shop.rows("ledger_line"))
    if (shop.cell_of("ledger_line", row.id, "entry") == entry) {
      const value cells = shop.seen("ledger_line", row.id);
      booked.push_back(boost::json::serialize(cells.at("account")) + " " + std::string(cells.at("amount").as_string()));
    }
  std::sort(booked.begin(), booked.end());
  std::vector<std::string> expected{std::to_string(shop.shipped("ledger_account", "hr.wage_tax_payable")) + " 100.00",
                                    std::to_string(reduction_account) + " -100.00"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(booked, expected);
  // The sent return stays as it was sent.
  EXPECT_EQ(shop.seen("wage_tax_return", filed).at("amount"), sent.at("amount"));

  // Its correction holds the month net of the reduction, and the difference.
  shop.act("correct_return", filed);
  const std::uint64_t correction = shop.rows("wage_tax_return").back().id;
  ASSERT_NE(correction, filed);
  const value corrected = shop.seen("wage_tax_return", correction);
  EXPECT_EQ(corrected.at("state"), "created");
  EXPECT_EQ(corrected.at("correction_of"), filed);
  EXPECT_EQ(corrected.at("correction"), "-100.00");
  EXPECT_EQ(shop.choice_of("wage_tax_return", filed, "state"), "sent");
}

}  // namespace
}  // namespace tarnivel::payroll_returns_product_release_test
