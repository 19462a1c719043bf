#include <gtest/gtest.h>

#include "engine/tables/row_codec.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_versions.h"
#include "engine/tables/table_trees.h"
#include "engine/tables/tables_test_support.h"

namespace tarnivel::row_fetch_test {
namespace {

using namespace tables_test;

std::vector<Value> invoice_values(i128 total) {
  return {Value::Null{}, Value::Amount{total}, Value::Null{}, Value::Null{}};
}

std::vector<std::uint64_t> ids_of(const std::vector<Row>& rows) {
  std::vector<std::uint64_t> ids;
  for (const Row& r : rows) ids.push_back(r.id);
  return ids;
}

TEST(RowFetch, EmptyTable) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  const auto& tables = pages.catalogue->tables;
  RowScan scan = scan_rows(w.pages, tables, 2);
  EXPECT_FALSE(next_row(scan));
  EXPECT_FALSE(fetch_row(w.pages, tables, 2, 1));
  EXPECT_EQ(table_has_rows(w.pages, 2), 0u);
  EXPECT_TRUE(read_rows_from(w.pages, tables, 2, 0).empty());
}

TEST(RowFetch, OrderWritesAndSnapshots) {
  Pages pages;
  pages.install_fixture();
  PageSnapshot before = pages.snapshot();
  TableWrite w = pages.begin();
  const auto& tables = pages.catalogue->tables;
  for (std::uint64_t id : {256u, 2u, 10u})
    write_row_to_pages(w.pages, 2, id, Row{invoice_values(static_cast<i128>(id)), id, w.tx}, w.tx);
  // The write sees its own rows at once, in ascending id.
  RowScan scan = scan_rows(w.pages, tables, 2);
  EXPECT_EQ(ids_of(collect_rows(scan)), (std::vector<std::uint64_t>{2, 10, 256}));
  auto fetched = fetch_row(w.pages, tables, 2, 10);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->tx, w.tx);
  EXPECT_EQ(fetched->values[1], Value(Value::Amount{10}));
  EXPECT_EQ(table_has_rows(w.pages, 2), 3u);
  pages.commit(w);

  // A snapshot taken before the commit sees none of it; a later one sees all.
  EXPECT_FALSE(fetch_row_at_snapshot(before, tables, 2, 10));
  PageSnapshot after = pages.snapshot();
  RowScan later = scan_rows_at_snapshot(after, tables, 2);
  EXPECT_EQ(ids_of(collect_rows(later)), (std::vector<std::uint64_t>{2, 10, 256}));

  // A deleted row is neither fetched nor scanned.
  TableWrite d = pages.begin();
  write_row_to_pages(d.pages, 2, 10, std::nullopt, d.tx);
  EXPECT_FALSE(fetch_row(d.pages, tables, 2, 10));
  RowScan rest = scan_rows(d.pages, tables, 2);
  EXPECT_EQ(ids_of(collect_rows(rest)), (std::vector<std::uint64_t>{2, 256}));
}

TEST(RowFetch, RowsStoredUnderAnOlderCatalogueComeOutComplete) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  put_in_write(w.pages, row_tree_name(2), row_key(4), encode_stored_row(3, {Value::Null{}, Value::Amount{5}}));
  auto row = fetch_row(w.pages, pages.catalogue->tables, 2, 4);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->values.size(), 4u);
  EXPECT_EQ(row->tx, 3u);
}

