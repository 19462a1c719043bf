// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/calculation_planned.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::calculation_planned_test {
namespace {

using namespace projects_test;

// A calculation line as "position kind description quantity hours rate amount".
std::string line_words(Contractor& books, const Row& line) {
  FoundTable t = books.table("calculation_line");
  std::string words;
  // The order of these columns is the format of the expected strings below; a null cell still
  // takes its place, as a dash.
  for (const char* column : {"position", "kind", "description", "quantity", "hours", "rate", "amount"}) {
    if (!words.empty()) words += " ";
    const Value& value = cell(t.table, line, column);
    auto choice = enum_choice_of(t.table, line.values, column);
    words += choice ? std::string(*choice) : cell_words(value);
  }
  return words;
}

// Books with two work centres and three products, from which the tests build bills of materials
// and orders. pre_calculate turns an order's sales lines into calculation lines, which
// calculation() reads back by position.
class PreCalculation : public ::testing::Test {
 protected:
  Contractor books;
  // A machine cell that is set makes the work machine_hours, even when it says false; the bench
  // below leaves it null and gives hours.
  std::uint64_t press = books.insert("work_centre", {{"name", text("Pers")}, {"cost_per_hour", price("30")},
                                                     {"machine", Value::Boolean{false}}});
  std::uint64_t bench = books.insert("work_centre", {{"name", text("Werkbank")}, {"cost_per_hour", price("20")}});
  // Steel has a cost and the bolt only a purchase price, so both sources of a rate occur in the
  // expected lines.
  std::uint64_t steel = books.product("Staal", {{"cost", price("2.4")}});
  std::uint64_t bolt = books.product("Bout", {{"purchase_price", price("0.1")}});
  std::uint64_t frame = books.product("Frame");

