// Submitting a claim through the action runner: the entry in the sales journal with the
// receivables, revenue and VAT lines, and the refusals that leave the claim unsubmitted.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "logic/care/care_claim_posting.h"
#include "logic/care/care_fixture.h"

namespace tarnivel::care_claim_posting_test {
namespace {

using namespace care_test;

// The tests fill a claim with lines, run submit_claim on it and read back the claim and the entry
// it booked. An entry's amounts are signed and sum to zero: receivables positive, revenue and VAT
// negative. The last field of an expected line is the VAT over that line, empty where there is
// none. Account and VAT code are found through the treatment code's product at submission, so a
// test may still change those after adding a line. A refused submission must leave the claim and
// the journal as they were.
TEST(ClaimPosting, AClaimWithoutProductsIsCreditedToTheAccountShippedForInsurers) {
  Claims books;
  const std::uint64_t revenue = books.ship_insurers_account();
  const std::uint64_t claim = books.claim("2026-02-20");
  books.line_of(claim, "100.00");
  books.line_of(claim, "50.00");
  auto submitted = books.run("submit_claim", claim);
  ASSERT_TRUE(submitted) << body(submitted.error());

  EXPECT_EQ(books.choice_of("claim", claim, "state"), "submitted");
  EXPECT_TRUE(books.cell_of("claim", claim, "submitted_on").is<Value::Timestamp>());
  const std::uint64_t entry = books.entry_of("claim", claim);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(books.entries_of("claim", claim), std::vector<std::uint64_t>{entry});
  // The two claim lines credit the same account yet stay separate ledger lines; only the
  // receivables are summed: 100.00 + 50.00 = 150.00.
  EXPECT_EQ(books.entry_lines(entry), (std::vector<LedgerLineView>{{"1300", "150.00", ""},
                                                                   {books.code_of(revenue), "-100.00", ""},
                                                                   {books.code_of(revenue), "-50.00", ""}}));
  // The entry takes the date of the claim, and its description is the claim's number.
  EXPECT_EQ(cell_words(books.cell_of("entry", entry, "date")), "2026-02-20");
  EXPECT_EQ(cell_words(books.cell_of("entry", entry, "journal")), ref_text(books.sales_journal));
  EXPECT_EQ(cell_words(books.cell_of("entry", entry, "description")), "DC2026-0001");
  FoundTable ledger_lines = books.table("ledger_line");
  // Reading the whole table is enough here, because this submission booked the only entry. The
  // payer and the claim number belong on the revenue lines as well, not just on the receivables
  // line.
  for (const Row& line : books.rows("ledger_line")) {
    EXPECT_EQ(cell(ledger_lines.table, line, "relation"), ref(books.insurer));
    EXPECT_EQ(cell_words(cell(ledger_lines.table, line, "document")), "DC2026-0001");
  }
}

TEST(ClaimPosting, VatOfTheProductsCodesIsGatheredPerPayableAccount) {
  Claims books;
  // The revenue account of the product's group is the one credited, which is why 8200 is expected
  // on all three lines below.
  const std::uint64_t group_revenue = books.account("8200", "result", "credit");
  const std::uint64_t group = books.insert("product_group", {{"name", text("Behandelingen")},
                                                             {"revenue_account", ref(group_revenue)}});
  // Two codes of 21 % that share one payable account, and a code without a percentage
  // on the claim's date.
  const std::uint64_t high = books.vat_code("H21", "0.21", {{"payable_account", ref(books.vat_high)}});
  // Its percentage starts on 2027-01-01 and the claim is dated 2026-02-20, so no percentage
  // applies. The line is still posted, with a VAT of 0.00 instead of an empty one.
  const std::uint64_t later = books.insert("vat_code", {{"code", code("L21")}});
  books.insert("vat_percentage", {{"vat_code", ref(later)}, {"percentage", percentage("0.21")},
                                  {"valid", valid("2027-01-01")}});
  auto treatment_with = [&](std::uint64_t vat) {
    const std::uint64_t product = books.insert("product", {{"group", ref(group)}, {"vat_code", ref(vat)}});
    return books.insert("treatment_code", {{"code", code("T")}, {"product", ref(product)}});
  };
  const std::uint64_t claim = books.claim("2026-02-20");
  // Only the first element spells out std::pair; the braces after it take their type from that
  // one. The order of the pairs is the order of the revenue lines expected in the entry.
  for (auto [vat, tariff] : {std::pair{books.v21, "10.01"}, {high, "20.00"}, {later, "5.00"}}) {
    auto [answer, line] = books.add_line(claim, {{"treatment_code", ref(treatment_with(vat))}, {"tariff", price_of(tariff)}});
    ASSERT_TRUE(answer) << body(answer.error());
  }
  auto submitted = books.run("submit_claim", claim);
  ASSERT_TRUE(submitted) << body(submitted.error());
  // VAT is rounded per line: 10.01 x 0.21 = 2.1021 becomes 2.10, and 20.00 x 0.21 = 4.20. Together
  // they make the single 6.30 on 1520. The receivables are 35.01 of revenue plus 6.30 of VAT,
  // 41.31.
  EXPECT_EQ(books.entry_lines(books.entry_of("claim", claim)),
            (std::vector<LedgerLineView>{{"1300", "41.31", ""},
                                         {"8200", "-10.01", "-2.10"},
                                         {"8200", "-20.00", "-4.20"},
                                         {"8200", "-5.00", "0.00"},
                                         {"1520", "-6.30", ""}}));
}

// A line's amount may reach the end of the range (the claim's total of the amounts still
// fits): its VAT, or its amount and VAT together, beyond the range is too large.
TEST(ClaimPosting, RefusalsLeaveTheClaimToSubmit) {
  // A line of a billion pieces at a tariff that makes its amount the share of the range's
  // end, in hundredths (tariff x quantity / 10^18).
  const auto large_line = [](Claims& b, std::uint64_t claim, i128 hundredths_of_the_end) {
    // The quantity is 10^19 in its stored units, so dividing by 10^18 leaves ten times the tariff:
    // max / 1000 x 90 x 10 is 90 hundredths of max. Dividing max by 1000 before multiplying keeps
    // the tariff itself from overflowing.
    auto [answer, line] = b.add_line(claim, {{"quantity", Value::Quantity{i128{10'000'000'000} * 1'000'000'000}},
                                             {"tariff", Value::Price{std::numeric_limits<i128>::max() / 1000 *
                                                                     hundredths_of_the_end}}});
    ASSERT_TRUE(answer) << body(answer.error());
  };
  // The percentage is a fraction: "0.21" is 21 % and "3" is 300 %.
  const auto taxed_at = [](Claims& b, std::string_view percentage_text) {
    const std::uint64_t vat = b.vat_code("X", percentage_text, {{"payable_account", ref(b.vat_high)}});
    const std::uint64_t product = b.insert("product", {{"vat_code", ref(vat)}});
    ASSERT_TRUE(b.change("treatment_code", b.treatment, {{"product", ref(product)}}));
  };
  const struct {
    const char* name;
    std::function<void(Claims&, std::uint64_t claim)> spoil;
    const char* why;
  } cases[] = {
      {"no receivables account", [](Claims& b, std::uint64_t) { b.settings({{"receivables_account", Value()}}); },
       "the settings name no receivables_account"},
      {"no sales journal",
       [](Claims& b, std::uint64_t) {
         // The posting finds its journal by type, so turning this one into a general journal
         // leaves no sales journal.
         ASSERT_TRUE(b.change("journal", b.sales_journal, {{"type", b.choice("journal", "type", "general")}}));
       },
       "no sales journal"},
      {"no revenue account", [](Claims& b, std::uint64_t) { b.settings({{"revenue_account", Value()}}); },
       "no revenue account for a line"},
      {"no VAT account",
       [](Claims& b, std::uint64_t) {
         const std::uint64_t vat = b.vat_code("X21", "0.21", {});
         const std::uint64_t product = b.insert("product", {{"vat_code", ref(vat)}});
         // The claim's line of 10.00 already exists at this point; it becomes taxed only because
         // the product is read at submission.
         ASSERT_TRUE(b.change("treatment_code", b.treatment, {{"product", ref(product)}}));
         // The VAT code was made without a payable account of its own. The account in the settings
         // has to go too, or the VAT could still be booked there.
         b.settings({{"vat_payable_account", Value()}});
       },
       "no account for the VAT"},
      {"a line and its VAT beyond the range",
       [&](Claims& b, std::uint64_t claim) {
         taxed_at(b, "0.21");
         // The VAT alone fits, 0.90 x 0.21 = 0.189 of the range, but with the amount it comes to
         // 1.089.
         large_line(b, claim, 90);
       },
       "too large"},
      {"a line's VAT beyond the range",
       [&](Claims& b, std::uint64_t claim) {
         taxed_at(b, "3");
         // Here the VAT by itself is too large: 0.50 x 3 = 1.5 times the range.
         large_line(b, claim, 50);
       },
       "too large"},
  };
  for (const auto& c : cases) {
    // Fresh books per case keep one spoiled setting from causing the next refusal. The insurers'
    // account is not shipped in them, so clearing revenue_account really leaves the line without
    // an account.
    Claims books;
    const std::uint64_t claim = books.claim("2026-02-20");
    books.line_of(claim, "10.00");
    c.spoil(books, claim);
    auto refused = books.run("submit_claim", claim);
    ASSERT_FALSE(refused) << c.name;
    // Whatever the cause, the refusal is reported on the column amount; only the reason differs.
    EXPECT_EQ(body(refused.error()), invalid_body("amount", c.why)) << c.name;
    EXPECT_EQ(books.choice_of("claim", claim, "state"), "to_submit") << c.name;
    EXPECT_TRUE(books.rows("entry").empty()) << c.name;
    EXPECT_TRUE(books.cell_of("claim", claim, "submitted_on").is_null()) << c.name;
  }
}

// A claim without lines is not refused: it becomes submitted with nothing in the ledger. The tests
// of the returns use such a claim as one that line returns cannot settle.
TEST(ClaimPosting, AClaimWithoutLinesPostsNoLedgerLines) {
  Claims books;
  const std::uint64_t claim = books.claim("2026-02-20");
  auto submitted = books.run("submit_claim", claim);
  ASSERT_TRUE(submitted) << body(submitted.error());
  EXPECT_EQ(books.choice_of("claim", claim, "state"), "submitted");
  EXPECT_TRUE(books.rows("ledger_line").empty());
}

}  // namespace
}  // namespace tarnivel
