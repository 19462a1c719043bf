/*
 * Runs the actions on a stored wage tax return, from confirming and sending to correcting, against
 * a full employer in a test database. The fixture's approved January run produces the return that
 * the tests start from. Confirming writes the XML message and attaches it, and a refusal has to
 * leave the return as it was. Correcting leaves the old return in place and adds a second one that
 * holds the new total and its difference from the old amount.
 */
#include "logic/payroll/wage_tax_return_actions.h"

#include <gtest/gtest.h>

#include "logic/payroll/payroll_fixture.h"
#include "logic/payroll/payroll_returns.h"

namespace tarnivel::wage_tax_return_actions_test {
namespace {

using namespace payroll_test;

// The order matters: the contract has to exist before the run that pays it, and the approval of
// that run creates the return, so first can be read only after it.
struct ReturnActions : ::testing::Test {
  ReturnActions() {
    employer.books();
    jan = employer.employee("Jan");
    employer.contract(jan, "3000.00", valid("2025-01-01"));
    january = employer.period(2026, 1);
    employer.approved_run(january);
    first = employer.rows("wage_tax_return").front().id;
  }
  Value state(std::string_view name) { return employer.choice("wage_tax_return", "state", name); }

  Employer employer;
  std::uint64_t jan = 0, january = 0, first = 0;
};

// Confirming moves the state and stores the message but leaves the amount alone. The return's
// message cell and the attachment carry the same hash, so both lead to the same bytes. The 387 in
// the XML is the withheld 386.83 in whole euros.
TEST_F(ReturnActions, ConfirmingAttachesTheMessage) {
  const Value amount_before = employer.cell_of("wage_tax_return", first, "amount");
  auto confirmed = employer.run("confirm_wage_tax_return", first);
  ASSERT_TRUE(confirmed) << body(confirmed.error());
  EXPECT_EQ(employer.choice_of("wage_tax_return", first, "state"), "confirmed");
  EXPECT_EQ(employer.cell_of("wage_tax_return", first, "amount"), amount_before);
  const std::vector<Row> files = employer.attachments_of("wage_tax_return", first);
  ASSERT_EQ(files.size(), 1u);
  const FoundTable attachments = employer.table("attachment");
  EXPECT_EQ(cell(attachments.table, files[0], "name"), text("loonaangifte-2026-01.xml"));
  EXPECT_EQ(employer.choice_of("attachment", files[0].id, "role"), "export");
  EXPECT_EQ(employer.cell_of("wage_tax_return", first, "message"), cell(attachments.table, files[0], "hash"));
  const std::string xml = employer.file_bytes(employer.cell_of("wage_tax_return", first, "message"));
  EXPECT_NE(xml.find("<IngLbPh>387</IngLbPh>"), std::string::npos);
  EXPECT_EQ(xml_errors(xml), "");

  // The return is no longer in the created state, so a second confirmation is refused and cannot
  // attach a second message.
  auto again = employer.run("confirm_wage_tax_return", first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

// State, message and attachment go together: when the file cannot be written, none of the three
// may remain changed, or a return would count as confirmed with no message behind it.
TEST_F(ReturnActions, AMessageThatCannotBeStoredFailsTheConfirmation) {
  employer.block_file_store();
  auto refused = employer.run("confirm_wage_tax_return", first);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"invalid","params":{"why":"the file cannot be stored"},"column":null})");
  EXPECT_EQ(employer.choice_of("wage_tax_return", first, "state"), "created");
  EXPECT_TRUE(employer.cell_of("wage_tax_return", first, "message").is_null());
  EXPECT_TRUE(employer.attachments_of("wage_tax_return", first).empty());
}

TEST_F(ReturnActions, ConfirmingWithoutAWageTaxNumberWritesNothing) {
  // An empty Value clears the cell. The error then names that column, although it belongs to the
  // payroll settings and not to the return.
  ASSERT_TRUE(employer.change("payroll_settings", 1, {{"wage_tax_number", Value()}}));
  auto refused = employer.run("confirm_wage_tax_return", first);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), R"({"code":"required","params":{},"column":"wage_tax_number"})");
  EXPECT_EQ(employer.choice_of("wage_tax_return", first, "state"), "created");
  EXPECT_TRUE(employer.rows("attachment").size() == 1u);  // the payslip's document only
}

