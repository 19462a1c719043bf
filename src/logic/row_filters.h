// Filters and finders over lists of row ids that business modules share. Rows are read
// by id through the caller's transaction (a write transaction sees its own writes, a
// read transaction masks what the reader may not see); an id whose row is gone is
// passed over; columns are found by name among the visible ones.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/catalogue.h"
#include "engine/transactions.h"

namespace tarnivel {

// The ids of the touched pairs of that table whose row exists now, in touched order.
std::vector<std::uint64_t> touched_ids_of_table(const std::vector<TableRowId>& touched, std::uint32_t table,
                                                const RowReader& source);

// The first id of the list whose row exists, with the row; the ids after it stay unread.
std::optional<Row> first_existing_row(const std::vector<std::uint64_t>& ids, std::uint32_t table,
                                      const RowReader& source);

}  // namespace tarnivel
