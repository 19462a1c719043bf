/*
 * Moves the catalogue between its stored JSON and memory, and keeps index trees and stored rows in
 * step when it changes. Reads from a page write and from a snapshot share one parser; the shared
 * reads first look in a process-wide map keyed by the stored bytes. A change sets write.catalogue
 * before it touches a row or an index, because rebuilding looks tables up in the catalogue the
 * write holds. The new JSON reaches the "meta" tree only through put_catalogue, so a changed write
 * has to pass through it, or through store_catalogue, before its commit.
 */
#include "engine/tables/catalogue_pages.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "engine/tables/index_entries.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_versions.h"
#include "engine/catalogue/schema_change.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "types/json_writer.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

std::optional<Catalogue> parse_stored(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto catalogue = deserialize_catalogue(*json);
  if (!catalogue) panic_damaged_page_file("the catalogue");
  return std::move(*catalogue);
}

// The catalogues read in this process, by their stored bytes, while an engine holds them.
struct SharedCatalogues {
  std::mutex mutex;
  // Weak, so the map keeps no catalogue alive. An expired entry stays until the next newly parsed
  // catalogue sweeps it out.
  std::unordered_map<std::string, std::weak_ptr<const Catalogue>> by_json;  // guarded by mutex
};

SharedCatalogues& shared_catalogues() {
  static SharedCatalogues* catalogues = new SharedCatalogues();  // never destroyed: engines may outlive statics
  return *catalogues;
}

// Parses outside the mutex, so a long parse holds up no other reader. Two threads may therefore
// parse the same bytes at once; the second look in the map makes the later one drop its copy and
// take the one already entered.
SharedCatalogue share_stored(std::optional<std::string> json) {
  if (!json) return nullptr;
  SharedCatalogues& shared = shared_catalogues();
  {
    std::lock_guard lock(shared.mutex);
    auto found = shared.by_json.find(*json);
    if (found != shared.by_json.end())
      if (SharedCatalogue catalogue = found->second.lock()) return catalogue;
  }
  SharedCatalogue parsed = std::make_shared<const Catalogue>(*parse_stored(json));
  std::lock_guard lock(shared.mutex);
  std::erase_if(shared.by_json, [](const auto& entry) { return entry.second.expired(); });
  // The key is moved from only now, after the parse has read it.
  auto [entry, added] = shared.by_json.try_emplace(std::move(*json), parsed);
  if (!added) {
    if (SharedCatalogue other = entry->second.lock()) return other;  // read meanwhile by another engine
    // The sweep above does not stop holders elsewhere from letting go, so the entry found may have
    // expired since; it then takes this copy.
    entry->second = parsed;
  }
  return parsed;
}

std::optional<std::uint64_t> parse_tx(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return read_le64_exact(*value);
}

}  // namespace

std::optional<Catalogue> read_catalogue(const PageWrite& write) {
  return parse_stored(get_in_write(write, kMetaTree, kCatalogueKey));
}

std::optional<Catalogue> read_catalogue_at_snapshot(const PageSnapshot& snapshot) {
  return parse_stored(get_in_snapshot(snapshot, kMetaTree, kCatalogueKey));
}

SharedCatalogue read_shared_catalogue(const PageWrite& write) {
  return share_stored(get_in_write(write, kMetaTree, kCatalogueKey));
}

SharedCatalogue read_shared_catalogue_at_snapshot(const PageSnapshot& snapshot) {
  return share_stored(get_in_snapshot(snapshot, kMetaTree, kCatalogueKey));
}

std::optional<std::uint64_t> read_catalogue_tx(const PageWrite& write) {
  return parse_tx(get_in_write(write, kMetaTree, kCatalogueTxKey));
}

std::optional<std::uint64_t> read_catalogue_tx_at_snapshot(const PageSnapshot& snapshot) {
  return parse_tx(get_in_snapshot(snapshot, kMetaTree, kCatalogueTxKey));
}

// The flag stays set, so a second call on the same write puts both values again, with its own tx.
void put_catalogue(PageWrite& write, std::uint64_t tx) {
  if (!write.catalogue_changed) return;
  std::string json;
  JsonWriter writer(json);
  serialize_catalogue(catalogue_of(write), writer);
  put_in_write(write, kMetaTree, kCatalogueKey, json);
  put_in_write(write, kMetaTree, kCatalogueTxKey, le64_bytes(tx));
}

