// How long a relation and what belongs to it are kept: seven years after the end of the
// fiscal year of the last transaction that wrote the relation or a row of its group, or
// longer when a row of the group names a later `retention_until` date.
//
// The group of a relation: the relation row; every row that refers to it (the engine's
// tree "refs"); and, for each of those that belongs to it through a parent reference
// column, every row that refers to that row. Only these two levels are followed;
// deleted rows do not count.
//
// The fiscal year of a day: the first `fiscal_year` row (by id) whose `start` and `end`
// are dates around the day; else the year that starts on the first of the settings'
// `fiscal_year_start` month (1 to 12, else 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "logic/common/erase_walk.h"

namespace tarnivel {

class ReadTransaction;

// The last day on which the relation is kept (a day number); none when the relation
// cannot be read or the newest transaction of its group cannot be read from the log.
// Rows are read as the snapshot holds them, whatever the reader's roles.
std::optional<std::int32_t> retention_end(const ReadTransaction& reader, std::uint32_t relation_table,
                                          std::uint64_t relation_id);

// The last day of the fiscal year that holds the day, from the `fiscal_year` rows or the
// start month of the settings, as above.
std::int32_t fiscal_year_end(const ReadTransaction& reader, std::int32_t day);

}  // namespace tarnivel
