// Settling submitted claims: by hand (reject, resubmit) and from the payers' returns,
// with the reversal of the submission and the write-off of a shortfall.
#include <gtest/gtest.h>

#include <functional>

#include "logic/care/care_claim_returns.h"
#include "logic/care/care_fixture.h"

namespace tarnivel::care_claim_returns_test {
namespace {

using namespace care_test;

// The fixture submits claims, records what the payer granted and settles them in one run.
// Submitting books the first entry; a row in claim_return changes nothing until process() runs the
// action over the submitted claims. A claim is then accepted, rejected or left as submitted, and
// later_entries() shows what the settling booked: a write-off for a shortfall, a reversal for a
// rejection. Returns therefore have to be given before process(), and the insurers' account
// shipped before the first submission.
class ClaimReturns : public ::testing::Test {
 protected:
  ClaimReturns() { revenue = books.ship_insurers_account(); }

  // A submitted claim with a line per tariff.
  std::uint64_t submitted(std::vector<const char*> tariffs, std::vector<std::uint64_t>* lines = nullptr) {
    // The fixed date makes the numbers run from DC2026-0001 in the order of the calls, which the
    // expected descriptions and messages rely on.
    const std::uint64_t claim = books.claim("2026-02-20");
    for (const char* tariff : tariffs) {
      const std::uint64_t line = books.line_of(claim, tariff);
      if (lines != nullptr) lines->push_back(line);
    }
    auto done = books.run("submit_claim", claim);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed submission is
    // reported and the claim's id is returned all the same.
    EXPECT_TRUE(done) << body(done.error());
    return claim;
  }
  // Without a line the return is about the whole claim; without a granted amount it decides
  // nothing. The code is the same for all of them, so the outcomes below follow from the amounts.
  void give_back(std::uint64_t claim, std::optional<std::uint64_t> line, std::optional<const char*> granted) {
    books.insert("claim_return", {{"claim", ref(claim)}, {"line", line ? ref(*line) : Value()},
                                  {"code", code("01")}, {"granted", granted ? amount(*granted) : Value()}});
  }
  void process() {
    auto done = books.run("process_returns", std::nullopt);
    ASSERT_TRUE(done) << body(done.error());
  }
  // The entries booked for the claim after its submission: the reversal or the write-off.
  std::vector<std::uint64_t> later_entries(std::uint64_t claim) {
    std::vector<std::uint64_t> entries = books.entries_of("claim", claim);
    // The claim keeps pointing at its submission after a rejection, so that entry can be taken
    // out. After resubmit_claim it points at none, and the list would then hold the old submission
    // too.
    std::erase(entries, books.entry_of("claim", claim));
    return entries;
  }

