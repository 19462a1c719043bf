#include "server/rows/query_eval.h"

#include <boost/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "engine/tables/index_lookups.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_masking.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transactions.h"
#include "logic/core/row_json.h"
#include "server/state/value_context_impl.h"
#include "types/client_json.h"
#include "types/index_key.h"
#include "types/json_writer.h"
#include "types/search_text.h"

namespace tarnivel {
namespace {

const Value& cell_at(const Row& row, std::size_t position) {
  static const Value kNull{};
  return position < row.values.size() ? row.values[position] : kNull;
}

// Local midnight of the day after `day`; the end of time after the last day.
std::int64_t start_of_next_day(std::int32_t day, const Zone& zone) {
  if (day == std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return start_of_local_day(day + 1, zone);
}

bool today_holds(const FilterCondition::Today& today, const Value& cell, const Zone& zone) {
  using W = FilterCondition::Word;
  if (const auto* date = cell.get_if<Value::Date>()) {
    std::int32_t d = date->day, t = today.target;
    switch (today.word) {
      case W::On: return d == t;
      case W::Before: return d < t;
      case W::After: return d > t;
      case W::OnOrAfter: return d >= t;
      case W::OnOrBefore: return d <= t;
    }
    return false;
  }
  if (const auto* stamp = cell.get_if<Value::Timestamp>()) {
    std::int64_t t = stamp->micros;
    std::int64_t s = start_of_local_day(today.target, zone);
    std::int64_t e = start_of_next_day(today.target, zone);
    switch (today.word) {
      case W::On: return s <= t && t < e;
      case W::Before: return t < s;
      case W::After: return t >= e;
      case W::OnOrAfter: return t >= s;
      case W::OnOrBefore: return t < e;
    }
  }
  return false;
}

bool date_parts_hold(const FilterCondition::DateParts& parts, const Value& cell, const Zone& zone) {
  std::int64_t year = 0;
  std::int32_t month = 0, day = 0;
  std::optional<std::int32_t> hour, minute;
  if (const auto* date = cell.get_if<Value::Date>()) {
    CivilDate civil = civil_from_day(date->day);
    year = civil.year;
    month = civil.month;
    day = civil.day;
  } else if (const auto* stamp = cell.get_if<Value::Timestamp>()) {
    LocalParts local = local_parts_of(stamp->micros, zone);
    year = local.year;
    month = local.month;
    day = local.day;
    hour = local.hour;
    minute = local.minute;
  } else {
    return false;
  }
  if (parts.year && *parts.year != year) return false;
  if (parts.month && *parts.month != month) return false;
  if (parts.day && *parts.day != day) return false;
  if (parts.hour && (!hour || *parts.hour != *hour)) return false;
  if (parts.minute && (!minute || *parts.minute != *minute)) return false;
  return true;
}

bool contains_holds(const std::string& folded, const Column& column, const Value& cell, const ValueContext& context) {
  if (cell.is_null()) return false;
  boost::json::value rendered = render_value_json(column.ty, column.values, cell, context);
  auto text = search_text_of_rendering(column.ty, cell, rendered);
  return text && text->find(folded) != std::string::npos;
}

bool on_side(const Value& cell, AmountSide side) {
  const auto* amount = cell.get_if<Value::Amount>();
  if (amount == nullptr) return false;
  return side == AmountSide::Debit ? amount->units > 0 : amount->units < 0;
}

bool condition_holds(const FilterCondition& condition, const Zone& zone, const Table& table,
                     const ValueContext& context, const Row& row) {
  const Value& cell = cell_at(row, condition.column);
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, FilterCondition::OneOf>) {
          return std::any_of(c.values.begin(), c.values.end(), [&](const Value& v) { return are_values_equal(v, cell); });
        } else if constexpr (std::is_same_v<C, FilterCondition::Equals>) {
          return are_values_equal(c.value, cell);
        } else if constexpr (std::is_same_v<C, FilterCondition::Contains>) {
          if (condition.column >= table.columns.size()) return false;
          return contains_holds(c.folded, table.columns[condition.column], cell, context);
        } else if constexpr (std::is_same_v<C, FilterCondition::Side>) {
          return on_side(cell, c.side);
        } else if constexpr (std::is_same_v<C, FilterCondition::Between>) {
          std::int64_t at = 0;
          if (const auto* date = cell.get_if<Value::Date>()) {
            at = date->day;
          } else if (const auto* stamp = cell.get_if<Value::Timestamp>()) {
            at = stamp->micros;
          } else {
            return false;
          }
          if (c.lower && *c.lower > at) return false;
          if (c.upper && *c.upper <= at) return false;
          return true;
        } else if constexpr (std::is_same_v<C, FilterCondition::Today>) {
          return today_holds(c, cell, zone);
        } else {
          return date_parts_hold(c, cell, zone);
        }
      },
      condition.condition);
}

