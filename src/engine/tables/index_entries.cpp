/*
 * Keeps the index trees in step with the rows and answers whether a unique key is taken. Ordered
 * and Text entries carry everything in the key, which ends in the row id, and have an empty value;
 * a Sum index has one entry per distinct set of column values, with a row count and a total.
 * update_index_entries adds or removes one row, while replace_index_entries goes from an old row
 * to a new one and skips what did not change. Both must build identical keys, and index_key_taken
 * relies on the same layout, so a change to the key format has to be made in all of them.
 */
#include "engine/tables/index_entries.h"

#include <algorithm>
#include <span>

#include "engine/tables/row_codec.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "types/index_key.h"
#include "types/search_text.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

// The byte length of the UTF-8 character starting at `p`; 1 for a byte that starts none.
std::size_t char_length(std::string_view s, std::size_t p) {
  unsigned char c = static_cast<unsigned char>(s[p]);
  // The leading bits give the length: 0xe2 >> 4 is 0xe, so 3 bytes.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A character cut off by the end, or with a wrong byte inside, counts as 1 byte. A caller's step
  // is thus at least 1 and never passes the end.
  if (p + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[p + k]) & 0xc0) != 0x80) return 1;
  return n;
}

const Table& table_of(const PageWrite& write, std::uint32_t table) {
  const Catalogue& c = catalogue_of(write);
  if (table >= c.tables.size()) throw Stop("table " + std::to_string(table) + " is in the catalogue");
  return c.tables[table];
}

const std::string* index_text(const Value& v) {
  if (const auto* t = v.get_if<Value::Text>()) return &t->text;
  if (const auto* t = v.get_if<Value::Code>()) return &t->text;
  if (const auto* t = v.get_if<Value::Checked>()) return &t->text;
  return nullptr;
}

// The text a Text index takes from the row (of its first column), if it has any.
const std::string* text_cell(const Table& t, const Index& def, const Row& row) {
  // Reads columns[0], so callers first return on an index without columns.
  auto p = visible_column_position(t, def.columns[0]);
  if (!p) throw Stop("an index's column exists");
  return *p < row.values.size() ? index_text(row.values[*p]) : nullptr;
}

// The row's values under the index's columns, as index_values gives them: for an index
// of one column the row's own cell, else copies made in `scratch`.
std::span<const Value> index_cells(const Table& t, const Index& def, const std::vector<Value>& values,
                                   std::vector<Value>& scratch) {
  // Static, because the returned span may point at it after the call. It stands in for a cell that
  // a row shorter than its table lacks.
  static const Value null_cell;
  if (def.columns.size() == 1) {
    auto p = visible_column_position(t, def.columns[0]);
    if (!p) throw Stop("an index's column exists");
    return {*p < values.size() ? &values[*p] : &null_cell, 1};
  }
  // The span now points into `scratch`, which the caller must keep, unchanged, as long as it uses
  // the span.
  scratch = index_values(t, def, values);
  return scratch;
}

[[noreturn]] void stop_on_damaged_sum_entry(std::string_view key) {
  std::string reason = "a sum entry under key [";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i) reason += ", ";
    // Without the cast a byte such as 0xff would print as -1 where char is signed.
    reason += std::to_string(static_cast<unsigned char>(key[i]));
  }
  reason += "]";
  panic_damaged_page_file(reason);
}

// The stored bytes of a sum entry: count (u64), total (i128), both little-endian, then
// the value list.
constexpr std::size_t kSumHead = 24;

u128 read_sum_total(std::string_view value) {
  u128 total = 0;
  // Runs from the most significant byte, value[23], down to value[8]; the caller has checked that
  // 24 bytes are there.
  for (int i = 15; i >= 0; --i) total = total << 8 | static_cast<unsigned char>(value[8 + i]);
  return total;
}

