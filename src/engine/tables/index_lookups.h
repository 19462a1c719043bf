// Reads of index trees through a read snapshot: ids under a key prefix of an Ordered
// index, every entry of a Sum index, and word search in a Text index. An index tree
// that does not exist reads as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/tables/index_entries.h"
#include "engine/pages/page_store.h"

namespace tarnivel {

// The ids ending the keys that begin with `prefix` (encode_index_key of the first k
// index values, or empty for all), in key order.
std::vector<std::uint64_t> lookup_index_at_snapshot(const PageSnapshot& snapshot, std::uint32_t table,
                                                    std::uint16_t index, std::string_view prefix);

// Every entry of a Sum index in key order. A damaged entry stops.
std::vector<SumEntry> read_index_at_snapshot(const PageSnapshot& snapshot, std::uint32_t table, std::uint16_t index);
// The entries of a Sum index whose keys lie between the bounds, in key order.
std::vector<SumEntry> read_index_range_at_snapshot(const PageSnapshot& snapshot, std::uint32_t table,
                                                   std::uint16_t index, const Bound& start, Bound end);

// The ids, ascending and without repeats, of the rows whose text holds every gram of the
// query; none when the query has no gram (fewer than three characters once folded). A
// row in the answer holds every gram, not necessarily the query as one run.
std::optional<std::vector<std::uint64_t>> search_text_index(const PageSnapshot& snapshot, std::uint32_t table,
                                                            std::uint16_t index, std::string_view query);

}  // namespace tarnivel
