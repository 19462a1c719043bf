/*
 * Builds the names and keys of the page-file trees as raw bytes, reads next row ids and erasure
 * marks, and reads and writes log positions. Keys are put together with the big-endian appenders
 * and number values with the little-endian ones, so the two families are not interchangeable. Tree
 * access goes through the caller's page write or snapshot, and no state is held here. Both
 * position readers share one decoder, which must stay the mirror of encode_tx_position.
 */
#include "engine/tables/table_trees.h"

#include <cstring>

#include "engine/tables/stored_rows.h"

namespace tarnivel {

void append_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void append_be64(std::string& out, std::uint64_t v) {
  char bytes[8];
  // Filled from the last byte back while v is shifted down: 258 becomes six zero bytes, then 1,
  // then 2.
  for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = static_cast<char>(v & 0xff);
  out.append(bytes, sizeof bytes);
}

void append_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t read_be64(std::string_view bytes) {
  std::uint64_t v = 0;
  // The cast to unsigned char matters: a plain char of 0x80 or above may be negative, and its sign
  // bits would overwrite the higher bytes already in v.
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

std::optional<std::uint64_t> read_le64_exact(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

std::string le64_bytes(std::uint64_t v) {
  std::string s;
  append_le64(s, v);
  return s;
}

std::string row_tree_name(std::uint32_t table) {
  std::string s = "t";
  append_be32(s, table);
  return s;
}

std::string index_tree_name(std::uint32_t table, std::uint16_t index) {
  std::string s = "i";
  append_be32(s, table);
  s.push_back(static_cast<char>(index >> 8));
  s.push_back(static_cast<char>(index & 0xff));
  return s;
}

std::string row_key(std::uint64_t id) {
  std::string s;
  append_be64(s, id);
  return s;
}

std::string table_key(std::uint32_t table) {
  std::string s;
  append_be32(s, table);
  return s;
}

std::string table_row_key(std::uint32_t table, std::uint64_t id) {
  std::string s;
  append_be32(s, table);
  append_be64(s, id);
  return s;
}

std::string refs_key(std::uint32_t target_table, std::uint64_t target_id, std::uint32_t table, std::uint64_t id) {
  // The target comes first, so its 12 bytes are a prefix shared by the rows that refer to it; the
  // whole key is 24 bytes.
  std::string s = table_row_key(target_table, target_id);
  append_be32(s, table);
  append_be64(s, id);
  return s;
}

std::string files_key(const FileHash& hash, std::uint32_t table, std::uint64_t id, std::uint64_t tx) {
  std::string s(reinterpret_cast<const char*>(hash.data()), hash.size());
  append_be32(s, table);
  append_be64(s, id);
  append_be64(s, tx);
  return s;
}

std::uint64_t next_row_id(const PageWrite& write, std::uint32_t table) {
  auto value = get_in_write(write, kNextTree, table_key(table));
  if (!value) return 1;
  return read_le64_exact(*value).value_or(1);
}

std::string encode_tx_position(const TxPosition& p) {
  std::string s;
  s.push_back(static_cast<char>(p.position.year & 0xff));
  s.push_back(static_cast<char>(p.position.year >> 8));
  s.push_back(static_cast<char>(p.position.month));
  append_le64(s, p.position.offset);
  s.append(reinterpret_cast<const char*>(p.chain.data()), p.chain.size());
  return s;
}

namespace {
std::optional<TxPosition> decode_tx_position(std::uint64_t tx, const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // 2 bytes of year, 1 of month, 8 of offset and 32 of chain make 43. The fixed offsets below rely
  // on this check.
  if (value->size() != 43) panic_damaged_page_file("the position of transaction " + std::to_string(tx));
  const std::string& v = *value;
  TxPosition p;
  p.tx = tx;
  p.position.year = static_cast<std::uint16_t>(static_cast<unsigned char>(v[0]) |
                                               static_cast<unsigned char>(v[1]) << 8);
  p.position.month = static_cast<std::uint8_t>(v[2]);
  // substr(3, 8) yields exactly 8 bytes here, so the optional holds a value and can be
  // dereferenced.
  p.position.offset = *read_le64_exact(std::string_view(v).substr(3, 8));
  std::memcpy(p.chain.data(), v.data() + 11, 32);
  return p;
}
}  // namespace

std::optional<TxPosition> read_tx_position(const PageWrite& write, std::uint64_t tx) {
  return decode_tx_position(tx, get_in_write(write, kLogTree, row_key(tx)));
}

std::optional<TxPosition> read_tx_position_at_snapshot(const PageSnapshot& snapshot, std::uint64_t tx) {
  return decode_tx_position(tx, get_in_snapshot(snapshot, kLogTree, row_key(tx)));
}

void write_tx_position(PageWrite& write, const TxPosition& position) {
  // The tx is in the key and not in the value, which is why the decoder takes it as an argument.
  put_in_write(write, kLogTree, row_key(position.tx), encode_tx_position(position));
}

std::optional<std::uint64_t> read_erased_mark(const PageSnapshot& snapshot, std::uint32_t table, std::uint64_t id) {
  auto value = get_in_snapshot(snapshot, kErasedTree, table_row_key(table, id));
  if (!value) return std::nullopt;
  return read_le64_exact(*value);
}

}  // namespace tarnivel
