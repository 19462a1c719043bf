/*
 * Checks what is derived when rows are committed: the numbers of new settlements, the positions of
 * new lines, and the sums a settlement keeps over its lines and parties. The tests insert, change
 * and remove rows directly, without running a settlement action, and then read the derived cells
 * back. The results therefore depend on the stored rows alone, including rows that were moved or
 * deleted.
 */
#include "logic/property/service_cost_settlement_hook.h"

#include <gtest/gtest.h>

#include "logic/property/service_cost_settlement_fixture.h"

namespace tarnivel::service_cost_settlement_hook_test {
namespace {

using namespace property_test;

// A number is made of AR, the year of the period and a four-digit count per year, so the 2025
// settlement gets 0001 although two of 2026 came before it. After the typed 7 the next number is
// 8, where counting the settlements of 2026 would have given 4.
TEST(ServiceCostSettlementHook, SettlementsAreNumberedPerYearAndLinesPlacedAfterTheirSettlementsLast) {
  SettlementBooks books;
  const std::uint64_t a = books.settlement("2026-01-01", "2026-12-31");
  const std::uint64_t b = books.settlement("2026-02-01", "2026-12-31");
  const std::uint64_t old = books.settlement("2025-01-01", "2025-12-31");
  const std::uint64_t typed = books.insert("period_settlement", {{"start", day("2026-03-01")},
                                                                 {"number", Value::SerialNumber{"AR2026-", 7, 4}}});
  const std::uint64_t next = books.settlement("2026-04-01", "2026-12-31");
  std::vector<std::string> numbers;
  for (std::uint64_t id : {a, b, old, typed, next}) numbers.push_back(serial(books.cell_of("period_settlement", id, "number")));
  EXPECT_EQ(numbers, (std::vector<std::string>{"AR2026-0001", "AR2026-0002", "AR2025-0001", "AR2026-0007",
                                               "AR2026-0008"}));
  // Numbering applies to a new settlement; changing another cell later must leave its number
  // alone.
  ASSERT_TRUE(books.change("period_settlement", typed, {{"name", text("renamed")}}));
  EXPECT_EQ(serial(books.cell_of("period_settlement", typed, "number")), "AR2026-0007");

  books.insert("settlement_line", {{"settlement", ref(a)}, {"position", Value::Integer{4}}});
  // Positions run per settlement, so this 9 must not push the new lines of the first settlement
  // beyond 5.
  books.insert("settlement_line", {{"settlement", ref(b)}, {"position", Value::Integer{9}}});
  FoundTable lines = books.table("settlement_line");
  auto w = books.write();
  std::vector<std::uint64_t> added;
  // Three rows go into one write on purpose: each has to take the rows placed before it in the
  // same commit into account, or they would share position 5.
  for (int i = 0; i < 3; ++i)
    added.push_back(add_row(w, lines.number, make_row(lines.table, {{"settlement", ref(a)}})));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  std::vector<Value> positions;
  for (std::uint64_t id : added) positions.push_back(books.cell_of("settlement_line", id, "position"));
  EXPECT_EQ(positions, (std::vector<Value>{Value::Integer{5}, Value::Integer{6}, Value::Integer{7}}));
}

// The total sums the amounts of the lines, 120.00 + 30.50, and the advances sum those of the
// parties, 100.00 + 20.00.
TEST(ServiceCostSettlementHook, TotalsFollowTheLinesAndPartiesOfEveryTouchedSettlement) {
  SettlementBooks books;
  const std::uint64_t a = books.settlement("2025-01-01", "2025-12-31");
  const std::uint64_t b = books.settlement("2025-01-01", "2025-12-31");
  const std::uint64_t line = books.insert("settlement_line", {{"settlement", ref(a)}, {"amount", amount("120.00")}});
  books.insert("settlement_line", {{"settlement", ref(a)}, {"amount", amount("30.50")}});
  books.party(a, {{"advance", amount("100.00")}});
  const std::uint64_t odd = books.party(a, {{"advance", amount("20.00")}});
  EXPECT_EQ(books.cell_of("period_settlement", a, "total"), amount("150.50"));
  EXPECT_EQ(books.cell_of("period_settlement", a, "advances"), amount("120.00"));

  // A line moved to another settlement counts for both.
  ASSERT_TRUE(books.change("settlement_line", line, {{"settlement", ref(b)}}));
  // Deriving just the settlement the line now belongs to would leave the old 150.50 here.
  EXPECT_EQ(books.cell_of("period_settlement", a, "total"), amount("30.50"));
  EXPECT_EQ(books.cell_of("period_settlement", b, "total"), amount("120.00"));
  // A deleted line counts for the settlement it left.
  ASSERT_TRUE(books.remove("settlement_line", line));
  // Without lines the total is a stored 0.00, not an empty cell.
  EXPECT_EQ(books.cell_of("period_settlement", b, "total"), amount("0.00"));
  // A party whose advance holds no decimal adds nothing.
  ASSERT_TRUE(books.change("settlement_party", odd, {{"advance", Value()}}));
  EXPECT_EQ(books.cell_of("period_settlement", a, "advances"), amount("100.00"));

  // A total typed by hand is derived again in the same commit.
  ASSERT_TRUE(books.change("period_settlement", a, {{"total", amount("1.00")}}));
  EXPECT_EQ(books.cell_of("period_settlement", a, "total"), amount("30.50"));
}

}  // namespace
}  // namespace tarnivel