TEST_F(ReturnActions, ACorrectionHoldsTheNewAmountAndTheDifference) {
  // Correcting is for sent or accepted returns.
  ASSERT_FALSE(employer.run("correct_return", first));
  ASSERT_TRUE(employer.run("confirm_wage_tax_return", first));
  ASSERT_TRUE(employer.run("send_return", first));
  EXPECT_EQ(employer.choice_of("wage_tax_return", first, "state"), "sent");
  // A round amount, set by hand, makes the difference easy to tell from the total: the correction
  // must show expected less 100000 cents.
  ASSERT_TRUE(employer.change("wage_tax_return", first, {{"amount", amount("1000.00")}}));

  // A correction run adds a payslip; a draft run adds nothing.
  const std::uint64_t piet = employer.employee("Piet");
  employer.contract(piet, "2000.00", valid("2026-01-01"));
  // The first employee's contract now ends before January, so the correction run pays the new
  // employee and does not pay the first one twice.
  ASSERT_TRUE(employer.change("contract", employer.any_contract(jan), {{"valid", valid("2025-01-01", "2025-12-31")}}));
  employer.approved_run(january, "correction");
  employer.new_run(january);
  // Adds up the lines of all payslips, those of the first run included, because the correction
  // holds the whole new total and not just what was added. The draft run is never calculated and
  // so brings no lines to the sum. The purposes are the withheld tax and the premiums that the
  // return covers.
  i128 expected = 0;
  for (const Row& r : employer.rows("payslip_line")) {
    const FoundTable lines = employer.table("payslip_line");
    const auto component = cell(lines.table, r, "component").get<Value::Reference>().id;
    for (const char* purpose : {"wage_tax", "zvw_employee", "awf", "aof", "wko", "whk", "zvw_employer"})
      if (component == employer.component(purpose)) expected += cell(lines.table, r, "amount").get<Value::Amount>().units;
  }

  auto corrected = employer.run("correct_return", first);
  ASSERT_TRUE(corrected) << body(corrected.error());
  EXPECT_EQ(employer.choice_of("wage_tax_return", first, "state"), "sent");
  // The newest return is the last row; the check against first guards against reading the old one
  // again.
  const std::uint64_t correction = employer.rows("wage_tax_return").back().id;
  ASSERT_NE(correction, first);
  EXPECT_EQ(employer.choice_of("wage_tax_return", correction, "state"), "created");
  EXPECT_EQ(employer.cell_of("wage_tax_return", correction, "amount"), (Value::Amount{expected}));
  EXPECT_EQ(employer.cell_of("wage_tax_return", correction, "correction"), (Value::Amount{expected - 100000}));
  EXPECT_EQ(employer.cell_of("wage_tax_return", correction, "correction_of"), ref(first));
  EXPECT_EQ(employer.cell_of("wage_tax_return", correction, "deadline"), employer.cell_of("wage_tax_return", first, "deadline"));
  EXPECT_EQ(employer.cell_of("wage_tax_return", correction, "period"), ref(january));

  // One open correction at a time.
  auto twice = employer.run("correct_return", first);
  ASSERT_FALSE(twice);
  EXPECT_EQ(body(twice.error()), R"({"code":"state","params":{},"column":null,"state":"corrected"})");
  // The first return still has the stored state sent; corrected in the error above stands for its
  // open correction. Cancelling that correction makes room for another.
  ASSERT_TRUE(employer.change("wage_tax_return", correction, {{"state", state("cancelled")}}));
  EXPECT_TRUE(employer.run("correct_return", first));
}

TEST_F(ReturnActions, ACorrectionCountsTheReductionsAsTheReturnDid) {
  employer.insert("rd_reduction", {{"period", month(2026, 1)}, {"amount", amount("100.00")}});
  auto w = employer.write();
  // The return was compiled before the reduction existed, so it is compiled again, and the result
  // has to be committed before the reads below can see it.
  ASSERT_TRUE(refresh_period_returns(w, january));
  ASSERT_TRUE(employer.commit_answer(std::move(w)));
  const Value compiled = employer.cell_of("wage_tax_return", first, "amount");
  // Sets the state directly, which skips confirming and sending; an accepted return can be
  // corrected as well as a sent one.
  ASSERT_TRUE(employer.change("wage_tax_return", first, {{"state", state("accepted")}}));
  ASSERT_TRUE(employer.run("correct_return", first));
  const std::uint64_t correction = employer.rows("wage_tax_return").back().id;
  EXPECT_EQ(employer.cell_of("wage_tax_return", correction, "amount"), compiled);
  EXPECT_EQ(employer.money_of("wage_tax_return", correction, "correction"), "0.00");
}

}  // namespace
}  // namespace tarnivel
