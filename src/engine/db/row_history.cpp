/*
 * Reads history out of the log, with the reader's snapshot supplying the position of each
 * transaction. For one row, begin_row_history finds the newest transaction that touched it, and
 * read_row_history_batch follows the prev links from there to older ones. The walk object holds
 * the next transaction to read, so passing it again continues where the last batch ended. Whole
 * transactions are read by number instead, without such links.
 */
#include "engine/db/row_history.h"

#include <algorithm>

#include "engine/log/log_segments.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transactions.h"

namespace tarnivel {

namespace {

HistoryError not_found() { return {HistoryError::Kind::NotFound, "no such transaction"}; }

// A number without a position in the snapshot is NotFound; a known position whose record cannot be
// read is Io.
std::expected<LoggedTransaction, HistoryError> logged_at(const ReadTransaction& reader, std::uint64_t tx) {
  auto position = read_tx_position_at_snapshot(reader.snapshot(), tx);
  if (!position) return std::unexpected(not_found());
  auto logged = read_transaction_at(reader.log_dir(), position->position);
  if (!logged) return std::unexpected(HistoryError{HistoryError::Kind::Io, logged.error()});
  return std::move(*logged);
}

}  // namespace

// A live row carries its last transaction's number; for a deleted one the number comes from the
// tombs tree. With neither, next stays empty and a batch returns no entries.
RowHistoryWalk begin_row_history(const ReadTransaction& reader, std::uint32_t table, std::uint64_t id) {
  RowHistoryWalk walk{table, id, std::nullopt};
  const auto& tables = reader.catalogue().tables;
  if (table >= tables.size()) return walk;
  if (auto row = fetch_row_at_snapshot(reader.snapshot(), tables, table, id)) {
    walk.next = row->tx;
  } else if (auto deleting = get_in_snapshot(reader.snapshot(), kTombsTree, table_row_key(table, id))) {
    walk.next = read_le64_exact(*deleting);
  }
  return walk;
}

std::expected<std::vector<HistoryEntry>, HistoryError> read_row_history_batch(const ReadTransaction& reader,
                                                                              RowHistoryWalk& walk,
                                                                              std::size_t limit) {
  std::vector<HistoryEntry> entries;
  const auto& tables = reader.catalogue().tables;
  if (walk.table >= tables.size()) {
    walk.next.reset();
    return entries;
  }
  const std::uint32_t table = walk.table;
  const std::uint64_t id = walk.id;
  const Table& t = tables[table];

  // Logged cells are first fitted to the reader's current table, then masked for this reader, so
  // old versions reveal no more columns than the current row.
  auto version = [&](std::uint64_t tx, const std::vector<Value>& values) {
    return Row{reader.mask_restricted_columns(table, fill_missing_columns(t, values)), id, tx};
  };
  // A limit of 0 counts as 1. The limit counts entries, not records read, as an Erased mark adds
  // none.
  while (walk.next && entries.size() < std::max<std::size_t>(limit, 1)) {
    const std::uint64_t tx = *walk.next;
    auto logged = logged_at(reader, tx);
    if (!logged) return std::unexpected(logged.error());
    std::optional<std::uint64_t> prev;
    bool found = false;
    // Searched from the end because the last operation on the row decides what the transaction
    // left: a Put followed by a Delete yields one entry, the deletion.
    for (auto op = logged->ops.rbegin(); op != logged->ops.rend() && !found; ++op) {
      if (const auto* put = op->get_if<Op::Put>(); put && put->table == table && put->id == id) {
        entries.push_back({logged->header, version(tx, put->row)});
        prev = put->prev;
        found = true;
      } else if (const auto* del = op->get_if<Op::Delete>(); del && del->table == table && del->id == id) {
        entries.push_back({logged->header, std::nullopt});
        prev = del->prev;
        found = true;
      } else if (const auto* mark = op->get_if<Op::Erased>(); mark && mark->table == table && mark->id == id) {
        // No entry is made for an erased version, but its link keeps the older ones reachable.
        prev = mark->prev;
        found = true;
      } else if (const auto* erase = op->get_if<Op::Erase>();
                 erase && erase->row && erase->table == table && erase->id == id) {
        entries.push_back({logged->header, version(tx, *erase->row)});
        prev = erase->prev;
        found = true;
      }
    }
    // A version always names an earlier one; anything else would walk forever.
    walk.next = found && prev && *prev < tx ? prev : std::nullopt;
  }
  return entries;
}

std::expected<std::vector<HistoryEntry>, HistoryError> read_row_history(const ReadTransaction& reader,
                                                                        std::uint32_t table, std::uint64_t id) {
  RowHistoryWalk walk = begin_row_history(reader, table, id);
  return read_row_history_batch(reader, walk, SIZE_MAX);
}

// Starts after the given number and stops at the reader's own transaction: with after 7, reader at
// 10 and limit 2 it returns 8 and 9, and a call with 9 then returns 10. The test n > after covers
// wraparound: after the largest number, n becomes 0 and nothing is read.
std::expected<std::vector<CommittedTransaction>, HistoryError> read_transactions_since(
    const ReadTransaction& reader, std::uint64_t after, std::size_t limit) {
  std::vector<CommittedTransaction> out;
  const auto& tables = reader.catalogue().tables;
  for (std::uint64_t n = after + 1; n <= reader.tx() && n > after && out.size() < limit; ++n) {
    auto logged = logged_at(reader, n);
    if (!logged) return std::unexpected(logged.error());
    out.push_back(committed_transaction(tables, logged->header, logged->ops));
  }
  return out;
}

std::expected<std::int64_t, HistoryError> read_transaction(const ReadTransaction& reader, std::uint64_t tx) {
  auto logged = logged_at(reader, tx);
  if (!logged) return std::unexpected(logged.error());
  return logged->header.at;
}

}  // namespace tarnivel
