// The catalogue in the page file: stored as JSON under "meta"/"catalogue" beside the tx
// that stored it ("catalogue_tx", u64 LE), and held by the page write as the catalogue
// in force (PageWrite::catalogue, shared read-only; a change makes a new one) with the
// flag PageWrite::catalogue_changed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/pages/page_store.h"

namespace tarnivel {

// The stored catalogue; none when "meta" holds none. JSON that does not read (only
// whitespace may follow it) stops with the damaged-page-file reason "the catalogue".
std::optional<Catalogue> read_catalogue(const PageWrite& write);
std::optional<Catalogue> read_catalogue_at_snapshot(const PageSnapshot& snapshot);
// The same, shared: every engine of the process whose stored catalogue has the same
// bytes gets the same one (a server keeps many administrations of one release); null
// when "meta" holds none.
SharedCatalogue read_shared_catalogue(const PageWrite& write);
SharedCatalogue read_shared_catalogue_at_snapshot(const PageSnapshot& snapshot);
// "catalogue_tx"; none when missing or not 8 bytes long.
std::optional<std::uint64_t> read_catalogue_tx(const PageWrite& write);
std::optional<std::uint64_t> read_catalogue_tx_at_snapshot(const PageSnapshot& snapshot);

// When the catalogue is marked changed, puts its JSON and tx into "meta".
void put_catalogue(PageWrite& write, std::uint64_t tx);
// put_catalogue, then commits the page write at tx (commit_pages).
std::expected<void, std::string> store_catalogue(PageWrite&& write, std::uint64_t tx);

// Makes `catalogue` the one in force, marks it changed, and rebuilds the index trees of
// every table that is new or whose index list differs from the one it replaced (tables
// matched by number).
void install_catalogue(PageWrite& write, SharedCatalogue catalogue);
// Same names, columns and kinds, position by position.
bool same_indexes(const std::vector<Index>& a, const std::vector<Index>& b);
// Drops the trees of index numbers below max(old count, current count) and fills the
// current indexes from the table's rows, read 1000 at a time.
void rebuild_table_indexes(PageWrite& write, std::uint32_t table, std::size_t old_index_count);

// Applies one change to a private copy of the catalogue in force and carries it into the
// stored data: AddIndex and DropIndex rebuild the table's indexes; AddColumn rewrites
// every stored row of the table (each keeps its tx, tombstones and erasure marks) so that
// the new column holds its default. Answers the refusal text of the change, with nothing
// touched.
std::expected<void, std::string> apply_schema_change_to_pages(PageWrite& write, const SchemaChange& change);

}  // namespace tarnivel
