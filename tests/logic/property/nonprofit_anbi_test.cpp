/*
 * Checks the yearly publication end to end: accounts and provisional entries are written into
 * in-memory test books, the report is run for a fixed today, and its rows are compared as joined
 * texts. Ledger lines hold credits as negative amounts, while the report shows result accounts
 * with the sign turned, so income reads positive and costs negative. Result accounts count the
 * lines of the reported year alone; balance accounts add up the lines of earlier years too. A
 * second fixture drops the ledger's guard so that amounts near the end of the 128-bit range can be
 * stored and overflow can be provoked.
 */
#include "logic/property/nonprofit_anbi.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::nonprofit_anbi_test {
namespace {

using namespace property_test;

class NonprofitAnbi : public ::testing::Test {
 protected:
  // The module list can be swapped by a derived fixture. It is a span, so whatever it views must
  // outlive the constructor call.
  explicit NonprofitAnbi(std::span<const Module> modules = property_modules()) : books(modules) {}
  PropertyBooks books;

  // Opens the account on the side that fits its type, credit for "result" and debit for the rest,
  // then names it in a second commit, because the report prints code and name together, as in
  // "8000 Giften".
  std::uint64_t named(std::string_view code_text, std::string_view name, std::string_view type) {
    const std::uint64_t id = books.account(code_text, type, type == "result" ? "credit" : "debit");
    EXPECT_TRUE(books.change("ledger_account", id, {{"name", text(name)}}));
    return id;
  }
  // A provisional entry of lines (account, amount) dated in the month; its lines take the
  // month's period.
  void lines(std::int16_t year, std::uint8_t number, std::vector<std::pair<std::uint64_t, const char*>> amounts) {
    std::vector<std::pair<std::uint64_t, i128>> cents;
    // Parses each text to whole units, so "-500.00" and a raw i128 take the same path from here
    // on.
    for (const auto& [account, sum] : amounts) cents.emplace_back(account, amount(sum).get<Value::Amount>().units);
    lines_of_cents(year, number, cents);
  }
  // `serial`: the entry's number, for books without the ledger's guard to number it.
  void lines_of_cents(std::int16_t year, std::uint8_t number, const std::vector<std::pair<std::uint64_t, i128>>& amounts,
                      Value serial = Value()) {
    FoundTable entries = books.table("entry");
    FoundTable ledger_lines = books.table("ledger_line");
    auto w = books.write();
    // The date is the 10th of the month, well inside the period given to the lines, so date and
    // period agree on the year. Entry and lines go into one write and are committed together.
    const std::uint64_t entry = add_row(w, entries.number, make_row(entries.table, {{"journal", ref(books.general_journal)},
                                                                                    {"date", Value::Date{day_from_civil(year, number, 10)}},
                                                                                    {"number", std::move(serial)}}));
    // Incremented before use, so positions start at 1.
    std::int64_t position = 0;
    for (const auto& [account, sum] : amounts)
      add_row(w, ledger_lines.number,
              make_row(ledger_lines.table, {{"entry", ref(entry)}, {"position", Value::Integer{++position}},
                                            {"account", ref(account)}, {"amount", Value::Amount{sum}},
                                            {"period", period(year, number)}}));
    // Records a failure without leaving the test, as the helper may be called from a loop or
    // several times in a row.
    if (auto done = books.commit_answer(std::move(w)); !done) ADD_FAILURE() << body(done.error());
  }
  // A refusal comes back as a single row holding the error body, so callers compare refusals and
  // results with the same EXPECT_EQ. The default today lies in 2025, which makes 2024 the year
  // reported when no year is asked.
  std::vector<std::string> report(std::string_view params, std::string_view today = "2025-03-01") {
    auto answer = books.report_on(anbi_publication, today, params, "en");
    if (!answer) return {body(answer.error())};
    return row_texts(*answer);
  }
};

// Books from before the ledger's guard bounded each line.
class NonprofitAnbiUnbounded : public NonprofitAnbi {
 protected:
  NonprofitAnbiUnbounded() : NonprofitAnbi(modules()) {}
  // Static in both senses: it runs before the derived object exists, as an argument to the base
  // constructor, and its vector must live on because the base only receives a span over it.
  static std::span<const Module> modules() {
    static const std::vector<Module> unbounded = without_ledger_guard(property_modules());
    return unbounded;
  }
};

// Lines may hold amounts up to the range's end in such books: a sum the report cannot
// hold is refused as too large on `amount`.
TEST_F(NonprofitAnbiUnbounded, SumsBeyondTheRangeAreTooLarge) {
  // Over half the range: one such amount still fits, two of them added do not.
  const i128 half = logic_test::kOverHalfTheRange;
  const std::uint64_t gifts = named("8000", "Giften", "result");
  const std::uint64_t costs = named("4000", "Kosten", "result");
  const std::uint64_t cash = named("1000", "Kas", "balance");
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, i128>> lines;  // in January 2024, removed after the case
  };
  // Each case overflows at a different step: adding within a result account, turning the sign of
  // the least i128 (which has no positive counterpart), adding within a balance account, and
  // adding the accounts into the total. In the last case each account fits by itself and only
  // gifts plus costs goes over.
  const Case cases[] = {
      {"a result account's sum", {{gifts, -half}, {gifts, -half}}},
      {"a result account taking the least amount", {{gifts, std::numeric_limits<i128>::min()}}},
      {"a balance account's sum", {{cash, half}, {cash, half}}},
      {"the result", {{gifts, -half}, {costs, -half}}},
  };
  // Keeps counting across the cases, since clearing up removes only the lines; the entries stay,
  // so a restarted count would repeat a number.
  std::uint64_t entries = 0;
  for (const Case& c : cases) {
    lines_of_cents(2024, 1, c.lines, Value::SerialNumber{"MEM", ++entries, 4});
    EXPECT_EQ(report(R"({"year": 2024})"), (std::vector<std::string>{logic_test::too_large_text("amount")})) << c.what;
    const FoundTable ledger_lines = books.table("ledger_line");
    auto w = books.write();
    // Without this the lines of one case would still be summed in the next, and its refusal would
    // prove nothing about its own amounts.
    for (const Row& line : books.rows("ledger_line")) remove_row(w, ledger_lines.number, line.id, line.tx);
    ASSERT_TRUE(books.commit_answer(std::move(w)));
  }
}

