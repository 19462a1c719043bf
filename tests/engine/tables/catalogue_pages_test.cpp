/*
 * Checks that the stored catalogue and the trees of rows, indexes and marks stay in step when a
 * schema is installed or changed. The usual path is begin, edits on the write's pages, commit,
 * then reads through a snapshot; some checks read the open write instead. Commits are numbered in
 * order, the fixture taking 1, and expected transaction numbers count from there. Trees go by
 * table and index position, so a rename moves none, while dropping an index renumbers those after
 * it.
 */
#include <gtest/gtest.h>

#include "engine/tables/catalogue_pages.h"
#include "engine/tables/index_entries.h"
#include "engine/tables/row_codec.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_writes.h"
#include "engine/tables/table_trees.h"
#include "engine/tables/tables_test_support.h"
#include "types/json_writer.h"

namespace tarnivel::catalogue_pages_test {
namespace {

using namespace tables_test;

std::vector<Value> relation(std::uint16_t kind, std::string name, std::string code) {
  return {Value::Enum{kind}, Value::Text{std::move(name)}, Value::Code{std::move(code)}, Value::Amount{100},
          Value::Null{}, Value::Null{}};
}

std::string catalogue_json(const Catalogue& c) {
  std::string out;
  JsonWriter w(out);
  serialize_catalogue(c, w);
  return out;
}

TEST(CataloguePages, StoreAndRead) {
  Pages pages;
  {
    // With nothing installed the read gives no catalogue, where a damaged one would stop. This
    // write is never committed, and the fixture installed next still gets transaction 1.
    TableWrite w = pages.begin();
    EXPECT_EQ(read_catalogue(w.pages), std::nullopt);
  }
  pages.install_fixture();
  PageSnapshot s = pages.snapshot();
  EXPECT_EQ(read_catalogue_at_snapshot(s), fixture_catalogue());
  EXPECT_EQ(read_catalogue_tx_at_snapshot(s), std::optional<std::uint64_t>(1));

  // A write that changes no schema leaves "meta" as it was.
  TableWrite w = pages.begin();
  EXPECT_EQ(read_catalogue(w.pages), fixture_catalogue());
  add_row(w, 1, relation(0, "a", "A"));
  pages.commit(w);
  PageSnapshot s2 = pages.snapshot();
  // The row was committed as transaction 2, but the catalogue keeps 1, the transaction that last
  // stored it.
  EXPECT_EQ(read_catalogue_tx_at_snapshot(s2), std::optional<std::uint64_t>(1));
  EXPECT_EQ(get_in_snapshot(s2, kMetaTree, kCatalogueKey), catalogue_json(fixture_catalogue()));
}

TEST(CataloguePages, DamagedCatalogueStops) {
  Pages pages;
  TableWrite w = pages.begin();
  std::string json = catalogue_json(fixture_catalogue());
  // Whitespace after the JSON is accepted, so the " x" case below has to fail on the x and not on
  // the space.
  put_in_write(w.pages, kMetaTree, kCatalogueKey, json + " \r\n\t");
  EXPECT_EQ(read_catalogue(w.pages), fixture_catalogue());
  const std::string stop =
      "the page file is damaged (the catalogue): stop the server, delete `pages` in the engine's directory and start "
      "again; it is rebuilt from the log";
  // Extra text, a missing last byte, and JSON that parses but is no catalogue all end in the same
  // message. Each put replaces the value before it.
  for (std::string bad : {json + " x", json.substr(0, json.size() - 1), std::string("{}")}) {
    put_in_write(w.pages, kMetaTree, kCatalogueKey, bad);
    EXPECT_EQ(stop_message([&] { read_catalogue(w.pages); }), stop) << bad;
  }
}

TEST(CataloguePages, InstallRebuildsOnlyTablesWhoseIndexesDiffer) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  add_row(w, 1, relation(0, "Jansen", "A"));
  // A stray entry shows whether a table's index trees were rebuilt.
  put_in_write(w.pages, index_tree_name(1, 0), "stray", "");
  put_in_write(w.pages, index_tree_name(2, 0), "stray", "");
  pages.commit(w);