void update_sum(PageWrite& write, const std::string& tree, const Table& t, const Index& index,
                const IndexKind::Sum& sum, const Row& row, bool add) {
  // A cell that is no number adds 0, but its row is still counted.
  i128 addend = sum_addend(t, sum.column, row.values);
  std::vector<Value> scratch;
  std::span<const Value> values = index_cells(t, index, row.values, scratch);
  std::string key = encode_index_key(values);
  // A stored entry keeps its value list as its bytes stand (decoded and encoded again they
  // are the same bytes), checked as decode_sum_entry checks it; only count and total change.
  std::string entry;
  std::uint64_t count = 0;
  u128 total = 0;
  if (get_in_write(write, tree, key, entry)) {
    ByteCursor list{entry, kSumHead};
    // The size is tested first, since the cursor starts at byte 24, which a shorter entry does not
    // reach.
    if (entry.size() < kSumHead || !skip_value_list(list)) stop_on_damaged_sum_entry(key);
    entry.resize(list.pos);  // bytes after the list are not the entry's
    count = *read_le64_exact(std::string_view(entry).substr(0, 8));
    total = read_sum_total(entry);
  } else {
    entry = encode_sum_entry(SumEntry{0, 0, std::vector<Value>(values.begin(), values.end())});
  }
  // Wrapping arithmetic, done unsigned so that it is defined.
  if (add) {
    count += 1;
    // A negative addend works through the wrap: -5 becomes 2^128 - 5, and added to 12 it leaves 7.
    total += static_cast<u128>(addend);
  } else {
    // Removing from an entry that was not there keeps the count at 0 instead of wrapping to the
    // largest u64, and the branch below then stores nothing.
    if (count > 0) count -= 1;
    total -= static_cast<u128>(addend);
  }
  // The count decides, not the total: two rows of 5 and -5 total 0, yet their entry must stay.
  if (count == 0) {
    delete_in_write(write, tree, key);
    return;
  }
  // Only the first 24 bytes are overwritten; the value list behind them stays. Taking 50 from
  // count 2, total 150 leaves byte 0 at 1 and byte 8 at 100.
  for (int i = 0; i < 8; ++i) entry[i] = static_cast<char>((count >> (8 * i)) & 0xff);
  for (int i = 0; i < 16; ++i) entry[8 + i] = static_cast<char>(static_cast<unsigned>(total >> (8 * i)) & 0xff);
  put_in_write(write, tree, key, entry);
}

}  // namespace

// Gives each distinct run of three characters of the folded text, sorted by bytes; a text of fewer
// than three characters gives none.
std::vector<std::string> text_index_grams(std::string_view text) {
  const std::string folded = fold_search_text(text);
  // The grams are sorted and made unique as views of the folded text, and made strings
  // only then: sorting a name's dozen strings costs about as much again as the rest.
  std::vector<std::string_view> views;
  // There are at most as many grams as bytes less two. The test also keeps the unsigned
  // subtraction from wrapping on a short text.
  if (folded.size() >= 3) views.reserve(folded.size() - 2);
  std::size_t starts[3] = {0, 0, 0};  // the last three characters' starts, by count mod 3
  std::size_t count = 0;
  for (std::size_t p = 0;; p += char_length(folded, p)) {
    // Before it is overwritten, starts[count % 3] is the start of the character three back. For
    // "abcd", p = 3 gives "abc" from start 0 and p = 4 gives "bcd" from start 1. The end test
    // comes after this, or the last gram would be lost.
    if (count >= 3) views.push_back(std::string_view(folded).substr(starts[count % 3], p - starts[count % 3]));
    if (p >= folded.size()) break;
    starts[count % 3] = p;
    ++count;
  }
  std::sort(views.begin(), views.end());
  views.erase(std::unique(views.begin(), views.end()), views.end());
  // The views point into `folded`, so they are copied before it goes.
  return std::vector<std::string>(views.begin(), views.end());
}

std::vector<Value> index_values(const Table& table, const Index& index, const std::vector<Value>& values) {
  std::vector<std::size_t> positions = index_column_positions(index.columns, table);
  std::vector<Value> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(p < values.size() ? values[p] : Value(Value::Null{}));
  return out;
}

// The total is in the raw unit of the column's kind, such as seconds or millimetres. An unknown
// column, a missing cell or a value of another kind gives 0 rather than stopping.
i128 sum_addend(const Table& table, std::string_view column, const std::vector<Value>& values) {
  auto p = visible_column_position(table, column);
  if (!p || *p >= values.size()) return 0;
  const Value& v = values[*p];
  if (const auto* x = v.get_if<Value::Amount>()) return x->units;
  if (const auto* x = v.get_if<Value::Price>()) return x->units;
  if (const auto* x = v.get_if<Value::Quantity>()) return x->units;
  if (const auto* x = v.get_if<Value::Percentage>()) return x->units;
  if (const auto* x = v.get_if<Value::Integer>()) return x->value;
  if (const auto* x = v.get_if<Value::Duration>()) return x->seconds;
  if (const auto* x = v.get_if<Value::Distance>()) return x->millimetres;
  return 0;
}

