/*
 * Checks what happens to a municipal claim line when it is committed: it takes product and tariff
 * from its assignment, is priced to the cent, and is refused when it does not fit the assignment
 * or the claim's municipality. The tests share one product code, one assignment and one draft
 * claim, and send their lines through a helper that hands back the commit's answer, so a refusal
 * can be compared word for word. The last test covers the dates stamped on assignments when their
 * state changes.
 */
#include "logic/property/municipal_claim_lines.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::municipal_claim_lines_test {
namespace {

using namespace property_test;

class MunicipalClaimLines : public ::testing::Test {
 protected:
  // Members are initialised in the order declared, and the later ones refer to the ids of earlier
  // ones, so `books` must stay first and `support` before `assignment`. The product code ends on
  // 2026-06-30 but the assignment runs to 2026-12-31, which leaves half a year where a line is
  // allowed but has no tariff.
  PropertyBooks books;
  std::uint64_t utrecht = books.insert("relation", {{"name", text("Gemeente Utrecht")}});
  std::uint64_t zeist = books.insert("relation", {{"name", text("Gemeente Zeist")}});
  std::uint64_t support = books.insert("municipal_product_code", {{"code", code("45A07")}, {"valid", validity("2026-01-01", "2026-06-30")},
                                                                  {"tariff", exact_price("12.3456789012")}});
  std::uint64_t assignment = books.insert("municipal_assignment", {{"municipality", ref(utrecht)}, {"product", ref(support)},
                                                                   {"valid", validity("2026-01-01", "2026-12-31")}});
  std::uint64_t claim = books.insert("municipal_claim", {{"date", day("2026-07-01")}, {"municipality", ref(utrecht)},
                                                         {"state", books.choice("municipal_claim", "state", "draft")}});