TEST_F(NonprofitAnbi, ResultsByGainsFirstThenCodeAndBalancesUpToTheYear) {
  books.settings({{"name", text("Stichting Hulp")}, {"rsin", code("123456789")},
                  {"address", Value::AddressCell{{"Kerkstraat", "1", std::nullopt, "1234 AB", "Utrecht", "NL"}}}});
  // Created out of code order on purpose: the expected rows can only come from sorting, not from
  // the order of insertion.
  const std::uint64_t r8000 = named("8000", "Giften", "result");
  const std::uint64_t r4000 = named("4000", "Kosten", "result");
  const std::uint64_t r8100 = named("8100", "Collecten", "result");
  const std::uint64_t r4100 = named("4100", "Huur", "result");
  const std::uint64_t kas = named("1000", "Kas", "balance");
  lines(2024, 3, {{r8000, "-500.00"}, {r4000, "200.00"}, {kas, "300.00"}});
  // The two lines cancel out, yet the account keeps its row with 0.00, and a zero is listed among
  // the gains, ahead of 4000.
  lines(2024, 4, {{r8100, "-10.00"}, {r8100, "10.00"}});
  lines(2024, 5, {{r4100, "50.00"}, {kas, "-50.00"}});
  lines(2022, 1, {{kas, "1.00"}});
  lines(2023, 1, {{r4000, "-1.00"}});
  // Falls after the reported year and must touch neither part. Kas for 2024 is 1.00 from 2022 plus
  // 300.00 less 50.00, so 251.00; the total is 500.00 + 0.00 - 200.00 - 50.00 = 250.00.
  lines(2025, 1, {{kas, "1000.00"}, {r8000, "-1000.00"}});
  EXPECT_EQ(report("{}"), (std::vector<std::string>{
                              "tables.settings.name | Stichting Hulp | -",
                              "RSIN | 123456789 | -",
                              "tables.settings.address | Kerkstraat, 1, 1234 AB, Utrecht, NL | -",
                              "tables.ledger_account.type.result | 8000 Giften | 500.00",
                              "tables.ledger_account.type.result | 8100 Collecten | 0.00",
                              "tables.ledger_account.type.result | 4000 Kosten | -200.00",
                              "tables.ledger_account.type.result | 4100 Huur | -50.00",
                              "tables.ledger_account.type.result | - | 250.00",
                              "tables.ledger_account.type.balance | 1000 Kas | 251.00"}));
  // In 2023 only 4000 has a result line, -1.00 shown as 1.00. Kas has no line in that year and
  // still shows the 1.00 carried from 2022.
  const std::vector<std::string> earlier = report(R"({"year": 2023})");
  ASSERT_EQ(earlier.size(), 6u);
  EXPECT_EQ(earlier[3], "tables.ledger_account.type.result | 4000 Kosten | 1.00");
  EXPECT_EQ(earlier[4], "tables.ledger_account.type.result | - | 1.00");
  EXPECT_EQ(earlier[5], "tables.ledger_account.type.balance | 1000 Kas | 1.00");
  // A year that is not a JSON integer is ignored rather than refused, so all three give the same
  // report as no year at all.
  for (const char* params : {R"({"year": "2023"})", R"({"year": 2023.0})", R"({"year": null})"})
    EXPECT_EQ(report(params), report("{}")) << params;
}

// The settings are left unfilled here, so the name, RSIN and address rows drop out, while the
// total row is written even when there is nothing to add.
TEST_F(NonprofitAnbi, WithoutLinesOnlyTheOrganisationAndAZeroTotal) {
  EXPECT_EQ(report("{}"), (std::vector<std::string>{"tables.ledger_account.type.result | - | 0.00"}));
}

}  // namespace
}  // namespace tarnivel