TEST(RowFetch, ChosenCellsAreThoseOfTheWholeRows) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  for (std::uint64_t id : {3u, 8u})
    write_row_to_pages(w.pages, 2, id, Row{invoice_values(static_cast<i128>(id)), id, w.tx}, w.tx);
  // Stored under an older catalogue: two cells, the others taken as a whole row takes them.
  put_in_write(w.pages, row_tree_name(2), row_key(4), encode_stored_row(3, {Value::Null{}, Value::Amount{5}}));
  pages.commit(w);
  const PageSnapshot snapshot = pages.snapshot();
  const auto& tables = pages.catalogue->tables;
  const std::uint64_t ids[] = {8, 5, 4, 3, 8};  // 5 does not exist
  const std::size_t places[] = {3, 1, 99};      // 99: beyond the table's columns
  RowsCells cells = fetch_row_cells_at_snapshot(snapshot, tables, 2, ids, places);
  EXPECT_EQ(cells.ids, (std::vector<std::uint64_t>{8, 4, 3, 8}));
  ASSERT_EQ(cells.cells.size(), cells.ids.size() * 3);
  for (std::size_t i = 0; i < cells.ids.size(); ++i) {
    auto row = fetch_row_at_snapshot(snapshot, tables, 2, cells.ids[i]);
    ASSERT_TRUE(row);
    EXPECT_EQ(cells.at(i, 0), row->values[3]) << i;
    EXPECT_EQ(cells.at(i, 1), row->values[1]) << i;
    EXPECT_TRUE(cells.at(i, 2).is_null()) << i;
  }
  EXPECT_TRUE(fetch_row_cells_at_snapshot(snapshot, tables, 2, {}, places).ids.empty());

  // A scan's step gives the same cells, the short row's included, with nothing kept from
  // the row before.
  RowScan scan = scan_rows_at_snapshot(snapshot, tables, 2);
  RowScan whole = scan_rows_at_snapshot(snapshot, tables, 2);
  Value step[3] = {Value::Integer{7}, Value::Integer{7}, Value::Integer{7}};
  std::vector<std::uint64_t> scanned;
  while (std::optional<std::uint64_t> id = next_row_cells(scan, places, step)) {
    scanned.push_back(*id);
    std::optional<Row> row = next_row(whole);
    ASSERT_TRUE(row);
    EXPECT_EQ(step[0], row->values[3]) << *id;
    EXPECT_EQ(step[1], row->values[1]) << *id;
    EXPECT_TRUE(step[2].is_null()) << *id;
  }
  EXPECT_EQ(scanned, (std::vector<std::uint64_t>{3, 4, 8}));
}

TEST(RowFetch, AReaderFindsWhatFetchRowFinds) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  // Enough rows for several leaves, with gaps (odd ids only).
  for (std::uint64_t id = 1; id <= 3001; id += 2)
    write_row_to_pages(w.pages, 2, id, Row{invoice_values(static_cast<i128>(id)), id, w.tx}, w.tx);
  // Stored under an older catalogue: two cells, the others taken as a whole row takes them.
  put_in_write(w.pages, row_tree_name(2), row_key(4), encode_stored_row(3, {Value::Null{}, Value::Amount{5}}));
  const auto& tables = pages.catalogue->tables;
  RowFinder finder(w.pages, tables, 2);
  // Ascending, backwards, far jumps, missing ids, one id twice, beyond the last.
  const std::uint64_t ids[] = {1, 2, 3, 4, 5, 2999, 7, 7, 1500, 1501, 3001, 3003, 0};
  for (std::uint64_t id : ids) {
    auto row = fetch_row(w.pages, tables, 2, id);
    EXPECT_EQ(finder.exists(id), row.has_value()) << id;
    EXPECT_EQ(finder.row(id), row) << id;
    for (std::size_t place : {0u, 1u, 3u, 99u}) {  // 99: beyond the table's columns
      auto cell = finder.cell(id, place);
      ASSERT_EQ(cell.has_value(), row.has_value()) << id;
      if (row) {
        EXPECT_EQ(*cell, place < row->values.size() ? row->values[place] : Value{}) << id << " " << place;
      }
    }
  }
  // A short row whose missing cell's default depends on the row's kind (a client's terms).
  put_in_write(w.pages, row_tree_name(1), row_key(5), encode_stored_row(3, {Value::Enum{2}}));
  RowFinder relations(w.pages, tables, 1);
  EXPECT_EQ(relations.cell(5, 4), std::optional<Value>(Value::Integer{30}));
  EXPECT_EQ(relations.cell(5, 4), fetch_row(w.pages, tables, 1, 5)->values[4]);
  // A table without rows, and one outside the catalogue with nothing stored: nothing found.
  RowFinder none(w.pages, tables, 0);
  EXPECT_FALSE(none.exists(1));
  RowFinder beyond(w.pages, tables, 9);
  EXPECT_FALSE(beyond.row(1));
}

