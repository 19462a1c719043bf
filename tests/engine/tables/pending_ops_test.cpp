#include "engine/tables/pending_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "types/json_writer.h"

namespace tarnivel::pending_ops_test {
namespace {

// Cells of many kinds, the awkward ones included: the pending rows are kept encoded and
// must come back as they were given.
std::vector<Value> varied_row() {
  Address address{"Dorpsstraat", "1", std::nullopt, "1234 AB", "Utrecht", "NL"};
  return {Value::Null{},
          Value::Text{"héllo \"x\"\n"},
          Value::Text{""},
          Value::Checked{std::string(64, 'a')},
          Value::Integer{std::numeric_limits<std::int64_t>::min()},
          Value::Boolean{false},
          Value::Amount{std::numeric_limits<i128>::max()},
          Value::Money{-1250, "EUR"},
          Value::Date{-719468},
          Value::Period{-5, 13},
          Value::AddressCell{address},
          Value::Validity{20454, std::nullopt},
          Value::Recurrence{{3, TimeUnit::Year, 0x7f, -3}},
          Value::Enum{7},
          Value::Reference{std::numeric_limits<std::uint64_t>::max()},
          Value::AnyReference{4, 9}};
}

std::string written(const Op& op) {
  std::string out;
  JsonWriter writer(out);
  serialize_op(op, writer);
  return out;
}

TEST(PendingOps, GivesBackAndWritesEveryOperationAsGiven) {
  const std::vector<Op> given = {
      Op::Put{1, 5, std::nullopt, varied_row()},
      Op::Put{1, 6, 3, {}},
      Op::Delete{2, 7, 4},
      Op::Erase{3, 8, 2, varied_row(), {std::string(64, 'b')}},
      Op::Zeroed{2, std::string(64, 'c')},
  };
  PendingOps pending;
  for (const Op& op : given) pending.push_back(op);
  ASSERT_EQ(pending.size(), given.size());
  EXPECT_EQ(pending.ops(), given);
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(pending[i], given[i]) << i;
    std::string out;
    JsonWriter writer(out);
    pending.serialize(i, writer);
    EXPECT_EQ(out, written(given[i])) << i;
  }
  EXPECT_EQ(pending.put_row(0), varied_row());
  EXPECT_TRUE(pending.bare(0).get_if<Op::Put>()->row.empty());
  EXPECT_TRUE(pending.erases(3, 8));
  EXPECT_EQ(pending.touched(), (std::vector<TableRowId>{{1, 5}, {1, 6}, {2, 7}}));
}

// record_write keeps one operation per row, in the place of its first write, with the
// prev of the version from before the transaction.
TEST(PendingOps, ASecondWriteOfARowReplacesTheFirst) {
  const std::vector<Value> a = {Value::Text{"a"}}, b = {Value::Text{"b"}, Value::Integer{2}};
  struct Write {
    std::optional<std::uint64_t> stored;
    const std::vector<Value>* values;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;  // of row 1/10, between writes of 1/11 (new) and 1/12 (removed)
    std::vector<Op> expected;
  };
  const Op before = Op::Put{1, 11, std::nullopt, a}, after = Op::Delete{1, 12, 6};
  const std::vector<Case> cases = {
      {"added, changed", {{std::nullopt, &a}, {std::nullopt, &b}}, {before, Op::Put{1, 10, std::nullopt, b}, after}},
      {"added, removed", {{std::nullopt, &a}, {std::nullopt, nullptr}}, {before, after}},
      {"changed twice", {{4, &a}, {std::nullopt, &b}}, {before, Op::Put{1, 10, 4, b}, after}},
      {"changed, removed", {{4, &a}, {std::nullopt, nullptr}}, {before, Op::Delete{1, 10, 4}, after}},
      {"removed, added again", {{4, nullptr}, {std::nullopt, &b}}, {before, Op::Put{1, 10, 4, b}, after}},
      {"removed, added, removed", {{4, nullptr}, {std::nullopt, &b}, {std::nullopt, nullptr}},
       {before, Op::Delete{1, 10, 4}, after}},
      {"removed without a stored version", {{std::nullopt, nullptr}}, {before, after}},
  };
  for (const Case& c : cases) {
    PendingOps pending;
    pending.record_write(1, 11, std::nullopt, &a);
    for (std::size_t k = 0; k < c.writes.size(); ++k) {
      pending.record_write(1, 10, c.writes[k].stored, c.writes[k].values);
      if (k == 0) pending.record_write(1, 12, 6, nullptr);
    }
    EXPECT_EQ(pending.ops(), c.expected) << c.name;
    const bool written_row = c.expected.size() == 3;
    EXPECT_EQ(pending.row_op(1, 10) != nullptr, written_row) << c.name;
    EXPECT_EQ(pending.touched_in(1).size(), c.expected.size()) << c.name;
  }
}


// Many rows of a few tables, a spread of them added and removed again, so that the
// rows' places are looked up, dropped and moved across many growths of their table:
// every row keeps its one operation, in order, and the dropped rows have none.
TEST(PendingOps, ManyRowsKeepTheirOperationsWhenSomeAreDropped) {
  const std::vector<Value> a = {Value::Text{"a"}}, b = {Value::Text{"b"}};
  PendingOps pending;
  std::vector<Op> expected;
  std::vector<TableRowId> dropped;
  for (std::uint64_t id = 1; id <= 3000; ++id) {
    for (std::uint32_t table = 0; table < 3; ++table) {
      pending.record_write(table, id, std::nullopt, &a);
      expected.push_back(Op::Put{table, id, std::nullopt, a});
    }
  }
  // Dropped in an order of their own, the ids not consecutive.
  for (std::uint64_t k = 0; k < 3000; k += 7) {
    const std::uint64_t id = 1 + (k * 13) % 3000;
    const std::uint32_t table = static_cast<std::uint32_t>(k % 3);
    pending.record_write(table, id, std::nullopt, nullptr);
    dropped.push_back({table, id});
  }
  std::erase_if(expected, [&](const Op& op) {
    const auto& put = *op.get_if<Op::Put>();
    return std::find(dropped.begin(), dropped.end(), TableRowId{put.table, put.id}) != dropped.end();
  });
  // A second write of every row still kept lands on its own operation.
  for (Op& op : expected) {
    auto& put = *op.get_if<Op::Put>();
    pending.record_write(put.table, put.id, std::nullopt, &b);
    put.row = b;
  }
  EXPECT_EQ(pending.ops(), expected);
  for (const TableRowId& row : dropped) EXPECT_EQ(pending.row_op(row.table, row.id), nullptr) << row.id;
  EXPECT_EQ(pending.touched().size(), expected.size());
}

// A view of the touched rows stays as it was taken while the operations go on: rows
// added after it (the list moving as it grows) are not in it, a row dropped after it
// still is, and a copy of the operations has a list of its own.
TEST(PendingOps, TouchedViewKeepsTheRowsAsTaken) {
  const std::vector<Value> row = {Value::Integer{1}};
  PendingOps pending;
  pending.record_write(1, 1, std::nullopt, &row);
  pending.record_write(1, 2, 9, &row);
  const std::vector<TableRowId> first = {{1, 1}, {1, 2}};
  const TouchedRows taken = pending.touched_view();
  std::vector<TableRowId> seen;
  for (const TableRowId& touched : taken) {
    seen.push_back(touched);
    // Enough writes meanwhile to move the list more than once.
    for (std::uint64_t id = 100 * touched.id; id < 100 * touched.id + 50; ++id)
      pending.record_write(2, id, std::nullopt, &row);
  }
  EXPECT_EQ(seen, first);
  EXPECT_EQ(taken, first);
  ASSERT_EQ(pending.touched().size(), 102u);

  const TouchedRows before_drop = pending.touched_view();
  pending.record_write(1, 1, std::nullopt, nullptr);  // the transaction's own row: its Put goes
  pending.record_write(2, 100, std::nullopt, nullptr);
  EXPECT_EQ(before_drop.size(), 102u);
  EXPECT_EQ(before_drop[0], (TableRowId{1, 1}));
  EXPECT_EQ(before_drop[2], (TableRowId{2, 100}));
  ASSERT_EQ(pending.touched().size(), 100u);
  EXPECT_EQ(pending.touched()[0], (TableRowId{1, 2}));
  EXPECT_EQ(pending.touched_view(), pending.touched());

  PendingOps copy = pending;
  const TouchedRows of_copy = copy.touched_view();
  pending.record_write(2, 101, std::nullopt, nullptr);
  copy.record_write(3, 1, std::nullopt, &row);
  EXPECT_EQ(of_copy.size(), 100u);
  EXPECT_EQ(copy.touched().size(), 101u);
  EXPECT_EQ(copy.touched()[1], (TableRowId{2, 101}));
  EXPECT_EQ(pending.touched().size(), 99u);
}

// Operations kept once their commit let them go come back to the next transaction as
// new ones: nothing of the last transaction's rows, erasures or places is left in them,
// a view taken of the last ones still shows its rows, and a large transaction's are not
// kept at all.
TEST(PendingOps, KeptOperationsComeBackEmpty) {
  const std::vector<Value> row = {Value::Integer{1}};
  auto spares = std::make_shared<PendingOpsSpares>();
  PendingOps first = spares->take();
  first.record_write(1, 1, std::nullopt, &row);
  first.record_write(2, 5, 3, nullptr);
  first.push_back(Op::Erase{3, 8, 2, row, {}});
  const TouchedRows view = first.touched_view();
  std::shared_ptr<const PendingOps> shared = PendingOpsSpares::share(spares, std::move(first));
  EXPECT_EQ(shared->size(), 3u);
  shared.reset();  // kept

  PendingOps next = spares->take();
  EXPECT_TRUE(next.empty());
  EXPECT_TRUE(next.touched().empty());
  EXPECT_TRUE(next.touched_in(1).empty());
  EXPECT_TRUE(next.touched_in(2).empty());
  EXPECT_EQ(next.row_op(1, 1), nullptr);
  EXPECT_FALSE(next.erases(3, 8));
  EXPECT_EQ(view, (std::vector<TableRowId>{{1, 1}, {2, 5}}));
  // The same rows again are new rows of this transaction, not second writes.
  next.record_write(1, 1, 4, &row);
  next.record_write(2, 5, std::nullopt, &row);
  EXPECT_EQ(next.ops(), (std::vector<Op>{Op::Put{1, 1, 4, row}, Op::Put{2, 5, std::nullopt, row}}));
  EXPECT_EQ(view, (std::vector<TableRowId>{{1, 1}, {2, 5}}));
  EXPECT_EQ(next.touched_in(2).size(), 1u);

  // A large transaction's operations are freed, not kept: the next take is a new set.
  for (std::uint64_t id = 10; id < 2010; ++id) next.record_write(4, id, std::nullopt, &row);
  PendingOpsSpares::share(spares, std::move(next)).reset();
  PendingOps after = spares->take();
  EXPECT_TRUE(after.empty());
  after.record_write(4, 10, std::nullopt, &row);
  EXPECT_EQ(after.size(), 1u);
}

}  // namespace
}  // namespace tarnivel
