/*
 * Gives the server's code its row building, index look-ups, clock and pairing check. An unknown
 * column name while building a row throws, whereas look-ups answer empty for an unknown table or
 * index. open_pairing_by_id is a chain of tests in which the first failure answers none, so a
 * caller cannot tell an expired pairing from a missing one.
 */
#include "server/state/server_rows.h"

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "release/release_json.h"
#include "server/state/scan_steps.h"
#include "types/index_key.h"
#include "types/stop.h"
#include "types/utf8.h"

namespace tarnivel {

std::vector<Value> row_from_named_values(const Table& table, std::vector<std::pair<std::string_view, Value>> values) {
  std::vector<Value> cells(table.columns.size());
  for (auto& [name, cell] : values) {
    std::optional<std::size_t> p = visible_column_position(table, name);
    if (!p) throw Stop(table.name + "." + std::string(name));
    cells[*p] = std::move(cell);
  }
  return cells;
}

std::vector<std::uint64_t> find_server_row_ids(const ReadTransaction& reader, std::uint32_t table,
                                               std::string_view index, std::span<const Value> key) {
  const std::vector<Table>& tables = reader.catalogue().tables;
  if (table >= tables.size()) return {};
  const std::vector<Index>& indexes = tables[table].indexes;
  // The index's place in the table's list is the number index_rows expects, so `i` is more than a
  // loop count.
  for (std::size_t i = 0; i < indexes.size(); ++i)
    if (indexes[i].name == index)
      return reader.index_rows(table, static_cast<std::uint16_t>(i), encode_index_key(key));
  return {};
}

std::int64_t now_micros() { return system_now_micros(); }

std::optional<OpenPairing> open_pairing_by_id(const ReadTransaction& reader, std::uint32_t table_number,
                                              const Table& table, std::int64_t now, const SealingKey& key,
                                              std::uint64_t id) {
  std::optional<Row> row = reader.read_row(table_number, id);
  if (!row) return std::nullopt;
  const auto* expires = cell_by_name(table, *row, "expires").get_if<Value::Timestamp>();
  // With `expires` at 1000, a `now` of 1000 still passes and 1001 does not. A missing or Null cell
  // gives a null pointer and counts as not open.
  if (expires == nullptr || expires->micros < now) return std::nullopt;
  const auto* sealed = cell_by_name(table, *row, "code").get_if<Value::Secret>();
  if (sealed == nullptr) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> clear = unseal(key, sealed->sealed);
  if (!clear) return std::nullopt;
  std::string code(clear->begin(), clear->end());
  if (!is_valid_utf8(code)) return std::nullopt;
  // The position is kept, instead of using cell_by_name, because the column's list of choices is
  // needed too: index 1 of the choices {"a", "b"} gives "b".
  std::optional<std::size_t> purpose_at = visible_column_position(table, "purpose");
  if (!purpose_at || *purpose_at >= row->values.size()) return std::nullopt;
  const auto* purpose = row->values[*purpose_at].get_if<Value::Enum>();
  const std::vector<std::string>& choices = table.columns[*purpose_at].values;
  // The index comes from the stored row, so it is held against the list's size before it is used
  // below.
  if (purpose == nullptr || purpose->index >= choices.size()) return std::nullopt;
  return OpenPairing{choices[purpose->index], id, std::move(code)};
}

}  // namespace tarnivel
