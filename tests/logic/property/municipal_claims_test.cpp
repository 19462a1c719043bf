/*
 * Checks how a municipal claim is totalled from its lines and how the ledger follows the amount
 * due. Each commit compares what is due with what the claim has already booked and adds an entry
 * for the difference, so earlier entries are never rewritten and a claim may gather several. A
 * draft or rejected claim owes nothing, a submitted or approved one owes its total, or the
 * approved amount where one is filled in. The remaining tests cover the refusals: missing accounts
 * or journal, and amounts that leave the range. Most read the entries back as text, one "account
 * amount" string per ledger line.
 */
#include "logic/property/municipal_claims.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "logic/property/property_fixture.h"

namespace tarnivel::municipal_claims_test {
namespace {

using namespace property_test;

class MunicipalClaims : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t utrecht = books.insert("relation", {{"name", text("Gemeente Utrecht")}});
  // The account that takes the revenue side of the claims in this fixture, hence the 8600 in the
  // expected entries.
  std::uint64_t municipalities = books.shipped_account("municipal.municipalities", "8600", "result", "credit");

  // A claim with lines of the amounts (tariff 1, the volume the amount), written together.
  std::uint64_t claim(std::string_view state, std::vector<const char*> amounts, std::string_view date = "2026-07-01") {
    FoundTable claims = books.table("municipal_claim");
    FoundTable lines = books.table("municipal_claim_line");
    // Claim and lines share one write, so a claim created as submitted is booked once for its full
    // total.
    auto w = books.write();
    const std::uint64_t id = add_row(w, claims.number, make_row(claims.table, {{"date", day(date)},
                                                                               {"municipality", ref(utrecht)},
                                                                               {"state", state_of(state)}}));
    // With tariff 1 the volume passes through pricing unchanged: "300.00" gives a line of 300.00.
    for (const char* sum : amounts)
      add_row(w, lines.number, make_row(lines.table, {{"claim", ref(id)}, {"tariff", exact_price("1")}, {"volume", exact_quantity(sum)}}));
    if (auto done = books.commit_answer(std::move(w)); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // A claim with lines of 10^20 at 9 * 10^15 each, written together: its id and the
  // commit's answer. One line holds its amount; two leave the range.
  std::pair<std::uint64_t, std::expected<void, ApiError>> huge_claim(std::string_view state, int lines_count) {
    // Each line is 9 * 10^35, or 9 * 10^37 cents. A signed 128-bit integer ends near 1.7 * 10^38,
    // so one line fits and two, at 1.8 * 10^38, do not. The answer is returned rather than
    // reported as a failure because the callers expect a refusal.
    FoundTable claims = books.table("municipal_claim");
    FoundTable lines = books.table("municipal_claim_line");
    auto w = books.write();
    const std::uint64_t id = add_row(w, claims.number, make_row(claims.table, {{"date", day("2026-07-01")},
                                                                               {"municipality", ref(utrecht)},
                                                                               {"state", state_of(state)}}));
    for (int i = 0; i < lines_count; ++i)
      add_row(w, lines.number, make_row(lines.table, {{"claim", ref(id)}, {"tariff", exact_price("9000000000000000")},
                                                      {"volume", exact_quantity("100000000000000000000")}}));
    return {id, books.commit_answer(std::move(w))};
  }
  Value state_of(std::string_view state) { return books.choice("municipal_claim", "state", state); }
  // The claim's entries, each as its ledger lines in text. The tests compare the whole list, so an
  // extra entry fails them as much as a wrong amount.
  std::vector<std::vector<std::string>> entries(std::uint64_t id) {
    std::vector<std::vector<std::string>> out;
    for (std::uint64_t entry : books.entries_of("municipal_claim", id)) out.push_back(books.entry_texts(entry));
    return out;
  }
};

TEST_F(MunicipalClaims, TheLedgerFollowsTheClaimsAmountDue) {
  const std::uint64_t id = claim("draft", {"300.00", "200.00"});
  EXPECT_EQ(serial(books.cell_of("municipal_claim", id, "number")), "2026-0001");
  EXPECT_EQ(books.cell_of("municipal_claim", id, "total"), amount("500.00"));
  EXPECT_TRUE(books.entries_of("municipal_claim", id).empty());

  // Submitting makes the whole total due: 500.00 on the receivable, against the same amount on
  // revenue.
  ASSERT_TRUE(books.change("municipal_claim", id, {{"state", state_of("submitted")}}));
  const std::vector<std::uint64_t> first = books.entries_of("municipal_claim", id);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(books.entry_texts(first[0]), (std::vector<std::string>{"1300 500.00", "8600 -500.00"}));
  EXPECT_EQ(books.cell_of("entry", first[0], "date"), day("2026-07-01"));
  EXPECT_EQ(books.cell_of("entry", first[0], "journal"), ref(books.sales_journal));
  EXPECT_EQ(books.cell_of("entry", first[0], "description"), text("2026-0001"));
  EXPECT_EQ(books.cell_of("municipal_claim", id, "entry"), ref(first[0]));

  // The approved amount counts as soon as it is filled in, even while the state is still
  // submitted: 450.00 due less 500.00 booked gives -50.00.
  ASSERT_TRUE(books.change("municipal_claim", id, {{"approved", amount("450.00")}}));
  std::vector<std::uint64_t> all = books.entries_of("municipal_claim", id);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(books.entry_texts(all[1]), (std::vector<std::string>{"1300 -50.00", "8600 50.00"}));
  // The difference corrects the claim: on its date, which is open.
  EXPECT_EQ(books.cell_of("entry", all[1], "date"), day("2026-07-01"));
  // The claim's `entry` keeps pointing at the first booking, not at the latest correction.
  EXPECT_EQ(books.cell_of("municipal_claim", id, "entry"), ref(first[0]));

  // The amount due stays 450.00, so this change of state books nothing.
  ASSERT_TRUE(books.change("municipal_claim", id, {{"state", state_of("approved")}}));
  EXPECT_EQ(books.entries_of("municipal_claim", id).size(), 2u);
  // Rejection brings the amount due to zero and reverses what is left: 500.00 - 50.00 - 450.00 =
  // 0.
  ASSERT_TRUE(books.change("municipal_claim", id, {{"state", state_of("rejected")}}));
  all = books.entries_of("municipal_claim", id);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(books.entry_texts(all[2]), (std::vector<std::string>{"1300 -450.00", "8600 450.00"}));
}

// The receivables account the settings name may change after a claim was booked: what
// the claim put on its receivable stays booked, and only a later difference goes to the
// account named then.
TEST_F(MunicipalClaims, ABookedClaimIsNotBookedAgainAfterTheReceivablesAccountChanges) {
  const std::uint64_t id = claim("submitted", {"37.04"});
  ASSERT_EQ(entries(id), (std::vector<std::vector<std::string>>{{"1300 37.04", "8600 -37.04"}}));
  books.settings({{"receivables_account", ref(books.account("1310", "balance"))}});
  // This write changes no amount; it only makes the claim be looked at again. Counting just the
  // bookings on the new account 1310 would find nothing there and book the 37.04 a second time.
  ASSERT_TRUE(books.change("municipal_claim", id, {{"approved", Value()}}));
  EXPECT_EQ(entries(id).size(), 1u);
  // 30.00 due less 37.04 booked is -7.04. It lands on 1310 while 1300 keeps its 37.04, so the two
  // receivables accounts together show the 30.00.
  ASSERT_TRUE(books.change("municipal_claim", id, {{"approved", amount("30.00")}}));
  EXPECT_EQ(entries(id), (std::vector<std::vector<std::string>>{{"1300 37.04", "8600 -37.04"},
                                                                 {"1310 -7.04", "8600 7.04"}}));
}

TEST_F(MunicipalClaims, LinesMovedOrDeletedRecomputeEveryClaimConcerned) {
  const std::uint64_t a = claim("submitted", {"100.00"});
  const std::uint64_t b = claim("draft", {"40.00"});
  EXPECT_EQ(serial(books.cell_of("municipal_claim", b, "number")), "2026-0002");
  const Row line = books.rows_referring("municipal_claim_line", "claim", a).front();
  // The line leaves one claim for another, so both totals have to change in this one commit:
  // 100.00 to 0.00 and 40.00 to 140.00.
  ASSERT_TRUE(books.change("municipal_claim_line", line.id, {{"claim", ref(b)}}));
  EXPECT_EQ(books.cell_of("municipal_claim", a, "total"), amount("0.00"));
  EXPECT_EQ(books.cell_of("municipal_claim", b, "total"), amount("140.00"));
  // The submitted claim gets a reversing entry for the amount that left it; the draft one books
  // nothing, whatever its total.
  EXPECT_EQ(entries(a), (std::vector<std::vector<std::string>>{{"1300 100.00", "8600 -100.00"},
                                                                 {"1300 -100.00", "8600 100.00"}}));
  EXPECT_TRUE(entries(b).empty());
  // After a delete the line no longer names its claim, yet that claim must still be recomputed,
  // from 140.00 back to 40.00.
  ASSERT_TRUE(books.remove("municipal_claim_line", line.id));
  EXPECT_EQ(books.cell_of("municipal_claim", b, "total"), amount("40.00"));
  // A due claim of zero books nothing.
  EXPECT_TRUE(entries(claim("submitted", {})).empty());
}

TEST_F(MunicipalClaims, ADueClaimNeedsTheAccountsAndASalesJournal) {
  // A separate set of books without the fixture's 8600 account, so that the search for a revenue
  // account can come up empty.
  PropertyBooks bare;
  const std::uint64_t who = bare.insert("relation", {{"name", text("Gemeente")}});
  bare.settings({{"receivables_account", Value()}, {"revenue_account", Value()}});
  const std::uint64_t id = bare.insert("municipal_claim", {{"date", day("2026-07-01")}, {"municipality", ref(who)},
                                                           {"state", bare.choice("municipal_claim", "state", "draft")}});
  bare.insert("municipal_claim_line", {{"claim", ref(id)}, {"tariff", exact_price("1")}, {"volume", exact_quantity("10")}});
  struct Step {
    std::function<void()> prepare;
    const char* why;
  };
  // The steps build on each other and must stay in this order: each one clears the obstacle
  // reported before it, so that the next one shows. The last also turns the sales journal into a
  // general one to create its own obstacle.
  const Step steps[] = {
      {[] {}, "the settings name no receivables_account"},
      {[&] { bare.settings({{"receivables_account", ref(bare.receivables)}}); }, "no revenue account for the municipalities"},
      {[&] {
         bare.settings({{"revenue_account", ref(bare.revenue)}});
         ASSERT_TRUE(bare.change("journal", bare.sales_journal, {{"type", bare.choice("journal", "type", "general")}}));
       },
       "no sales journal"},
  };
  for (const Step& step : steps) {
    step.prepare();
    // A refused commit leaves the claim in draft, so every step tries the same move again.
    auto refused = bare.change("municipal_claim", id, {{"state", bare.choice("municipal_claim", "state", "submitted")}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), invalid_body("state", step.why, "Enum"));
  }
  // With the journal restored nothing is missing any more. The revenue goes to 8000, the settings'
  // revenue account, as these books have no account of their own for the municipalities.
  ASSERT_TRUE(bare.change("journal", bare.sales_journal, {{"type", bare.choice("journal", "type", "sales")}}));
  ASSERT_TRUE(bare.change("municipal_claim", id, {{"state", bare.choice("municipal_claim", "state", "submitted")}}));
  EXPECT_EQ(bare.entry_texts(bare.entries_of("municipal_claim", id).front()),
            (std::vector<std::string>{"1300 10.00", "8000 -10.00"}));
}

// Lines of 10^20 at 9 * 10^15 each hold their amount, but two of them leave the range: the
// claim's total refuses the commit rather than wrapping.
TEST_F(MunicipalClaims, ATotalBeyondTheRangeRefusesTheCommit) {
  // Even a draft, which books nothing, is refused, because the total is computed in every state.
  auto refused = huge_claim("draft", 2).second;
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("total", "too large", "Amount"));
}

// A claim of 9 * 10^35 is not booked: the ledger holds no line beyond thirty whole digits.
// A booked claim approved at the least amount a store may hold: the correction to book
// leaves the range and refuses the commit on `total` rather than booking a wrapped amount.
TEST_F(MunicipalClaims, ACorrectionBeyondTheRangeRefusesTheCommit) {
  // A single line keeps the total within range, so here the refusal comes from the ledger and
  // names `amount` instead of `total`.
  auto refused_booking = huge_claim("submitted", 1).second;
  ASSERT_FALSE(refused_booking);
  EXPECT_EQ(body(refused_booking.error()), invalid_body("amount", "too large", "Amount"));

  const std::uint64_t id = claim("submitted", {"500.00"});
  ASSERT_EQ(entries(id).size(), 1u);
  // The correction would be the lowest 128-bit value less the 50000 cents already booked, which
  // falls below the range.
  auto refused = books.change("municipal_claim", id, {{"approved", Value::Amount{std::numeric_limits<i128>::min()}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("total", "too large", "Amount"));
  // The refused change leaves the first booking as the claim's only entry.
  EXPECT_EQ(entries(id).size(), 1u);
}

}  // namespace
}  // namespace tarnivel
