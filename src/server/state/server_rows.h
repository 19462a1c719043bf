// Small helpers on which the server's own code builds its rows and look-ups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/sealing.h"
#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class ReadTransaction;

// One cell per column of the table, in catalogue order: Null, except where a pair names
// the column (the first visible column of that name; a later pair replaces an earlier
// one). The server writes only columns the release defines, so a name the table lacks or
// hides is a fault of the program: a stop with table + "." + column.
std::vector<Value> row_from_named_values(const Table& table, std::vector<std::pair<std::string_view, Value>> values);

// The ids of the rows under the named index of the table whose key begins with the
// cells (fewer cells than the index has columns match every entry that begins with
// them), in index order. An index name the table lacks gives none.
std::vector<std::uint64_t> find_server_row_ids(const ReadTransaction& reader, std::uint32_t table,
                                               std::string_view index, std::span<const Value> key);

// Microseconds since 1970-01-01T00:00:00Z by the system clock; 0 before 1970.
std::int64_t now_micros();

// A pairing that can still be proved: its purpose's choice name, its row id and its code
// in clear (normal form).
struct OpenPairing {
  std::string purpose;
  std::uint64_t id = 0;
  std::string code;
  bool operator==(const OpenPairing&) const = default;
};

// The pairing row `id` of the table when its `expires` is a Timestamp not before `now`
// (equal still counts), its `code` a Secret that unseals with the key to UTF-8 text and
// its `purpose` a choice of the column; none otherwise.
std::optional<OpenPairing> open_pairing_by_id(const ReadTransaction& reader, std::uint32_t table_number,
                                              const Table& table, std::int64_t now, const SealingKey& key,
                                              std::uint64_t id);

}  // namespace tarnivel
