/*
 * Checks deletion of a row together with its child rows, both through delete_row, which applies
 * the caller's roles and commits, and through remove_row_with_children inside an open write
 * transaction. One fixture builds two small parent-and-child trees, and its helpers turn each
 * outcome into a string, so a test compares a whole error body at once. Deletes name the version
 * they expect, so tests read a row's tx before removing it. The last test covers reading the
 * optional reason from a request body.
 */
#include "server/rows/row_delete.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/row_history.h"
#include "server/rows/rows_test_support.h"

namespace tarnivel::row_delete_test {
namespace {

using namespace rows_test;

class RowDeleteTest : public ::testing::Test {
 protected:
  // The document leaves its relation unset, so only the two addresses refer to the relation. A
  // test that needs a blocking reference adds its own document.
  RowDeleteTest() {
    relation = fx.add("relation", {{"kind", choice(1)}, {"name", text("Bob")}});
    fx.add("address", {{"relation", ref(relation)}, {"street", text("Main 1")}});
    fx.add("address", {{"relation", ref(relation)}, {"street", text("Main 2")}});
    document = fx.add("sales_document", {{"total", amount(300)}});
    fx.add("sales_line", {{"document", ref(document)}, {"amount", amount(100)}});
    fx.add("sales_line", {{"document", ref(document)}, {"amount", amount(200)}});
    fx.add("reminder", {{"document", ref(document)}, {"note", text("pay")}});
  }

  std::string remove(std::string_view table, std::uint64_t id, std::uint64_t expect,
                     std::optional<std::string> reason = std::nullopt, std::vector<std::string> roles = {"owner"}) {
    auto done = delete_row(fx.rows(), *fx.administration, caller_with(std::move(roles)), table, id, expect,
                           std::move(reason));
    return done ? "deleted" : render_error_body(done.error());
  }
  std::size_t count(std::string_view table) {
    ReadTransaction reader = begin_read(*fx.administration, TransactionContext{});
    return reader.rows_of_table(fx.number(table)).size();
  }
  // The row must exist, as the result is dereferenced unchecked; take the tx before deleting.
  std::uint64_t tx_of(std::string_view table, std::uint64_t id) { return fx.row(table, id)->tx; }

  RowsFixture fx;
  std::uint64_t relation = 0, document = 0;
};

TEST_F(RowDeleteTest, ChildrenGoInTheSameTransaction) {
  std::uint64_t before = begin_read(*fx.administration, TransactionContext{}).tx();
  EXPECT_EQ(remove("sales_document", document, tx_of("sales_document", document), "a mistake"), "deleted");
  EXPECT_EQ(count("sales_document"), 0u);
  EXPECT_EQ(count("sales_line"), 0u);
  EXPECT_EQ(count("reminder"), 0u);
  ReadTransaction reader = begin_read(*fx.administration, TransactionContext{});
  // Four rows go (the document, two lines and a reminder), yet tx rises by one, which shows a
  // single commit.
  EXPECT_EQ(reader.tx(), before + 1);
  auto history = read_row_history(reader, fx.number("sales_document"), document);
  ASSERT_TRUE(history);
  ASSERT_FALSE(history->empty());
  // History runs newest first, and the version a deletion leaves has a header but no row.
  EXPECT_FALSE(history->front().row);
  EXPECT_EQ(history->front().header.reason, "a mistake");
  EXPECT_EQ(history->front().header.account, 1u);
  // Deleting it again finds nothing.
  EXPECT_EQ(remove("sales_document", document, before + 1), R"({"code":"missing","params":{},"column":null})");
}

TEST_F(RowDeleteTest, OtherReferencesRefuseTheWholeDelete) {
  std::uint64_t client = fx.add("sales_document", {{"relation", ref(relation)}});
  EXPECT_EQ(remove("relation", relation, tx_of("relation", relation)),
            R"({"code":"referenced","params":{},"column":null,"by":[{"table":"sales_document","id":)" +
                std::to_string(client) + "}]}");
  // The addresses alone would have gone with the relation; the refusal keeps them too, so no
  // partial delete remains.
  EXPECT_EQ(count("address"), 2u);
  EXPECT_EQ(count("relation"), 1u);
}

TEST_F(RowDeleteTest, ChildrenTheRoleMayNotWriteGoToo) {
  // Staff writes relations but not addresses.
  EXPECT_EQ(remove("relation", relation, tx_of("relation", relation), std::nullopt, {"staff"}), "deleted");
  EXPECT_EQ(count("address"), 0u);
  // Address 1 went with its relation above, yet the answer is "role" and not "missing": the role
  // is judged before the row is looked up.
  EXPECT_EQ(remove("address", 1, 1, std::nullopt, {"staff"}), R"({"code":"role","params":{},"column":null})");
}

TEST_F(RowDeleteTest, Refusals) {
  const std::uint64_t tx = tx_of("sales_document", document);
  // A stale tx is answered with the row as it now stands. Amounts count hundredths, so the stored
  // 300 reads "3.00".
  EXPECT_EQ(remove("sales_document", document, tx - 1),
            R"({"code":"conflict","params":{},"column":null,"row":{"id":1,"tx":)" + std::to_string(tx) +
                R"(,"relation":null,"number":null,"date":null,"booked":null,"total":"3.00","state":null}})");
  EXPECT_EQ(count("sales_line"), 2u);
  EXPECT_EQ(remove("server.access", 1, 1), R"({"code":"role","params":{},"column":null})");
  EXPECT_EQ(remove("nowhere", 1, 1), R"({"code":"missing","params":{},"column":null})");
  EXPECT_EQ(remove("secret_table", 1, 1), R"({"code":"role","params":{},"column":null})");
  EXPECT_EQ(remove("sales_document", 42, 1), R"({"code":"missing","params":{},"column":null})");
}

TEST_F(RowDeleteTest, DeepestChildrenFirstWithinTheTransaction) {
  const std::uint64_t tx = tx_of("sales_document", document);
  {
    // This block ends without a commit, so the document is still at tx for the second write below.
    WriteTransaction write = begin_write(*fx.administration, TransactionContext{});
    remove_row_with_children(write, fx.number("sales_document"), document, tx);
    std::vector<TableRowId> order = write.touched_rows();
    // Two lines, one reminder and the document make four, with the parent last.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), (TableRowId{fx.number("sales_document"), document}));
    EXPECT_FALSE(write.refusal());
  }
  // A stale version of the row itself becomes the transaction's refusal.
  WriteTransaction write = begin_write(*fx.administration, TransactionContext{});
  remove_row_with_children(write, fx.number("sales_document"), document, tx - 1);
  ASSERT_TRUE(write.refusal());
  EXPECT_TRUE(write.refusal()->is<EngineError::Moved>());
}

TEST(RowDeleteBodyTest, Reason) {
  EXPECT_EQ(read_reason_member(json_object(R"({"reason": "typo"})")), "typo");
  // A reason that is not a string counts as absent and is not an error.
  EXPECT_EQ(read_reason_member(json_object(R"({"reason": 5})")), std::nullopt);
  EXPECT_EQ(read_reason_member(json_object("{}")), std::nullopt);
}

}  // namespace
}  // namespace tarnivel