std::expected<void, std::string> store_catalogue(PageWrite&& write, std::uint64_t tx) {
  put_catalogue(write, tx);
  return commit_pages(std::move(write), tx);
}

bool same_indexes(const std::vector<Index>& a, const std::vector<Index>& b) { return a == b; }

void rebuild_table_indexes(PageWrite& write, std::uint32_t table, std::size_t old_index_count) {
  // This copy of the pointer keeps the table behind `t` alive for the whole rebuild.
  SharedCatalogue catalogue = write.catalogue;
  if (!catalogue) throw Stop("the page write holds a catalogue");
  if (table >= catalogue->tables.size()) throw Stop("table " + std::to_string(table) + " is in the catalogue");
  const Table& t = catalogue->tables[table];
  std::size_t n = std::max(old_index_count, t.indexes.size());
  // With 3 indexes before and 1 now, trees 0, 1 and 2 are dropped and only 0 is filled. The drop
  // has to come first: filling a Sum index adds to whatever its entry already counts.
  for (std::size_t i = 0; i < n; ++i) drop_tree(write, index_tree_name(table, static_cast<std::uint16_t>(i)));
  if (t.indexes.empty()) return;
  std::uint64_t after = 0;
  for (;;) {
    std::vector<Row> batch = read_rows_from(write, catalogue->tables, table, after);
    if (batch.empty()) break;
    for (const Row& row : batch)
      for (std::size_t i = 0; i < t.indexes.size(); ++i)
        update_index_entries(write, table, static_cast<std::uint16_t>(i), row, true);
    after = batch.back().id;
  }
}

void install_catalogue(PageWrite& write, SharedCatalogue catalogue) {
  // Kept until the end, since the index lists are compared against it. Without an old catalogue
  // every table is rebuilt, with an old index count of 0.
  SharedCatalogue old = std::move(write.catalogue);
  write.catalogue = std::move(catalogue);
  write.catalogue_changed = true;
  const auto& tables = write.catalogue->tables;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    auto number = static_cast<std::uint32_t>(i);
    if (old && i < old->tables.size()) {
      if (!same_indexes(old->tables[i].indexes, tables[i].indexes))
        rebuild_table_indexes(write, number, old->tables[i].indexes.size());
    } else {
      rebuild_table_indexes(write, number, 0);
    }
  }
}

std::expected<void, std::string> apply_schema_change_to_pages(PageWrite& write, const SchemaChange& change) {
  SharedCatalogue old = write.catalogue;
  if (!old) throw Stop("the page write holds a catalogue");
  auto changed = std::make_shared<Catalogue>(*old);
  // A refusal leaves here while only the private copy has been altered; the write still holds the
  // old catalogue.
  if (auto refused = apply_schema_change(changed->tables, change); !refused) return refused;
  // Has to precede the work below: rebuild_table_indexes reads its index list from
  // write.catalogue.
  write.catalogue = changed;
  write.catalogue_changed = true;

  const std::string* table_name = nullptr;
  if (const auto* c = std::get_if<SchemaChange::AddIndex>(&change.v)) table_name = &c->table;
  if (const auto* c = std::get_if<SchemaChange::DropIndex>(&change.v)) table_name = &c->table;
  if (const auto* c = std::get_if<SchemaChange::AddColumn>(&change.v)) table_name = &c->table;
  // Other kinds of change need no work on rows or index trees.
  if (!table_name) return {};
  auto found = find_table(changed->tables, *table_name);
  if (!found) throw Stop("the table the change was applied to");
  std::uint32_t table = found->number;

  if (std::holds_alternative<SchemaChange::AddColumn>(change.v)) {
    // Rows are decoded against the changed catalogue, so the new column takes its
    // default; each is written back under its own id and tx.
    std::uint64_t after = 0;
    for (;;) {
      std::vector<Row> batch = read_rows_from(write, changed->tables, table, after);
      if (batch.empty()) break;
      after = batch.back().id;
      for (Row& row : batch) {
        // Copied out first, because the same call moves the row away.
        std::uint64_t id = row.id, tx = row.tx;
        write_row_to_pages(write, table, id, std::move(row), tx, RowMarks::Keep);
      }
    }
  } else {
    // Trees are named by position in the index list, so removing one index can shift those after
    // it. Hence all are rebuilt, and the old count makes sure the last old tree goes too.
    rebuild_table_indexes(write, table, old->tables[table].indexes.size());
  }
  return {};
}

}  // namespace tarnivel
