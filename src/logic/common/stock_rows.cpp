/*
 * Reads rows through a named ordered index and decides whether a location counts as stock. The row
 * reader builds on the id reader, and the location test on the usage test.
 */
#include "logic/common/stock_rows.h"

#include <variant>

#include "engine/db/transactions.h"
#include "logic/common/stock_moves.h"
#include "types/index_key.h"

namespace tarnivel {

std::vector<std::uint64_t> ordered_index_ids(const RowReader& source, const FoundTable& table, std::string_view index,
                                             std::span<const Value> values) {
  const auto& indexes = table.table.indexes;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].name != index) continue;
    // Index names are compared first and the kind second: a sum or text index of that name ends
    // the search with no ids.
    if (!std::holds_alternative<IndexKind::Ordered>(indexes[i].kind.v)) return {};
    // The position in the table's list is the number by which the reader knows the index, so `i`
    // must count all indexes, not just the ordered ones.
    return source.index_rows(table.number, static_cast<std::uint16_t>(i), encode_index_key(values));
  }
  return {};
}

std::vector<Row> ordered_index_rows(const RowReader& source, const FoundTable& table, std::string_view index,
                                    std::span<const Value> values) {
  return source.get_rows(table.number, ordered_index_ids(source, table, index, values));
}

bool is_stock_usage(const std::optional<std::string>& usage) {
  return usage && (*usage == "internal" || *usage == "transit");
}

// A location that cannot be read has no usage and therefore counts as outside the stock.
bool is_stock_location(const RowSource& source, std::uint64_t location) {
  return is_stock_usage(location_usage(source, location));
}

}  // namespace tarnivel
