/*
 * Checks how filling a settlement turns booked ledger lines into settlement lines and into the
 * advances of its parties. A test books lines on and around the edges of a period, adds a
 * settlement and sometimes parties, runs the fill for one cost centre and reads the stored rows
 * back. The total and advances of the settlement itself are sums over those rows, so they check
 * the same fill from another side. The last test calls the action function directly to compare its
 * refusals word for word.
 */
#include "logic/property/service_cost_settlement_fill.h"

#include <gtest/gtest.h>

#include "logic/property/service_cost_settlement_fixture.h"

namespace tarnivel::service_cost_settlement_fill_test {
namespace {

using namespace property_test;

// gtest makes a new fixture object per test, so a booking taken by a fill in one test is still
// free in the next.
class ServiceCostSettlementFill : public ::testing::Test {
 protected:
  SettlementBooks books;
  // Sends the cost centre as a JSON number, the form the action takes for an id; a string such as
  // "KADE" is among the refused cases in the last test.
  std::expected<boost::json::object, ApiError> fill(std::uint64_t settlement, std::uint64_t cost_centre) {
    return books.run("fill_settlement", settlement, R"({"cost_centre": )" + std::to_string(cost_centre) + "}");
  }
};

// Two of the eight lines booked here qualify. Both the first and the last day belong to the
// period, and a line must also be on a result account, on the given cost centre and not
// provisional. The other six each break one of these conditions, so a condition that gets lost
// shows up as an extra line.
TEST_F(ServiceCostSettlementFill, TakesTheBookedResultLinesOfTheCostCentreWithinThePeriodOnce) {
  const Value kade = ref(books.building);
  books.line(books.costs, "100.00", "2024-12-31", kade, Value(), text("too early"));
  books.line(books.costs, "200.00", "2025-01-01", kade, Value(), text("first day"));
  books.line(books.costs, "300.00", "2025-12-31", kade);  // no description: the account's name
  books.line(books.costs, "400.00", "2026-01-01", kade, Value(), text("too late"));
  books.line(books.advances, "-50.00", "2025-03-01", kade, Value(), text("balance account"));
  books.line(books.costs, "60.00", "2025-03-01", kade, Value(), text("provisional"), "provisional");
  books.line(books.costs, "70.00", "2025-03-01", ref(books.other_building), Value(), text("other building"));
  books.line(books.costs, "80.00", "2025-03-01", Value(), Value(), text("no cost centre"));
  const std::uint64_t settlement = books.settlement("2025-01-01", "2025-12-31");
  ASSERT_TRUE(fill(settlement, books.building));
  // lines_of reads in id order, so this also fixes the order in which the fill adds its lines.
  // Together they make the total of 500.00 checked next.
  EXPECT_EQ(books.lines_of(settlement), (std::vector<std::string>{"first day 200.00", "Schoonmaak 300.00"}));
  EXPECT_EQ(books.cell_of("period_settlement", settlement, "total"), amount("500.00"));
  FoundTable lines = books.table("settlement_line");
  const Row first = books.rows_referring("settlement_line", "settlement", settlement).front();
  // A settlement line carries over the account and cost centre of the booking it was taken from,
  // and positions count from 1.
  EXPECT_EQ(cell(lines.table, first, "account"), ref(books.costs));
  EXPECT_EQ(cell(lines.table, first, "cost_centre"), kade);
  EXPECT_EQ(cell(lines.table, first, "position"), Value::Integer{1});
  EXPECT_TRUE(cell(lines.table, first, "source").is<Value::AnyReference>());

  // Again, and into a second settlement of the same building: nothing more.
  ASSERT_TRUE(fill(settlement, books.building));
  // Same dates and same cost centre, so both settlements compete for the same bookings, which the
  // first one has already taken.
  const std::uint64_t second = books.settlement("2025-01-01", "2025-12-31");
  ASSERT_TRUE(fill(second, books.building));
  EXPECT_EQ(books.lines_of(settlement).size(), 2u);
  EXPECT_TRUE(books.lines_of(second).empty());
  // What was booked since is added; a line deleted by hand is taken again by any settlement.
  books.line(books.costs, "25.00", "2025-06-01", kade, Value(), text("late invoice"));
  // Just the late invoice is still free: the 200.00 and 300.00 bookings belong to the first
  // settlement, so one line is added instead of three.
  ASSERT_TRUE(fill(second, books.building));
  EXPECT_EQ(books.lines_of(second), (std::vector<std::string>{"late invoice 25.00"}));
}

// A costs settlement takes amounts with their ledger sign, a proceeds settlement turns it:
// -1000.00 in the ledger becomes 1000.00. The second half fills a costs settlement over 2026,
// which keeps the rent of 2025 out of it.
TEST_F(ServiceCostSettlementFill, ProceedsTurnTheSignAndReversalsCancelWithinThePeriod) {
  const Value kade = ref(books.building);
  const std::uint64_t revenue_line = books.line(books.costs, "-1000.00", "2025-05-01", kade, Value(), text("rent"));
  (void)revenue_line;
  const std::uint64_t settlement = books.settlement("2025-01-01", "2025-12-31", "share", "proceeds");
  ASSERT_TRUE(fill(settlement, books.building));
  EXPECT_EQ(books.lines_of(settlement), (std::vector<std::string>{"rent 1000.00"}));

  // A reversed entry and its reversal both count.
  const std::uint64_t cleaning = books.line(books.costs, "90.00", "2026-02-01", kade, Value(), text("cleaning"));
  // Booking a line gives the id of that line, while a reversal works on a whole entry, so the
  // entry is looked up through the line.
  const Value entry = books.cell_of("ledger_line", cleaning, "entry");
  {
    auto w = books.write();
    // The reversal is dated inside the period filled below, so the booking and its reversal land
    // in the same settlement.
    ASSERT_TRUE(reverse_entry(w, entry.get<Value::Reference>().id, day_number("2026-02-10")));
    ASSERT_TRUE(books.commit_answer(std::move(w)));
  }
  const std::uint64_t costs = books.settlement("2026-01-01", "2026-12-31");
  ASSERT_TRUE(fill(costs, books.building));
  // Skipping the reversed entry altogether would also total 0.00; comparing the two lines is what
  // tells the cases apart.
  EXPECT_EQ(books.lines_of(costs), (std::vector<std::string>{"cleaning 90.00", "cleaning -90.00"}));
  EXPECT_EQ(books.cell_of("period_settlement", costs, "total"), amount("0.00"));
}

// Advances are selected by account, relation and period, not by cost centre: Jansen's lines sit on
// the other building and still count. Payments are credits, so the sign is turned, and three times
// -150.00 gives 450.00.
TEST_F(ServiceCostSettlementFill, AdvancesAreWhatEachPartyPaidOnTheAdvanceAccountInThePeriod) {
  const std::uint64_t jansen = books.tenant("Jansen");
  const std::uint64_t visser = books.tenant("Visser");
  for (const char* date : {"2025-01-05", "2025-02-05", "2025-12-31"})
    books.line(books.advances, "-150.00", date, ref(books.other_building), ref(jansen));
  // Past the end of the period; counting it would raise Jansen's advance to 600.00.
  books.line(books.advances, "-150.00", "2026-01-05", Value(), ref(jansen));
  books.line(books.advances, "-99.00", "2025-03-05", Value(), ref(visser), Value(), "provisional");
  books.line(books.advances, "-12.00", "2025-03-05");  // no relation
  const std::uint64_t settlement = books.settlement("2025-01-01", "2025-12-31");
  const std::uint64_t first = books.party(settlement, {{"relation", ref(jansen)}});
  // Starts at 5.00 and must end at 0.00, because Visser's one payment is provisional. The fill
  // replaces an advance, even when it finds nothing, rather than adding to it.
  const std::uint64_t second = books.party(settlement, {{"relation", ref(visser)}, {"advance", amount("5.00")}});
  // A party without a relation receives what was booked without a relation, here the single line
  // of 12.00.
  const std::uint64_t nobody = books.party(settlement, {});
  ASSERT_TRUE(fill(settlement, books.building));
  EXPECT_EQ(books.cell_of("settlement_party", first, "advance"), amount("450.00"));
  EXPECT_EQ(books.cell_of("settlement_party", second, "advance"), amount("0.00"));
  EXPECT_EQ(books.cell_of("settlement_party", nobody, "advance"), amount("12.00"));
  // 450.00 + 0.00 + 12.00, one term per party.
  EXPECT_EQ(books.cell_of("period_settlement", settlement, "advances"), amount("462.00"));
}

// Plain PropertyBooks have no advance account in their settings. The fill then still succeeds and
// leaves the 75.00 as it was instead of setting it to zero. The second half goes back to the
// fixture's books for the refusals.
TEST_F(ServiceCostSettlementFill, WithoutAdvanceAccountTheAdvancesStayAndRefusalsLeaveNothing) {
  PropertyBooks bare;
  const std::uint64_t centre = bare.insert("cost_centre", {{"code", code("KADE")}});
  const std::uint64_t settlement = bare.insert("period_settlement", {{"start", day("2025-01-01")},
                                                                     {"end", day("2025-12-31")},
                                                                     {"state", bare.choice("period_settlement", "state", "open")}});
  const std::uint64_t party = bare.insert("settlement_party", {{"settlement", ref(settlement)},
                                                               {"advance", amount("75.00")}});
  ASSERT_TRUE(bare.run("fill_settlement", settlement, R"({"cost_centre": )" + std::to_string(centre) + "}"));
  EXPECT_EQ(bare.cell_of("settlement_party", party, "advance"), amount("75.00"));

  // Has a start but no end, so there is no period to select bookings by; the answer is the same as
  // for a settlement that does not exist.
  const std::uint64_t undated = books.insert("period_settlement", {{"start", day("2025-01-01")}});
  const std::uint64_t dated = books.settlement("2025-01-01", "2025-12-31");
  books.line(books.costs, "10.00", "2025-03-01", ref(books.building));
  struct Case {
    const char* name;
    std::optional<std::uint64_t> row;
    std::string params;
    std::string answer;
  };
  // The whole JSON body is compared, which fixes code, params and column at once. Leaving the cost
  // centre out and passing null must give the same answer, while a value of the wrong type gets a
  // different one.
  const Case cases[] = {
      {"no end", undated, R"({"cost_centre": 1})", R"({"code":"missing","params":{},"column":null})"},
      {"no settlement", 999, R"({"cost_centre": 1})", R"({"code":"missing","params":{},"column":null})"},
      {"no cost centre", dated, "{}", R"({"code":"required","params":{},"column":"cost_centre"})"},
      {"a null cost centre", dated, R"({"cost_centre": null})",
       R"({"code":"required","params":{},"column":"cost_centre"})"},
      {"a cost centre that is no id", dated, R"({"cost_centre": "KADE"})", invalid_body("cost_centre", "an id")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = books.write();
    const boost::json::object arguments = logic_test::parse_object(c.params);
    ActionCall call{c.row, w, books.state, arguments, day_number("2026-01-10")};
    auto refused = fill_settlement(call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), c.answer);
  }
  EXPECT_TRUE(books.rows("settlement_line").empty());
}

}  // namespace
}  // namespace tarnivel
