/*
 * Drives apply_transaction_to_pages over a page write begun from a fixture, then reads the trees
 * back to see what one transaction left. Operations take effect in order, and the transaction's
 * log position is stored only if they and the header's hash are accepted. A refused call returns
 * an error text but leaves the earlier operations in the write. The tests mostly look inside the
 * uncommitted write; the one on files also commits, since it asks its questions of a snapshot.
 */
#include <gtest/gtest.h>

#include "engine/db/apply_transaction.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/table_trees.h"
#include "engine/tables/tables_test_support.h"
#include "types/hex.h"

namespace tarnivel::apply_transaction_test {
namespace {

using namespace tables_test;

const std::string kChain = "0102030405060708091011121314151617181920212223242526272829303132";
const std::string kFileA = "aa00000000000000000000000000000000000000000000000000000000000001";
const std::string kFileB = "bb00000000000000000000000000000000000000000000000000000000000002";

RecordHeader header(std::uint64_t tx, std::string hash = kChain) {
  RecordHeader h;
  h.tx = tx;
  h.hash = std::move(hash);
  return h;
}

// The copy has no bounds check, so the text must decode to no more bytes than a FileHash holds;
// the callers pass 64 digits.
FileHash hash_of(const std::string& hex) {
  FileHash h;
  auto bytes = from_hex(hex).value();
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

// Gives one value for each of the table's four columns. A file goes into the third, which is Null
// without one.
std::vector<Value> invoice(std::string file = {}) {
  std::vector<Value> v = {Value::Reference{1}, Value::Amount{100}, Value::Null{}, Value::Null{}};
  if (!file.empty()) v[2] = Value::Checked{file};
  return v;
}

// GoogleTest builds a new fixture for each test, so nothing committed in one test reaches another.
struct ApplyTransactionTest : ::testing::Test {
  Pages pages;
  void SetUp() override { pages.install_fixture(); }
};

TEST_F(ApplyTransactionTest, WithoutOperationsOnlyThePositionIsWritten) {
  TableWrite w = pages.begin();
  auto dir_before = w.pages.directory().entries();
  ASSERT_TRUE(apply_transaction_to_pages(w.pages, header(2), {}, {2026, 3, 512}));
  auto position = read_tx_position(w.pages, 2);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->position, (LogPosition{2026, 3, 512}));
  EXPECT_EQ(to_hex(std::string(position->chain.begin(), position->chain.end())), kChain);
  // Walking the entries as they are afterwards catches a tree that is new as well as one that
  // changed. Only the log tree may differ.
  for (const auto& [name, info] : w.pages.directory().entries()) {
    if (name == kLogTree) continue;
    auto it = std::find_if(dir_before.begin(), dir_before.end(), [&](const auto& e) { return e.first == name; });
    ASSERT_NE(it, dir_before.end()) << name;
    EXPECT_EQ(it->second, info) << name;
  }
}

TEST_F(ApplyTransactionTest, PutsDeletesAndErasedMarks) {
  TableWrite w = pages.begin();
  // The seeds lie on either side of what Erased asks for. Erasing row 10 needs a next id of at
  // least 11, so table 1 rises from 5 to 11 while table 2 keeps its 12.
  put_in_write(w.pages, kNextTree, table_key(1), le64_bytes(5));
  put_in_write(w.pages, kNextTree, table_key(2), le64_bytes(12));
  std::vector<Op> ops = {
      Op::Put{2, 3, std::nullopt, {Value::Reference{1}}},  // logged under an older catalogue: filled
      Op::Delete{2, 9, 1},                                  // not stored: a tombstone all the same
      Op::Erased{1, 10, std::nullopt},
      Op::Erased{2, 10, std::nullopt},
      Op::Erased{0, 10, std::nullopt},
      Op::Zeroed{1, std::string(64, '0')},
  };
  ASSERT_TRUE(apply_transaction_to_pages(w.pages, header(2), ops, {2026, 1, 0}));
  auto row = fetch_row(w.pages, pages.catalogue->tables, 2, 3);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->tx, 2u);
  // The Put carried a single value, yet the row reads back with all four columns.
  EXPECT_EQ(row->values.size(), 4u);
  // The tombstone holds the number of the deleting transaction, 2 here, and not the 1 given in the
  // operation.
  EXPECT_EQ(get_in_write(w.pages, kTombsTree, table_row_key(2, 9)), le64_bytes(2));
  EXPECT_EQ(next_row_id(w.pages, 1), 11u);
  EXPECT_EQ(next_row_id(w.pages, 2), 12u);
  EXPECT_EQ(next_row_id(w.pages, 0), 11u);
  // A Delete of a stored row removes it and its derived entries.
  ASSERT_TRUE(apply_transaction_to_pages(w.pages, header(3), {Op::Delete{2, 3, 2}}, {2026, 1, 100}));
  EXPECT_FALSE(fetch_row(w.pages, pages.catalogue->tables, 2, 3));
  EXPECT_TRUE(read_tree(w.pages, kRefsTree).empty());
  EXPECT_EQ(get_in_write(w.pages, kTombsTree, table_row_key(2, 3)), le64_bytes(3));
}

TEST_F(ApplyTransactionTest, ARefusedAlterStopsTheTransaction) {
  TableWrite w = pages.begin();
  auto bad = std::make_shared<const SchemaChange>(SchemaChange::HideTable{"nothing"});
  std::vector<Op> ops = {Op::Put{2, 1, std::nullopt, invoice()}, Op::Alter{bad}, Op::Put{2, 2, std::nullopt, invoice()}};
  auto applied = apply_transaction_to_pages(w.pages, header(2), ops, {2026, 1, 0});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "no table nothing");
  // Nothing is rolled back: the Put before the refused Alter is still in the write, so a caller
  // has to look at the result before committing.
  EXPECT_TRUE(fetch_row(w.pages, pages.catalogue->tables, 2, 1));
  EXPECT_FALSE(fetch_row(w.pages, pages.catalogue->tables, 2, 2));
  EXPECT_FALSE(read_tx_position(w.pages, 2));
}

