/*
 * Divides the costs of a settlement among its parties and checks each party's amount and result,
 * the result being the amount less the advance paid. The helper divided builds one settlement,
 * runs the action and returns a text per party; the cases differ in key, line amounts, rate and
 * the cells filled in for the parties. Settlements without parties and calls without an existing
 * row are refused.
 */
#include "logic/property/service_cost_settlement_divide.h"

#include <gtest/gtest.h>

#include "logic/property/service_cost_settlement_fixture.h"

namespace tarnivel::service_cost_settlement_divide_test {
namespace {

using namespace property_test;

// An empty member leaves that cell unset on the party, which is not the same as storing a zero.
// The part goes into the percentage column as a fraction, so "0.5" is half.
struct PartyCells {
  std::optional<const char*> share, part, advance;
};

// The settlement with its lines and parties, divided; each party's "amount result".
std::vector<std::string> divided(SettlementBooks& books, std::string_view key, std::vector<const char*> line_amounts,
                                 std::vector<PartyCells> parties, std::optional<const char*> rate = std::nullopt) {
  const std::uint64_t settlement = books.settlement("2025-01-01", "2025-12-31", key);
  if (rate) {
    EXPECT_TRUE(books.change("period_settlement", settlement, {{"rate", exact_price(*rate)}}));
  }
  for (const char* sum : line_amounts)
    books.insert("settlement_line", {{"settlement", ref(settlement)}, {"amount", amount(sum)}});
  std::vector<std::uint64_t> ids;
  for (const PartyCells& p : parties) {
    const std::uint64_t id = books.party(settlement, {});
    if (p.share) {
      EXPECT_TRUE(books.change("settlement_party", id, {{"share", exact_quantity(*p.share)}}));
    }
    if (p.part) {
      EXPECT_TRUE(books.change("settlement_party", id, {{"percentage", exact_percentage(*p.part)}}));
    }
    if (p.advance) {
      EXPECT_TRUE(books.change("settlement_party", id, {{"advance", amount(*p.advance)}}));
    }
    ids.push_back(id);
  }
  auto done = books.run("divide_settlement", settlement);
  // A refusal comes back as the only element, so a case can compare it like any other outcome.
  if (!done) return {body(done.error())};
  std::vector<std::string> out;
  for (std::uint64_t id : ids)
    out.push_back(cell_words(books.cell_of("settlement_party", id, "amount")) + " " +
                  cell_words(books.cell_of("settlement_party", id, "result")));
  // A second run computes the same and writes nothing.
  std::vector<std::uint64_t> txs;
  // The tx of each row is taken before the second run; if it is unchanged afterwards, the row was
  // not written again.
  for (std::uint64_t id : ids) txs.push_back(books.row("settlement_party", id)->tx);
  EXPECT_TRUE(books.run("divide_settlement", settlement));
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(books.row("settlement_party", ids[i])->tx, txs[i]);
  return out;
}

TEST(ServiceCostSettlementDivide, EachKeyGivesThePartiesTheirAmountsAndResults) {
  using V = std::vector<std::string>;
  SettlementBooks books;  // one settlement per case
  // 100.00 over three equal shares is 33.33 each, and the last party takes what is left, 33.34, so
  // that the amounts add up to the total.
  EXPECT_EQ(divided(books, "share", {"60.00", "40.00"}, {{"1", {}, {}}, {"1", {}, {}}, {"1", {}, {}}}),
            (V{"33.33 33.33", "33.33 33.33", "33.34 33.34"}));
  EXPECT_EQ(divided(books, "share", {"100.00"}, {{"0", {}, {}}}), (V{"100.00 100.00"}));
  // With no shares to divide by, the others get nil and the whole sum falls to the last party.
  EXPECT_EQ(divided(books, "share", {"100.00"}, {{"0", {}, {}}, {{}, {}, {}}}), (V{"0.00 0.00", "100.00 100.00"}));
  EXPECT_EQ(divided(books, "share", {"-100.00"}, {{"2", {}, {}}, {"1", {}, {}}}), (V{"-66.67 -66.67", "-33.33 -33.33"}));
  // Percentages are applied one by one: 1000.00 x 0.333333 = 333.33 for each party, and the
  // missing cent is not handed to the last.
  EXPECT_EQ(divided(books, "percentage", {"1000.00"},
                    {{{}, "0.333333", {}}, {{}, "0.333333", {}}, {{}, "0.333333", "400.00"}}),
            (V{"333.33 333.33", "333.33 333.33", "333.33 -66.67"}));
  // With a rate the reading is multiplied and the line total of 999.00 plays no part: 12.5 x 3.10
  // = 38.75, less 50.00 is -11.25.
  EXPECT_EQ(divided(books, "metered", {"999.00"}, {{"12.5", {}, "50.00"}, {"1.005", {}, {}}}, "3.10"),
            (V{"38.75 -11.25", "3.12 3.12"}));
  // Exactly half a cent rounds up, 1.005 to 1.01. Binary floating point would hold 1.005 slightly
  // too low and give 1.00.
  EXPECT_EQ(divided(books, "metered", {"10.00"}, {{"1.005", {}, {}}}, "1.00"), (V{"1.01 1.01"}));
  // Without a rate the readings serve as shares: 90.00 divided 1 to 2.
  EXPECT_EQ(divided(books, "metered", {"90.00"}, {{"1", {}, {}}, {"2", {}, {}}}), (V{"30.00 30.00", "60.00 60.00"}));
  // Without cost lines the amounts are nil and each party gets the whole advance back as a
  // negative result.
  EXPECT_EQ(divided(books, "share", {}, {{"1", {}, "600.00"}, {"1", {}, "25.00"}}), (V{"0.00 -600.00", "0.00 -25.00"}));
  EXPECT_EQ(divided(books, "percentage", {}, {{{}, "0.5", "600.00"}}), (V{"0.00 -600.00"}));
  EXPECT_EQ(divided(books, "share", {"1024.80"}, {{"1", {}, "600.00"}, {"1", {}, "600.00"}}),
            (V{"512.40 -87.60", "512.40 -87.60"}));
}

TEST(ServiceCostSettlementDivide, ASettlementWithoutPartiesOrWithoutRowIsRefused) {
  SettlementBooks books;
  EXPECT_EQ(divided(books, "share", {"10.00"}, {}), (std::vector<std::string>{state_body("no_parties")}));
  auto w = books.write();
  const boost::json::object none;
  // The action is called directly here, first without a row and then with one that does not exist;
  // both must give the same error.
  for (std::optional<std::uint64_t> row : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(999)}) {
    ActionCall call{row, w, books.state, none, day_number("2026-01-10")};
    auto refused = divide_settlement(call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "missing");
  }
}

}  // namespace
}  // namespace tarnivel