// The index key of a row's sort value under one key; none when the row has no value.
std::optional<std::string> sort_value_key(const SortKey& key, const Row& row) {
  const Value& cell = cell_at(row, *key.column);
  if (cell.is_null()) return std::nullopt;
  std::string out;
  if (!key.side) {
    append_index_key(cell, out);
    return out;
  }
  if (!on_side(cell, *key.side)) return std::nullopt;
  i128 units = cell.get<Value::Amount>().units;
  if (units < 0) units = static_cast<i128>(u128(0) - static_cast<u128>(units));
  append_index_key(Value(Value::Amount{units}), out);
  return out;
}

std::weak_ordering compare_key_values(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                      bool descending) {
  if (!a && !b) return std::weak_ordering::equivalent;
  if (!a) return std::weak_ordering::greater;
  if (!b) return std::weak_ordering::less;
  int c = a->compare(*b);
  if (c == 0) return std::weak_ordering::equivalent;
  bool less = c < 0;
  if (descending) less = !less;
  return less ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::weak_ordering compare_ids(std::uint64_t a, std::uint64_t b) {
  if (a == b) return std::weak_ordering::equivalent;
  return a < b ? std::weak_ordering::less : std::weak_ordering::greater;
}

// The columns the conditions fix to one value each, with that value. A cell the reader
// may not see reads as Null while its index entry holds the stored value: such a column
// cannot narrow the search, so it is left out.
std::map<std::size_t, const Value*> fixed_columns(const ReadTransaction& transaction, const Table& def,
                                                  const std::vector<FilterCondition>& conditions) {
  std::map<std::size_t, const Value*> fixed;
  for (const FilterCondition& condition : conditions) {
    const auto* one_of = std::get_if<FilterCondition::OneOf>(&condition.condition);
    if (one_of == nullptr || one_of->values.size() != 1) continue;
    if (condition.column >= def.columns.size()) continue;
    if (!roles_see_column(def.columns[condition.column], transaction.roles())) continue;
    fixed[condition.column] = &one_of->values.front();
  }
  return fixed;
}

// The key prefix of the values `fixed` holds for the leading columns of an index.
std::string fixed_prefix(const std::vector<const Value*>& values) {
  std::string prefix;
  for (const Value* value : values) append_index_key(*value, prefix);
  return prefix;
}

// The Ordered index whose leading columns the conditions fix most (one value each), and
// the key prefix of those values; none when no index has its first column fixed.
std::optional<std::pair<std::uint16_t, std::string>> best_ordered_index(const ReadTransaction& transaction,
                                                                        const Table& def,
                                                                        const std::vector<FilterCondition>& conditions) {
  const std::map<std::size_t, const Value*> fixed = fixed_columns(transaction, def, conditions);
  if (fixed.empty()) return std::nullopt;
  std::optional<std::uint16_t> best;
  std::vector<const Value*> best_values;
  for (std::size_t i = 0; i < def.indexes.size(); ++i) {
    if (!std::holds_alternative<IndexKind::Ordered>(def.indexes[i].kind.v)) continue;
    std::vector<const Value*> leading;
    for (std::size_t position : columns_of_index(def, static_cast<std::uint16_t>(i))) {
      auto it = fixed.find(position);
      if (it == fixed.end()) break;
      leading.push_back(it->second);
    }
    if (!leading.empty() && leading.size() > best_values.size()) {
      best = static_cast<std::uint16_t>(i);
      best_values = std::move(leading);
    }
  }
  if (!best) return std::nullopt;
  return std::pair{*best, fixed_prefix(best_values)};
}

// An Ordered index whose entries come in the query's order, and the key prefix of the
// values the conditions fix: its columns are some the conditions fix (one value each),
// then the first sort key's column as its last. That key sorts ascending by the cell's
// own value, on a column the reader sees, and any key after it is the id ascending. An
// entry's key is the cells' keys, then the id: under the prefix, the entries come in the
// order of that column's key and then of the id, as the sort breaks ties, with the Nulls
// (marked lowest) first where the sort puts them last. None when no index does.
std::optional<std::pair<std::uint16_t, std::string>> ordering_index(const ReadTransaction& transaction,
                                                                    const Table& def,
                                                                    const std::vector<FilterCondition>& conditions,
                                                                    const std::vector<SortKey>& sort) {
  if (sort.empty() || !sort.front().column || sort.front().descending || sort.front().side) return std::nullopt;
  for (std::size_t k = 1; k < sort.size(); ++k)
    if (sort[k].column || sort[k].descending) return std::nullopt;
  const std::size_t column = *sort.front().column;
  if (column >= def.columns.size() || !roles_see_column(def.columns[column], transaction.roles()))
    return std::nullopt;
  const std::map<std::size_t, const Value*> fixed = fixed_columns(transaction, def, conditions);
  std::optional<std::uint16_t> best;
  std::vector<const Value*> best_values;
  for (std::size_t i = 0; i < def.indexes.size(); ++i) {
    if (!std::holds_alternative<IndexKind::Ordered>(def.indexes[i].kind.v)) continue;
    const std::vector<std::size_t> positions = columns_of_index(def, static_cast<std::uint16_t>(i));
    if (positions.empty() || positions.back() != column) continue;
    std::vector<const Value*> leading;
    for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
      auto it = fixed.find(positions[k]);
      if (it == fixed.end()) break;
      leading.push_back(it->second);
    }
    if (leading.size() + 1 != positions.size()) continue;
    if (!best || leading.size() > best_values.size()) {
      best = static_cast<std::uint16_t>(i);
      best_values = std::move(leading);
    }
  }
  if (!best) return std::nullopt;
  return std::pair{*best, fixed_prefix(best_values)};
}