TEST_F(ApplyTransactionTest, ARowOfAnUnknownTableStopsTheTransaction) {
  TableWrite w = pages.begin();
  std::vector<Op> ops = {Op::Put{2, 1, std::nullopt, invoice()}, Op::Delete{7, 1, 1}, Op::Put{2, 2, std::nullopt, invoice()}};
  auto applied = apply_transaction_to_pages(w.pages, header(2), ops, {2026, 1, 0});
  ASSERT_FALSE(applied);
  // The operation at fault is a Delete; the message counts that as writing a row too.
  EXPECT_EQ(applied.error(), "transaction 2 writes a row of table 7, which the catalogue does not have");
  EXPECT_FALSE(fetch_row(w.pages, pages.catalogue->tables, 2, 2));
  EXPECT_FALSE(read_tx_position(w.pages, 2));
}

TEST_F(ApplyTransactionTest, TheHeaderHash) {
  struct Case {
    std::string hash;
    bool ok;
  };
  std::string upper = kChain;
  // The chain has no letters, so its first digit is replaced: the first byte becomes A1 instead of
  // 01.
  upper[0] = 'A';
  Case cases[] = {
      {kChain, true},
      {kChain.substr(0, 63), false},
      {"zz" + kChain.substr(2), false},
      {kChain + "trailing", true},
      {upper, true},
  };
  // The number can stay 2 for every case because no case commits its write.
  std::uint64_t tx = 2;
  for (const Case& c : cases) {
    TableWrite w = pages.begin();
    auto applied = apply_transaction_to_pages(w.pages, header(tx, c.hash), {Op::Put{2, 1, std::nullopt, invoice()}},
                                              {2026, 1, 0});
    EXPECT_EQ(applied.has_value(), c.ok) << c.hash;
    if (!c.ok) {
      EXPECT_EQ(applied.error(), "a hash");
    }
    // The operations were applied either way.
    EXPECT_TRUE(fetch_row(w.pages, pages.catalogue->tables, 2, 1)) << c.hash;
    // The position depends on the hash although the operations do not, so a row without a position
    // marks a transaction that failed late.
    EXPECT_EQ(read_tx_position(w.pages, tx).has_value(), c.ok);
  }
}

