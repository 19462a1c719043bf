/*
 * Reads index trees as one snapshot sees them and turns key ranges into row ids or decoded sum
 * entries. Id look-ups scan a key prefix and leave the ids to collect_index_ids, while a full sum
 * read is a range read with both bounds open. The text search scans once per gram of the query and
 * intersects the id lists. No state is kept between calls.
 */
#include "engine/tables/index_lookups.h"

#include <algorithm>
#include <iterator>

#include "engine/tables/row_fetch.h"
#include "engine/tables/table_trees.h"

namespace tarnivel {

std::vector<std::uint64_t> lookup_index_at_snapshot(const PageSnapshot& snapshot, std::uint32_t table,
                                                    std::uint16_t index, std::string_view prefix) {
  KeyRangeIter entries = scan_prefix_at_snapshot(snapshot, index_tree_name(table, index), prefix);
  return collect_index_ids(entries);
}

std::vector<SumEntry> read_index_at_snapshot(const PageSnapshot& snapshot, std::uint32_t table, std::uint16_t index) {
  return read_index_range_at_snapshot(snapshot, table, index, Bound::unbounded(), Bound::unbounded());
}

std::vector<SumEntry> read_index_range_at_snapshot(const PageSnapshot& snapshot, std::uint32_t table,
                                                   std::uint16_t index, const Bound& start, Bound end) {
  KeyRangeIter entries = scan_range_at_snapshot(snapshot, index_tree_name(table, index), start, std::move(end));
  std::vector<SumEntry> out;
  std::string_view key, value;
  while (entries.next_view(key, value)) out.push_back(decode_sum_entry(key, value));
  return out;
}

std::optional<std::vector<std::uint64_t>> search_text_index(const PageSnapshot& snapshot, std::uint32_t table,
                                                            std::uint16_t index, std::string_view query) {
  std::vector<std::string> grams = text_index_grams(query);
  // Not the same as an empty list, which says that no row matches: here the index cannot narrow
  // the query at all.
  if (grams.empty()) return std::nullopt;
  std::string tree = index_tree_name(table, index);
  std::vector<std::uint64_t> running;
  bool first = true;
  for (const std::string& gram : grams) {
    // The length byte leads the key, so the gram "abc" scans under 3,a,b,c and never meets longer
    // grams that start with the same bytes.
    std::string prefix(1, static_cast<char>(gram.size()));
    prefix += gram;
    KeyRangeIter entries = scan_prefix_at_snapshot(snapshot, tree, prefix);
    std::vector<std::uint64_t> ids = collect_index_ids(entries);
    // set_intersection needs both lists ascending, and the first gram's list may be returned as it
    // stands.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (first) {
      running = std::move(ids);
      first = false;
    } else {
      std::vector<std::uint64_t> both;
      std::set_intersection(running.begin(), running.end(), ids.begin(), ids.end(), std::back_inserter(both));
      running = std::move(both);
    }
    // An intersection can only shrink, so the remaining grams need no scan.
    if (running.empty()) break;
  }
  return running;
}

}  // namespace tarnivel