// The candidate ids, or none for the whole table.
std::optional<std::vector<std::uint64_t>> choose_candidates(const ReadTransaction& transaction, std::uint32_t table,
                                                            const Table& def,
                                                            const std::vector<FilterCondition>& conditions) {
  if (auto ordered = best_ordered_index(transaction, def, conditions)) {
    KeyRangeIter entries =
        scan_prefix_at_snapshot(transaction.snapshot(), index_tree_name(table, ordered->first), ordered->second);
    return collect_index_ids(entries);
  }

  for (const FilterCondition& condition : conditions) {
    const auto* contains = std::get_if<FilterCondition::Contains>(&condition.condition);
    if (contains == nullptr) continue;
    for (std::size_t i = 0; i < def.indexes.size(); ++i) {
      const Index& index = def.indexes[i];
      if (!std::holds_alternative<IndexKind::Text>(index.kind.v) || index.columns.empty()) continue;
      auto positions = columns_of_index(def, static_cast<std::uint16_t>(i));
      if (positions.empty() || positions.front() != condition.column) continue;
      if (auto ids = search_text_index(transaction.snapshot(), table, static_cast<std::uint16_t>(i),
                                       contains->folded)) {
        return ids;
      }
      break;  // only the first Text index of the column is asked
    }
  }
  return std::nullopt;
}

struct Match {
  Row row;
  std::vector<std::optional<std::string>> keys;  // one per sort key; none for the id key
};

}  // namespace

bool match_filter_condition(const std::vector<FilterCondition>& conditions, const Zone& zone, const Table& table,
                            const ValueContext& context, const Row& row) {
  for (const FilterCondition& condition : conditions) {
    if (!condition_holds(condition, zone, table, context, row)) return false;
  }
  return true;
}

