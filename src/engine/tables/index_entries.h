// The entries of a table's indexes, each index in its own tree "i" + table + index.
//
//   kind     key                                              value
//   Ordered  encode_index_key(index values) + row id (u64 BE)   empty; one entry per row
//   Text     gram length (1 byte, 3..12) + gram bytes + id     empty; one per distinct gram
//   Sum      encode_index_key(index values)                    sum entry, shared by every
//                                                              row with those values
// Sum entry: count u64 LE, total i128 LE (two's complement), then a value list (u32 LE
// count and the cells in the row codec): the index values of the row that created it.
//
// A row's index values: per index column name, the row's value at the first visible
// column of that name (Null past the row's end). A Sum addend comes from the first
// visible column bearing the summed name: the scaled payload of Amount, Price, Quantity
// and Percentage, the payload of Integer, Duration and Distance, 0 for anything else.
// Counts wrap modulo 2^64 and totals modulo 2^128; a count of 0 removes the entry.
//
// A text's grams: fold_search_text, then every run of three consecutive characters
// (windows advancing by one character, across spaces and punctuation alike).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/pages/page_store.h"

namespace tarnivel {

struct SumEntry {
  std::uint64_t count = 0;
  i128 total = 0;
  std::vector<Value> values;
  bool operator==(const SumEntry&) const = default;
};

// The grams of a text in a Text index, ascending, each once.
std::vector<std::string> text_index_grams(std::string_view text);

// The row's values under the index's columns.
std::vector<Value> index_values(const Table& table, const Index& index, const std::vector<Value>& values);
// The row's addend for a Sum index over `column`.
i128 sum_addend(const Table& table, std::string_view column, const std::vector<Value>& values);

// Adds (add true) or removes the row's entries of one index, the table and index taken
// by position from the page write's catalogue. No uniqueness test is made here.
void update_index_entries(PageWrite& write, std::uint32_t table, std::uint16_t index, const Row& row, bool add);
// Changes the entries of one index from those of `old_row` to those of `new_row`, leaving
// alone the entries both have: what removing the one and adding the other would leave.
void replace_index_entries(PageWrite& write, std::uint32_t table, std::uint16_t index, const Row& old_row,
                           const Row& new_row);

std::string encode_sum_entry(const SumEntry& entry);
// A value shorter than 24 bytes, or whose list does not decode, stops with the
// damaged-page-file stop, reason "a sum entry under key [b, b, ...]" (the key's bytes).
SumEntry decode_sum_entry(std::string_view key, std::string_view value);

// Whether the index tree holds `key` followed by the 8-byte id of another row.
bool index_key_taken(const PageWrite& write, std::uint32_t table, std::uint16_t index, std::string_view key,
                     std::uint64_t id);

// The commit's unique check for one stored row: the first unique Ordered index whose key
// another row already holds. A key with a Null among its values is never a duplicate.
std::optional<std::uint16_t> find_unique_conflict(const PageWrite& write, std::uint32_t table, const Row& row);

}  // namespace tarnivel