  TableWrite same = pages.begin();
  install_catalogue(same.pages, std::make_shared<const Catalogue>(fixture_catalogue()));
  // An install marks the catalogue as changed even when it equals the current one. This commit,
  // number 3 after the fixture and the rows, therefore becomes the catalogue's transaction
  // although no index tree is rebuilt.
  EXPECT_TRUE(same.pages.catalogue_changed);
  EXPECT_TRUE(get_in_write(same.pages, index_tree_name(1, 0), "stray"));
  pages.commit(same);
  EXPECT_EQ(read_catalogue_tx_at_snapshot(pages.snapshot()), std::optional<std::uint64_t>(3));

  // Only the unique flag differs in table 1: its trees are rebuilt, table 2's are not.
  Catalogue c = fixture_catalogue();
  c.tables[1].indexes.edit()[0].kind = {IndexKind::Ordered{false}};
  TableWrite other = pages.begin();
  install_catalogue(other.pages, std::make_shared<const Catalogue>(c));
  EXPECT_FALSE(get_in_write(other.pages, index_tree_name(1, 0), "stray"));
  EXPECT_EQ(read_tree(other.pages, index_tree_name(1, 0)).size(), 1u);
  EXPECT_EQ(read_tree(other.pages, index_tree_name(1, 2)).size(), 4u);  // jan ans nse sen
  EXPECT_TRUE(get_in_write(other.pages, index_tree_name(2, 0), "stray"));

  // A new table gets its index trees built from the rows it already has.
  Table extra;
  extra.name = "extra";
  extra.columns = {column("label")};
  extra.indexes = {{"labels", {"label"}, {IndexKind::Ordered{false}}}};
  c.tables.push_back(extra);
  // The row goes straight into the row tree before the catalogue has a table 3, so no index entry
  // is written with it. The single entry found below must come from install_catalogue building the
  // tree.
  put_in_write(other.pages, row_tree_name(3), row_key(4), encode_stored_row(1, {Value::Text{"x"}}));
  install_catalogue(other.pages, std::make_shared<const Catalogue>(c));
  EXPECT_EQ(read_tree(other.pages, index_tree_name(3, 0)).size(), 1u);
}

TEST(CataloguePages, DroppingTheFirstIndexRenumbersTheRest) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  add_row(w, 1, relation(2, "Jansen", "A"));
  add_row(w, 1, relation(1, "Bakker", "B"));
  ASSERT_TRUE(apply_schema_change_to_pages(w.pages, SchemaChange::DropIndex{"relation", "code"}));
  // The first drop has already moved balances from number 3 to 2 within this write. A change gives
  // the index by name, so it is still found.
  ASSERT_TRUE(apply_schema_change_to_pages(w.pages, SchemaChange::DropIndex{"relation", "balances"}));
  EXPECT_TRUE(w.pages.catalogue_changed);
  pages.commit(w);
  PageSnapshot s = pages.snapshot();
  // by_kind is now index 0, words index 1; the trees of numbers 2 and 3 are gone.
  EXPECT_EQ(read_tree(s, index_tree_name(1, 0)).size(), 2u);
  EXPECT_EQ(read_tree(s, index_tree_name(1, 1)).size(), 8u);  // jan ans nse sen, bak akk kke ker
  // A null result means the directory has no tree of that name, which asks for more than an empty
  // tree.
  EXPECT_EQ(s.directory().find(index_tree_name(1, 2)), nullptr);
  EXPECT_EQ(s.directory().find(index_tree_name(1, 3)), nullptr);
  EXPECT_EQ(read_catalogue_at_snapshot(s)->tables[1].indexes.size(), 2u);
}