std::weak_ordering compare_cells(const std::vector<SortKey>& keys, const Row& a, const Row& b) {
  for (const SortKey& key : keys) {
    std::weak_ordering order = std::weak_ordering::equivalent;
    if (!key.column) {
      order = compare_ids(a.id, b.id);
      if (key.descending && order != 0) order = order < 0 ? std::weak_ordering::greater : std::weak_ordering::less;
    } else {
      order = compare_key_values(sort_value_key(key, a), sort_value_key(key, b), key.descending);
    }
    if (order != 0) return order;
  }
  return compare_ids(a.id, b.id);
}

namespace {

// For a query in id order, an Ordered index whose leading columns the conditions fix holds
// every match, but not in id order: its ids must all be taken and sorted. The table
// scanned in id order gives the matches in order and stops after the page, but passes
// over the rows that do not match. Which costs less depends on how many rows match, which
// is not known beforehand, so both run side by side: this many index entries passed for
// each row scanned (a row decoded and tested costs about as much as taking this many
// entries' ids, measured), and the first to end decides. The work is then at most about
// twice the cheaper one's. The race only counts the index's entries, a leaf at a time;
// their ids are taken once the index has ended first.
constexpr std::size_t kIndexEntriesPerScannedRow = 10;

// The candidates of a short query: those of the best Ordered index when it holds at most
// kShortQueryCandidates of them; none for a long query, found after at most that many
// steps and one more.
std::optional<std::vector<std::uint64_t>> short_candidates(const ReadTransaction& transaction, std::uint32_t table,
                                                           const Table& def,
                                                           const std::vector<FilterCondition>& conditions) {
  auto ordered = best_ordered_index(transaction, def, conditions);
  if (!ordered) return std::nullopt;
  KeyRangeIter entries =
      scan_prefix_at_snapshot(transaction.snapshot(), index_tree_name(table, ordered->first), ordered->second);
  return collect_index_ids(entries, kShortQueryCandidates);
}

// The reply, written as the page's rows come: each row as text once it is known, so that
// the page is held as its text, never as decoded rows.
class PageText {
 public:
  // `most`: the rows the page may take.
  PageText(const std::vector<Table>& tables, std::uint32_t table, std::span<const std::string> left_out,
           std::size_t most)
      : writer_(tables, table, left_out), most_(most) {}

  // The page takes at most `most` rows more than it has.
  void expect(std::size_t most) { most_ = keys_.size() + most; }

  void add(const Row& row) {
    if (!keys_.empty()) rows_ += ',';
    // Rows of one table are much the same length: once the first is written, room for as
    // many more like it as the page may still take (a quarter to spare), so that the text
    // is not copied as it grows; past that, for one more like the last.
    const std::size_t left = most_ > keys_.size() ? most_ - keys_.size() : 1;
    RowJsonWriter::make_room(rows_, keys_.size() == 1 ? (last_ + 1) * left / 4 * 5 + 64 : last_ * 2 + 64);
    keys_.push_back(row.id);
    const std::size_t before = rows_.size();
    writer_.append(rows_, row);
    last_ = rows_.size() - before;
  }

  std::string finish(bool more) && {
    std::string head = "{\"keys\":[";
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) head += ',';
      append_u64(head, keys_[i]);
    }
    head += "],\"rows\":[";
    RowJsonWriter::make_room(rows_, head.size() + 16);
    rows_.insert(0, head);
    rows_ += more ? "],\"more\":true}" : "],\"more\":false}";
    return std::move(rows_);
  }

 private:
  RowJsonWriter writer_;
  std::vector<std::uint64_t> keys_;
  std::string rows_;
  std::size_t most_;
  std::size_t last_ = 0;  // the bytes of the last row written
};

