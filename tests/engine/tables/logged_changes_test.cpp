/*
 * Turns the operations of one logged transaction into row changes, in their order, for the tables
 * given. A change holds either the whole row, stamped with the transaction's number, or no row
 * when it was deleted.
 */
#include "engine/tables/logged_changes.h"

#include <gtest/gtest.h>

#include "engine/db/engine_test_support.h"

namespace tarnivel::logged_changes_test {
namespace {

using namespace engine_test;

TEST(LoggedChanges, OneChangePerRowOperationInBodyOrder) {
  auto tables = schema_tables();
  Column added = column("added");
  added.default_value = Kinds<Value>::all(Value(Value::Text{"d"}));
  // The table now has one column more than the logged Put has values, so the expected row is
  // filled up with the default "d".
  tables[kSettings].columns.push_back(added);
  std::vector<Op> ops = {
      Op::Catalogue{std::make_shared<const Catalogue>()},
      Op::Put{kSettings, 1, std::nullopt, {Value(Value::Text{"nl"})}},
      Op::Delete{kRelation, 4, 2},
      Op::Erase{kRelation, 5, 3, std::vector<Value>{Value(Value::Enum{1})}, {}},
      Op::Erase{kRelation, 6, std::nullopt, std::nullopt, {}},
      Op::Erased{kRelation, 7, 2},
      Op::Zeroed{2, std::string(64, 'a')},
      Op::Put{42, 1, std::nullopt, {}},  // a table the catalogue does not have
  };
  auto changes = changes_of_logged_transaction(tables, 9, ops);
  // Three of the eight operations count: the Put in kSettings, the Delete, and the Erase that
  // carries values. An Erase without values gives no change.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], (RowChange{kSettings, 1, Row{{Value(Value::Text{"nl"}), Value(Value::Text{"d"})}, 1, 9}}));
  EXPECT_EQ(changes[1], (RowChange{kRelation, 4, std::nullopt}));
  ASSERT_TRUE(changes[2].row);
  EXPECT_EQ(changes[2].row->values.size(), tables[kRelation].columns.size());
  EXPECT_EQ(changes[2].row->values[0], Value(Value::Enum{1}));
  EXPECT_EQ(changes[2].row->tx, 9u);
  EXPECT_TRUE(changes_of_logged_transaction(tables, 9, {Op::Alter{}}).empty());

  // A committing transaction's operations are taken rather than copied: the same changes,
  // and nothing left behind.
  RecordHeader header;
  header.tx = 9;
  std::vector<Op> taken = ops;
  EXPECT_EQ(committed_transaction(tables, header, std::move(taken)).changes, changes);
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace tarnivel
