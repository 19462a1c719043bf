/*
 * Tests the helpers that narrow a list of row ids or rows down to those a caller wants. The tests
 * put rows into a small administration built from one shared set of tables, then open a read and
 * pass it to a helper with ids in a chosen order. That order matters, because the finders return
 * the first hit and the filters keep the sequence they were given. Ids such as 99 belong to no row
 * and must be passed over without an error. Where a test needs another column layout, it changes a
 * copy of the table's definition and leaves the stored rows alone.
 */
#include "logic/common/row_filters.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/small_administration.h"
#include "types/time.h"

namespace tarnivel::row_filters_test {
namespace {

using logic_test::SmallAdministration;

// The order of the entry columns matters: tests below edit position, note and shared by their
// places 0, 1 and 2. A column put in front of them would make those tests change the wrong one.
constexpr std::string_view kTables = R"({
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "entry": {"columns": {"position": {"type": "Integer"}, "note": {"type": "Text"}, "shared": {"type": "Boolean"},
                        "used": {"type": "Quantity"}, "quantity": {"type": "Quantity"},
                        "taxation": {"type": "Enum", "values": ["table", "final_levy"]}}},
  "other": {"columns": {"position": {"type": "Integer"}}},
  "booking": {"columns": {"from": {"type": "Timestamp"}, "to": {"type": "Timestamp"},
                          "recurrence": {"type": "Recurrence"}}},
  "location": {"columns": {"code": {"type": "Code"},
                           "usage": {"type": "Enum", "values": ["internal", "transit", "scrap"]},
                           "active": {"type": "Boolean"}}},
  "stock_move": {"columns": {"state": {"type": "Enum", "values": ["draft", "done"]},
                             "to": {"type": "Reference", "table": "location"}}},
  "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}}}
})";

using Ids = std::vector<std::uint64_t>;

// Keeps the order of the rows, so that comparing the ids checks the sequence as well as the
// choice.
Ids ids_of(const std::vector<Row>& rows) {
  Ids ids;
  for (const Row& row : rows) ids.push_back(row.id);
  return ids;
}

// One write adds, changes and removes rows, and the helpers are asked before it is committed. The
// expected ids are in the order of touching: the two added rows, then the changed one. The removed
// row and the row of the other table must be missing.
TEST(RowFilters, TouchedRows) {
  SmallAdministration adm(kTables);
  std::uint64_t kept = adm.insert("entry", {{"position", Value::Integer{1}}});
  std::uint64_t doomed = adm.insert("entry", {});
  FoundTable entries = adm.table("entry");
  FoundTable others = adm.table("other");
  auto write = adm.write();
  std::uint64_t fresh = add_row(write, entries.number, make_row(entries.table, {}));
  add_row(write, others.number, make_row(others.table, {}));
  std::uint64_t texted = add_row(write, entries.number, make_row(entries.table, {}));
  set_row_column(write, entries, kept, "note", Value::Text{"x"});
  remove_row(write, entries.number, doomed, write.get_row(entries.number, doomed)->tx);
  auto touched = write.touched_rows();
  EXPECT_EQ(touched_ids_of_table(touched, entries.number, write), (Ids{fresh, texted, kept}));
  // The row kept has position 1, so it was touched but is not without a position.
  EXPECT_EQ(unpositioned_touched_ids(touched, entries, write), (Ids{fresh, texted}));
  // A position of another kind is no Null: such a row is left alone.
  FoundTable as_text = entries;
  // Renaming makes the Text column note pass for position in this copy. The old position is
  // renamed first, so that no two columns share the name. The fresh row has no note and still
  // counts as unpositioned, while the row with the text "7" does not.
  as_text.table.columns.edit()[0].name = "old_position";
  as_text.table.columns.edit()[1].name = "position";
  set_row_column(write, entries, texted, "note", Value::Text{"7"});
  EXPECT_EQ(unpositioned_touched_ids(touched, as_text, write), (Ids{fresh}));
}

TEST(RowFilters, Finders) {
  SmallAdministration adm(kTables);
  FoundTable entries = adm.table("entry");
  std::uint64_t full = adm.insert("entry", {{"used", Value::Quantity{5}}, {"quantity", Value::Quantity{5}}});
  std::uint64_t open = adm.insert("entry", {{"used", Value::Quantity{4}}, {"quantity", Value::Quantity{5}}});
  auto read = adm.read();
  // The gone id comes first, so a finder that gave up on a missing row would return nothing.
  const std::uint64_t ids[] = {99, full, open};
  EXPECT_EQ(first_existing_row(ids, entries.number, read)->id, full);
  EXPECT_FALSE(first_existing_row(Ids{98, 99}, entries.number, read));
  int calls = 0;
  // Counts its calls, so the test can tell which rows were looked at and not just which one was
  // returned. The row with 5 used of 5 fails it and the one with 4 of 5 passes.
  auto below = [&](const Row& row) {
    ++calls;
    return cell_decimal(cell(entries.table, row, "used")) < cell_decimal(cell(entries.table, row, "quantity"));
  };
  EXPECT_EQ(first_row_matching(ids, entries.number, read, below)->id, open);
  EXPECT_EQ(calls, 2);  // the gone id is never tested
  const std::uint64_t open_first[] = {open, full};
  calls = 0;
  first_row_matching(open_first, entries.number, read, below);
  EXPECT_EQ(calls, 1);  // stops at the first hit
}

