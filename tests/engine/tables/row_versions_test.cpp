/*
 * Stores and deletes rows straight in the pages of an open write, then reads the next, tombs,
 * erased, refs and index trees back to see that they moved along with the row. The other tests
 * take a row's cells apart: row_references yields the rows it points at and file_hashes_of_row the
 * hashes it names, and both are checked again as keys in the refs and files trees. No test
 * commits, so what is read is the state inside the write.
 */
#include <gtest/gtest.h>

#include "engine/tables/row_fetch.h"
#include "engine/tables/row_versions.h"
#include "engine/tables/table_trees.h"
#include "engine/tables/tables_test_support.h"
#include "types/hex.h"

namespace tarnivel::row_versions_test {
namespace {

using namespace tables_test;

const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Cells in column order: reference, amount, checked text, any-reference. An absent optional or an
// empty file string leaves Null in its cell.
std::vector<Value> invoice(std::optional<std::uint64_t> relation, std::string file = {},
                           std::optional<Value::AnyReference> other = {}) {
  std::vector<Value> v(4, Value::Null{});
  if (relation) v[0] = Value::Reference{*relation};
  v[1] = Value::Amount{100};
  if (!file.empty()) v[2] = Value::Checked{file};
  if (other) v[3] = *other;
  return v;
}

TEST(RowVersions, StoreAndDeleteKeepTheDerivedTreesInStep) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  // The counter starts below the id that is stored next. Row 7 must lift it from 5 to 8, one past
  // the id, while row 3 afterwards must leave it at 8.
  put_in_write(w.pages, kNextTree, table_key(2), le64_bytes(5));

  EXPECT_FALSE(write_row_to_pages(w.pages, 2, 7, Row{invoice(3), 7, w.tx}, w.tx));
  EXPECT_EQ(next_row_id(w.pages, 2), 8u);
  write_row_to_pages(w.pages, 2, 3, Row{invoice(3), 3, w.tx}, w.tx);
  EXPECT_EQ(next_row_id(w.pages, 2), 8u);
  // Both invoices point at the same relation, row 3, yet give two entries because the key also
  // holds the referring row.
  EXPECT_EQ(read_tree(w.pages, kRefsTree).size(), 2u);

  // Deleting writes a tombstone, keeps "next", removes index entries and refs.
  put_in_write(w.pages, kErasedTree, table_row_key(2, 7), le64_bytes(1));
  auto old = write_row_to_pages(w.pages, 2, 7, std::nullopt, 99);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->id, 7u);
  EXPECT_EQ(get_in_write(w.pages, kTombsTree, table_row_key(2, 7)), le64_bytes(99));
  EXPECT_EQ(next_row_id(w.pages, 2), 8u);
  EXPECT_EQ(read_tree(w.pages, kRefsTree).size(), 1u);
  EXPECT_EQ(read_tree(w.pages, index_tree_name(2, 0)).size(), 1u);

  // Storing it again removes the tombstone and the erasure mark.
  write_row_to_pages(w.pages, 2, 7, Row{invoice(3), 7, w.tx}, w.tx);
  EXPECT_FALSE(get_in_write(w.pages, kTombsTree, table_row_key(2, 7)));
  EXPECT_FALSE(get_in_write(w.pages, kErasedTree, table_row_key(2, 7)));

  // A delete of a row that is not stored writes nothing at all.
  EXPECT_FALSE(write_row_to_pages(w.pages, 2, 50, std::nullopt, 99));
  EXPECT_FALSE(get_in_write(w.pages, kTombsTree, table_row_key(2, 50)));

  // The same values again: same trees, new tx in the row.
  auto before_index = read_tree(w.pages, index_tree_name(2, 1));
  auto before_refs = read_tree(w.pages, kRefsTree);
  write_row_to_pages(w.pages, 2, 7, Row{invoice(3), 7, 555}, 555);
  EXPECT_EQ(read_tree(w.pages, index_tree_name(2, 1)), before_index);
  EXPECT_EQ(read_tree(w.pages, kRefsTree), before_refs);
  EXPECT_EQ(fetch_row(w.pages, pages.catalogue->tables, 2, 7)->tx, 555u);

  // Marks are kept when asked (the rewrite for an added column).
  put_in_write(w.pages, kErasedTree, table_row_key(2, 7), le64_bytes(4));
  write_row_to_pages(w.pages, 2, 7, Row{invoice(3), 7, 555}, 555, RowMarks::Keep);
  EXPECT_EQ(get_in_write(w.pages, kErasedTree, table_row_key(2, 7)), le64_bytes(4));
}