  // Writes one line on the shared claim and returns its id, or the error if the commit refuses it.
  // The id is known before the commit but only means something once that succeeds.
  std::expected<std::uint64_t, ApiError> line(Value valid, std::string_view volume, Cells extra = {}) {
    FoundTable t = books.table("municipal_claim_line");
    auto w = books.write();
    std::vector<Value> cells = make_row(t.table, {{"claim", ref(claim)}, {"assignment", ref(assignment)},
                                                  {"valid", std::move(valid)}, {"volume", exact_quantity(volume)}});
    // Applied after the standard cells, so a test can add a column or override one of them.
    for (const auto& [column, value] : extra) set_cell(t.table, cells, column, value);
    const std::uint64_t id = add_row(w, t.number, std::move(cells));
    auto done = books.commit_answer(std::move(w));
    if (!done) return std::unexpected(std::move(done.error()));
    return id;
  }
};

TEST_F(MunicipalClaimLines, ALineTakesProductAndTariffAndIsPricedToTheCent) {
  auto id = line(validity("2026-03-01", "2026-03-31"), "3");
  ASSERT_TRUE(id) << body(id.error());
  EXPECT_EQ(books.cell_of("municipal_claim_line", *id, "product"), ref(support));
  EXPECT_EQ(books.cell_of("municipal_claim_line", *id, "tariff"), exact_price("12.3456789012"));
  // 3 x 12.3456789012 = 37.0370367036, which rounds to 37.04; the tariff itself keeps all its
  // decimals.
  EXPECT_EQ(books.cell_of("municipal_claim_line", *id, "amount"), amount("37.04"));
  EXPECT_EQ(books.cell_of("municipal_claim", claim, "total"), amount("37.04"));

  struct Case {
    const char* tariff;
    const char* volume;
    const char* amount;
  };
  // A tariff given on the line stands instead of the product code's. Halves round away from zero
  // on both sides: 0.005 becomes 0.01 and -0.005 becomes -0.01. Rounding comes after multiplying:
  // 0.125 x 4 is 0.50, where a tariff first rounded to 0.13 would give 0.52.
  for (const Case& c : {Case{"0.125", "4", "0.50"}, Case{"0.005", "1", "0.01"}, Case{"-0.005", "1", "-0.01"},
                        Case{"10.00", "-2.5", "-25.00"}}) {
    auto priced = line(validity("2026-03-01", "2026-03-31"), c.volume, {{"tariff", exact_price(c.tariff)}});
    ASSERT_TRUE(priced);
    EXPECT_EQ(books.cell_of("municipal_claim_line", *priced, "amount"), amount(c.amount)) << c.tariff << " x " << c.volume;
    EXPECT_EQ(books.cell_of("municipal_claim_line", *priced, "tariff"), exact_price(c.tariff));
  }
  // After the product code's period: no tariff, amount 0.
  for (const char* first : {"2026-07-01"}) {
    auto outside = line(validity(first, "2026-12-31"), "3");
    ASSERT_TRUE(outside);
    EXPECT_TRUE(books.cell_of("municipal_claim_line", *outside, "tariff").is_null());
    EXPECT_EQ(books.cell_of("municipal_claim_line", *outside, "amount"), amount("0.00"));
  }
}

TEST_F(MunicipalClaimLines, ALineMustLieWithinItsAssignmentOfTheClaimsMunicipality) {
  struct Case {
    Value valid;
    bool accepted;
  };
  // Both end dates count as inside, so a line over the whole assignment passes and one day more on
  // either side fails. A line without an end date does not fit an assignment that has one.
  const Case cases[] = {
      {validity("2026-01-01", "2026-12-31"), true},
      {validity("2025-12-31", "2026-12-31"), false},
      {validity("2026-01-01", "2027-01-01"), false},
      {validity("2026-01-01"), false},
  };
  for (const Case& c : cases) {
    auto answer = line(c.valid, "1");
    if (c.accepted) {
      EXPECT_TRUE(answer) << cell_words(c.valid);
    } else {
      ASSERT_FALSE(answer) << cell_words(c.valid);
      EXPECT_EQ(body(answer.error()), invalid_body("valid", "the line is outside its assignment's validity", "Validity"));
    }
  }
  // Once the assignment has no end date either, an open line fits.
  ASSERT_TRUE(books.change("municipal_assignment", assignment, {{"valid", validity("2026-01-01")}}));
  EXPECT_TRUE(line(validity("2026-02-01"), "1"));

  // The claim is still Utrecht's, so the line is now refused on `assignment` although its dates
  // fit.
  ASSERT_TRUE(books.change("municipal_assignment", assignment, {{"municipality", ref(zeist)}}));
  auto elsewhere = line(validity("2026-02-01", "2026-02-28"), "1");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(body(elsewhere.error()),
            invalid_body("assignment", "the assignment is of another municipality than the claim", "Reference"));
  // With no municipality on the claim there is nothing to compare, and the same line is accepted.
  ASSERT_TRUE(books.change("municipal_claim", claim, {{"municipality", Value()}}));
  EXPECT_TRUE(line(validity("2026-02-01", "2026-02-28"), "1"));
}

TEST_F(MunicipalClaimLines, AssignmentsAreStampedWhenTheirStateMoves) {
  const Value today = Value::Date{books.today()};
  // Both kinds of assignment must follow the same stamping rules.
  for (const char* table : {"municipal_assignment", "wlz_assignment"}) {
    SCOPED_TRACE(table);
    const std::uint64_t id = books.insert(table, {{"state", books.choice(table, "state", "started")}});
    EXPECT_EQ(books.cell_of(table, id, "started_on"), today);
    // A date given in the same write is kept, not replaced by today.
    const std::uint64_t given = books.insert(table, {{"state", books.choice(table, "state", "started")},
                                                     {"started_on", day("2025-01-01")}});
    EXPECT_EQ(books.cell_of(table, given, "started_on"), day("2025-01-01"));
    ASSERT_TRUE(books.change(table, given, {{"state", books.choice(table, "state", "stopped")}}));
    EXPECT_EQ(books.cell_of(table, given, "stopped_on"), today);
    EXPECT_EQ(books.cell_of(table, given, "started_on"), day("2025-01-01"));
    // The state does not move in this write, so the cleared date stays empty instead of being
    // stamped again.
    ASSERT_TRUE(books.change(table, given, {{"stopped_on", Value()}}));
    EXPECT_TRUE(books.cell_of(table, given, "stopped_on").is_null());
  }
}

}  // namespace
}  // namespace tarnivel