TEST(CataloguePages, AddColumnRewritesRowsKeepingTheirTxAndMarks) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  for (int i = 0; i < 2500; ++i) add_row(w, 2, {Value::Null{}, Value::Amount{i}, Value::Null{}, Value::Null{}});
  pages.commit(w);  // tx 2
  TableWrite e = pages.begin();
  // Rows 7 and 8 get their marks while staying in the row tree, so the scan below still counts
  // 2500. This commit is transaction 3 and the schema change 4, yet the rewritten rows must still
  // report 2.
  put_in_write(e.pages, kErasedTree, table_row_key(2, 7), le64_bytes(3));
  put_in_write(e.pages, kTombsTree, table_row_key(2, 8), le64_bytes(3));  // kept as it is, like any tombstone
  pages.commit(e);

  TableWrite v = pages.begin();
  Column flag = column("paid", ColumnType::Kind::Boolean);
  flag.default_value = Kinds<Value>::all(Value::Boolean{false});
  ASSERT_TRUE(apply_schema_change_to_pages(v.pages, SchemaChange::AddColumn{"invoice", flag}));
  pages.commit(v);
  PageSnapshot s = pages.snapshot();
  RowScan scan = scan_rows_at_snapshot(s, pages.catalogue->tables, 2);
  std::size_t n = 0;
  while (auto row = next_row(scan)) {
    ++n;
    EXPECT_EQ(row->tx, 2u);
    ASSERT_EQ(row->values.size(), 5u);
    EXPECT_EQ(row->values[4], Value(Value::Boolean{false}));
  }
  EXPECT_EQ(n, 2500u);
  // The stored bytes themselves now hold the default.
  auto raw = decode_row(*get_in_snapshot(s, row_tree_name(2), row_key(1)));
  ASSERT_TRUE(raw);
  // decode_row is given only the bytes and no schema, so the fifth value cannot have been filled
  // in while reading.
  EXPECT_EQ(raw->values.size(), 5u);
  EXPECT_EQ(read_erased_mark(s, 2, 7), std::optional<std::uint64_t>(3));
  EXPECT_EQ(get_in_snapshot(s, kTombsTree, table_row_key(2, 8)), le64_bytes(3));
}

TEST(CataloguePages, RenamesTouchNoStoredData) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  add_row(w, 1, relation(2, "Jansen", "A"));
  pages.commit(w);
  PageSnapshot before = pages.snapshot();
  TableWrite v = pages.begin();
  ASSERT_TRUE(apply_schema_change_to_pages(v.pages, SchemaChange::RenameTable{"relation", "party"}));
  // This change sees the catalogue as the first rename left it in the same write, so the table
  // must be called party here.
  ASSERT_TRUE(apply_schema_change_to_pages(v.pages, SchemaChange::RenameColumn{"party", "name", "label"}));
  pages.commit(v);
  PageSnapshot after = pages.snapshot();
  for (const auto& [name, info] : before.directory().entries()) {
    // The meta tree holds the catalogue, whose text changes with the names. The other trees are
    // compared entry for entry.
    if (name == kMetaTree) continue;
    EXPECT_EQ(read_tree(after, name), read_tree(before, name)) << name;
  }
  EXPECT_EQ(read_catalogue_at_snapshot(after)->tables[1].name, "party");
}

TEST(CataloguePages, ARefusedChangeLeavesEverything) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  // Keeping this handle allows two checks: a refused change must leave the write with the same
  // catalogue, and an accepted one must give the write a new catalogue and leave this one
  // unaltered.
  SharedCatalogue before = w.pages.catalogue;
  auto refused = apply_schema_change_to_pages(w.pages, SchemaChange::HideColumn{"relation", "code"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "relation.code is under an index; drop it first");
  EXPECT_EQ(w.pages.catalogue, before);
  EXPECT_FALSE(w.pages.catalogue_changed);
  // The catalogue shared with others is never changed in place.
  ASSERT_TRUE(apply_schema_change_to_pages(w.pages, SchemaChange::HideColumn{"relation", "bsn"}));
  EXPECT_FALSE(before->tables[1].columns[5].hidden);
  EXPECT_TRUE(w.pages.catalogue->tables[1].columns[5].hidden);
}

}  // namespace
}  // namespace tarnivel
