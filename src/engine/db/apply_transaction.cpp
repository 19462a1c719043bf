/*
 * Brings the pages up to date with one transaction read from the log. Operations run one after
 * another against the same page write, so each sees the catalogue and rows left by those before
 * it; the file entries and the transaction's position follow once all of them have succeeded.
 * Errors return at once without undoing earlier edits. The erase step works on the same trees and
 * can also be called on its own, while the reference check reads a snapshot and changes nothing.
 */
#include "engine/db/apply_transaction.h"

#include <cstring>

#include "engine/tables/catalogue_pages.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_versions.h"
#include "engine/tables/stored_rows.h"
#include "types/hex.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

const Table& table_in_force(const PageWrite& write, std::uint32_t table) {
  const Catalogue& c = catalogue_of(write);
  if (table >= c.tables.size()) throw Stop("table " + std::to_string(table) + " is in the catalogue");
  return c.tables[table];
}

// Fills the row to the columns of the catalogue as it stands at this operation, so an Alter
// earlier in the same transaction already counts.
Row filled_row(const PageWrite& write, std::uint32_t table, std::uint64_t id, std::vector<Value> values,
               std::uint64_t tx) {
  return Row{fill_missing_columns(table_in_force(write, table), std::move(values)), id, tx};
}

}  // namespace

std::expected<void, std::string> apply_transaction_to_pages(PageWrite& write, const RecordHeader& header,
                                                            const std::vector<Op>& ops, LogPosition position) {
  const std::uint64_t tx = header.tx;
  // A logged row of a table the catalogue does not have cannot be applied; say so
  // rather than stopping, so that the caller reports which transaction it was.
  auto unknown_table = [&](std::uint32_t table) -> std::optional<std::string> {
    if (table < catalogue_of(write).tables.size()) return std::nullopt;
    return "transaction " + std::to_string(tx) + " writes a row of table " + std::to_string(table) +
           ", which the catalogue does not have";
  };
  // The table check is made per operation, not once up front, because an earlier Catalogue or
  // Alter may change the list. With 3 tables, numbers 0 to 2 pass and 3 is refused.
  for (const Op& op : ops) {
    std::optional<std::string> refused;
    if (const auto* put = op.get_if<Op::Put>()) refused = unknown_table(put->table);
    if (const auto* del = op.get_if<Op::Delete>()) refused = unknown_table(del->table);
    if (const auto* erase = op.get_if<Op::Erase>()) refused = unknown_table(erase->table);
    if (refused) return std::unexpected(std::move(*refused));

    if (const auto* c = op.get_if<Op::Catalogue>()) {
      if (!c->catalogue) throw Stop("a logged catalogue is there");
      install_catalogue(write, std::make_shared<const Catalogue>(*c->catalogue));
    } else if (const auto* a = op.get_if<Op::Alter>()) {
      if (!a->change) throw Stop("a logged schema change is there");
      if (auto applied = apply_schema_change_to_pages(write, *a->change); !applied) return applied;
    } else if (const auto* put = op.get_if<Op::Put>()) {
      write_row_to_pages(write, put->table, put->id, filled_row(write, put->table, put->id, put->row, tx), tx);
    } else if (const auto* del = op.get_if<Op::Delete>()) {
      write_row_to_pages(write, del->table, del->id, std::nullopt, tx);
      put_in_write(write, kTombsTree, table_row_key(del->table, del->id), le64_bytes(tx));
    } else if (const auto* erased = op.get_if<Op::Erased>()) {
      // The next id only ever rises: with 5 stored, an erased id 7 makes it 8, while an erased id
      // 3 leaves it at 5.
      if (next_row_id(write, erased->table) < erased->id + 1)
        put_in_write(write, kNextTree, table_key(erased->table), le64_bytes(erased->id + 1));
    } else if (const auto* erase = op.get_if<Op::Erase>()) {
      erase_row_in_pages(write, erase->table, erase->id, erase->row, erase->files, tx);
    }
    // Zeroed: nothing in the pages.
  }
  record_row_files(write, ops, tx);

  // Only the first 64 digits count, giving the 32 bytes copied into the chain value; a longer hash
  // is cut, a shorter one refused.
  if (header.hash.size() < 64) return std::unexpected(std::string("a hash"));
  auto bytes = from_hex(std::string_view(header.hash).substr(0, 64));
  if (!bytes) return std::unexpected(std::string("a hash"));
  TxPosition p;
  p.tx = tx;
  p.position = position;
  std::memcpy(p.chain.data(), bytes->data(), 32);
  write_tx_position(write, p);
  return {};
}

void erase_row_in_pages(PageWrite& write, std::uint32_t table, std::uint64_t id,
                        const std::optional<std::vector<Value>>& replacement, const std::vector<std::string>& files,
                        std::uint64_t tx) {
  // Every free page may still hold the row's values: they are zeroed after the commit.
  mark_erasing(write);
  // Without a replacement neither a row nor a mark is written here, and only the file entries go.
  if (replacement) {
    // The mark goes in after the row: storing a version clears it.
    write_row_to_pages(write, table, id, filled_row(write, table, id, *replacement, tx), tx);
    put_in_write(write, kErasedTree, table_row_key(table, id), le64_bytes(tx));
  }
  for (const std::string& name : files) {
    auto bytes = from_hex(name);
    if (!bytes || bytes->size() != 32) continue;
    // The key starts with 32 bytes of hash, 4 of table and 8 of id. This 44-byte prefix takes in
    // the row's versions but leaves other rows naming the same file alone.
    std::string prefix(reinterpret_cast<const char*>(bytes->data()), 32);
    append_be32(prefix, table);
    append_be64(prefix, id);
    // Keys are gathered first and the iterator is closed before deleting, so the tree does not
    // change under the scan.
    std::vector<std::string> keys;
    {
      KeyRangeIter entries = scan_prefix(write, kFilesTree, prefix);
      while (auto entry = entries.next()) keys.push_back(std::move(entry->first));
    }
    for (const std::string& key : keys) delete_in_write(write, kFilesTree, key);
  }
}

// The hash alone is the prefix, so an entry from any table or row counts, and the first one found
// settles it.
bool is_file_referenced(const PageSnapshot& snapshot, const FileHash& hash) {
  std::string_view prefix(reinterpret_cast<const char*>(hash.data()), hash.size());
  KeyRangeIter entries = scan_prefix_at_snapshot(snapshot, kFilesTree, prefix);
  std::string_view key, value;
  return entries.next_view(key, value);
}

}  // namespace tarnivel
