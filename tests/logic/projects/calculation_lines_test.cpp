// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/calculation_lines.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::calculation_lines_test {
namespace {

using namespace projects_test;

// A Price read exactly at its ten decimals (the shop's `price` keeps two).
Value exact_price(std::string_view text) { return Value::Price{*parse_decimal(text, 10, 10)}; }

// Books with a draft quote to hang calculation lines on. The lines go through ordinary commits,
// and the tests read back the amounts that the commit derived from quantity or hours and rate.
class CalculationLines : public ::testing::Test {
 protected:
  Contractor books;
  std::uint64_t quote = books.invoice("draft", "2026-03-02", {}, "quote").document;

  Value kind(std::string_view name) { return books.choice("calculation_line", "kind", name); }
  std::uint64_t line(Cells cells) {
    const std::uint64_t id = books.insert("calculation_line", {{"document", ref(quote)}});
    // The cells are set by a change on an existing line, whereas the table of cases below adds
    // complete rows; together they cover derivation on both kinds of write.
    auto done = books.change("calculation_line", id, cells);
    EXPECT_TRUE(done) << (done ? "" : body(done.error()));
    return id;
  }
  std::pair<std::string, std::string> amounts(std::uint64_t id) {
    return {books.shown_cell("calculation_line", id, "amount"), books.shown_cell("calculation_line", id, "actual_amount")};
  }
};

// The kind decides the measure: hours and machine_hours lines use the time, material lines and
// lines without a kind the quantity. The planned and the actual side are derived apart, and a side
// without its measure, or without a rate, keeps the amount written.
TEST_F(CalculationLines, AmountsFollowQuantitiesAtAPriceRate) {
  using Amounts = std::pair<std::string, std::string>;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, Value>> cells;
    Amounts expected;
  };
  // 5400 s is 1.5 hours, at 40 gives 60.00; 100 s gives 1.111, shown as 1.11. Halves round away
  // from zero: 0.005 becomes 0.01, and -1.5 x 0.01 = -0.015 becomes -0.02. In thirds, 3 x
  // 0.3333333333 = 0.9999999999 becomes 1.00.
  const std::vector<Case> cases = {
      {"hours", {{"kind", kind("hours")}, {"hours", Value::Duration{5400}}, {"rate", price("40")},
                 {"actual_amount", amount("7")}}, {"60.00", "7.00"}},
      {"machine hours", {{"kind", kind("machine_hours")}, {"hours", Value::Duration{5400}},
                         {"actual_hours", Value::Duration{100}}, {"rate", price("40")}}, {"60.00", "1.11"}},
      {"no kind", {{"quantity", quantity("1")}, {"rate", exact_price("0.005")}}, {"0.01", "-"}},
      {"thirds", {{"kind", kind("material")}, {"quantity", quantity("3")}, {"rate", exact_price("0.3333333333")},
                  {"actual_quantity", quantity("-1.5")}}, {"1.00", "-0.50"}},
      {"negative half cent", {{"quantity", quantity("-1.5")}, {"rate", price("0.01")}}, {"-0.02", "-"}},
      {"no rate", {{"quantity", quantity("4")}, {"amount", amount("5")}, {"actual_amount", amount("6")}}, {"5.00", "6.00"}},
      {"hours on a material line", {{"kind", kind("material")}, {"hours", Value::Duration{3600}}, {"rate", price("40")},
                                    {"amount", amount("9")}}, {"9.00", "-"}},
  };
  for (const Case& c : cases) {
    FoundTable t = books.table("calculation_line");
    auto w = books.write();
    // Copied because the cases are const and the document still has to be added to the cells.
    std::vector<std::pair<std::string_view, Value>> cells = c.cells;
    cells.emplace_back("document", ref(quote));
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    ASSERT_TRUE(books.commit_answer(std::move(w)));
    EXPECT_EQ(amounts(id), c.expected) << c.name;
  }
}

TEST_F(CalculationLines, AWrittenAmountIsReplacedWhileTheQuantityIsThere) {
  const std::uint64_t id = line({{"quantity", quantity("2")}, {"rate", price("10")}});
  // Only amount is written, yet it is derived again from the stored quantity and rate: 2 x 10 =
  // 20.00.
  ASSERT_TRUE(books.change("calculation_line", id, {{"amount", amount("99")}}));
  EXPECT_EQ(amounts(id).first, "20.00");
  // Without a quantity the amount written stays.
  ASSERT_TRUE(books.change("calculation_line", id, {{"quantity", Value()}, {"amount", amount("99")}}));
  // Clearing the quantity in the same change is what lets the 99 stand.
  EXPECT_EQ(amounts(id).first, "99.00");
}

// A release may lack the rate column. The insert must then still succeed, with both amounts left
// null although the quantities are there.
TEST(CalculationLinesRelease, WithoutARateColumnNothingIsDerived) {
  Contractor books(contractor_release_text(without_column("calculation_line", "rate")));
  const std::uint64_t quote = books.invoice("draft", "2026-03-02", {}, "quote").document;
  const std::uint64_t id = books.insert("calculation_line", {{"document", ref(quote)}, {"quantity", quantity("2")},
                                                             {"actual_quantity", quantity("2")}});
  EXPECT_EQ(books.shown_cell("calculation_line", id, "amount"), "-");
  EXPECT_EQ(books.shown_cell("calculation_line", id, "actual_amount"), "-");
}

TEST_F(CalculationLines, TheUnitCostOfAProduct) {
  struct Case {
    const char* name;
    Value cost, purchase_price;
    i128 expected;
  };
  // The expected figures count in units of ten decimals: 3 is 3 x 10^10 and 12.5 is 125 x 10^9.
  // The cost goes before the purchase price, and a product with neither costs 0.
  const std::vector<Case> cases = {
      {"its cost", price("3"), price("12.5"), 30'000'000'000},
      {"its purchase price", Value(), price("12.5"), 125'000'000'000},
      {"nothing", Value(), Value(), 0},
  };
  for (const Case& c : cases) {
    const std::uint64_t product = books.product("Balk", {{"cost", c.cost}, {"purchase_price", c.purchase_price}});
    // Begun inside the loop, after the product is stored, so that the read can see it.
    auto read = begin_read(*books.engine, system_context());
    EXPECT_EQ(product_unit_cost(read, product), c.expected) << c.name;
  }
  auto read = begin_read(*books.engine, system_context());
  // An id without a product gives 0 as well, not a refusal.
  EXPECT_EQ(product_unit_cost(read, 999), 0);
}

TEST_F(CalculationLines, AnAmountOutOfRangeRefusesTheCommit) {
  FoundTable t = books.table("calculation_line");
  // Each figure fits in an i128, but the product is 2^200. Even scaled back from twenty decimals
  // to cents it is about 2^140, past the limit of 2^127 - 1.
  auto w = books.write();
  add_row(w, t.number, make_row(t.table, {{"document", ref(quote)}, {"quantity", Value::Quantity{i128(1) << 100}},
                                          {"rate", Value::Price{i128(1) << 100}}}));
  // Adding the row succeeds; the amount is derived during the commit, so the refusal comes from
  // there and names the column amount, which was not written.
  auto done = books.commit_answer(std::move(w));
  ASSERT_FALSE(done);
  EXPECT_EQ(body(done.error()), R"({"code":"invalid","params":{"type":"Amount","why":"too large"},"column":"amount"})");
}

}  // namespace
}  // namespace tarnivel
