/*
 * Checks how recurring documents step from date to date and what the invoices made from them
 * contain. One test calls the date function directly over a table of start, current date and
 * interval. The others go through a shop: a model sales document is written first, a recurring row
 * points at it as its template, and running "generate" on that row makes a draft invoice and moves
 * the row's next date on. The made invoices are found back through their origin, which refers to
 * the model.
 */
#include "logic/documents/documents_recurring.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_recurring_test {
namespace {

using namespace documents_test;

// The day of the month comes from the start, cut to the length of the target month. So a start on
// 31 January gives 28 February, and from there 31 March rather than 28 March, while a start on 28
// February stays on the 28th.
TEST(NextRecurringDate, ByInterval) {
  struct Case {
    const char* start;
    const char* from;
    const char* interval;
    const char* next;
  };
  // An empty interval steps by a month. In the last row 31 March is a month end but not on the
  // quarterly schedule of 31 January, 30 April and 31 July, so it steps three months from its own
  // day to 30 June.
  const Case cases[] = {
      {"2026-01-31", "2026-01-31", "monthly", "2026-02-28"}, {"2026-01-31", "2026-02-28", "monthly", "2026-03-31"},
      {"2026-02-28", "2026-02-28", "monthly", "2026-03-28"}, {"2026-01-31", "2026-01-31", "quarterly", "2026-04-30"},
      {"2026-01-31", "2026-04-30", "quarterly", "2026-07-31"}, {"2026-01-31", "2026-01-31", "weekly", "2026-02-07"},
      {"2024-02-29", "2024-02-29", "yearly", "2025-02-28"},  {"2024-02-29", "2027-02-28", "yearly", "2028-02-29"},
      {"2026-01-15", "2026-01-15", "", "2026-02-15"},
      // A date off the start's schedule steps from its own day.
      {"2026-01-31", "2026-03-15", "monthly", "2026-04-15"}, {"2026-01-31", "2026-04-30", "monthly", "2026-05-31"},
      {"2026-01-31", "2026-03-31", "quarterly", "2026-06-30"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_date(next_recurring_date(day_number(c.start), day_number(c.from), c.interval)), c.next)
        << c.start << " " << c.from << " " << c.interval;
}

class Recurring : public ::testing::Test {
 protected:
  // Declared before the shop, which is built from it: members are initialised in the order of
  // declaration.
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};
  std::uint64_t model = 0;
  void SetUp() override {
    // An addressee other than the client, so that a copied addressee can be told from one derived
    // from the client.
    const std::uint64_t head_office = shop.insert("relation", {{"name", text("Hoofdkantoor")}});
    model = shop.write_document(SALES_FAMILY,
                                {{"client", ref(shop.client)}, {"addressee", ref(head_office)}, {"date", day("2025-12-01")}},
                                {Line{{"quantity", quantity("1")}, {"price", price("50")}, {"vat_code", ref(shop.v21)}}})
                .document;
  }
  // Only documents whose origin is the model count, which leaves out the model itself, also a
  // sales document.
  std::vector<std::uint64_t> invoices() {
    FoundTable t = shop.table("sales_document");
    std::vector<std::uint64_t> out;
    for (const Row& row : shop.rows("sales_document"))
      if (cell(t.table, row, "origin") == ref(model)) out.push_back(row.id);
    return out;
  }
};

// No interval is set, so the dates step by a month: 31 January, 28 February, then 31 March, with
// the 31st kept across the short month. The gross is 50.00 plus 10.50 VAT.
TEST_F(Recurring, EachCallMakesTheNextInvoice) {
  const std::uint64_t recurring = shop.insert("recurring_document", {{"template", ref(model)},
                                                                     {"next_date", day("2026-01-31")}});
  ASSERT_TRUE(shop.run("generate", recurring));
  ASSERT_TRUE(shop.run("generate", recurring));
  auto made = invoices();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(shop.cell_of("sales_document", made[0], "date"), day("2026-01-31"));
  EXPECT_EQ(shop.cell_of("sales_document", made[1], "date"), day("2026-02-28"));
  EXPECT_EQ(shop.cell_of("recurring_document", recurring, "next_date"), day("2026-03-31"));
  EXPECT_EQ(shop.cell_of("sales_document", made[0], "addressee"), shop.cell_of("sales_document", model, "addressee"));
  EXPECT_EQ(money(shop.cell_of("sales_document", made[0], "gross")), "60.50");
  EXPECT_EQ(shop.choice_of("sales_document", made[0], "type"), "invoice");
  EXPECT_EQ(shop.choice_of("sales_document", made[0], "state"), "draft");
}

// The model's addressee goes along only when the recurring row names the model's own client;
// naming another client replaces it.
TEST_F(Recurring, AClientOfItsOwn) {
  const std::uint64_t recurring = shop.insert("recurring_document", {{"template", ref(model)},
                                                                     {"client", ref(shop.supplier)},
                                                                     {"next_date", day("2026-01-31")}});
  ASSERT_TRUE(shop.run("generate", recurring));
  const std::uint64_t invoice = invoices().at(0);
  EXPECT_EQ(shop.cell_of("sales_document", invoice, "client"), ref(shop.supplier));
  EXPECT_EQ(shop.cell_of("sales_document", invoice, "addressee"), ref(shop.supplier));  // chosen again

  const std::uint64_t same = shop.insert("recurring_document", {{"template", ref(model)},
                                                                {"client", ref(shop.client)},
                                                                {"next_date", day("2026-01-31")}});
  ASSERT_TRUE(shop.run("generate", same));
  // Both recurring rows share one model, so this invoice is the second in the list.
  EXPECT_EQ(shop.cell_of("sales_document", invoices().at(1), "addressee"),
            shop.cell_of("sales_document", model, "addressee"));
}

TEST_F(Recurring, Refusals) {
  const std::uint64_t inactive = shop.insert("recurring_document", {{"template", ref(model)},
                                                                    {"next_date", day("2026-01-31")},
                                                                    {"active", Value::Boolean{false}}});
  auto answer = shop.run("generate", inactive);
  ASSERT_FALSE(answer);
  EXPECT_EQ(body(answer.error()), state_body("inactive"));
  // A refused call must leave the date in place, or the period would be skipped once the row is
  // active again.
  EXPECT_EQ(shop.cell_of("recurring_document", inactive, "next_date"), day("2026-01-31"));

  const std::uint64_t undated = shop.insert("recurring_document", {{"template", ref(model)}});
  auto missing = shop.run("generate", undated);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  // Covers both refusals, as both rows use the same model.
  EXPECT_TRUE(invoices().empty());
}

}  // namespace
}  // namespace tarnivel