TEST(RowFilters, ShippedRowTargetAndLocationsOfAUsage) {
  SmallAdministration adm(kTables);
  FoundTable shipped = adm.table("shipped");
  FoundTable locations = adm.table("location");
  std::uint64_t target = adm.insert("location", {});
  std::uint64_t empty = adm.insert("shipped", {{"key", Value::Code{"A"}}});
  std::uint64_t pointing = adm.insert("shipped", {{"row", Value::AnyReference{locations.number, target}}});
  auto read = adm.read();
  // Id 99 is passed over, so the row that points to the location is the first one that exists. In
  // the reverse case below, the first existing row has no target, and the answer is empty instead
  // of coming from the next row.
  EXPECT_EQ(shipped_row_target(Ids{99, pointing, empty}, shipped, read), std::optional<std::uint64_t>(target));
  EXPECT_FALSE(shipped_row_target(Ids{empty, pointing}, shipped, read));  // only the first existing row

  Value transit = adm.enum_of("location", "usage", "transit");
  std::uint64_t inactive = adm.insert("location", {{"usage", transit}, {"active", Value::Boolean{false}}});
  std::uint64_t scrap = adm.insert("location", {{"usage", adm.enum_of("location", "usage", "scrap")}});
  std::uint64_t unset = adm.insert("location", {{"usage", transit}});
  std::uint64_t active = adm.insert("location", {{"usage", transit}, {"active", Value::Boolean{true}}});
  // A second read, because these locations were inserted after the first one was opened.
  auto again = adm.read();
  // A location is ruled out by an active of false, not by one left empty: the inactive transit
  // location and the scrap location are passed over, and the one with no value for active is
  // taken.
  EXPECT_EQ(first_location_of_usage(Ids{inactive, scrap, unset, active}, locations, "transit", again)->id, unset);
  EXPECT_EQ(first_location_of_usage(Ids{inactive, active}, locations, "transit", again)->id, active);
  EXPECT_FALSE(first_location_of_usage(Ids{inactive, scrap}, locations, "transit", again));
}

TEST(RowFilters, Filters) {
  SmallAdministration adm(kTables);
  FoundTable entries = adm.table("entry");
  std::uint64_t shared = adm.insert("entry", {{"shared", Value::Boolean{true}}});
  std::uint64_t unset = adm.insert("entry", {});
  std::uint64_t private_entry = adm.insert("entry", {{"shared", Value::Boolean{false}}});
  std::uint64_t levy = adm.insert("entry", {{"taxation", adm.enum_of("entry", "taxation", "final_levy")}});
  adm.insert("entry", {{"taxation", adm.enum_of("entry", "taxation", "table")}});
  auto read = adm.read();
  const std::uint64_t ids[] = {private_entry, 99, unset, shared};
  // An empty shared counts as shared and only an explicit false drops the row. The rows come back
  // in the order of the ids, not of their insertion.
  EXPECT_EQ(ids_of(shared_rows_of_ids(ids, entries, read)), (Ids{unset, shared}));
  // Without a visible `shared` column every row passes.
  FoundTable without = entries;
  // Place 2 is the shared column. Once it is hidden, the private entry passes too, but id 99 is
  // still left out, as it has no row.
  without.table.columns.edit()[2].hidden = true;
  EXPECT_EQ(ids_of(shared_rows_of_ids(ids, without, read)), (Ids{private_entry, unset, shared}));

  // The 2 is the id of unset, the second entry inserted. Inserting another entry before it would
  // make this test drop a different row.
  auto rows = rows_of_ids_passing(Ids{levy, 99, shared, unset}, entries.number, read,
                                  [](const Row& row) { return row.id != 2; });
  EXPECT_EQ(ids_of(rows), (Ids{levy, shared}));
  auto all = read.rows_of_table(entries.number);
  // Takes rows already read instead of ids. The entry taxed by table and those with no taxation
  // are both left out.
  EXPECT_EQ(final_levy_ids(all, entries.table), (Ids{levy}));
}

// A reading is found by the plain decimal text of the id. The keys "012" and "+3" therefore do not
// count for 12 and 3, even though they have the same numeric value. A key with null does count as
// a reading, so 4 is not in the answer.
TEST(RowFilters, IdsWithoutReading) {
  auto readings = boost::json::parse(R"({"7": 3.5, "012": 1, "+3": 2, "4": null})").as_object();
  const std::uint64_t ids[] = {7, 12, 3, 4, 5};
  EXPECT_EQ(ids_without_reading(ids, readings), (Ids{12, 3, 5}));
}

