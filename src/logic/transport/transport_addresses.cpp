/*
 * Picks one address for a relation in a single pass over its rows: a visiting address returns at
 * once, while the first row found is held back for when there is none.
 */
#include "logic/transport/transport_addresses.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"

namespace tarnivel {

std::optional<Value> relation_address(const RowSource& source, std::uint64_t relation) {
  auto addresses = table_having_columns(source.catalogue().tables, "address", {"relation", "kind", "address"});
  if (!addresses) return std::nullopt;
  const Table& table = addresses->table;
  std::optional<Row> first;
  for (std::uint64_t id : ids_referring_to(source, *addresses, "relation", relation)) {
    auto row = source.get_row(addresses->number, id);
    if (!row) continue;
    if (is_choice(table, row->values, "kind", "visit")) return cell(table, *row, "address");
    // Set once, so later rows do not displace the first.
    if (!first) first = std::move(row);
  }
  if (!first) return std::nullopt;
  return cell(table, *first, "address");
}

}  // namespace tarnivel
