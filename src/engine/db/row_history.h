// Questions about the past, answered from the log through a read transaction's snapshot:
// the versions of one row, the transactions after a given one, the time of one. Only
// transactions the snapshot's page file took are seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/log/log_record.h"
#include "engine/tables/logged_changes.h"

namespace tarnivel {

class ReadTransaction;

// One version of a row: the header of the transaction that wrote it and the row (none
// for a deletion), filled to the table's current columns and blanked for the reader.
struct HistoryEntry {
  RecordHeader header;
  std::optional<Row> row;
  bool operator==(const HistoryEntry&) const = default;
};

struct HistoryError {
  enum class Kind { NotFound, Io };
  Kind kind = Kind::Io;
  std::string message;  // NotFound: "no such transaction"; Io: the log reader's text
  bool operator==(const HistoryError&) const = default;
};

// Newest first; empty for a row that never existed. A version an erasure rewrote gives
// no entry; the erasure gives one with the blanked row.
std::expected<std::vector<HistoryEntry>, HistoryError> read_row_history(const ReadTransaction& reader,
                                                                        std::uint32_t table, std::uint64_t id);

// The same walk a batch at a time, so that a long history never sits in memory whole:
// the walk remembers the transaction of the next version to read. The log records it
// reads never change once written, so each batch may read through a read transaction of
// its own (of the same roles, for the same blanking).
struct RowHistoryWalk {
  std::uint32_t table = 0;
  std::uint64_t id = 0;
  std::optional<std::uint64_t> next;  // none: the walk is over
};
// Starts at the row's current version, or for a deleted row at its tombstone; a row that
// never existed gives a walk that is over at once.
RowHistoryWalk begin_row_history(const ReadTransaction& reader, std::uint32_t table, std::uint64_t id);
// At most `limit` versions (at least one while the walk is not over), newest first.
std::expected<std::vector<HistoryEntry>, HistoryError> read_row_history_batch(const ReadTransaction& reader,
                                                                              RowHistoryWalk& walk,
                                                                              std::size_t limit);

// The transactions after `after` up to the snapshot's, in ascending tx, with their rows
// as logged (filled to the current columns, not blanked); at most `limit` of them, the
// oldest, so that a long catch-up can be read a batch at a time.
std::expected<std::vector<CommittedTransaction>, HistoryError> read_transactions_since(
    const ReadTransaction& reader, std::uint64_t after, std::size_t limit = SIZE_MAX);
// The "at" of the transaction's header: microseconds since 1970-01-01 UTC.
std::expected<std::int64_t, HistoryError> read_transaction(const ReadTransaction& reader, std::uint64_t tx);

}  // namespace tarnivel
