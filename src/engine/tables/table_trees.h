// engine/tables holds the rows of the tables in the page file's trees: their names and
// key layouts (this file), the binary form of rows (row_codec.h), index entries and
// look-ups, row versions with their derived trees, row writes, fetching, masking and the
// catalogue's own place in the file. Invariant: a row version and everything derived from
// it (index entries, "refs", "next", tombstones, erasure marks) change in the same page
// write, and "t" holds only the current version of each live row.
//
// The page-file trees of the tables layer: their names and the layout of their keys and
// values. Numbers inside keys are big-endian (byte order is numeric order, and a prefix
// selects a run); numbers inside values are little-endian.
//
//   tree                          key                                    value
//   "t" table(u32)                id(u64)                                stored row (row_codec.h)
//   "i" table(u32) index(u16)     per index kind (index_entries.h)       per index kind
//   "next"                        table(u32)                             next row id, u64 LE
//   "tombs"                       table(u32) id(u64)                     deleting tx, u64 LE
//   "erased"                      table(u32) id(u64)                     erasing tx, u64 LE
//   "refs"                        target table(u32) target id(u64)       empty
//                                 referring table(u32) referring id(u64)
//   "files"                       hash(32 bytes) table(u32) id(u64)      empty
//                                 tx(u64)
//   "log"                         tx(u64)                                year u16 LE, month u8,
//                                                                        offset u64 LE, chain
//                                                                        value (32 bytes): 43 bytes
//   "meta"                        "catalogue" / "catalogue_tx"           catalogue JSON / tx u64 LE
//
// "t" holds only the current version of each live row; "next" is only ever raised, and
// every id in "t", "tombs" and "erased" is below its table's "next" (storing a version
// raises it past the id; a tombstone or mark is only made for a row stored before).
// A "next" or "erased" value of another length than 8 reads as missing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/log/log_record.h"
#include "engine/pages/page_store.h"

namespace tarnivel {

inline constexpr std::string_view kNextTree = "next";
inline constexpr std::string_view kTombsTree = "tombs";
inline constexpr std::string_view kErasedTree = "erased";
inline constexpr std::string_view kRefsTree = "refs";
inline constexpr std::string_view kFilesTree = "files";
inline constexpr std::string_view kLogTree = "log";
inline constexpr std::string_view kMetaTree = "meta";
inline constexpr std::string_view kCatalogueKey = "catalogue";
inline constexpr std::string_view kCatalogueTxKey = "catalogue_tx";

using FileHash = std::array<std::uint8_t, 32>;

void append_be32(std::string& out, std::uint32_t v);
void append_be64(std::string& out, std::uint64_t v);
void append_le64(std::string& out, std::uint64_t v);
std::uint64_t read_be64(std::string_view bytes);  // REQUIRES: at least 8 bytes
// The u64 of an 8-byte value; none for any other length.
std::optional<std::uint64_t> read_le64_exact(std::string_view bytes);
std::string le64_bytes(std::uint64_t v);

// "t" + table: 5 bytes.
std::string row_tree_name(std::uint32_t table);
// "i" + table + index: 7 bytes.
std::string index_tree_name(std::uint32_t table, std::uint16_t index);
std::string row_key(std::uint64_t id);
std::string table_key(std::uint32_t table);
std::string table_row_key(std::uint32_t table, std::uint64_t id);
std::string refs_key(std::uint32_t target_table, std::uint64_t target_id, std::uint32_t table, std::uint64_t id);
std::string files_key(const FileHash& hash, std::uint32_t table, std::uint64_t id, std::uint64_t tx);

// The id that the table's next row gets (outside single tables): "next" as stored, 1
// when missing or not 8 bytes long.
std::uint64_t next_row_id(const PageWrite& write, std::uint32_t table);

// A transaction's place in the log as the "log" tree keeps it.
struct TxPosition {
  std::uint64_t tx = 0;
  LogPosition position;
  ChainValue chain{};
  bool operator==(const TxPosition&) const = default;
};
std::string encode_tx_position(const TxPosition& position);
// None when the key is missing; a value of another length than 43 bytes stops with the
// damaged-page-file stop, reason "the position of transaction " + tx.
std::optional<TxPosition> read_tx_position(const PageWrite& write, std::uint64_t tx);
std::optional<TxPosition> read_tx_position_at_snapshot(const PageSnapshot& snapshot, std::uint64_t tx);
void write_tx_position(PageWrite& write, const TxPosition& position);

// The tx that erased the row; none when unmarked or the value is not 8 bytes long.
std::optional<std::uint64_t> read_erased_mark(const PageSnapshot& snapshot, std::uint32_t table, std::uint64_t id);

}  // namespace tarnivel