// Microseconds since the epoch: the start of the local day plus the minutes passed, so 9:30 adds
// 570 times 60,000,000. This matches the clock as long as the clocks do not change that day, which
// holds for the dates in early March used here.
std::int64_t local(const char* date, int hour, int minute) {
  Zone zone = *parse_time_zone("Europe/Amsterdam");
  return start_of_local_day(*parse_date(date), zone) + (hour * 60 + minute) * 60'000'000LL;
}

TEST(AnyBookingOverlaps, DirectAndRepeatedSpans) {
  SmallAdministration adm(kTables);
  FoundTable bookings = adm.table("booking");
  // Monday 2026-03-02 09:00-10:00, once.
  std::uint64_t once = adm.insert("booking", {{"from", Value::Timestamp{local("2026-03-02", 9, 0)}},
                                              {"to", Value::Timestamp{local("2026-03-02", 10, 0)}}});
  // Mondays 23:00 to Tuesday 01:00, weekly from 2026-03-02.
  std::uint64_t weekly = adm.insert(
      "booking", {{"from", Value::Timestamp{local("2026-03-02", 23, 0)}},
                  {"to", Value::Timestamp{local("2026-03-03", 1, 0)}},
                  {"recurrence", Value::Recurrence{RecurrenceData{1, TimeUnit::Week, 0, std::nullopt}}}});
  // Has a start but no end, so there is no span to compare, although its start falls inside the
  // time asked for.
  std::uint64_t half = adm.insert("booking", {{"from", Value::Timestamp{local("2026-03-02", 9, 0)}}});
  const std::int32_t d9 = *parse_date("2026-03-09"), d10 = *parse_date("2026-03-10"), d2 = *parse_date("2026-03-02");
  struct Case {
    const char* name;
    Ids ids;
    std::int64_t start, end;
    // The local days of the same span; the repetitions are looked up by day, the direct comparison
    // uses the two times.
    std::int32_t first, last;
    bool overlaps;
  };
  // The end of a span is not part of it, so 10:00 to 11:00 does not meet 9:00 to 10:00, while a
  // start at 9:59 does. For 10 March at 0:30 the repetition that counts began on 9 March at 23:00,
  // so the day before the first one must be looked at too. On 11 March that day is a Tuesday, on
  // which nothing begins.
  const Case cases[] = {
      {"touching ends do not overlap", {once}, local("2026-03-02", 10, 0), local("2026-03-02", 11, 0), d2, d2, false},
      {"a direct overlap", {once}, local("2026-03-02", 9, 59), local("2026-03-02", 11, 0), d2, d2, true},
      {"a repetition past midnight is seen from the next day", {weekly}, local("2026-03-10", 0, 30),
       local("2026-03-10", 0, 45), d10, d10, true},
      {"the repetition's own evening", {weekly}, local("2026-03-09", 22, 0), local("2026-03-09", 23, 30), d9, d9,
       true},
      {"not on another night", {weekly}, local("2026-03-11", 0, 30), local("2026-03-11", 0, 45),
       *parse_date("2026-03-11"), *parse_date("2026-03-11"), false},
      {"a row without both ends takes no part", {half, 99}, local("2026-03-02", 9, 0), local("2026-03-02", 11, 0),
       d2, d2, false},
      {"a non-recurring row does not repeat", {once}, local("2026-03-09", 9, 0), local("2026-03-09", 11, 0), d9, d9,
       false},
  };
  auto read = adm.read();
  for (const Case& c : cases) {
    EXPECT_EQ(any_booking_overlaps(c.ids, bookings, read, c.start, c.end, c.first, c.last), c.overlaps) << c.name;
  }
}

// A move counts when its state is done and its target location has the usage internal or transit.
// An empty target and a target that no longer exists both give false instead of an error.
TEST(IsDoneMoveIntoStock, StateAndUsageOfTheTarget) {
  SmallAdministration adm(kTables);
  FoundTable moves = adm.table("stock_move");
  std::uint64_t internal = adm.insert("location", {{"usage", adm.enum_of("location", "usage", "internal")}});
  std::uint64_t transit = adm.insert("location", {{"usage", adm.enum_of("location", "usage", "transit")}});
  std::uint64_t scrap = adm.insert("location", {{"usage", adm.enum_of("location", "usage", "scrap")}});
  Value done = adm.enum_of("stock_move", "state", "done");
  Value draft = adm.enum_of("stock_move", "state", "draft");
  struct Case {
    Value state;
    Value to;
    bool into_stock;
  };
  const Case cases[] = {
      {done, Value::Reference{internal}, true}, {done, Value::Reference{transit}, true},
      {done, Value::Reference{scrap}, false},   {draft, Value::Reference{internal}, false},
      {done, Value{}, false},                   {done, Value::Reference{99}, false},
  };
  auto read = adm.read();
  for (const Case& c : cases) {
    // The move is built in memory and not stored; the read serves to look up the location it
    // points to.
    const Row move{make_row(moves.table, {{"state", c.state}, {"to", c.to}}), 1, 1};
    EXPECT_EQ(is_done_move_into_stock(moves.table, move, read), c.into_stock);
  }
}

}  // namespace
}  // namespace tarnivel
