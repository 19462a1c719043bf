// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/calculation_actuals.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::calculation_actuals_test {
namespace {

using namespace projects_test;

// Books with a quote and an order that has the quote as its origin, so that post_calculate on the
// order can be seen to gather production of both. The helpers build the chain it reads: production
// order, stock moves with their valuation layers, and work orders.
class PostCalculation : public ::testing::Test {
 protected:
  Contractor books;
  std::uint64_t a = books.product("Onderdeel A");
  std::uint64_t b = books.product("Onderdeel B");
  std::uint64_t w = books.insert("work_centre", {{"name", text("Lasplek")}, {"cost_per_hour", price("30")}});
  std::uint64_t v = books.insert("work_centre", {{"name", text("Verfstraat")}, {"cost_per_hour", price("40")}});
  std::uint64_t quote = books.invoice("sent", "2026-03-02", {}, "quote").document;
  // Inserted cell by cell to set origin, the link by which the quote's production counts for the
  // order too.
  std::uint64_t order = books.insert("sales_document", {{"type", books.choice("sales_document", "type", "order")},
                                                        {"client", ref(books.client)}, {"date", day("2026-03-03")},
                                                        {"origin", ref(quote)}});

  Value kind(std::string_view name) { return books.choice("calculation_line", "kind", name); }
  std::uint64_t production_for(std::uint64_t document) {
    // The source is a reference to a row of any table, so it carries the table number next to the
    // id; stock moves point to their production order in the same way.
    return books.insert("production_order", {{"source", any(books.table("sales_document").number, document)}});
  }
  // The defaults describe a move that counts, a consumption that is done; a test passes another
  // kind or state to get one that must be ignored. Layer values are negative, since consumption
  // lowers the stock's value.
  void consume(std::uint64_t production, std::uint64_t product, std::string_view count,
               std::vector<std::string_view> layer_values, std::string_view move_kind = "consumption",
               std::string_view state = "done") {
    const std::uint64_t move =
        books.insert("stock_move", {{"source", any(books.table("production_order").number, production)},
                                    {"kind", books.choice("stock_move", "kind", move_kind)},
                                    {"state", books.choice("stock_move", "state", state)},
                                    {"product", ref(product)}, {"done_quantity", quantity(count)}});
    // One move may have several layers, and its cost is their sum with the sign turned: -3.00 and
    // -1.00 make 4.00.
    for (std::string_view value : layer_values) books.insert("valuation_layer", {{"move", ref(move)}, {"value", amount(value)}});
  }
  // The duration is a Value rather than a number of seconds, so that a test can pass null for work
  // without time.
  void work(std::uint64_t production, std::uint64_t centre, Value duration) {
    books.insert("work_order", {{"production", ref(production)}, {"work_centre", ref(centre)}, {"duration", std::move(duration)}});
  }
  std::uint64_t line(std::uint64_t document, std::int64_t position, Cells cells) {
    const std::uint64_t id = books.insert("calculation_line", {{"document", ref(document)}, {"position", Value::Integer{position}}});
    // The other cells arrive in a second commit, as a change to a line that exists already.
    EXPECT_TRUE(books.change("calculation_line", id, cells));
    return id;
  }
  // "position kind description actual_quantity actual_hours actual_amount" by position.
  std::vector<std::string> actuals(std::uint64_t document) {
    FoundTable t = books.table("calculation_line");
    // The map sorts by position whatever order the rows are stored in. Positions must be unique
    // within a document: a second line at the same position would overwrite the first and lower
    // the count.
    std::map<std::int64_t, std::string> by_position;
    for (const Row& row : books.rows("calculation_line")) {
      if (cell(t.table, row, "document") != ref(document)) continue;
      std::string words;
      for (const char* column : {"position", "kind", "description", "actual_quantity", "actual_hours", "actual_amount"}) {
        // An enum cell is shown by the word of its choice; other columns, and an enum cell that is
        // null, fall through to cell_words, which gives a dash for null.
        auto choice = enum_choice_of(t.table, row.values, column);
        words += (words.empty() ? "" : " ") + (choice ? std::string(*choice) : cell_words(cell(t.table, row, column)));
      }
      by_position[cell(t.table, row, "position").get<Value::Integer>().value] = words;
    }
    std::vector<std::string> out;
    for (auto& [position, words] : by_position) out.push_back(words);
    return out;
  }
};

TEST_F(PostCalculation, ConsumptionAndWorkOfTheOrdersAndItsOrigin) {
  const std::uint64_t for_quote = production_for(quote);
  const std::uint64_t for_order = production_for(order);
  consume(for_quote, a, "5", {"-12.50"});
  consume(for_order, a, "2", {"-3.00", "-1.00"});
  consume(for_order, a, "9", {"-20"}, "consumption", "reserved");
  consume(for_order, a, "9", {"-20"}, "production");
  consume(for_order, b, "1", {"-7.25"});
  work(for_quote, w, Value::Duration{7200});
  work(for_order, w, Value::Duration{1800});
  work(for_order, v, Value());  // no time: no line for it
  // With a rate the actual amount is quantity times rate, 7 x 2.40 = 16.80, and not the layers'
  // cost of 12.50 + 3.00 + 1.00 = 16.50.
  line(order, 1, {{"kind", kind("material")}, {"product", ref(a)}, {"rate", price("2.4")}});
  line(order, 2, {{"kind", kind("material")}, {"product", ref(a)}, {"rate", price("2.4")},
                  {"actual_quantity", quantity("1")}});
  // Time on w is 7200 + 1800 = 9000 s, or 2.5 hours at 30 = 75.00. The consumption of b does not
  // land here, because a line of kind hours is matched by work centre; it gets a line of its own
  // after the highest position, 5 + 1 = 6, priced at its layer cost of 7.25.
  line(order, 5, {{"kind", kind("hours")}, {"product", ref(b)}, {"work_centre", ref(w)}, {"rate", price("30")}});

  ASSERT_TRUE(books.call_on(post_calculate, "2026-04-01", order));
  EXPECT_EQ(actuals(order), (std::vector<std::string>{
                                "1 material - 7 - 16.80",   // 5 + 2 at the planned rate 2.40
                                "2 material - 1 - 2.40",    // a later line of the same product keeps its figures
                                "5 hours - - 9000s 75.00",  // by its work centre, though it names a product
                                "6 material Onderdeel B 1 - 7.25",
                            }));

  // More consumption: the appended line is matched, not appended again.
  consume(for_order, b, "1", {"-2.75"});
  ASSERT_TRUE(books.call_on(post_calculate, "2026-04-02", order));
  // Both figures are summed again from all moves: 1 + 1 = 2 and 7.25 + 2.75 = 10.00. Adding the
  // new sum to the stored figure would give 1 + 2 = 3.
  EXPECT_EQ(actuals(order).back(), "6 material Onderdeel B 2 - 10.00");
  EXPECT_EQ(actuals(order).size(), 4u);
}

// Work at a centre that has no line gets one, described by the centre's name and priced at its
// cost per hour: 7200 s at 30 = 60.00. It takes the position after the last one, 3 + 1 = 4.
TEST_F(PostCalculation, UnplannedWorkIsAppendedAtItsRate) {
  const std::uint64_t for_order = production_for(order);
  consume(for_order, a, "5", {"-12.50"});
  work(for_order, w, Value::Duration{7200});
  line(order, 3, {{"kind", kind("material")}, {"product", ref(a)}, {"rate", price("2.4")}});
  ASSERT_TRUE(books.call_on(post_calculate, "2026-04-01", order));
  EXPECT_EQ(actuals(order), (std::vector<std::string>{"3 material - 5 - 12.00", "4 hours Lasplek - 7200s 60.00"}));
}

TEST_F(PostCalculation, WithoutProductionEveryFirstLineGetsZero) {
  line(order, 1, {{"kind", kind("material")}, {"product", ref(a)}, {"actual_amount", amount("5")}});
  line(order, 2, {{"kind", kind("machine_hours")}, {"work_centre", ref(w)}});
  line(order, 3, {{"description", text("Transport")}, {"actual_amount", amount("80")}});
  ASSERT_TRUE(books.call_on(post_calculate, "2026-04-01", order));
  EXPECT_EQ(actuals(order), (std::vector<std::string>{"1 material - 0 - 0.00", "2 machine_hours - - 0s -",
                                                      "3 - Transport - - 80.00"}));
}

TEST_F(PostCalculation, ADocumentNamedAsItsOwnOriginCountsItsOrdersOnce) {
  // The order and its origin are now the same document. Gathering its production twice would give
  // 4, 6.00 and 3600s instead of 2, 3.00 and 1800s.
  ASSERT_TRUE(books.change("sales_document", order, {{"origin", ref(order)}}));
  const std::uint64_t for_order = production_for(order);
  consume(for_order, a, "2", {"-3.00"});
  work(for_order, w, Value::Duration{1800});
  line(order, 1, {{"kind", kind("material")}, {"product", ref(a)}});
  line(order, 2, {{"kind", kind("hours")}, {"work_centre", ref(w)}});
  ASSERT_TRUE(books.call_on(post_calculate, "2026-04-01", order));
  EXPECT_EQ(actuals(order), (std::vector<std::string>{"1 material - 2 - 3.00", "2 hours - - 1800s -"}));
}

TEST(PostCalculationRelease, WithoutTheChoiceMaterialAllConsumptionIsAppended) {
  Contractor books(contractor_release_text([](boost::json::object& tables) {
    // The choice material is replaced by goods, so there is no kind by which a line could be
    // recognised as material.
    tables["calculation_line"].as_object()["columns"].as_object()["kind"].as_object()["values"] =
        boost::json::array{"goods", "hours", "machine_hours"};
  }));
  const std::uint64_t part = books.product("Onderdeel A");
  const std::uint64_t order = books.invoice("draft", "2026-03-02", {}, "order").document;
  const std::uint64_t production =
      books.insert("production_order", {{"source", any(books.table("sales_document").number, order)}});
  books.insert("stock_move", {{"source", any(books.table("production_order").number, production)},
                              {"kind", books.choice("stock_move", "kind", "consumption")},
                              {"state", books.choice("stock_move", "state", "done")},
                              {"product", ref(part)}, {"done_quantity", quantity("5")}});
  // Names the consumed product, yet must not be matched, because its kind is goods.
  books.insert("calculation_line", {{"document", ref(order)}, {"position", Value::Integer{1}},
                                    {"kind", books.choice("calculation_line", "kind", "goods")}, {"product", ref(part)}});
  ASSERT_TRUE(books.call_on(post_calculate, "2026-04-01", order));
  // Must hold before back() is used below: the planned line plus the appended one.
  ASSERT_EQ(books.rows("calculation_line").size(), 2u);
  const Row appended = books.rows("calculation_line").back();
  FoundTable t = books.table("calculation_line");
  // The appended line has no choice material to take, so its kind stays null instead of the run
  // being refused.
  EXPECT_TRUE(cell(t.table, appended, "kind").is_null());
  EXPECT_EQ(cell_words(cell(t.table, appended, "actual_quantity")), "5");
  EXPECT_EQ(cell_words(cell(t.table, appended, "position")), "2");
}

// Stored figures may reach the end of their range: the sums of an order's consumption
// and work are refused as too large on the calculation line's column they go to.
TEST_F(PostCalculation, SumsBeyondTheRangeAreTooLarge) {
  // The maximum is odd, so max / 2 + 1 is exactly half of max + 1: one such figure fits, and two
  // together pass the end of the range by one. The seconds below work the same way in 64 bits.
  const i128 over_half = std::numeric_limits<i128>::max() / 2 + 1;
  const std::int64_t over_half_seconds = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  // Takes raw Values instead of decimal text, so that figures at the very end of the range can be
  // stored.
  auto consumed = [&](std::uint64_t production, const Value& done, const Value& value) {
    const std::uint64_t move =
        books.insert("stock_move", {{"source", any(books.table("production_order").number, production)},
                                    {"kind", books.choice("stock_move", "kind", "consumption")},
                                    {"state", books.choice("stock_move", "state", "done")},
                                    {"product", ref(a)}, {"done_quantity", done}});
    books.insert("valuation_layer", {{"move", ref(move)}, {"value", value}});
  };
  struct Case {
    const char* what;
    std::function<void(std::uint64_t production)> fill;
    const char* column;
  };
  const Case cases[] = {
      {"the time of one work centre",
       [&](std::uint64_t production) {
         for (int i = 0; i < 2; ++i) work(production, w, Value::Duration{over_half_seconds});
       },
       "actual_hours"},
      {"the quantity of one product",
       [&](std::uint64_t production) {
         // The layers are worth one cent each, so that only the quantity can overflow.
         for (int i = 0; i < 2; ++i) consumed(production, Value::Quantity{over_half}, Value::Amount{-1});
       },
       "actual_quantity"},
      {"the cost of one product",
       [&](std::uint64_t production) {
         // The two negative values add up to exactly the minimum, which still fits; the cost has
         // the opposite sign and would be max + 1, which does not.
         for (int i = 0; i < 2; ++i) consumed(production, Value::Quantity{1}, Value::Amount{-over_half});
       },
       "actual_amount"},
      {"the cost of a layer at the range's end",
       [&](std::uint64_t production) {
         // A single layer is enough: the minimum has no positive counterpart, so turning its sign
         // already leaves the range.
         consumed(production, Value::Quantity{1}, Value::Amount{std::numeric_limits<i128>::min()});
       },
       "actual_amount"},
  };
  for (const Case& c : cases) {
    // A fresh document for each case, without origin, keeps the large figures of earlier cases out
    // of its sums.
    const std::uint64_t document =
        books.insert("sales_document", {{"type", books.choice("sales_document", "type", "order")},
                                        {"client", ref(books.client)}, {"date", day("2026-03-03")}});
    c.fill(production_for(document));
    auto done = books.call_on(post_calculate, "2026-04-01", document);
    ASSERT_FALSE(done) << c.what;
    // The column named is the one on the calculation line that the sum would go to, not the column
    // of the move, layer or work order it was read from.
    EXPECT_EQ(body(done.error()),
              R"({"code":"invalid","params":{"why":"too large"},"column":")" + std::string(c.column) + R"("})")
        << c.what;
  }
}

TEST_F(PostCalculation, Refusals) {
  // The action works on one document; called without a row it answers missing.
  auto no_row = books.call_on(post_calculate, "2026-04-01", std::nullopt);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error().code, "missing");
  Contractor without_layers(contractor_release_text(without_table("valuation_layer")));
  auto missing = without_layers.call_on(post_calculate, "2026-04-01", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing");
}

}  // namespace
}  // namespace tarnivel
