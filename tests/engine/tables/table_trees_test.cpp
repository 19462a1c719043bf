/*
 * Pins the bytes that the table trees keep in the page file: tree names, keys and the values
 * stored under them. Expected bytes are spelled out as hex, so a change of width or byte order
 * fails here even if writing and reading still agree. The later tests put values of a wrong length
 * into a write, read them there or commit and read them from a snapshot. A damaged log position
 * stops the reader, while a malformed next id or erased mark reads as absent.
 */
#include <gtest/gtest.h>

#include "engine/tables/table_trees.h"
#include "engine/tables/tables_test_support.h"
#include "types/hex.h"

namespace tarnivel::table_trees_test {
namespace {

using namespace tables_test;

TEST(TableTrees, KeyAndNameBytes) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  FileHash hash{};
  hash[0] = 0xab;
  hash[31] = 0xcd;
  Case cases[] = {
      {index_tree_name(1, 2), "69000000010002"},
      {row_tree_name(3), "7400000003"},
      {row_key(258), "0000000000000102"},
      {table_key(2), "00000002"},
      {table_row_key(2, 5), "00000002" "0000000000000005"},
      {refs_key(4, 9, 1, 2), "00000004" "0000000000000009" "00000001" "0000000000000002"},
      {files_key(hash, 1, 2, 3),
       "ab000000000000000000000000000000000000000000000000000000000000cd"
       "00000001" "0000000000000002" "0000000000000003"},
      {le64_bytes(258), "0201000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_hex(c.bytes), c.hex);
  // Big-endian keys put row 258 after row 2, and row 256 after row 10.
  EXPECT_LT(row_key(2), row_key(258));
  // This pair tells the byte orders apart: little-endian, 256 starts with 00 and would sort before
  // 10 (0a), while 2 would still precede 258.
  EXPECT_LT(row_key(10), row_key(256));
}

TEST(TableTrees, TxPositionLayout) {
  TxPosition p;
  p.tx = 9;
  p.position = {2024, 3, 0};
  for (std::size_t i = 0; i < 32; ++i) p.chain[i] = static_cast<std::uint8_t>(i);
  std::string bytes = encode_tx_position(p);
  ASSERT_EQ(bytes.size(), 43u);
  // Year 2024 is 0x07e8, stored low byte first as e8 07, then month 03 and eight offset bytes.
  // With the 32 chain bytes that makes 43; the transaction number is only in the key.
  EXPECT_EQ(to_hex(bytes.substr(0, 11)), "e80703" "0000000000000000");
  EXPECT_EQ(to_hex(bytes.substr(11, 2)), "0001");

  Pages pages;
  TableWrite w = pages.begin();
  EXPECT_EQ(read_tx_position(w.pages, 9), std::nullopt);
  // An offset wider than 32 bits; `bytes` keeps the earlier encoding.
  p.position.offset = 0x0102030405;
  write_tx_position(w.pages, p);
  EXPECT_EQ(read_tx_position(w.pages, 9), p);
  // One byte short of a full position.
  put_in_write(w.pages, kLogTree, row_key(10), bytes.substr(0, 42));
  EXPECT_EQ(stop_message([&] { read_tx_position(w.pages, 10); }),
            "the page file is damaged (the position of transaction 10): stop the server, delete `pages` in the "
            "engine's directory and start again; it is rebuilt from the log");
  // Committing moves the pages out of `w`, so later reads need a snapshot.
  pages.commit(w);
  PageSnapshot s = pages.snapshot();
  EXPECT_EQ(read_tx_position_at_snapshot(s, 9), p);
  EXPECT_EQ(read_tx_position_at_snapshot(s, 11), std::nullopt);
  EXPECT_THROW(read_tx_position_at_snapshot(s, 10), Stop);
}

TEST(TableTrees, NextIdAndErasedMarkLengths) {
  Pages pages;
  TableWrite w = pages.begin();
  EXPECT_EQ(next_row_id(w.pages, 4), 1u);
  put_in_write(w.pages, kNextTree, table_key(4), le64_bytes(5));
  EXPECT_EQ(next_row_id(w.pages, 4), 5u);
  // Seven and nine bytes bracket the valid eight; both fall back to 1, as for a table without an
  // entry.
  put_in_write(w.pages, kNextTree, table_key(4), std::string(7, '\x05'));
  EXPECT_EQ(next_row_id(w.pages, 4), 1u);
  put_in_write(w.pages, kNextTree, table_key(4), std::string(9, '\x05'));
  EXPECT_EQ(next_row_id(w.pages, 4), 1u);
  put_in_write(w.pages, kErasedTree, table_row_key(1, 2), le64_bytes(17));
  put_in_write(w.pages, kErasedTree, table_row_key(1, 3), "short");
  pages.commit(w);
  PageSnapshot s = pages.snapshot();
  EXPECT_EQ(read_erased_mark(s, 1, 2), std::optional<std::uint64_t>(17));
  EXPECT_EQ(read_erased_mark(s, 1, 3), std::nullopt);
  EXPECT_EQ(read_erased_mark(s, 1, 4), std::nullopt);
}

}  // namespace
}  // namespace tarnivel