TEST_F(ApplyTransactionTest, FilesAndErasure) {
  TableWrite w = pages.begin();
  std::vector<Op> ops = {Op::Put{2, 1, std::nullopt, invoice(kFileA)}, Op::Put{2, 2, std::nullopt, invoice(kFileA)},
                         Op::Put{2, 3, std::nullopt, invoice(kFileB)}};
  ASSERT_TRUE(apply_transaction_to_pages(w.pages, header(2), ops, {2026, 1, 0}));
  ASSERT_TRUE(apply_transaction_to_pages(w.pages, header(3), {Op::Put{2, 1, 2, invoice(kFileA)}}, {2026, 1, 50}));
  // Three entries come from transaction 2 and one from transaction 3. Row 1 names the same file
  // both times, so entries are kept per transaction and not overwritten.
  EXPECT_EQ(read_tree(w.pages, kFilesTree).size(), 4u);

  // Erasing row 1 with a blank replacement: stored with the tx, marked, its file entries gone.
  std::vector<Value> blank(4, Value::Null{});
  // The two malformed names are passed over without failing the call. File B is well formed but
  // not row 1's, so row 3's entry must survive. File A loses both of row 1's entries, from
  // transactions 2 and 3, which leaves 4 - 2 = 2.
  Op::Erase erase{2, 1, 3, std::vector<Value>{Value::Null{}}, {kFileA, kFileA.substr(0, 63), "xyz", kFileB}};
  ASSERT_TRUE(apply_transaction_to_pages(w.pages, header(4), {erase}, {2026, 1, 90}));
  auto row = fetch_row(w.pages, pages.catalogue->tables, 2, 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->tx, 4u);
  // The replacement held one Null and is filled to the table's width, as a short Put is.
  EXPECT_EQ(row->values, blank);
  EXPECT_EQ(get_in_write(w.pages, kErasedTree, table_row_key(2, 1)), le64_bytes(4));
  auto files = read_tree(w.pages, kFilesTree);
  EXPECT_EQ(files.size(), 2u);  // row 2's A and row 3's B stay
  EXPECT_TRUE(files.contains(files_key(hash_of(kFileA), 2, 2, 2)));
  pages.commit(w);  // tx 4 is the next

  PageSnapshot s = pages.snapshot();
  // Row 1 is erased, but row 2 still names file A; one remaining entry is enough.
  EXPECT_TRUE(is_file_referenced(s, hash_of(kFileA)));
  EXPECT_TRUE(is_file_referenced(s, hash_of(kFileB)));
  EXPECT_FALSE(is_file_referenced(s, hash_of(std::string(64, 'c'))));

  // Without a replacement only the file entries go; no row and no mark is written.
  TableWrite v = pages.begin();
  erase_row_in_pages(v.pages, 2, 3, std::nullopt, {kFileB}, v.tx);
  // Still transaction 2: the row was not rewritten.
  EXPECT_EQ(fetch_row(v.pages, pages.catalogue->tables, 2, 3)->tx, 2u);
  EXPECT_FALSE(get_in_write(v.pages, kErasedTree, table_row_key(2, 3)));
  pages.commit(v);
  // Row 3 itself is still there, so the answer follows the file entries and not the stored rows.
  EXPECT_FALSE(is_file_referenced(pages.snapshot(), hash_of(kFileB)));
}

TEST_F(ApplyTransactionTest, CatalogueAndAlterOperations) {
  TableWrite w = pages.begin();
  Catalogue c = fixture_catalogue();
  c.version = {2, 0};
  c.tables[2].columns.edit()[2].ty = ColumnType::checked("Iban");  // no Hash column until the Alter below
  Column file = column("scan", ColumnType::Kind::Checked, "Hash");
  std::vector<Value> row = invoice();
  // This fifth value has no column yet when the Put is applied; the Alter after it adds one.
  row.push_back(Value::Checked{kFileA});
  std::vector<Op> ops = {
      Op::Catalogue{std::make_shared<const Catalogue>(c)},
      Op::Put{2, 1, std::nullopt, row},
      Op::Alter{std::make_shared<const SchemaChange>(SchemaChange::AddColumn{"invoice", file})},
  };
  ASSERT_TRUE(apply_transaction_to_pages(w.pages, header(2), ops, {2026, 1, 0}));
  // The version is the one the Catalogue operation brought; adding a column afterwards does not
  // move it.
  EXPECT_EQ(w.pages.catalogue->version, (Version{2, 0}));
  EXPECT_EQ(w.pages.catalogue->tables[2].columns.size(), 5u);
  EXPECT_TRUE(w.pages.catalogue_changed);
  // Files are recorded against the tables as the transaction left them.
  EXPECT_EQ(read_tree(w.pages, kFilesTree).size(), 1u);
}

}  // namespace
}  // namespace tarnivel
