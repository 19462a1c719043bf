/*
 * Checks the cells that are filled in when a document is saved without them: draft number,
 * addressee, due date and serial number. The tests write rows with some cells left Null, commit,
 * and read back what was stored. Values given by the caller must survive, and a missing date must
 * leave the cells that depend on it empty. The counters live in the shop, so the order of writes
 * inside a test decides the expected numbers.
 */
#include "logic/documents/documents_defaults.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_defaults_test {
namespace {

using namespace documents_test;

class Defaults : public ::testing::Test {
 protected:
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};
};

TEST_F(Defaults, DraftNumbersFollowTheSettingsCounter) {
  shop.settings({{"next_draft_number", Value::Integer{7}}});
  FoundTable documents = shop.table("sales_document");
  auto w = shop.write();
  // Adds a document to the one open write, so the three documents draw on the counter within a
  // single transaction. It holds w by reference and cannot be used once w is moved into the
  // commit.
  auto make = [&](Value draft_number) {
    return add_row(w, documents.number,
                   make_row(documents.table, {{"client", ref(shop.client)}, {"date", day("2026-01-05")},
                                              {"draft_number", std::move(draft_number)}}));
  };
  const std::uint64_t first = make(Value());
  // A number given by the caller is kept and does not move the counter: the rows get 7, 100 and 8,
  // and the settings end at 9.
  const std::uint64_t own = make(Value::Integer{100});
  const std::uint64_t second = make(Value());
  ASSERT_TRUE(shop.commit_answer(std::move(w)));
  EXPECT_EQ(shop.cell_of("sales_document", first, "draft_number"), Value(Value::Integer{7}));
  EXPECT_EQ(shop.cell_of("sales_document", own, "draft_number"), Value(Value::Integer{100}));
  EXPECT_EQ(shop.cell_of("sales_document", second, "draft_number"), Value(Value::Integer{8}));
  EXPECT_EQ(shop.cell_of("settings", 1, "next_draft_number"), Value(Value::Integer{9}));
}

TEST_F(Defaults, TheAddresseeValidOnTheDocumentsDate) {
  const std::uint64_t head_office = shop.insert("relation", {{"name", text("Hoofdkantoor")}});
  const std::uint64_t other = shop.insert("relation", {{"name", text("Ander")}});
  // Valid from 2026-01-01 with no end. The cases take the first valid day, which counts, and the
  // day before, on which the client is its own addressee.
  shop.insert("addressee", {{"relation", ref(shop.client)}, {"addressee", ref(head_office)},
                            {"valid", Value::Validity{day_number("2026-01-01"), std::nullopt}}});
  struct Case {
    const char* date;
    // Null lets the default work; the third case gives an addressee and keeps it although the head
    // office is valid on that date.
    Value given;
    Value expected;
  };
  const Case cases[] = {
      {"2026-01-01", Value(), ref(head_office)},
      {"2025-12-31", Value(), ref(shop.client)},
      {"2026-02-01", ref(other), ref(other)},
  };
  for (const Case& c : cases) {
    const std::uint64_t id = shop.insert("sales_document", {{"client", ref(shop.client)}, {"date", day(c.date)},
                                                            {"addressee", c.given}});
    EXPECT_EQ(shop.cell_of("sales_document", id, "addressee"), c.expected) << c.date;
  }
}

TEST_F(Defaults, DueDatesFromThePaymentTerm) {
  const std::uint64_t quick = shop.insert("relation", {{"name", text("Snel")}, {"payment_term", Value::Integer{14}}});
  // A term of zero days is a real term and must not fall back on the 30 days of the settings.
  const std::uint64_t now = shop.insert("relation", {{"name", text("Direct")}, {"payment_term", Value::Integer{0}}});
  struct Case {
    std::uint64_t client;
    const char* date;
    Value due;
  };
  // 14 days from 15 December is 29 December. The shop's client has no term of its own, so the 30
  // days of the settings lead to 14 January of the next year.
  const Case cases[] = {
      {quick, "2026-12-15", day("2026-12-29")},
      {shop.client, "2026-12-15", day("2027-01-14")},
      {now, "2026-12-15", day("2026-12-15")},
  };
  for (const Case& c : cases) {
    const std::uint64_t id = shop.insert("sales_document", {{"client", ref(c.client)}, {"date", day(c.date)}});
    EXPECT_EQ(shop.cell_of("sales_document", id, "due_date"), c.due);
  }
  // Without a date: no due date and no number.
  const std::uint64_t undated = shop.insert("sales_document", {{"client", ref(shop.client)},
                                                               {"state", shop.choice("sales_document", "state", "accepted")},
                                                               {"type", shop.choice("sales_document", "type", "quote")}});
  // The quote is already accepted, a state in which a dated one would have its number; without a
  // date there is no year to number it in.
  EXPECT_TRUE(shop.cell_of("sales_document", undated, "due_date").is_null());
  EXPECT_TRUE(shop.cell_of("sales_document", undated, "number").is_null());
}

TEST_F(Defaults, NumbersOnceOutOfTheDraftState) {
  struct Case {
    const char* name;
    bool sales;
    const char* type;
    const char* first_state;
    const char* second_state;
    std::string first_number;
    std::string second_number;
  };
  // The cases run in this order on one shop: the second quote gets 0002 because the first took
  // 0001. A quote numbered at once keeps its number when accepted, and a draft that is voided
  // never takes one.
  const Case cases[] = {
      {"quote sent at once", true, "quote", "sent", "accepted", "OF2026-0001", "OF2026-0001"},
      {"quote from draft", true, "quote", "draft", "sent", "", "OF2026-0002"},
      {"voided draft", true, "invoice", "draft", "void", "", ""},
      {"purchase bill", false, "bill", "new", "open", "", "I2026-0001"},
  };
  for (const Case& c : cases) {
    std::uint64_t id = 0;
    std::string table = c.sales ? "sales_document" : "purchase_document";
    if (c.sales) {
      // The documents have no lines, as numbering depends on state, type and date.
      id = shop.invoice(c.first_state, "2026-04-01", {}, c.type).document;
    } else {
      id = shop.bill(c.first_state, "2026-04-01", {}).document;
    }
    EXPECT_EQ(serial(shop.cell_of(table, id, "number")), c.first_number) << c.name;
    ASSERT_TRUE(shop.change(table, id, {{"state", shop.choice(table, "state", c.second_state)}})) << c.name;
    EXPECT_EQ(serial(shop.cell_of(table, id, "number")), c.second_number) << c.name;
  }
}

}  // namespace
}  // namespace tarnivel
