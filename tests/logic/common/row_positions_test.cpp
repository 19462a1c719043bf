/*
 * Checks that fill_row_positions numbers the rows of a pending write that have a parent but no
 * position, counting on from the highest position under that parent. Rows are first added or
 * changed in the write, then the fill runs on it, and the results are read back after the commit.
 * Positions already stored and positions given in the same write both count towards the highest.
 */
#include "logic/common/row_positions.h"

#include <gtest/gtest.h>

#include "logic/core/small_administration.h"

namespace tarnivel::row_positions_test {
namespace {

using logic_test::SmallAdministration;

// subscription_line and indexed_line differ only in the index, so one test can expect the same
// numbers from both. loose_line has no position column.
constexpr std::string_view kTables = R"({
  "subscription": {"columns": {"name": {"type": "Text"}}},
  "subscription_line": {"columns": {"subscription": {"type": "Reference", "table": "subscription"},
                                    "position": {"type": "Integer"}, "note": {"type": "Text"}}},
  "indexed_line": {"columns": {"subscription": {"type": "Reference", "table": "subscription"},
                               "position": {"type": "Integer"}, "note": {"type": "Text"}},
                   "indexes": {"subscription": {"on": ["subscription", "position"]}}},
  "loose_line": {"columns": {"subscription": {"type": "Reference", "table": "subscription"}}}
})";

struct Subscriptions {
  SmallAdministration adm{kTables};
  FoundTable lines = adm.table("subscription_line");

  Value position_of(std::uint64_t id) { return adm.cell_of("subscription_line", id, "position"); }
};

// Through the index on (subscription, position), and by a scan of a table without one.
TEST(FillRowPositions, NewLinesFollowTheParentsHighest) {
  for (std::string_view name : {"subscription_line", "indexed_line"}) {
    SCOPED_TRACE(name);
    Subscriptions s;
    const FoundTable lines = s.adm.table(name);
    std::uint64_t busy = s.adm.insert("subscription", {});
    std::uint64_t empty = s.adm.insert("subscription", {});
    s.adm.insert(name, {{"subscription", Value::Reference{busy}}, {"position", Value::Integer{1}}});
    s.adm.insert(name, {{"subscription", Value::Reference{busy}}, {"position", Value::Integer{4}}});
    // The highest of 1, 4 and -7 is 4, which is neither the first nor the last inserted, so the
    // new lines of busy get 5, 6 and 7.
    s.adm.insert(name, {{"subscription", Value::Reference{busy}}, {"position", Value::Integer{-7}}});

    auto write = s.adm.write();
    auto line = [&](std::uint64_t parent, Value position = {}) {
      return add_row(write, lines.number,
                     make_row(lines.table, {{"subscription", Value::Reference{parent}}, {"position", position}}));
    };
    std::uint64_t b1 = line(busy);
    std::uint64_t e1 = line(empty);
    std::uint64_t b2 = line(busy);
    // A given position is kept, and it counts for the whole write: e1 was added before this line
    // and still gets 10, then e2 gets 11.
    std::uint64_t given = line(empty, Value::Integer{9});
    std::uint64_t e2 = line(empty);
    std::uint64_t b3 = line(busy);
    // Without a parent there is no series to follow, so the position stays Null and the commit
    // still succeeds.
    std::uint64_t orphan = add_row(write, lines.number, make_row(lines.table, {}));
    fill_row_positions(write, name, "subscription");
    ASSERT_TRUE(commit(std::move(write)));

    auto position_of = [&](std::uint64_t id) { return s.adm.cell_of(name, id, "position"); };
    EXPECT_EQ(position_of(b1), Value(Value::Integer{5}));
    EXPECT_EQ(position_of(b2), Value(Value::Integer{6}));
    EXPECT_EQ(position_of(b3), Value(Value::Integer{7}));
    // The given position counts for the lines after it.
    EXPECT_EQ(position_of(e1), Value(Value::Integer{10}));
    EXPECT_EQ(position_of(given), Value(Value::Integer{9}));
    EXPECT_EQ(position_of(e2), Value(Value::Integer{11}));
    EXPECT_TRUE(position_of(orphan).is_null());
  }
}

TEST(FillRowPositions, FirstLinesAndChangedRows) {
  Subscriptions s;
  std::uint64_t parent = s.adm.insert("subscription", {});
  // Stored without a position. Changing its note below brings it into the write, and the fill then
  // numbers it as well, in order of id: old gets 1 and fresh gets 2.
  std::uint64_t old = s.adm.insert("subscription_line", {{"subscription", Value::Reference{parent}}});
  auto write = s.adm.write();
  std::uint64_t fresh = add_row(write, s.lines.number,
                                make_row(s.lines.table, {{"subscription", Value::Reference{parent}}}));
  set_row_column(write, s.lines, old, "note", Value::Text{"touched"});  // touched after, but the lower id
  fill_row_positions(write, "subscription_line", "subscription");
  ASSERT_TRUE(commit(std::move(write)));
  EXPECT_EQ(s.position_of(old), Value(Value::Integer{1}));
  EXPECT_EQ(s.position_of(fresh), Value(Value::Integer{2}));
}

TEST(FillRowPositions, NothingWithoutThePositionOrParentColumn) {
  Subscriptions s;
  std::uint64_t parent = s.adm.insert("subscription", {});
  FoundTable loose = s.adm.table("loose_line");
  auto write = s.adm.write();
  add_row(write, loose.number, make_row(loose.table, {{"subscription", Value::Reference{parent}}}));
  fill_row_positions(write, "loose_line", "subscription");
  fill_row_positions(write, "subscription_line", "parent");
  fill_row_positions(write, "nowhere", "subscription");
  // The one touched row is the loose line added above. A table without a position column, an
  // unknown parent column and an unknown table each leave the write as it was.
  EXPECT_EQ(write.touched_rows().size(), 1u);
}

}  // namespace
}  // namespace tarnivel