// filter_rows; with `short_only`, none for a long query once the request is read.
std::expected<std::optional<std::string>, ApiError> filter_rows_where(
    const ReadTransaction& transaction, std::uint32_t table, const boost::json::object& request,
    std::vector<FilterCondition> extra, const SealingKey& key, std::int32_t today, const Zone& zone,
    std::span<const std::string> left_out, const RowSeen& may_see, bool short_only) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  const Table& def = tables.at(table);
  ServerValueContext context(tables, key);
  auto query = read_query_request(def, request, std::move(extra), context, today, zone);
  if (!query) return std::unexpected(std::move(query.error()));

  // The page is cut as the matches come, so that what is held is the page (and, for an
  // order other than the ids', the sort keys of the matches up to its end), never the
  // table. Rows read in ascending id come in the order of a query sorted by id alone:
  // its work then stops at the first match past the page.
  const std::vector<SortKey>& sort = query->sort;
  const bool in_id_order =
      std::all_of(sort.begin(), sort.end(), [](const SortKey& k) { return !k.column && !k.descending; });
  const std::uint64_t from = query->from;
  std::uint64_t reach = from + query->limit;
  if (reach < from) reach = std::numeric_limits<std::uint64_t>::max();  // a wrapped sum reaches past every count
  std::uint64_t seen = 0;
  PageText page(tables, table, left_out, query->limit);
  std::vector<Match> best;        // otherwise: the first `reach` matches so far, as a heap
  auto before = [&sort](const Match& a, const Match& b) {
    for (std::size_t k = 0; k < sort.size(); ++k) {
      std::weak_ordering order = std::weak_ordering::equivalent;
      if (!sort[k].column) {
        order = compare_ids(a.row.id, b.row.id);
        if (sort[k].descending && order != 0) order = order < 0 ? std::weak_ordering::greater : std::weak_ordering::less;
      } else {
        order = compare_key_values(a.keys[k], b.keys[k], sort[k].descending);
      }
      if (order != 0) return order < 0;
    }
    return a.row.id < b.row.id;
  };
  // An index whose entries come in the query's order gives the matches in order too.
  std::optional<std::pair<std::uint16_t, std::string>> ordering;
  if (!short_only && !in_id_order) ordering = ordering_index(transaction, def, query->conditions, sort);
  const bool in_order = in_id_order || ordering.has_value();
  auto done = [&] { return in_order && seen > reach; };
  auto consider = [&](Row row) {
    if (!match_filter_condition(query->conditions, zone, def, context, row)) return;
    if (may_see && !may_see(row)) return;
    const std::uint64_t at = seen++;
    if (in_order) {
      if (at >= from && at < reach) page.add(row);
      return;
    }
    if (reach == 0) return;
    Match match;
    match.keys.reserve(sort.size());
    for (const SortKey& key : sort) match.keys.push_back(key.column ? sort_value_key(key, row) : std::nullopt);
    match.row.id = row.id;  // the page's rows are read again by id once it is known
    if (best.size() == reach) {
      if (!before(match, best.front())) return;
      std::pop_heap(best.begin(), best.end(), before);
      best.back() = std::move(match);
    } else {
      best.push_back(std::move(match));
    }
    std::push_heap(best.begin(), best.end(), before);
  };

  constexpr std::size_t kBatch = 256;
  // Scanned rows are masked here (get_rows masks its own): asked once for the query.
  const bool masking = transaction.masks_cells(table);
  std::optional<std::vector<std::uint64_t>> candidates;
  if (short_only) {
    candidates = short_candidates(transaction, table, def, query->conditions);
    if (!candidates) return std::optional<std::string>();
  }
  // A query in id order under an Ordered index the conditions fix: the scan and the
  // index's entries side by side (kIndexEntriesPerScannedRow).
  std::optional<std::pair<std::uint16_t, std::string>> raced;
  if (!short_only && !ordering && in_id_order) raced = best_ordered_index(transaction, def, query->conditions);
  if (!short_only && !ordering && !raced) candidates = choose_candidates(transaction, table, def, query->conditions);
  if (candidates) page.expect(std::min<std::uint64_t>(query->limit, candidates->size()));
  if (raced) {
    const std::string tree = index_tree_name(table, raced->first);
    KeyRangeIter entries = scan_prefix_at_snapshot(transaction.snapshot(), tree, raced->second);
    RowScan scan = scan_rows_at_snapshot(transaction.snapshot(), tables, table);
    std::uint64_t scanned_to = 0;  // the highest id the scan has passed
    bool index_ended = false;
    while (!done() && !index_ended) {
      index_ended = entries.advance_by(kIndexEntriesPerScannedRow) != 0;
      if (index_ended) break;
      auto row = next_row(scan);
      if (!row) break;  // the scan passed every row
      scanned_to = row->id;
      if (masking) row->values = transaction.mask_restricted_columns(table, std::move(row->values));
      consider(std::move(*row));
    }
    if (index_ended && !done()) {
      // Every match is among the index's ids; those the scan has not passed, in id order.
      KeyRangeIter all = scan_prefix_at_snapshot(transaction.snapshot(), tree, raced->second);
      std::vector<std::uint64_t> ids = collect_index_ids(all);
      std::sort(ids.begin(), ids.end());
      ids.erase(ids.begin(), std::upper_bound(ids.begin(), ids.end(), scanned_to));
      const std::span<const std::uint64_t> rest(ids);
      for (std::size_t i = 0; i < rest.size() && !done(); i += kBatch)
        for (Row& row : transaction.get_rows(table, rest.subspan(i, std::min(kBatch, rest.size() - i)))) {
          consider(std::move(row));
          if (done()) break;
        }
    }
  } else if (ordering) {
    // The values' entries, then the Nulls', which the sort puts last; each batch of ids
    // read at once, the walk ended once the page and one match more are found.
    const std::string tree = index_tree_name(table, ordering->first);
    std::vector<std::uint64_t> ids;
    ids.reserve(kBatch);
    auto read_batch = [&] {
      for (Row& row : transaction.get_rows(table, ids)) {
        consider(std::move(row));
        if (done()) break;
      }
      ids.clear();
    };
    for (char marker : {'\x01', '\0'}) {
      KeyRangeIter entries = scan_prefix_at_snapshot(transaction.snapshot(), tree, ordering->second + marker);
      std::string_view key, value;
      while (!done() && entries.next_view(key, value)) {
        ids.push_back(index_entry_id(key));
        if (ids.size() == kBatch) read_batch();
      }
      if (!done()) read_batch();
    }
  } else if (candidates) {
    if (in_id_order) std::sort(candidates->begin(), candidates->end());
    const std::span<const std::uint64_t> ids(*candidates);
    for (std::size_t i = 0; i < ids.size() && !done(); i += kBatch)
      for (Row& row : transaction.get_rows(table, ids.subspan(i, std::min(kBatch, ids.size() - i)))) {
        consider(std::move(row));
        if (done()) break;
      }
  } else {
    RowScan scan = scan_rows_at_snapshot(transaction.snapshot(), tables, table);
    while (!done()) {
      auto row = next_row(scan);
      if (!row) break;
      if (masking) row->values = transaction.mask_restricted_columns(table, std::move(row->values));
      consider(std::move(*row));
    }
  }
  if (!in_order) {
    std::sort_heap(best.begin(), best.end(), before);
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = from; i < best.size(); ++i) ids.push_back(best[i].row.id);
    best.clear();
    page.expect(ids.size());
    const std::span<const std::uint64_t> sorted(ids);
    for (std::size_t i = 0; i < sorted.size(); i += kBatch)
      for (const Row& row : transaction.get_rows(table, sorted.subspan(i, std::min(kBatch, sorted.size() - i))))
        page.add(row);
  }
  return std::move(page).finish(seen > reach);
}

}  // namespace

std::expected<std::string, ApiError> filter_rows(const ReadTransaction& transaction, std::uint32_t table,
                                                 const boost::json::object& request, std::vector<FilterCondition> extra,
                                                 const SealingKey& key, std::int32_t today, const Zone& zone,
                                                 std::span<const std::string> left_out, const RowSeen& seen) {
  auto reply =
      filter_rows_where(transaction, table, request, std::move(extra), key, today, zone, left_out, seen, false);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(**reply);
}

std::expected<std::optional<std::string>, ApiError> filter_rows_if_short(
    const ReadTransaction& transaction, std::uint32_t table, const boost::json::object& request,
    std::vector<FilterCondition> extra, const SealingKey& key, std::int32_t today, const Zone& zone,
    std::span<const std::string> left_out, const RowSeen& seen) {
  return filter_rows_where(transaction, table, request, std::move(extra), key, today, zone, left_out, seen, true);
}

}  // namespace tarnivel
