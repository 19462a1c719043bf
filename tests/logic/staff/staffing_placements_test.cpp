/*
 * Checks the rules that a commit applies to placements and their hours, and the draft invoice that
 * start_placement makes for a fee. Rows go in through the Agency's write transactions, so a rule
 * shows itself either as a refused commit or as a cell filled in by the time it is read back. The
 * fee tests then change rows or repeat the action to show that a derived value or an invoice, once
 * there, stays as it is.
 */
#include "logic/staff/staffing_placements.h"

#include <gtest/gtest.h>

#include "logic/staff/staffing_fixture.h"

namespace tarnivel::staffing_placements_test {
namespace {

using namespace staffing_test;

// Each test gets its own Agency, so the counts of invoices and invoice lines start from nothing.
class StaffingPlacements : public ::testing::Test {
 protected:
  Agency agency;

  // The caller's cells come after the defaults, and a later cell for the same column must win: the
  // test without a client relies on this. A refused commit is reported with ADD_FAILURE, since
  // ASSERT cannot be used in a function that returns a value, and the id is returned even so.
  std::uint64_t placement(Value valid, Cells cells = {}) {
    std::vector<std::pair<std::string_view, Value>> all{{"client", ref(agency.client)},
                                                        {"candidate", ref(agency.candidate)},
                                                        {"function", text("Lasser")},
                                                        {"valid", std::move(valid)}};
    for (const auto& c : cells) all.push_back(c);
    FoundTable t = agency.table("placement");
    auto w = agency.write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, all));
    auto done = agency.commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // The end day belongs to the period; leaving it out gives a period without end.
  static Value validity(std::string_view from, std::optional<std::string_view> to = std::nullopt) {
    return Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt};
  }
};

TEST_F(StaffingPlacements, HoursMustLieWithinTheirPlacement) {
  const std::uint64_t open_ended = placement(validity("2026-03-02"));
  const std::uint64_t until_june = placement(validity("2026-01-01", "2026-06-30"));
  // A null period is not the same as an open one: it accepts no dated hours at all.
  const std::uint64_t without_period = placement(Value());
  // Both limits are tested on the day itself and one day beyond. Hours lacking a date or a
  // placement pass, as there is nothing to compare.
  struct Case {
    const char* name;
    Value placement;
    Value date;
    bool accepted;
  } cases[] = {
      {"the first day", ref(open_ended), day("2026-03-02"), true},
      {"the day before", ref(open_ended), day("2026-03-01"), false},
      {"the last day", ref(until_june), day("2026-06-30"), true},
      {"the day after", ref(until_june), day("2026-07-01"), false},
      {"a placement without period", ref(without_period), day("2026-03-02"), false},
      {"no date", ref(until_june), Value(), true},
      {"no placement", Value(), day("2020-01-01"), true},
  };
  for (const Case& c : cases) {
    auto [answer, id] = agency.add("placement_hour", {{"placement", c.placement}, {"date", c.date},
                                                      {"duration", Value::Duration{3600}}});
    if (c.accepted) {
      EXPECT_TRUE(answer) << c.name << ": " << body(answer.error());
    } else {
      // ASSERT guards the next line, because error() may be read only when the commit was refused.
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(body(answer.error()), invalid_body("date", "the day lies outside the placement", "Date")) << c.name;
    }
  }
}

TEST_F(StaffingPlacements, FeeAndGuaranteeAreDerivedOnce) {
  // One month after 2026-01-31 has no 31st to land on, so the guarantee ends on 2026-02-28, the
  // last day of February.
  const std::uint64_t derived = placement(validity("2026-01-31"), {{"annual_salary", amount("60000.00")},
                                                                   {"fee_percentage", percentage("0.20")},
                                                                   {"guarantee", Value::Span{{1, TimeUnit::Month}}}});
  EXPECT_EQ(money(agency.cell_of("placement", derived, "fee")), "12000.00");
  EXPECT_EQ(agency.cell_of("placement", derived, "guarantee_until"), day("2026-02-28"));

  // Later changes of the inputs do not reach values that are there.
  ASSERT_TRUE(agency.change("placement", derived, {{"annual_salary", amount("70000.00")},
                                                   {"valid", validity("2026-03-01")}}));
  // Working the values out again would give 70000.00 x 0.20 = 14000.00 and 2026-04-01.
  EXPECT_EQ(money(agency.cell_of("placement", derived, "fee")), "12000.00");
  EXPECT_EQ(agency.cell_of("placement", derived, "guarantee_until"), day("2026-02-28"));

  // A fee entered by hand wins over the 12000.00 that the salary and percentage would give.
  // Without a guarantee there is no end date to derive.
  const std::uint64_t typed = placement(validity("2026-01-01"), {{"annual_salary", amount("60000.00")},
                                                                 {"fee_percentage", percentage("0.20")},
                                                                 {"fee", amount("500.00")}});
  EXPECT_EQ(money(agency.cell_of("placement", typed, "fee")), "500.00");
  EXPECT_TRUE(agency.cell_of("placement", typed, "guarantee_until").is_null());
}

TEST_F(StaffingPlacements, TheFeeIsInvoicedOnce) {
  const std::uint64_t id = placement(validity("2026-01-01"), {{"fee", amount("1250.00")}});
  ASSERT_TRUE(agency.run("start_placement", id));
  const Value invoice = agency.cell_of("placement", id, "fee_invoice");
  ASSERT_TRUE(invoice.is<Value::Reference>());
  const std::uint64_t document = invoice.get<Value::Reference>().id;
  EXPECT_EQ(agency.choice_of("sales_document", document, "state"), "draft");
  EXPECT_EQ(agency.cell_of("sales_document", document, "client"), ref(agency.client));
  ASSERT_EQ(agency.rows("sales_line").size(), 1u);
  FoundTable lines = agency.table("sales_line");
  const Row line = agency.rows("sales_line").front();
  EXPECT_EQ(cell(lines.table, line, "description"), text("Lasser \u2014 Jan Smit"));
  EXPECT_EQ(cell(lines.table, line, "quantity"), quantity("1"));
  // The fee becomes the unit price of a single line with quantity 1.
  EXPECT_EQ(cell(lines.table, line, "price"), price("1250.00"));

  // Again, or for a placement without a fee: nothing more.
  ASSERT_TRUE(agency.run("start_placement", id));
  const std::uint64_t no_fee = placement(validity("2026-01-01"));
  ASSERT_TRUE(agency.run("start_placement", no_fee));
  // Still one invoice after three runs: the second found fee_invoice filled, the third found no
  // fee.
  EXPECT_EQ(agency.rows("sales_document").size(), 1u);
  EXPECT_TRUE(agency.cell_of("placement", no_fee, "fee_invoice").is_null());

  // The fee is there on purpose, since a placement without one succeeds with nothing to invoice.
  // With a fee but no client, the action is refused.
  const std::uint64_t no_client = placement(validity("2026-01-01"), {{"client", Value()}, {"fee", amount("10.00")}});
  auto refused = agency.run("start_placement", no_client);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 404);
}

}  // namespace
}  // namespace tarnivel
