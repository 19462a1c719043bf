// The fixed orders of the care modules' rows, on rows of a small release.
#include <gtest/gtest.h>

#include <deque>

#include "logic/care/care_fixture.h"
#include "logic/care/care_row_orders.h"

namespace tarnivel::care_row_orders_test {
namespace {

using namespace care_test;

// Each table declares a single column, since rows() writes its cell into whichever column stands
// first.
const std::string kOrderTables = R"(
  "dossier": {"columns": {"retention_until": {"type": "Date"}}},
  "question": {"columns": {"position": {"type": "Integer"}}},
  "response": {"columns": {"done": {"type": "Timestamp"}}},
  "element_status": {"columns": {"element": {"type": "Text"}}},
  "product": {"columns": {"zi_number": {"type": "Code"}}}
)";

class CareRowOrders : public ::testing::Test {
 protected:
  // Rows of the table with the ids given, each with one cell.
  std::vector<Row> rows(std::string_view name, std::vector<std::pair<std::uint64_t, Value>> cells) {
    const Table& t = table(name);
    std::vector<Row> out;
    for (auto& [id, value] : cells) {
      Row row;
      row.id = id;
      // The value is stored whatever its kind, which lets a test put an integer into the Date
      // column. These rows are built in memory and not inserted, so their ids are free to choose.
      row.values = make_row(t, {{t.columns[0].name, std::move(value)}});
      out.push_back(std::move(row));
    }
    return out;
  }
  const Table& table(std::string_view name) {
    // push_back on a deque leaves references to its elements valid, so a table handed out earlier
    // stays usable after later lookups. A vector could reallocate and break them.
    found.push_back(books.table(name));
    return found.back().table;
  }
  static std::vector<std::uint64_t> ids(const std::vector<Row>& rows) {
    std::vector<std::uint64_t> out;
    for (const Row& row : rows) out.push_back(row.id);
    return out;
  }
  Care books{care_modules({}), care_release(kOrderTables)};
  std::deque<FoundTable> found;
};

TEST_F(CareRowOrders, AtOneInstantAnEndComesBeforeAStart) {
  // 08:00-10:00 and 10:00-12:00 beside 09:00-11:00: never more than one other at once.
  std::vector<BoundaryEvent> events{{9, +1}, {10, -1}, {10, +1}, {11, -1}};
  sort_boundary_events(events);
  // In this order the changes add up to 1, 0, 1, 0, a peak of 1. With the start first at 10 they
  // would give 1, 2, 1, 0, and two bookings that merely touch would count as overlapping.
  EXPECT_EQ(events[1].change, -1);
  EXPECT_EQ(busiest_overlap(events), 1);
  std::vector<BoundaryEvent> overlapping{{9, +1}, {10, +1}, {11, -1}, {11, -1}};
  sort_boundary_events(overlapping);
  EXPECT_EQ(busiest_overlap(overlapping), 2);
  EXPECT_EQ(busiest_overlap({}), 0);
}

TEST_F(CareRowOrders, MissingKeysComeFirstAndTiesGoByIdWhereTheOrderSaysSo) {
  // Row 1 holds an integer where a date belongs and sorts as if it had no date, so it ties with
  // row 4 and leads by id. Rows 3 and 5 share a date and are given in reverse, which shows that
  // the id breaks the tie.
  std::vector<Row> dossiers = rows("dossier", {{5, day("2020-01-01")}, {4, Value()}, {3, day("2020-01-01")},
                                               {2, day("2019-06-01")}, {1, integer(7)}});
  order_dossiers_by_retention_until(dossiers, table("dossier"));
  EXPECT_EQ(ids(dossiers), (std::vector<std::uint64_t>{1, 4, 2, 3, 5}));

  // The tied rows 2 and 5 already go in by ascending id.
  std::vector<Row> questions = rows("question", {{1, integer(3)}, {2, integer(2)}, {3, Value()}, {4, integer(1)},
                                                 {5, integer(2)}});
  order_questions_by_position(questions, table("question"));
  EXPECT_EQ(ids(questions), (std::vector<std::uint64_t>{3, 4, 2, 5, 1}));

  // Row 4 has no stamp, yet it follows the one of 1969: a missing stamp sorts where the epoch
  // would, not ahead of every date.
  std::vector<Row> responses = rows("response", {{3, stamp("2026-01-01T00:00:00Z")}, {2, stamp("2026-01-01T00:00:00Z")},
                                                 {4, Value()}, {1, stamp("1969-12-31T00:00:00Z")}});
  order_responses_by_done(responses, table("response"));
  EXPECT_EQ(ids(responses), (std::vector<std::uint64_t>{1, 4, 2, 3}));
}

TEST_F(CareRowOrders, ElementNumbersAndArticleNumbers) {
  const Table& elements = table("element_status");
  // A leading plus and leading zeros are read. Text that is not a number, a value beyond 32 bits
  // and a cell of another kind all give 4294967295, the same answer as that number written out.
  const struct {
    Value element;
    std::uint32_t number;
  } cases[] = {{text("9"), 9},          {text("+21"), 21},         {text("011"), 11},
               {text("4294967295"), 4294967295u}, {text("4294967296"), 4294967295u}, {text("+"), 4294967295u},
               {text("-1"), 4294967295u}, {text(" 7"), 4294967295u}, {text(""), 4294967295u},
               {integer(7), 4294967295u}, {code("12"), 12}, {code("+7"), 7}, {text("0"), 0}};
  for (const auto& c : cases)
    EXPECT_EQ(element_number(elements, make_row(elements, {{"element", c.element}})), c.number) << cell_words(c.element);

  // Rows 1 and 3 share a number and the later row takes the key. An empty code and a missing one
  // get no key.
  const ZiNumberLookup lookup = products_by_zi_number(
      rows("product", {{1, code("12345678")}, {2, code("1234")}, {3, code("12345678")}, {4, code("")}, {5, Value()}}),
      table("product"));
  EXPECT_EQ(lookup, (ZiNumberLookup{{"1234", 2}, {"12345678", 3}}));
}

}  // namespace
}  // namespace tarnivel