// A removal finds its entries by building the keys again from `row`, so it needs the values the
// row was indexed with. Adding a row twice puts the same Ordered or Text keys again, but a Sum
// entry counts it twice.
void update_index_entries(PageWrite& write, std::uint32_t table, std::uint16_t index, const Row& row, bool add) {
  const Table& t = table_of(write, table);
  if (index >= t.indexes.size()) throw Stop("an index number is within its table");
  const Index& def = t.indexes[index];
  std::string tree = index_tree_name(table, index);
  auto apply = [&](const std::string& key) {
    if (add)
      put_in_write(write, tree, key, {});
    else
      delete_in_write(write, tree, key);
  };
  if (std::holds_alternative<IndexKind::Ordered>(def.kind.v)) {
    std::vector<Value> scratch;
    std::string key = encode_index_key(index_cells(t, def, row.values, scratch));
    // The id keeps rows with equal values apart; big-endian, it makes them sort by id.
    append_be64(key, row.id);
    apply(key);
  } else if (const auto* sum = std::get_if<IndexKind::Sum>(&def.kind.v)) {
    update_sum(write, tree, t, def, *sum, row, add);
  } else {
    if (def.columns.empty()) return;
    const std::string* text = text_cell(t, def, row);
    if (!text) return;
    for (const std::string& gram : text_index_grams(*text)) {
      // Grams differ in byte length (3 to 12 for three UTF-8 characters), so the length byte tells
      // where the gram ends and the id begins.
      std::string key(1, static_cast<char>(gram.size()));
      key += gram;
      append_be64(key, row.id);
      apply(key);
    }
  }
}

namespace {

// The keys of the row's entries in an Ordered or Text index, sorted.
std::vector<std::string> entry_keys(const Table& t, const Index& def, const Row& row) {
  // Must match the keys update_index_entries puts, or a replacement would delete keys that were
  // never stored and leave the real ones behind.
  std::vector<std::string> keys;
  if (std::holds_alternative<IndexKind::Ordered>(def.kind.v)) {
    std::vector<Value> scratch;
    std::string key = encode_index_key(index_cells(t, def, row.values, scratch));
    append_be64(key, row.id);
    keys.push_back(std::move(key));
    return keys;
  }
  if (def.columns.empty()) return keys;
  const std::string* text = text_cell(t, def, row);
  if (!text) return keys;
  for (const std::string& gram : text_index_grams(*text)) {
    std::string key(1, static_cast<char>(gram.size()));
    key += gram;
    append_be64(key, row.id);
    keys.push_back(std::move(key));
  }
  // A 4-byte gram starting with "a" sorts after the 3-byte "xyz" as a key, but before it as a
  // gram. The merge in replace_index_entries needs key order.
  std::sort(keys.begin(), keys.end());  // the length byte leads, so gram order is not key order
  return keys;
}

}  // namespace

