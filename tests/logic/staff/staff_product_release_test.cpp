// The staff modules over the release the product ships, with the whole registry: an
// expense claim from draft to paid, a placement's hours invoiced, an absence case with
// its deadlines, a shift and a company car's odometer.
#include <gtest/gtest.h>

#include "logic/staff/staff_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::staff_product_release_test {
namespace {

using namespace staff_test;

using release_test::product_release_text;

class StaffInTheProductRelease : public ::testing::Test {
 protected:
  StaffBooks books{MODULES, product_release_text()};

  std::uint64_t account(const char* code_text, const char* type, const char* side = "debit") {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", side)}});
  }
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
  books.settings({{"name", text("Bakkerij")}, {"expense_claims_account", ref(claims)}});
  const std::uint64_t km = books.insert("expense_category", {{"code", code("KM")}, {"name", text("Kilometers")},
                                                             {"kind", books.choice("expense_category", "kind", "mileage")},
                                                             {"account", ref(mileage)}, {"rate", price("0.23")}});
  const std::uint64_t anna = employee("Anna de Wit");

  const std::uint64_t report = books.insert("expense_report", {{"employee", ref(anna)}, {"date", day("2026-03-02")}});
  books.insert("expense", {{"report", ref(report)}, {"date", day("2026-03-02")}, {"category", ref(km)},
                           {"description", text("Klantbezoek")}, {"quantity", quantity("123.5")}, {"amount", amount("0")}});
  EXPECT_EQ(serial(books.cell_of("expense_report", report, "number")), "DCL2026-0001");
  EXPECT_EQ(money(books.cell_of("expense_report", report, "total")), "28.41");

  for (const char* action : {"submit_expenses", "approve_expenses", "post_expenses", "pay_expenses"}) {
    auto done = books.run(action, report);
    ASSERT_TRUE(done) << action << ": " << body(done.error());
  }
  EXPECT_EQ(books.choice_of("expense_report", report, "state"), "paid");
  const Value entry = books.cell_of("expense_report", report, "entry");
  ASSERT_TRUE(entry.is<Value::Reference>());
  EXPECT_EQ(books.choice_of("entry", entry.get<Value::Reference>().id, "state"), "final");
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

TEST_F(StaffInTheProductRelease, PersonnelPlanningStaffingAndFleet) {
  const std::uint64_t anna = employee("Anna de Wit");
  const std::uint64_t absence_case =
      books.insert("absence_case", {{"employee", ref(anna)}, {"started", day("2026-01-05")}});
  EXPECT_EQ(books.rows("reintegration_step").size(), 6u);
  (void)absence_case;

  const std::uint64_t shift = books.insert("shift", {{"employee", ref(anna)},
                                                     {"start", Value::Timestamp{*parse_timestamp("2026-03-02T07:00:00Z")}},
                                                     {"end", Value::Timestamp{*parse_timestamp("2026-03-02T15:30:00Z")}},
                                                     {"break", Value::Duration{1800}}});
  EXPECT_EQ(books.cell_of("shift", shift, "hours"), Value::Duration{28800});
  EXPECT_EQ(books.cell_of("shift", shift, "date"), day("2026-03-02"));

  const std::uint64_t client = books.insert("relation", {{"name", text("Bouwbedrijf Noord")}});
  const std::uint64_t placement = books.insert("placement", {{"client", ref(client)}, {"candidate", ref(anna)},
                                                             {"function", text("Lasser")},
                                                             {"valid", Value::Validity{day_number("2026-03-02"), std::nullopt}},
                                                             {"annual_salary", amount("60000.00")},
                                                             {"fee_percentage", percentage("0.20")}});
  EXPECT_EQ(money(books.cell_of("placement", placement, "fee")), "12000.00");
  FoundTable hours = books.table("placement_hour");
  auto w = books.write();
  add_row(w, hours.number, make_row(hours.table, {{"placement", ref(placement)}, {"date", day("2026-03-01")},
                                                  {"duration", Value::Duration{3600}}}));
  auto outside = books.commit_answer(std::move(w));
  ASSERT_FALSE(outside);
  EXPECT_EQ(body(outside.error()), invalid_body("date", "the day lies outside the placement", "Date"));

  const std::uint64_t car = books.insert("object", {{"kind", books.choice("object", "kind", "vehicle")},
                                                    {"name", text("Bestelbus")},
                                                    {"licence_plate", Value::Checked{"AB123C"}}});
  EXPECT_EQ(books.choice_of("object", car, "state"), "in_use");
  books.insert("odometer_reading", {{"vehicle", ref(car)}, {"date", day("2026-03-02")},
                                    {"value", Value::Distance{12'000'000'000}}});
  EXPECT_EQ(books.cell_of("object", car, "odometer"), Value::Distance{12'000'000'000});
  auto assigned = books.run("assign_driver", car, R"({"driver": )" + std::to_string(anna) + "}");
  ASSERT_TRUE(assigned) << body(assigned.error());
  EXPECT_EQ(books.cell_of("object", car, "driver"), ref(anna));
}

}  // namespace
}  // namespace tarnivel
