// The claims module's commit hook: claim numbers by the year of their date, line
// positions, tariffs from the payer's contract or the treatment code, line amounts and
// the claim's total.
#include <gtest/gtest.h>

#include "logic/care/care_claim_hook.h"
#include "logic/care/care_fixture.h"

namespace tarnivel::care_claim_hook_test {
namespace {

using namespace care_test;

std::string tariff_of(Claims& books, std::uint64_t line) { return money(rescaled_price(books.cell_of("claim_line", line, "tariff"))); }

TEST(ClaimHook, TheTariffComesFromThePayersContractValidOnTheDayElseFromTheCode) {
  Claims books;
  auto contract = [&](std::uint64_t payer, std::string_view tariff, std::string_view from,
                      std::optional<std::string_view> to) {
    books.insert("contracted_tariff", {{"payer", ref(payer)}, {"treatment_code", ref(books.treatment)},
                                       {"tariff", price_of(tariff)}, {"valid", valid(from, to)}});
  };
  contract(books.other_insurer, "99.00", "2000-01-01", std::nullopt);  // another payer's, never used
  contract(books.insurer, "30.00", "2026-01-01", "2026-03-31");
  contract(books.insurer, "35.00", "2026-01-01", std::nullopt);  // also valid; the lower id wins
  const std::uint64_t claim = books.claim("2026-04-10");
  const std::uint64_t unpaid = books.claim("2026-04-10", books.patient);  // a payer without a contract

  const struct {
    std::uint64_t claim;
    const char* date;
    const char* tariff;
  } cases[] = {
      {claim, "2026-02-15", "30.00"},   {claim, "2026-03-31", "30.00"},  // the contract's last day
      {claim, "2026-04-01", "35.00"},   {claim, "2025-12-31", "40.00"},  // before every contract: the code's own
      {unpaid, "2026-02-15", "40.00"},
  };
  for (const auto& c : cases) {
    auto [answer, line] = books.add_line(c.claim, {}, c.date);
    ASSERT_TRUE(answer) << body(answer.error());
    EXPECT_EQ(tariff_of(books, line), c.tariff) << c.date;
  }

  // A tariff the user gave is kept; a later change of the payer re-prices nothing.
  auto [given, line] = books.add_line(claim, {{"tariff", price_of("12.00")}});
  ASSERT_TRUE(given);
  ASSERT_TRUE(books.change("claim", claim, {{"payer", ref(books.other_insurer)}}));
  EXPECT_EQ(tariff_of(books, line), "12.00");

  // Without a contract or an own tariff the line cannot be priced and is refused.
  ASSERT_TRUE(books.change("treatment_code", books.treatment, {{"tariff", Value()}}));
  auto [refused, ignored] = books.add_line(unpaid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "required");
  EXPECT_EQ(refused.error().column().value_or(""), "tariff");
}

TEST(ClaimHook, LineAmountsAreRoundedHalfAwayFromZeroAndTheClaimSumsThem) {
  Claims books;
  const std::uint64_t claim = books.claim("2026-02-01");
  const struct {
    const char* quantity;
    const char* tariff;
    const char* amount;
  } cases[] = {{"3", "12.345", "37.04"}, {"-1", "0.005", "-0.01"}, {"2.5", "10.00", "25.00"}, {"0", "10.00", "0.00"}};
  for (const auto& c : cases) {
    auto [answer, line] = books.add_line(claim, {{"quantity", quantity_of(c.quantity)}, {"tariff", price_of(c.tariff)},
                                                 {"amount", amount("999.99")}});  // a typed amount is replaced
    ASSERT_TRUE(answer) << body(answer.error());
    EXPECT_EQ(money(books.cell_of("claim_line", line, "amount")), c.amount) << c.quantity << " x " << c.tariff;
  }
  EXPECT_EQ(money(books.cell_of("claim", claim, "amount")), "62.03");

  // A change of the claim alone leaves its amount as it stands.
  ASSERT_TRUE(books.change("claim", claim, {{"amount", amount("1.00")}, {"notes", text("nagekeken")}}));
  EXPECT_EQ(money(books.cell_of("claim", claim, "amount")), "1.00");
}

TEST(ClaimHook, MovingOrDeletingLinesReTotalsEveryClaimTheyLeftOrJoined) {
  Claims books;
  const std::uint64_t first = books.claim("2026-02-01");
  const std::uint64_t second = books.claim("2026-02-01");
  const std::uint64_t moved = books.line_of(first, "100.00");
  const std::uint64_t kept = books.line_of(first, "50.00");
  ASSERT_TRUE(books.change("claim_line", moved, {{"claim", ref(second)}}));
  EXPECT_EQ(money(books.cell_of("claim", first, "amount")), "50.00");
  EXPECT_EQ(money(books.cell_of("claim", second, "amount")), "100.00");
  ASSERT_TRUE(books.remove("claim_line", kept));
  EXPECT_EQ(money(books.cell_of("claim", first, "amount")), "0.00");
}

TEST(ClaimHook, ClaimsAreNumberedByTheYearOfTheirDateAndLinesByTheirClaim) {
  Claims books;
  const std::uint64_t late = books.claim("2025-12-31");
  const std::uint64_t first = books.claim("2026-01-05");
  const std::uint64_t second = books.claim("2026-01-04");
  EXPECT_EQ(serial(books.cell_of("claim", late, "number")), "DC2025-0001");
  EXPECT_EQ(serial(books.cell_of("claim", first, "number")), "DC2026-0001");
  EXPECT_EQ(serial(books.cell_of("claim", second, "number")), "DC2026-0002");

  books.line_of(first, "1.00");
  FoundTable lines = books.table("claim_line");
  auto w = books.write();
  std::vector<std::uint64_t> added;
  for (int n = 0; n < 2; ++n)
    added.push_back(add_row(w, lines.number, make_row(lines.table, {{"claim", ref(first)}, {"date", day("2026-01-05")},
                                                                    {"treatment_code", ref(books.treatment)}})));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(cell_words(books.cell_of("claim_line", added[0], "position")), "2");
  EXPECT_EQ(cell_words(books.cell_of("claim_line", added[1], "position")), "3");
  EXPECT_EQ(money(books.cell_of("claim", first, "amount")), "81.00");
}

}  // namespace
}  // namespace tarnivel