void replace_index_entries(PageWrite& write, std::uint32_t table, std::uint16_t index, const Row& old_row,
                           const Row& new_row) {
  const Table& t = table_of(write, table);
  if (index >= t.indexes.size()) throw Stop("an index number is within its table");
  const Index& def = t.indexes[index];
  // Most changes leave an index's cells alone: then its entries stay as they are.
  auto same_at = [&](std::optional<std::size_t> p) {
    if (!p) return false;  // not a column: the full path below stops on it
    const bool in_old = *p < old_row.values.size(), in_new = *p < new_row.values.size();
    // A cell missing on one side only counts as a change, even against a Null. Both encode alike,
    // so the comparison of the keys below still finds nothing to do.
    if (!in_old || !in_new) return in_old == in_new;
    return old_row.values[*p] == new_row.values[*p];
  };
  // The id is part of Ordered and Text keys, so a new id moves entries even when the cells are
  // equal.
  bool unchanged = old_row.id == new_row.id;
  for (std::size_t i = 0; i < def.columns.size() && unchanged; ++i)
    unchanged = same_at(visible_column_position(t, def.columns[i]));
  if (const auto* sum = std::get_if<IndexKind::Sum>(&def.kind.v)) {
    if (unchanged && same_at(visible_column_position(t, sum->column))) return;
    std::string tree = index_tree_name(table, index);
    // With count 3 and total 100, a cell going from 40 to 25 passes through count 2, total 60 and
    // ends at count 3, total 85. If the index's columns changed, the two calls work on different
    // entries.
    update_sum(write, tree, t, def, *sum, old_row, false);
    update_sum(write, tree, t, def, *sum, new_row, true);
    return;
  }
  if (unchanged) return;
  const std::vector<std::string> before = entry_keys(t, def, old_row);
  const std::vector<std::string> after = entry_keys(t, def, new_row);
  if (before == after) return;
  std::string tree = index_tree_name(table, index);
  std::size_t i = 0, j = 0;
  // Walks both sorted lists together: a key only in `before` is deleted, one only in `after` is
  // put, a shared one is left alone. From "abcd" to "abcx", "abc" stays, "bcd" goes and "bcx"
  // comes.
  while (i < before.size() || j < after.size()) {
    if (j == after.size() || (i < before.size() && before[i] < after[j])) {
      delete_in_write(write, tree, before[i++]);
    } else if (i == before.size() || after[j] < before[i]) {
      put_in_write(write, tree, after[j++], {});
    } else {
      ++i;
      ++j;
    }
  }
}

std::string encode_sum_entry(const SumEntry& entry) {
  std::string out;
  append_le64(out, entry.count);
  u128 total = static_cast<u128>(entry.total);
  // Shifted as unsigned, a total of -1 becomes sixteen 0xff bytes, which read back as the same
  // bits.
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<char>(static_cast<unsigned>(total >> (8 * i)) & 0xff));
  std::uint32_t n = static_cast<std::uint32_t>(entry.values.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  for (const Value& v : entry.values) encode_value(out, v);
  return out;
}

// `key` serves only to name the entry when it is damaged. Bytes after the value list are ignored,
// as update_sum does.
SumEntry decode_sum_entry(std::string_view key, std::string_view value) {
  if (value.size() < kSumHead) stop_on_damaged_sum_entry(key);
  SumEntry entry;
  entry.count = *read_le64_exact(value.substr(0, 8));
  entry.total = static_cast<i128>(read_sum_total(value));
  ByteCursor cursor{value, kSumHead};
  auto values = decode_value_list(cursor);
  if (!values) stop_on_damaged_sum_entry(key);
  entry.values = std::move(*values);
  return entry;
}

bool index_key_taken(const PageWrite& write, std::uint32_t table, std::uint16_t index, std::string_view key,
                     std::uint64_t id) {
  KeyRangeIter entries = scan_prefix(write, index_tree_name(table, index), key);
  std::string_view k, v;
  while (entries.next_view(k, v)) {
    // The prefix scan can also meet longer keys that merely begin with these bytes; an entry for
    // exactly this key is 8 bytes longer, the id.
    if (k.size() != key.size() + 8) continue;
    // The row's own entry does not count, so a row can be checked whether or not it is already
    // indexed.
    if (read_be64(k.substr(key.size())) != id) return true;
  }
  return false;
}

// Gives the lowest-numbered unique index in which another row holds the same key.
std::optional<std::uint16_t> find_unique_conflict(const PageWrite& write, std::uint32_t table, const Row& row) {
  const Table& t = table_of(write, table);
  for (std::size_t i = 0; i < t.indexes.size(); ++i) {
    const auto* ordered = std::get_if<IndexKind::Ordered>(&t.indexes[i].kind.v);
    if (!ordered || !ordered->unique) continue;
    std::vector<Value> scratch;
    std::span<const Value> values = index_cells(t, t.indexes[i], row.values, scratch);
    bool has_null = false;
    for (const Value& v : values) has_null = has_null || v.is_null();
    // One null is enough to exempt the row: under a unique index on two columns, any number of
    // rows may hold (5, null). A cell the row lacks counts as null too.
    if (has_null) continue;
    if (index_key_taken(write, table, static_cast<std::uint16_t>(i), encode_index_key(values), row.id))
      return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

}  // namespace tarnivel