TEST(RowVersions, References) {
  Catalogue c = fixture_catalogue();
  const auto& cols = c.tables[2].columns;
  using Refs = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  // A Reference column takes its table number from the catalogue, by the name in its type, while
  // an AnyReference cell brings its own number. So 5 becomes {1, 5} and {4, 9} passes through as
  // it is.
  EXPECT_EQ(row_references(c.tables, cols, invoice(5, {}, Value::AnyReference{4, 9})), (Refs{{1, 5}, {4, 9}}));
  EXPECT_EQ(row_references(c.tables, cols, invoice(std::nullopt)), Refs{});
  // A value that does not fit the column's type gives nothing.
  std::vector<Value> wrong = invoice(std::nullopt);
  wrong[0] = Value::Integer{5};
  wrong[3] = Value::Reference{3};
  EXPECT_EQ(row_references(c.tables, cols, wrong), Refs{});
  // A target table that is hidden or missing gives nothing.
  Catalogue hidden = c;
  hidden.tables[1].hidden = true;
  EXPECT_EQ(row_references(hidden.tables, cols, invoice(5)), Refs{});
  Catalogue renamed = c;
  renamed.tables[1].name = "party";
  EXPECT_EQ(row_references(renamed.tables, cols, invoice(5)), Refs{});
  // Fewer values than columns: only those present.
  EXPECT_EQ(row_references(c.tables, cols, {Value::Reference{2}}), (Refs{{1, 2}}));

  // Two columns referring to the same row make one "refs" key; the AnyReference key bytes.
  Pages pages;
  Catalogue twice = c;
  twice.tables[2].columns.push_back(column("again", ColumnType::Kind::Reference, "relation"));
  TableWrite w = pages.begin_with(twice);
  std::vector<Value> v = invoice(6, {}, Value::AnyReference{4, 9});
  v.push_back(Value::Reference{6});
  write_row_to_pages(w.pages, 1, 2, std::nullopt, w.tx);
  write_row_to_pages(w.pages, 2, 2, Row{v, 2, w.tx}, w.tx);
  auto refs = read_tree(w.pages, kRefsTree);
  // Three cells refer to something, but the two that name relation 6 from the same row fall on one
  // key.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_TRUE(refs.contains(refs_key(1, 6, 2, 2)));
  // Fixed-width big-endian parts: target table 4, target row 9, then the referring table 2 and row
  // 2.
  EXPECT_TRUE(refs.contains(from_hex("00000004" "0000000000000009" "00000002" "0000000000000002")
                                .transform([](auto b) { return std::string(b.begin(), b.end()); })
                                .value()));
}

TEST(RowVersions, FileHashes) {
  Catalogue c = fixture_catalogue();
  const Table& t = c.tables[2];
  std::string upper = kHash;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto hashes = file_hashes_of_row(t, invoice(1, upper));
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(to_hex(std::string(hashes[0].begin(), hashes[0].end())), kHash);
  // 62 digits make 31 bytes, 63 leave half a byte, 66 make 33, and the last has the right length
  // but starts with two characters that are not hex.
  for (std::string bad : {kHash.substr(0, 62), kHash.substr(0, 63), kHash + "00", "zz" + kHash.substr(2)})
    EXPECT_TRUE(file_hashes_of_row(t, invoice(1, bad)).empty()) << bad;
  // Only columns of the kind "Hash".
  Table other = t;
  other.columns.edit()[2].ty = ColumnType::checked("Iban");
  EXPECT_TRUE(file_hashes_of_row(other, invoice(1, kHash)).empty());

  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  std::vector<Op> ops = {Op::Put{2, 1, std::nullopt, invoice(1, kHash)}, Op::Put{2, 2, std::nullopt, invoice(1, kHash)},
                         Op::Delete{2, 3, 1}};
  record_row_files(w.pages, ops, 7);
  // The row is part of the key, so one hash in two rows gives two entries; the Delete adds none.
  EXPECT_EQ(read_tree(w.pages, kFilesTree).size(), 2u);
  // The tx is part of the key too: recording row 1 again at 8 adds a third entry next to the one
  // at 7.
  record_row_files(w.pages, {Op::Put{2, 1, 7, invoice(1, kHash)}}, 8);
  auto files = read_tree(w.pages, kFilesTree);
  EXPECT_EQ(files.size(), 3u);
  FileHash h;
  auto raw = from_hex(kHash).value();
  std::copy(raw.begin(), raw.end(), h.begin());
  EXPECT_TRUE(files.contains(files_key(h, 2, 1, 8)));
}

}  // namespace
}  // namespace tarnivel