  // The batch is the number of products one bill makes; components and operations are given per
  // batch. It is a Value so that a test can leave it null.
  std::uint64_t bom(std::uint64_t product, Value batch) {
    return books.insert("bom", {{"product", ref(product)}, {"quantity", std::move(batch)}, {"active", yes()}});
  }
  void component(std::uint64_t of_bom, std::uint64_t product, std::string_view per_batch) {
    books.insert("bom_line", {{"bom", ref(of_bom)}, {"product", ref(product)}, {"quantity", quantity(per_batch)}});
  }
  void operation(std::uint64_t of_bom, std::string_view name, std::uint64_t centre, std::int64_t seconds) {
    books.insert("operation", {{"bom", ref(of_bom)}, {"name", text(name)}, {"work_centre", ref(centre)},
                               {"duration", Value::Duration{seconds}}});
  }
  // The product is a Value because a sales line may have none. Description, price and VAT code
  // only complete the line; none of them shows up in the calculation.
  std::uint64_t order(std::vector<std::pair<Value, std::string_view>> sold) {
    std::vector<Line> lines;
    for (auto& [product, count] : sold)
      lines.push_back({{"product", product}, {"description", text("x")}, {"quantity", quantity(count)},
                       {"price", price("100")}, {"vat_code", ref(books.v21)}});
    auto written = books.invoice("draft", "2026-03-02", std::move(lines), "order");
    EXPECT_TRUE(written.answer);
    return written.document;
  }
  std::vector<std::string> calculation(std::uint64_t document) {
    FoundTable t = books.table("calculation_line");
    // Keyed by position, so lines come out in calculation order and positions must be unique
    // within the document.
    std::map<std::int64_t, std::string> by_position;
    for (const Row& line : books.rows("calculation_line"))
      if (cell(t.table, line, "document") == ref(document))
        by_position[cell(t.table, line, "position").get<Value::Integer>().value] = line_words(books, line);
    std::vector<std::string> out;
    for (auto& [position, words] : by_position) out.push_back(words);
    return out;
  }
};

TEST_F(PreCalculation, ABillIsExplodedAndOtherProductsStandAlone) {
  const std::uint64_t frame_bom = bom(frame, quantity("2"));
  component(frame_bom, steel, "3");
  component(frame_bom, bolt, "1");
  operation(frame_bom, "Persen", press, 1800);
  operation(frame_bom, "Monteren", bench, 1);
  // Four frames from a batch of 2 give a factor of 2: steel 3 x 2 = 6, pressing 1800 x 2 = 3600 s.
  // One frame gives 0.5: steel 1.5, pressing 900 s. The line without a product yields nothing, and
  // the bolt, having no bill, becomes one material line. Positions run on over the sales lines,
  // and equal products are not merged.
  const std::uint64_t document = order({{ref(frame), "4"}, {Value(), "1"}, {ref(bolt), "10"}, {ref(frame), "1"}});

  ASSERT_TRUE(books.call_on(pre_calculate, "2026-03-02", document));
  EXPECT_EQ(calculation(document),
            (std::vector<std::string>{
                "1 material Staal 6 - 2.40 14.40",
                "2 material Bout 2 - 0.10 0.20",
                "3 machine_hours Persen - 3600s 30.00 30.00",  // a machine even when false
                "4 hours Monteren - 2s 20.00 0.01",
                "5 material Bout 10 - 0.10 1.00",
                "6 material Staal 1.5 - 2.40 3.60",
                "7 material Bout 0.5 - 0.10 0.05",
                "8 machine_hours Persen - 900s 30.00 7.50",
                "9 hours Monteren - 1s 20.00 0.01",  // half a second rounds up
            }));
}

TEST_F(PreCalculation, BatchesAndRoundingOfScaledFigures) {
  struct Case {
    const char* name;
    Value batch;
    const char* sold;
    std::vector<std::string> expected;
  };
  // One piece from a batch of 3 needs 1/3 of the steel, kept to ten decimals, and 0.8 after
  // pricing: 0.3333333333 x 2.40 = 0.80. Time rounds to whole seconds, so 1/3 s becomes 0 and 2/3
  // s becomes 1. A batch of 0 or null counts as 1, which avoids dividing by zero: 2 sold gives 2.
  const std::vector<Case> cases = {
      {"a third", quantity("3"), "1", {"1 material Staal 0.3333333333 - 2.40 0.80", "2 hours Monteren - 0s 20.00 0.00"}},
      {"two thirds", quantity("3"), "2", {"1 material Staal 0.6666666667 - 2.40 1.60", "2 hours Monteren - 1s 20.00 0.01"}},
      {"batch 0", quantity("0"), "2", {"1 material Staal 2 - 2.40 4.80", "2 hours Monteren - 2s 20.00 0.01"}},
      {"no batch", Value(), "2", {"1 material Staal 2 - 2.40 4.80", "2 hours Monteren - 2s 20.00 0.01"}},
  };
  for (const Case& c : cases) {
    // Every case has its own product and bill, so no product ends up with two active bills.
    const std::uint64_t product = books.product(c.name);
    const std::uint64_t product_bom = bom(product, c.batch);
    component(product_bom, steel, "1");
    operation(product_bom, "Monteren", bench, 1);
    const std::uint64_t document = order({{ref(product), c.sold}});
    ASSERT_TRUE(books.call_on(pre_calculate, "2026-03-02", document));
    EXPECT_EQ(calculation(document), c.expected) << c.name;
  }
}

TEST_F(PreCalculation, ANewRunReplacesTheCalculation) {
  const std::uint64_t document = order({{ref(steel), "2"}});
  ASSERT_TRUE(books.call_on(pre_calculate, "2026-03-02", document));
  const std::uint64_t first = books.rows("calculation_line").front().id;
  // An actual figure entered by hand does not survive the next run, since the line that holds it
  // is deleted.
  ASSERT_TRUE(books.change("calculation_line", first, {{"actual_quantity", quantity("5")}}));
  ASSERT_TRUE(books.change("product", steel, {{"cost", price("3")}}));
  ASSERT_TRUE(books.call_on(pre_calculate, "2026-03-03", document));
  // One line, not two, and at the new cost: 2 x 3.00 = 6.00.
  EXPECT_EQ(calculation(document), (std::vector<std::string>{"1 material Staal 2 - 3.00 6.00"}));
  // The old row is gone, so the run inserts new rows instead of updating; ids of calculation lines
  // must not be kept across runs.
  EXPECT_FALSE(books.row("calculation_line", first));

  // A document without sales lines ends with none.
  const std::uint64_t empty = order({});
  ASSERT_TRUE(books.call_on(pre_calculate, "2026-03-02", empty));
  // An order without sales lines is accepted and gives an empty calculation, not a refusal.
  EXPECT_TRUE(calculation(empty).empty());
}

TEST(PreCalculationRelease, WithoutOperationsEveryProductStandsAlone) {
  Contractor books(contractor_release_text(without_table("operation")));
  const std::uint64_t steel = books.product("Staal", {{"cost", price("2")}});
  const std::uint64_t frame = books.product("Frame", {{"purchase_price", price("50")}});
  // The bill is complete and active, so only the absent operation table keeps it from being
  // exploded. Otherwise 2 frames would give 6 steel at 2.00.
  const std::uint64_t frame_bom = books.insert("bom", {{"product", ref(frame)}, {"quantity", quantity("1")}, {"active", yes()}});
  books.insert("bom_line", {{"bom", ref(frame_bom)}, {"product", ref(steel)}, {"quantity", quantity("3")}});
  auto written = books.invoice("draft", "2026-03-02", {{{"product", ref(frame)}, {"quantity", quantity("2")},
                                                        {"price", price("100")}, {"vat_code", ref(books.v21)}}}, "order");
  ASSERT_TRUE(books.call_on(pre_calculate, "2026-03-02", written.document));
  ASSERT_EQ(books.rows("calculation_line").size(), 1u);
  // The frame itself is the material, at its purchase price: 2 x 50.00 = 100.00.
  EXPECT_EQ(line_words(books, books.rows("calculation_line").front()), "1 material Frame 2 - 50.00 100.00");
}

TEST(PreCalculationRelease, RefusalsComeBeforeAnythingIsDeleted) {
  Contractor books(contractor_release_text(without_table("calculation_line")));
  // Without the table that would hold the calculation, the action answers missing.
  auto refused = books.call_on(pre_calculate, "2026-03-02", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "missing");
  Contractor complete;
  // The release is complete here; what is absent is the document to calculate.
  auto no_row = complete.call_on(pre_calculate, "2026-03-02", std::nullopt);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