  Claims books;
  std::uint64_t revenue = 0;
};

TEST_F(ClaimReturns, AClaimLevelReturnDecidesTheClaim) {
  const std::uint64_t whole = submitted({"100.00"});
  give_back(whole, std::nullopt, "100.00");
  give_back(whole, std::nullopt, "0.00");  // a later claim-level return is ignored
  const std::uint64_t short_paid = submitted({"60.00", "40.00"});
  give_back(short_paid, std::nullopt, "80.00");
  const std::uint64_t refused = submitted({"100.00"});
  give_back(refused, std::nullopt, std::nullopt);  // grants nothing yet: does not count
  // The return without an amount is passed over although it came first, and this one decides.
  // Granting nothing at all means a rejection, not a write-off of the full 100.00.
  give_back(refused, std::nullopt, "0.00");
  const std::uint64_t overpaid = submitted({"100.00"});
  // More than was claimed is accepted as it is; nothing is booked for the surplus of 20.00.
  give_back(overpaid, std::nullopt, "120.00");
  process();

  EXPECT_EQ(books.choice_of("claim", whole, "state"), "accepted");
  EXPECT_TRUE(later_entries(whole).empty());
  EXPECT_EQ(books.choice_of("claim", overpaid, "state"), "accepted");
  EXPECT_TRUE(later_entries(overpaid).empty());

  EXPECT_EQ(books.choice_of("claim", short_paid, "state"), "accepted");
  const std::vector<std::uint64_t> write_off = later_entries(short_paid);
  ASSERT_EQ(write_off.size(), 1u);
  // Of 60.00 + 40.00 claimed, 80.00 was granted. The missing 20.00 goes back from the revenue
  // account and off the receivables, in one pair of lines for the whole claim.
  EXPECT_EQ(books.entry_lines(write_off[0]),
            (std::vector<LedgerLineView>{{books.code_of(revenue), "20.00", ""}, {"1300", "-20.00", ""}}));
  // The shortfall and the rejection correct the claim's own period, which is open.
  EXPECT_EQ(cell_words(books.cell_of("entry", write_off[0], "date")), "2026-02-20");
  // This was the second claim submitted in the test, hence 0002.
  EXPECT_EQ(cell_words(books.cell_of("entry", write_off[0], "description")), "DC2026-0002");

  EXPECT_EQ(books.choice_of("claim", refused, "state"), "rejected");
  const std::vector<std::uint64_t> reversal = later_entries(refused);
  ASSERT_EQ(reversal.size(), 1u);
  // A rejection is booked as the reversal of the submission's entry and linked to it.
  EXPECT_EQ(books.cell_of("entry", reversal[0], "reversal_of"), ref(books.entry_of("claim", refused)));
  EXPECT_EQ(cell_words(books.cell_of("entry", reversal[0], "date")), "2026-02-20");
}

TEST_F(ClaimReturns, AShortfallThatCannotBeWrittenOffRefusesTheSettling) {
  // Accepted for 80.00 of 100.00, the claim would leave 20.00 in the receivables with
  // nothing booked against it: the settling is refused and the claim stays submitted.
  const std::uint64_t claim = submitted({"100.00"});
  give_back(claim, std::nullopt, "80.00");
  // The original values are read before any case clears them, since put_back restores them in the
  // same books.
  const Value receivables = books.cell_of("settings", 1, "receivables_account");
  const Value sales = books.choice("journal", "type", "sales");
  const Value general = books.choice("journal", "type", "general");
  // A run can cover many claims, so the reason starts with the number of the claim that stopped
  // it. A missing receivables account is reported here on its own column, whereas submit_claim
  // puts it on amount.
  struct Case {
    const char* name;
    std::function<void()> take_away;
    std::function<void()> put_back;
    std::string answer;
  } cases[] = {
      {"no receivables account", [&] { books.settings({{"receivables_account", Value()}}); },
       [&] { books.settings({{"receivables_account", receivables}}); },
       R"({"code":"invalid","params":{"why":"claim DC2026-0001: the settings name no receivables_account"},)"
       R"("column":"receivables_account"})"},
      {"no sales journal", [&] { EXPECT_TRUE(books.change("journal", books.sales_journal, {{"type", general}})); },
       [&] { EXPECT_TRUE(books.change("journal", books.sales_journal, {{"type", sales}})); },
       R"({"code":"invalid","params":{"why":"claim DC2026-0001: no sales journal"},"column":"amount"})"},
  };
  // All cases share one claim and one return. That works only because a refused run leaves the
  // claim submitted and the return usable, which the successful process() after the loop confirms.
  for (const Case& c : cases) {
    c.take_away();
    auto refused = books.run("process_returns", std::nullopt);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(body(refused.error()), c.answer) << c.name;
    EXPECT_EQ(books.choice_of("claim", claim, "state"), "submitted") << c.name;
    EXPECT_TRUE(later_entries(claim).empty()) << c.name;
    c.put_back();
  }
  process();
  EXPECT_EQ(books.choice_of("claim", claim, "state"), "accepted");
  EXPECT_EQ(later_entries(claim).size(), 1u);
}

TEST_F(ClaimReturns, LineReturnsDecideOnlyWhenEveryLineHasOne) {
  std::vector<std::uint64_t> split_lines, open_lines, twice_lines;
  const std::uint64_t split = submitted({"50.00", "50.00"}, &split_lines);
  // 30.00 + 0.00 is granted of 100.00. One line at zero does not reject the claim: it is accepted
  // and 70.00 is written off.
  give_back(split, split_lines[0], "30.00");
  give_back(split, split_lines[1], "0.00");
  const std::uint64_t open = submitted({"50.00", "50.00"}, &open_lines);
  give_back(open, open_lines[0], "50.00");
  give_back(open, open_lines[1], std::nullopt);  // no amount: the line is not decided
  const std::uint64_t twice = submitted({"50.00"}, &twice_lines);
  give_back(twice, twice_lines[0], "0.00");  // the lower id decides
  give_back(twice, twice_lines[0], "50.00");
  // With no lines, "every line has a return" would hold trivially; the claim must stay submitted
  // all the same.
  const std::uint64_t empty = submitted({});
  process();

  EXPECT_EQ(books.choice_of("claim", split, "state"), "accepted");
  ASSERT_EQ(later_entries(split).size(), 1u);
  // The first line of a write-off is the one on the revenue account, so its amount is the positive
  // shortfall.
  EXPECT_EQ(books.entry_lines(later_entries(split)[0])[0].amount, "70.00");
  EXPECT_EQ(books.choice_of("claim", open, "state"), "submitted");
  EXPECT_EQ(books.choice_of("claim", twice, "state"), "rejected");
  EXPECT_EQ(books.choice_of("claim", empty, "state"), "submitted");

  // Settled claims are never settled again.
  const std::size_t entries = books.rows("entry").size();
  // The claims left undecided are looked at again here, but without new returns they book nothing
  // either.
  process();
  EXPECT_EQ(books.rows("entry").size(), entries);
}

TEST_F(ClaimReturns, RejectingReversesOnceAndResubmittingPostsAnew) {
  const std::uint64_t claim = submitted({"100.00"});
  const std::uint64_t first = books.entry_of("claim", claim);
  ASSERT_TRUE(books.run("reject_claim", claim));
  EXPECT_EQ(books.choice_of("claim", claim, "state"), "rejected");
  // Rejecting leaves the claim's link to its first entry in place; only resubmitting clears it, so
  // that the next submission posts an entry of its own.
  EXPECT_EQ(books.entry_of("claim", claim), first);
  EXPECT_EQ(later_entries(claim).size(), 1u);

  ASSERT_TRUE(books.run("resubmit_claim", claim));
  EXPECT_EQ(books.choice_of("claim", claim, "state"), "to_submit");
  EXPECT_EQ(books.entry_of("claim", claim), 0u);
  ASSERT_TRUE(books.run("submit_claim", claim));
  const std::uint64_t second = books.entry_of("claim", claim);
  EXPECT_NE(second, first);
  EXPECT_EQ(books.choice_of("entry", first, "state"), "reversed");

  // A claim whose entry was already reversed gets no second reversal.
  auto w = books.write();
  // The entry is reversed directly, outside the claim's actions, so the claim itself is still
  // submitted and can be rejected.
  ASSERT_TRUE(reverse_entry(w, second, day_number("2026-02-21")));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  const std::size_t entries = books.rows("entry").size();
  // The rejection still succeeds; it only skips the booking, as a second reversal would count the
  // correction twice.
  ASSERT_TRUE(books.run("reject_claim", claim));
  EXPECT_EQ(books.rows("entry").size(), entries);
}

TEST_F(ClaimReturns, WithoutItsTablesOrRowTheActionsAnswerMissing) {
  auto no_row = books.run("reject_claim", 999);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error().code, "missing");
  // This release has the action but only a relation table. The claim modules are loaded without
  // the tables they work on and have to answer with an error.
  Care bare(std::vector<Module>(claim_modules().begin(), claim_modules().end()),
            care_release(R"("relation": {"columns": {}})", R"("process_returns": {})"));
  auto missing = bare.run("process_returns", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