// A batch hints each row's key some look-ups ahead and then finds it in the leaf the hint
// found; whatever the order of the ids, it gives what one look-up at a time gives. The
// rows fill a tree of three levels (a root above branches above leaves).
TEST(RowFetch, ABatchFindsWhatOneLookUpAtATimeFinds) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  constexpr std::uint64_t kLast = 100'001;
  for (std::uint64_t id = 1; id <= kLast; id += 2)  // odd ids only
    put_in_write(w.pages, row_tree_name(2), row_key(id), encode_stored_row(w.tx, invoice_values(static_cast<i128>(id))));
  pages.commit(w);
  const PageSnapshot snapshot = pages.snapshot();
  const auto& tables = pages.catalogue->tables;
  std::vector<std::uint64_t> far, near, falling, mixed;
  for (std::uint64_t id = 1; id <= kLast + 10; id += 61) far.push_back(id);  // a leaf or more apart, some missing
  for (std::uint64_t id = 1; id <= 4000; ++id) near.push_back(id);           // many in one leaf
  for (std::uint64_t id = kLast + 2; id > 97; id -= 97) falling.push_back(id);
  for (std::uint64_t k = 0; k < 3000; ++k) mixed.push_back((k * 7919) % (kLast + 40));  // jumps both ways, 0
  std::vector<std::uint64_t> twice = {5, 5, 5, 50'001, 5, 50'001, 50'001, 9, 100'001, 100'003, 1, 100'001};
  const std::size_t places[] = {1, 3};
  for (const std::vector<std::uint64_t>* ids : {&far, &near, &falling, &mixed, &twice}) {
    std::vector<Row> one_at_a_time;
    for (std::uint64_t id : *ids)
      if (auto row = fetch_row_at_snapshot(snapshot, tables, 2, id)) one_at_a_time.push_back(std::move(*row));
    ASSERT_FALSE(one_at_a_time.empty());
    EXPECT_EQ(fetch_rows_at_snapshot(snapshot, tables, 2, *ids), one_at_a_time) << ids->size();
    RowsCells cells = fetch_row_cells_at_snapshot(snapshot, tables, 2, *ids, places);
    ASSERT_EQ(cells.ids, ids_of(one_at_a_time)) << ids->size();
    for (std::size_t i = 0; i < cells.ids.size(); ++i) {
      EXPECT_EQ(cells.at(i, 0), one_at_a_time[i].values[1]) << cells.ids[i];
      EXPECT_EQ(cells.at(i, 1), one_at_a_time[i].values[3]) << cells.ids[i];
    }
  }
  // Hints that are never followed by their look-up, more of them than are kept, and
  // look-ups in another order than hinted, through one reader.
  TreeReader reader(snapshot, row_tree_name(2));
  std::string_view value;
  ASSERT_TRUE(reader.get(row_key(1), value));
  for (std::uint64_t id = 101; id < 9000; id += 301) reader.prefetch(row_key(id));
  for (std::uint64_t id : {8'829u, 40'001u, 7'325u, 8'829u, 2u, 701u, 59'999u}) {
    auto row = fetch_row_at_snapshot(snapshot, tables, 2, id);
    ASSERT_EQ(reader.get(row_key(id), value), row.has_value()) << id;
    if (row) {
      EXPECT_EQ(value, get_in_snapshot(snapshot, row_tree_name(2), row_key(id))) << id;
    }
    reader.prefetch(row_key(id + 3000));
  }
}

TEST(RowFetch, ReadsInBatches) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  for (std::uint64_t id = 1; id <= 2500; ++id)
    write_row_to_pages(w.pages, 2, id, Row{invoice_values(1), id, w.tx}, w.tx);
  const auto& tables = pages.catalogue->tables;
  std::vector<std::size_t> sizes;
  std::uint64_t after = 0;
  for (;;) {
    auto batch = read_rows_from(w.pages, tables, 2, after);
    sizes.push_back(batch.size());
    if (batch.empty()) break;
    EXPECT_EQ(batch.front().id, after + 1);
    after = batch.back().id;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500, 0}));
  // An existing id as `after` is not returned itself.
  EXPECT_EQ(read_rows_from(w.pages, tables, 2, 2499).size(), 1u);
}

TEST(RowFetch, BrokenInvariantsStop) {
  Pages pages;
  pages.install_fixture();
  TableWrite w = pages.begin();
  const auto& tables = pages.catalogue->tables;
  put_in_write(w.pages, row_tree_name(2), "short", encode_stored_row(1, {}));
  RowScan scan = scan_rows(w.pages, tables, 2);
  EXPECT_EQ(stop_message([&] { next_row(scan); }), "8");
  EXPECT_THROW(scan_rows(w.pages, tables, 9), Stop);
  EXPECT_FALSE(fetch_row(w.pages, tables, 9, 1));  // nothing stored: no stop

  put_in_write(w.pages, "ix", "1234567", "");
  KeyRangeIter short_keys = scan_prefix(w.pages, "ix", "");
  EXPECT_THROW(collect_index_ids(short_keys), Stop);
  put_in_write(w.pages, "iy", std::string("ab") + row_key(7), "");
  put_in_write(w.pages, "iy", std::string("ac") + row_key(3), "");
  KeyRangeIter ids = scan_prefix(w.pages, "iy", "");
  EXPECT_EQ(collect_index_ids(ids), (std::vector<std::uint64_t>{7, 3}));
}

}  // namespace
}  // namespace tarnivel
