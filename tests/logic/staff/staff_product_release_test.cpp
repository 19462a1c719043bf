// The staff modules over the release the product ships, with the whole registry: an
// expense claim from draft to paid, an advance deducted once from two claims, an
// applicant taken back into the process, a placement's hours invoiced, an absence case
// with its deadlines, a shift and a company car's odometer.
#include <gtest/gtest.h>

#include "logic/staff/staff_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::staff_product_release_test {
namespace {

using namespace staff_test;

using release_test::product_release_text;

// Drives staff records through inserts, row changes and named actions, then reads cells back to
// see what the modules worked out at commit. gtest builds a new fixture for each test, so the
// tests share no rows, and a test has to set up the accounts, journals and settings it needs
// before it runs an action on them. Inserts give back row ids, which ref() turns into links
// between rows. Counts over whole tables and the first claim number hold because the books start
// without such rows.
class StaffInTheProductRelease : public ::testing::Test {
 protected:
  StaffBooks books{MODULES, product_release_text()};

  // The code doubles as the account's name. The side is debit unless the caller says otherwise, so
  // the claims account, a debt to the employee, has to pass credit.
  std::uint64_t account(const char* code_text, const char* type, const char* side = "debit") {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", side)}});
  }
  // An employee is a relation row of kind employee, so the same id can serve as the claimant, a
  // placement's candidate or a car's driver.
  std::uint64_t employee(const char* name) {
    return books.insert("relation", {{"kind", books.choice("relation", "kind", "employee")}, {"name", text(name)},
                                     {"is_person", yes()}});
  }
};

TEST_F(StaffInTheProductRelease, AnExpenseClaimFromDraftToPaid) {
  const std::uint64_t bank = account("1100", "balance");
  const std::uint64_t claims = account("1540", "balance", "credit");
  const std::uint64_t mileage = account("4331", "result");
  books.insert("journal", {{"code", code("MEM")}, {"name", text("Memoriaal")}, {"type", books.choice("journal", "type", "general")}});
  const std::uint64_t bank_journal = books.insert("journal", {{"code", code("BNK")}, {"name", text("Bank")},
                                                              {"type", books.choice("journal", "type", "bank")},
                                                              {"account", ref(bank)}});
  // The settings point to the claims account by reference, so its code 1540 is free to change as
  // long as this link is made before the report is posted.
  books.settings({{"name", text("Bakkerij")}, {"expense_claims_account", ref(claims)}});
  const std::uint64_t km = books.insert("expense_category", {{"code", code("KM")}, {"name", text("Kilometers")},
                                                             {"kind", books.choice("expense_category", "kind", "mileage")},
                                                             {"account", ref(mileage)}, {"rate", price("0.23")}});
  const std::uint64_t anna = employee("Anna de Wit");

  const std::uint64_t report = books.insert("expense_report", {{"employee", ref(anna)}, {"date", day("2026-03-02")}});
  // The amount is entered as 0 and the category's rate supplies the money: 123.5 x 0.23 = 28.405,
  // which rounds up to the 28.41 expected in the total.
  books.insert("expense", {{"report", ref(report)}, {"date", day("2026-03-02")}, {"category", ref(km)},
                           {"description", text("Klantbezoek")}, {"quantity", quantity("123.5")}, {"amount", amount("0")}});
  EXPECT_EQ(serial(books.cell_of("expense_report", report, "number")), "DCL2026-0001");
  EXPECT_EQ(money(books.cell_of("expense_report", report, "total")), "28.41");

  // The actions must run in this order, as the report moves from draft to paid one step at a time.
  // ASSERT stops at the first refusal, because the checks below make no sense on a half-finished
  // claim.
  for (const char* action : {"submit_expenses", "approve_expenses", "post_expenses", "pay_expenses"}) {
    auto done = books.run(action, report);
    ASSERT_TRUE(done) << action << ": " << body(done.error());
  }
  EXPECT_EQ(books.choice_of("expense_report", report, "state"), "paid");
  const Value entry = books.cell_of("expense_report", report, "entry");
  // The cell is checked to hold a reference before get() reads the id from it.
  ASSERT_TRUE(entry.is<Value::Reference>());
  EXPECT_EQ(books.choice_of("entry", entry.get<Value::Reference>().id, "state"), "final");
  // Payment must book exactly one entry in the bank journal. The count runs over all entries in
  // the books, which works because this test pays nothing else.
  FoundTable entries = books.table("entry");
  std::size_t paid_in_bank = 0;
  for (const Row& row : books.rows("entry"))
    paid_in_bank += cell(entries.table, row, "journal") == ref(bank_journal) ? 1 : 0;
  EXPECT_EQ(paid_in_bank, 1u);

  // The claim's lines are frozen now.
  const std::uint64_t line = books.rows("expense").front().id;
  auto frozen = books.change("expense", line, {{"description", text("Anders")}});
  ASSERT_FALSE(frozen);
  EXPECT_EQ(body(frozen.error()), state_body("posted"));
}

TEST_F(StaffInTheProductRelease, AnAdvanceIsDeductedOnceInAll) {
  // One advance of 500.00 against reports of 400.00 and 600.00: 500.00 is deducted in
  // all, so the second report pays out 500.00 of its 600.00.
  const std::uint64_t bank = account("1100", "balance");
  const std::uint64_t claims = account("1540", "balance", "credit");
  const std::uint64_t advances = account("1150", "balance");
  const std::uint64_t travel = account("4330", "result");
  books.insert("journal", {{"code", code("MEM")}, {"name", text("Memoriaal")}, {"type", books.choice("journal", "type", "general")}});
  books.insert("journal", {{"code", code("BNK")}, {"name", text("Bank")}, {"type", books.choice("journal", "type", "bank")},
                           {"account", ref(bank)}});
  books.settings({{"name", text("Bakkerij")}, {"expense_claims_account", ref(claims)}, {"advances_account", ref(advances)}});
  const std::uint64_t train = books.insert("expense_category", {{"code", code("OV")}, {"name", text("Openbaar vervoer")},
                                                                {"account", ref(travel)}});
  const std::uint64_t anna = employee("Anna de Wit");
  // The advance is inserted as approved, which skips its earlier steps and lets pay_advance run
  // straight away. It is paid before a report refers to it.
  const std::uint64_t advance = books.insert("advance", {{"employee", ref(anna)}, {"date", day("2026-03-01")},
                                                         {"amount", amount("500.00")},
                                                         {"state", books.choice("advance", "state", "approved")}});
  auto advanced = books.run("pay_advance", advance);
  ASSERT_TRUE(advanced) << body(advanced.error());

  // Takes one report with a single expense through all four actions and returns what was paid to
  // the employee, read from the ledger lines and not from the report itself. Both calls name the
  // same advance, so the second one sees what the first has used up.
  auto paid_out = [&](const char* total) {
    const std::uint64_t report = books.insert("expense_report", {{"employee", ref(anna)}, {"date", day("2026-03-02")},
                                                                 {"advance", ref(advance)}});
    books.insert("expense", {{"report", ref(report)}, {"date", day("2026-03-02")}, {"category", ref(train)},
                             {"description", text("Reis")}, {"amount", amount(total)}});
    // EXPECT is used here because gtest's ASSERT macros return without a value, which a lambda
    // returning a string cannot do. After a failure the loop therefore goes on with the next
    // action.
    for (const char* action : {"submit_expenses", "approve_expenses", "post_expenses", "pay_expenses"}) {
      auto done = books.run(action, report);
      EXPECT_TRUE(done) << action << ": " << body(done.error());
    }
    const Table lines = books.table("ledger_line").table;
    i128 paid = 0;
    // An entry's source can be a row of any table, so the search needs the table number along with
    // the report id. The lines are then found through their entry.
    for (std::uint64_t entry : books.ids_where("entry", "source", Value::AnyReference{books.table("expense_report").number, report}))
      for (std::uint64_t id : books.ids_where("ledger_line", "entry", ref(entry))) {
        const Row line = *books.row("ledger_line", id);
        // Adding up just the positive amounts on the claims account keeps lines of the opposite
        // sign from cancelling the payment out.
        if (cell(lines, line, "account") == ref(claims) && cell_decimal(cell(lines, line, "amount")) > 0)
          paid += cell_decimal(cell(lines, line, "amount"));
      }
    return money(Value::Amount{paid});
  };
  // The order of these two calls matters. The first report uses 400.00 of the advance and pays
  // nothing, leaving 100.00; the second pays 600.00 - 100.00 = 500.00. Deducting the full advance
  // again would give 100.00.
  EXPECT_EQ(paid_out("400.00"), "0.00");
  EXPECT_EQ(paid_out("600.00"), "500.00");
  // The reports have used up 400.00 + 100.00, the whole advance, so settling it leaves nothing for
  // the employee to return.
  auto settled = books.run("settle_advance", advance);
  ASSERT_TRUE(settled) << body(settled.error());
  EXPECT_EQ(money(books.cell_of("advance", advance, "returned")), "0.00");
}

TEST_F(StaffInTheProductRelease, AnApplicantTakenBackIsNotErased) {
  const std::uint64_t vacancy = books.insert("vacancy", {{"title", text("Bakker")}});
  const std::uint64_t piet = books.insert("applicant", {{"vacancy", ref(vacancy)}, {"name", text("Piet")},
                                                        {"applied", day("2026-03-02")},
                                                        {"stage", books.choice("applicant", "stage", "refused")}});
  // No date was entered: the refused stage alone sets erase_after, and moving the applicant back
  // to interview clears it again.
  EXPECT_TRUE(books.cell_of("applicant", piet, "erase_after").is<Value::Date>());
  ASSERT_TRUE(books.change("applicant", piet, {{"stage", books.choice("applicant", "stage", "interview")}}));
  EXPECT_TRUE(books.cell_of("applicant", piet, "erase_after").is_null());
  // A date entered by hand does not erase an applicant who is still in the process.
  ASSERT_TRUE(books.change("applicant", piet, {{"erase_after", day("2026-01-01")}}));
  // The action takes no row, as it looks for applicants itself. The name is checked afterwards
  // because it shows whether this applicant's data is still there.
  auto erased = books.run("erase_applicants", std::nullopt);
  ASSERT_TRUE(erased) << body(erased.error());
  EXPECT_EQ(books.cell_of("applicant", piet, "name"), text("Piet"));
}

TEST_F(StaffInTheProductRelease, PersonnelPlanningStaffingAndFleet) {
  const std::uint64_t anna = employee("Anna de Wit");
  const std::uint64_t absence_case =
      books.insert("absence_case", {{"employee", ref(anna)}, {"started", day("2026-01-05")}});
  // Inserting the case with just an employee and a start date creates its six steps in the same
  // commit. No other case exists here, so the whole table can be counted.
  EXPECT_EQ(books.rows("reintegration_step").size(), 6u);
  (void)absence_case;

  // From 07:00 to 15:30 is 30600 seconds; less the break of 1800 that leaves 28800, or 8 hours.
  // The date is filled in too, and start and end fall on the same day.
  const std::uint64_t shift = books.insert("shift", {{"employee", ref(anna)},
                                                     {"start", Value::Timestamp{*parse_timestamp("2026-03-02T07:00:00Z")}},
                                                     {"end", Value::Timestamp{*parse_timestamp("2026-03-02T15:30:00Z")}},
                                                     {"break", Value::Duration{1800}}});
  EXPECT_EQ(books.cell_of("shift", shift, "hours"), Value::Duration{28800});
  EXPECT_EQ(books.cell_of("shift", shift, "date"), day("2026-03-02"));

  const std::uint64_t client = books.insert("relation", {{"name", text("Bouwbedrijf Noord")}});
  // The fee is left out so that it is derived: 60000.00 x 0.20 = 12000.00. The period has no end,
  // so the start is the one limit on its hours.
  const std::uint64_t placement = books.insert("placement", {{"client", ref(client)}, {"candidate", ref(anna)},
                                                             {"function", text("Lasser")},
                                                             {"valid", Value::Validity{day_number("2026-03-02"), std::nullopt}},
                                                             {"annual_salary", amount("60000.00")},
                                                             {"fee_percentage", percentage("0.20")}});
  EXPECT_EQ(money(books.cell_of("placement", placement, "fee")), "12000.00");
  FoundTable hours = books.table("placement_hour");
  // The row is written by hand because a refused commit is the expected result here, and
  // commit_answer hands back the error. The day, 2026-03-01, is one before the placement starts.
  auto w = books.write();
  add_row(w, hours.number, make_row(hours.table, {{"placement", ref(placement)}, {"date", day("2026-03-01")},
                                                  {"duration", Value::Duration{3600}}}));
  auto outside = books.commit_answer(std::move(w));
  ASSERT_FALSE(outside);
  EXPECT_EQ(body(outside.error()), invalid_body("date", "the day lies outside the placement", "Date"));

  // The state is not given, yet the car must come out as in_use.
  const std::uint64_t car = books.insert("object", {{"kind", books.choice("object", "kind", "vehicle")},
                                                    {"name", text("Bestelbus")},
                                                    {"licence_plate", Value::Checked{"AB123C"}}});
  EXPECT_EQ(books.choice_of("object", car, "state"), "in_use");
  // The reading belongs to its own table; its value must also appear on the car it refers to.
  books.insert("odometer_reading", {{"vehicle", ref(car)}, {"date", day("2026-03-02")},
                                    {"value", Value::Distance{12'000'000'000}}});
  EXPECT_EQ(books.cell_of("object", car, "odometer"), Value::Distance{12'000'000'000});
  // The driver goes in as a bare JSON number, the relation's row id, and is stored on the car as a
  // reference.
  auto assigned = books.run("assign_driver", car, R"({"driver": )" + std::to_string(anna) + "}");
  ASSERT_TRUE(assigned) << body(assigned.error());
  EXPECT_EQ(books.cell_of("object", car, "driver"), ref(anna));
}

}  // namespace
}  // namespace tarnivel
