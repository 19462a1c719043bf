// The dental hook: line tariffs from the treatment code, line amounts, the plans'
// estimates and their yearly numbers.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/dental_plans.h"

namespace tarnivel::dental_plans_test {
namespace {

using namespace care_test;

// Checks that committing treatment plan lines fills in their tariff and amount, keeps the estimate
// of the plan they hang on in step, and numbers plans per year. The fixture's helpers commit one
// change at a time through `books`, while tests that need several rows judged together build them
// in one write and commit that. Results are read back from the stored cells after the commit.
// `books` must stay declared before `crown` and `free_code`, because members are initialised in
// declaration order and both of these insert into it.
class DentalPlans : public ::testing::Test {
 protected:
  std::uint64_t plan(std::string_view date = "2026-03-01") { return books.insert("treatment_plan", {{"date", day(date)}}); }
  // The line is inserted with only its plan and gets `cells` in a second commit, so the hook meets
  // a new line first and a changed one after. A failed change is reported with EXPECT_TRUE,
  // because the ASSERT macros need a function that returns void.
  std::uint64_t line(std::uint64_t plan_id, Cells cells) {
    const std::uint64_t id = books.insert("treatment_plan_line", {{"plan", ref(plan_id)}});
    if (cells.size() > 0) {
      EXPECT_TRUE(books.change("treatment_plan_line", id, cells));
    }
    return id;
  }
  std::string estimate(std::uint64_t plan_id) { return money(books.cell_of("treatment_plan", plan_id, "estimate")); }
  Dentist books;
  std::uint64_t crown = books.insert("treatment_code", {{"code", code("R24")}, {"tariff", price_of("57.40")}});
  // This code has no tariff, so a line that uses it keeps an empty tariff and still gets an amount
  // of 0.00.
  std::uint64_t free_code = books.insert("treatment_code", {{"code", code("C11")}});
};

TEST_F(DentalPlans, LineAmountsFromTheTariffTimesTheQuantity) {
  const std::uint64_t p = plan();
  // Without a quantity the tariff counts once. Halves round away from zero: 12.345 gives 12.35,
  // and with quantity -1 it gives -12.35. The product is taken from the unrounded tariff:
  // 0.3333333333 times 3 is 0.9999999999 and ends as 1.00, where the rounded 0.33 would have given
  // 0.99.
  const struct {
    std::vector<std::pair<std::string_view, Value>> cells;
    const char* tariff;
    const char* amount;
  } cases[] = {
      {{{"treatment_code", ref(crown)}, {"quantity", quantity_of("2")}}, "57.40", "114.80"},
      {{{"treatment_code", ref(crown)}, {"tariff", price_of("50.00")}}, "50.00", "50.00"},  // a given tariff stays
      {{{"treatment_code", ref(free_code)}}, "", "0.00"},
      {{{"tariff", price_of("12.345")}}, "12.35", "12.35"},
      {{{"tariff", price_of("12.345")}, {"quantity", quantity_of("-1")}}, "12.35", "-12.35"},
      {{{"tariff", price_of("0.3333333333")}, {"quantity", quantity_of("3")}}, "0.33", "1.00"},
      {{{"tariff", price_of("10.00")}, {"amount", amount("99.00")}}, "10.00", "10.00"},  // a typed amount is replaced
  };
  for (const auto& c : cases) {
    FoundTable t = books.table("treatment_plan_line");
    auto w = books.write();
    std::vector<Value> values = make_row(t.table, {{"plan", ref(p)}});
    // The cells are set before the row is added, so the hook sees the finished line in a single
    // insert, unlike with `line`.
    for (const auto& [column, value] : c.cells) set_cell(t.table, values, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(values));
    ASSERT_TRUE(books.commit_answer(std::move(w)));
    EXPECT_EQ(money(rescaled_price(books.cell_of("treatment_plan_line", id, "tariff"))), c.tariff) << c.amount;
    EXPECT_EQ(money(books.cell_of("treatment_plan_line", id, "amount")), c.amount) << c.amount;
  }
  // The seven lines were committed one by one on the same plan, and the estimate is their sum:
  // 114.80 + 50.00 + 0.00 + 12.35 - 12.35 + 1.00 + 10.00 = 175.80.
  EXPECT_EQ(estimate(p), "175.80");
}

TEST_F(DentalPlans, TheEstimateFollowsTheLinesWhereverTheyGo) {
  const std::uint64_t a = plan();
  const std::uint64_t b = plan();
  // This line adds 45.00 x 2.5 = 112.50 plus 30.00 lab cost, so 142.50, to the estimate. The
  // second line brings plan `a` to 152.50.
  const std::uint64_t moved = line(a, {{"tariff", price_of("45.00")}, {"quantity", quantity_of("2.5")}, {"lab_cost", amount("30.00")}});
  line(a, {{"tariff", price_of("10.00")}});
  EXPECT_EQ(estimate(a), "152.50");
  EXPECT_EQ(estimate(b), "0.00");
  // A move has to recompute two plans: the one the line left falls back to 10.00 and the one it
  // joined rises to 142.50.
  ASSERT_TRUE(books.change("treatment_plan_line", moved, {{"plan", ref(b)}}));
  EXPECT_EQ(estimate(a), "10.00");
  EXPECT_EQ(estimate(b), "142.50");
  ASSERT_TRUE(books.remove("treatment_plan_line", moved));
  EXPECT_EQ(estimate(b), "0.00");

  // An estimate typed in is recomputed; a plan deleted with its lines is passed over.
  ASSERT_TRUE(books.change("treatment_plan", a, {{"estimate", amount("1.00")}}));
  EXPECT_EQ(estimate(a), "10.00");
  FoundTable plans = books.table("treatment_plan");
  FoundTable lines = books.table("treatment_plan_line");
  auto w = books.write();
  // Lines and plan go in one write, so the commit holds removed lines whose plan is gone as well.
  for (const Row& row : books.rows("treatment_plan_line")) remove_row(w, lines.number, row.id, row.tx);
  remove_row(w, plans.number, a, w.get_row(plans.number, a)->tx);
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_FALSE(books.row("treatment_plan", a));
}

// A line of 10^20 at 10^16 holds its amount (10^36); beyond that, and where two of them or
// a line with its lab cost leave the range, the commit is refused as too large on the
// line's amount or on the plan's estimate.
TEST_F(DentalPlans, AmountsBeyondTheRangeRefuseTheCommit) {
  const Value many = quantity_of("100000000000000000000");
  const Value dear = price_of("10000000000000000");
  struct Case {
    const char* what;
    // One entry per line of the plan, each a list of the cells to set on it.
    std::vector<std::vector<std::pair<std::string_view, Value>>> lines;
    const char* column;
  };
  const Case cases[] = {
      {"a line beyond the range", {{{"tariff", price_of("10000000000000000000")}, {"quantity", many}}}, "amount"},
      {"two lines of one plan", {{{"tariff", dear}, {"quantity", many}}, {{"tariff", dear}, {"quantity", many}}},
       "estimate"},
      {"a line with its lab cost",
       {{{"tariff", dear}, {"quantity", many}, {"lab_cost", Value::Amount{logic_test::kOverHalfTheRange}}}},
       "estimate"},
  };
  for (const Case& c : cases) {
    // A new plan for each case keeps the lines of one case out of the estimate of the next.
    const std::uint64_t p = plan();
    FoundTable t = books.table("treatment_plan_line");
    auto w = books.write();
    for (const auto& cells : c.lines) {
      std::vector<Value> values = make_row(t.table, {{"plan", ref(p)}});
      for (const auto& [column, value] : cells) set_cell(t.table, values, column, value);
      add_row(w, t.number, std::move(values));
    }
    // The lines are judged together in this commit. Two lines of 10^36 each fit by themselves, so
    // only their sum on the plan fails, and the error names `estimate` instead of `amount`.
    auto refused = books.commit_answer(std::move(w));
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(body(refused.error()), logic_test::too_large_text(c.column, "Amount")) << c.what;
  }
}

TEST_F(DentalPlans, PlansAreNumberedByTheYearOfTheirDate) {
  // Seven separate commits use up 2026-0001 to 2026-0007.
  for (int n = 0; n < 7; ++n) plan("2026-01-10");
  FoundTable t = books.table("treatment_plan");
  auto w = books.write();
  const std::uint64_t eighth = add_row(w, t.number, make_row(t.table, {{"date", day("2026-05-01")}}));
  // This date lies before that of the row added just above, yet it gets the later number: within a
  // year, numbers follow the order of adding and not the dates. The 2025 plan starts a count of
  // its own at 0001.
  const std::uint64_t ninth = add_row(w, t.number, make_row(t.table, {{"date", day("2026-02-01")}}));
  const std::uint64_t other = add_row(w, t.number, make_row(t.table, {{"date", day("2025-12-31")}}));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(serial(books.cell_of("treatment_plan", eighth, "number")), "2026-0008");
  EXPECT_EQ(serial(books.cell_of("treatment_plan", ninth, "number")), "2026-0009");
  EXPECT_EQ(serial(books.cell_of("treatment_plan", other, "number")), "2025-0001");
}

TEST(DentalPlansRelease, WithoutThePlanLinesTheHookDoesNothing) {
  std::string tables = kDentalTables;
  // The text must match the fixture's table definitions exactly, with the trailing comma and
  // space, so that the JSON stays valid after the cut. If it is not found, `erase` gets npos and
  // throws.
  const std::string dropped = R"("amount": {"type": "Amount"}, )";
  tables.erase(tables.find(dropped), dropped.size());
  Dentist books(tables);
  const std::uint64_t plan = books.insert("treatment_plan", {{"date", day("2026-03-01")}});
  // The insert itself still succeeds; the hook just leaves both cells empty.
  EXPECT_TRUE(books.cell_of("treatment_plan", plan, "number").is_null());
  EXPECT_TRUE(books.cell_of("treatment_plan", plan, "estimate").is_null());
}

}  // namespace
}  // namespace tarnivel
