/*
 * Answers a sum request by folding the entries of a Sum index into groups. sum_index_rows opens
 * one read transaction, checks the table and the index against the caller's roles, and turns "by",
 * "where" and "ranges" into a group width and lists of conditions. It then walks the entries once,
 * drops those that fail a condition and adds the rest to a map keyed by index-key bytes. Names and
 * operands are checked before the walk, so a bad request fails without reading an entry.
 * Referenced rows are read through the same transaction as the entries.
 */
#include "server/rows/sums_route.h"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/tables/index_lookups.h"
#include "engine/tables/row_masking.h"
#include "engine/db/transactions.h"
#include "logic/core/role_rights.h"
#include "logic/core/row_json.h"
#include "server/rows/query_filter.h"
#include "server/rows/rows_server.h"
#include "server/rows/table_rights.h"
#include "server/state/value_context_impl.h"
#include "types/client_json.h"
#include "types/index_key.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// An entry passes when its key value equals one of the values, so an empty list, given as [],
// matches no entry.
struct KeyCondition {
  std::size_t key = 0;  // position in the index's key
  std::vector<Value> values;
};

// Made from a dotted name: the Reference at key position `key` is followed to its row, whose cell
// at `column` must equal one of the values.
struct ReferencedKeyCondition {
  std::size_t key = 0;
  std::uint32_t table = 0;   // the referenced table
  std::size_t column = 0;    // in the referenced table
  std::vector<Value> values;
};

// Bounds are encoded once, while the request is parsed, so the walk only compares strings. An
// unset bound leaves that side open.
struct Range {
  std::size_t key = 0;
  std::optional<std::string> lower, upper;  // index-key bytes of one value
};

// One row of the reply. Count and total add up over index entries, and each entry brings its own
// count of rows.
struct Group {
  std::vector<Value> values;
  std::uint64_t count = 0;
  i128 total = 0;
};

// A position past the end reads as a default Value, so a cell list shorter than its table's
// columns is never indexed out of bounds. That value is static because the function returns a
// reference.
const Value& value_at(const std::vector<Value>& values, std::size_t position) {
  static const Value kNull{};
  return position < values.size() ? values[position] : kNull;
}

bool any_equal(const std::vector<Value>& values, const Value& cell) {
  for (const Value& v : values)
    if (are_values_equal(v, cell)) return true;
  return false;
}

std::string key_of(const Value& value) {
  std::string out;
  append_index_key(value, out);
  return out;
}

// A lone value becomes a list of one, so single values and lists share the same test later. The
// first element that does not parse fails the whole list.
std::expected<std::vector<Value>, ApiError> parse_one_or_list(const Table& table, std::size_t column,
                                                              const boost::json::value& json,
                                                              const ValueContext& context) {
  std::vector<Value> values;
  if (const auto* list = json.if_array()) {
    for (const auto& element : *list) {
      auto value = parse_filter_operand(table, column, element, context);
      if (!value) return std::unexpected(std::move(value.error()));
      values.push_back(std::move(*value));
    }
    return values;
  }
  auto value = parse_filter_operand(table, column, json, context);
  if (!value) return std::unexpected(std::move(value.error()));
  values.push_back(std::move(*value));
  return values;
}

ApiError not_in_key(std::string_view name) {
  return set_error_column(make_invalid_error_from(std::string(name) + " is not in the index's key"), name);
}

// The total written in the form of the sum column's type.
boost::json::value render_total(const Column& sum_column, i128 total, const ValueContext& context) {
  // Going through unsigned types keeps the low 64 bits whatever the total: 2^64 + 5 becomes 5, and
  // 2^63 becomes the smallest 64-bit integer.
  auto low = static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<u128>(total)));
  Value value;
  ColumnType type = sum_column.ty;
  switch (sum_column.ty.kind) {
    case Kind::Amount: value = Value::Amount{total}; break;
    case Kind::Price: value = Value::Price{total}; break;
    case Kind::Quantity: value = Value::Quantity{total}; break;
    case Kind::Percentage: value = Value::Percentage{total}; break;
    case Kind::Duration: value = Value::Duration{low}; break;
    case Kind::Distance: value = Value::Distance{low}; break;
    // The type is replaced together with the value, since the two are rendered as a pair and must
    // agree.
    default:
      type = ColumnType{Kind::Integer, {}};
      value = Value::Integer{low};
      break;
  }
  return render_value_json(type, {}, value, context);
}

// Whether the roles see every column that the index's keys or totals gather. Its entries
// hold the stored cells of many rows at once, so a column restricted to a role the
// caller lacks would show per key what the caller's row reads and queries mask.
bool roles_see_sum_index(const Table& table, const Index& index, const IndexKind::Sum& sum,
                         const std::vector<std::string>& roles) {
  for (const Column& column : table.columns) {
    bool gathered = column.name == sum.column ||
                    std::find(index.columns.begin(), index.columns.end(), column.name) != index.columns.end();
    // One hidden column refuses the whole index, even when the request neither groups by that
    // column nor filters on it.
    if (gathered && !roles_see_column(column, roles)) return false;
  }
  return true;
}

}  // namespace

// A group exists only once an entry has passed, so a request without "by" gets one row with an
// empty key, or no rows at all when nothing passes.
std::expected<boost::json::object, ApiError> sum_index_rows(const RowsServer& server, const TransactionContext& caller,
                                                            Engine& administration, std::string_view table_name,
                                                            std::string_view index_name,
                                                            const boost::json::object& body) {
  ReadTransaction reader = begin_read(administration, caller);
  auto found = readable_administration_table(server.rights, caller.roles, reader.catalogue(), table_name);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::vector<Table>& tables = reader.catalogue().tables;
  const std::uint32_t table_number = found->number;
  const Table& table = tables[table_number];

  std::optional<std::uint16_t> index_number;
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    if (table.indexes[i].name == index_name) {
      index_number = static_cast<std::uint16_t>(i);
      break;
    }
  }
  // Null both when no index has the name and when the index is of another kind; the check below
  // refuses the two alike.
  const IndexKind::Sum* sum = index_number ? std::get_if<IndexKind::Sum>(&table.indexes[*index_number].kind.v) : nullptr;
  // An index the caller may not see whole is refused exactly as one that does not exist.
  if (sum == nullptr || sum->column.empty() ||
      !roles_see_sum_index(table, table.indexes[*index_number], *sum, caller.roles)) {
    boost::json::object params;
    params["index"] = index_name;
    return std::unexpected(set_error_params(make_error(400, "unknown"), std::move(params)));
  }
  auto sum_position = visible_column_position(table, sum->column);
  if (!sum_position) return std::unexpected(make_error(404, "missing"));
  const Column& sum_column = table.columns[*sum_position];

  const Index& index = table.indexes[*index_number];
  // The two lists run in parallel: key_positions[k] is the table column named key_names[k].
  // Conditions and groups store k and go through this list to reach the column.
  const std::vector<std::size_t> key_positions = columns_of_index(table, *index_number);
  const std::vector<std::string>& key_names = index.columns;
  auto key_of_name = [&key_names](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < key_names.size(); ++k)
      if (key_names[k] == name) return k;
    return std::nullopt;
  };

  ServerValueContext context(tables, server.key);

  // "by"
  std::size_t group_width = 0;
  // A "by" that is not an array counts as absent and leaves the width at 0.
  if (const auto* by = body.if_contains("by"); by != nullptr && by->is_array()) {
    std::vector<std::string_view> names;
    for (const auto& element : by->get_array())
      if (element.is_string()) names.emplace_back(element.get_string().data(), element.get_string().size());
    // With the key (a, b, c), ["a", "b"] gives a width of 2, while ["b"] and ["a", "c"] are
    // refused. The length is tested first so that the loop cannot read past the end of key_names.
    bool prefix = names.size() <= key_names.size();
    for (std::size_t k = 0; prefix && k < names.size(); ++k) prefix = names[k] == key_names[k];
    if (!prefix) {
      std::string why = "by: a prefix of ";
      for (std::size_t k = 0; k < key_names.size(); ++k) {
        if (k > 0) why += ", ";
        why += key_names[k];
      }
      return std::unexpected(set_error_column(make_invalid_error_from(std::move(why)), "by"));
    }
    group_width = names.size();
  }

  // "where"
  std::vector<KeyCondition> key_conditions;
  std::vector<ReferencedKeyCondition> reference_conditions;
  if (const auto* where = body.if_contains("where"); where != nullptr && where->is_object()) {
    for (const auto& member : where->get_object()) {
      std::string_view name(member.key().data(), member.key().size());
      // Splits at the first dot: "a.b" gives the head "a" and the column "b". Without a dot, find
      // returns npos and substr keeps the whole name as the head.
      std::size_t dot = name.find('.');
      std::string_view head = name.substr(0, dot);
      auto key = key_of_name(head);
      if (!key) return std::unexpected(not_in_key(head));
      const std::size_t column = key_positions[*key];
      if (dot == std::string_view::npos) {
        auto values = parse_one_or_list(table, column, member.value(), context);
        if (!values) return std::unexpected(std::move(values.error()));
        key_conditions.push_back({*key, std::move(*values)});
        continue;
      }
      const ColumnType& type = table.columns[column].ty;
      if (type.kind != Kind::Reference) {
        return std::unexpected(
            set_error_column(make_invalid_error_from(std::string(head) + " points at no table"), name));
      }
      auto target = find_table(tables, type.param);
      if (!target) return std::unexpected(make_error(404, "missing"));
      const Table& target_table = tables[target->number];
      auto target_column = visible_column_position(target_table, name.substr(dot + 1));
      if (!target_column) return std::unexpected(set_error_column(make_error(400, "unknown"), name));
      // These operands are parsed as values of the referenced table's column, because they are
      // compared with a cell of that row and not with the key.
      auto values = parse_one_or_list(target_table, *target_column, member.value(), context);
      if (!values) return std::unexpected(std::move(values.error()));
      reference_conditions.push_back({*key, target->number, *target_column, std::move(*values)});
    }
  }

  // "ranges"
  std::vector<Range> ranges;
  if (const auto* given = body.if_contains("ranges"); given != nullptr && given->is_object()) {
    for (const auto& member : given->get_object()) {
      std::string_view name(member.key().data(), member.key().size());
      auto key = key_of_name(name);
      if (!key) return std::unexpected(not_in_key(name));
      const auto* pair = member.value().if_array();
      if (pair == nullptr || pair->size() != 2) {
        return std::unexpected(set_error_column(make_invalid_error("a range is [from, to]"), name));
      }
      Range range{*key, std::nullopt, std::nullopt};
      // End 0 is the lower bound and end 1 the upper. For [null, 5] only the upper bound is set,
      // to the encoded 5.
      for (std::size_t end = 0; end < 2; ++end) {
        const boost::json::value& bound = (*pair)[end];
        if (bound.is_null()) continue;
        auto value = parse_filter_operand(table, key_positions[*key], bound, context);
        if (!value) return std::unexpected(std::move(value.error()));
        (end == 0 ? range.lower : range.upper) = key_of(*value);
      }
      ranges.push_back(std::move(range));
    }
  }

  // The map's byte order over the encoded prefixes gives the reply its order.
  std::map<std::string, Group> groups;
  for (SumEntry& entry : read_index_at_snapshot(reader.snapshot(), table_number, *index_number)) {
    // Every condition must hold, while within one condition a single matching value is enough.
    bool pass = true;
    for (const KeyCondition& condition : key_conditions) {
      if (!any_equal(condition.values, value_at(entry.values, condition.key))) {
        pass = false;
        break;
      }
    }
    // Rows are looked up only for entries that passed the plain key conditions, since each test
    // here costs a row read. A key value that is not a Reference, or a row that is not found,
    // fails the entry.
    for (std::size_t i = 0; pass && i < reference_conditions.size(); ++i) {
      const ReferencedKeyCondition& condition = reference_conditions[i];
      const auto* reference = value_at(entry.values, condition.key).get_if<Value::Reference>();
      std::optional<Row> row;
      if (reference != nullptr) row = reader.read_row(condition.table, reference->id);
      pass = row && any_equal(condition.values, value_at(row->values, condition.column));
    }
    for (std::size_t i = 0; pass && i < ranges.size(); ++i) {
      // std::string compares its characters as unsigned bytes, which is what ordering by encoded
      // keys needs. Only a strictly smaller or greater encoding fails, so both ends are included.
      std::string bytes = key_of(value_at(entry.values, ranges[i].key));
      if (ranges[i].lower && bytes < *ranges[i].lower) pass = false;
      if (ranges[i].upper && bytes > *ranges[i].upper) pass = false;
    }
    if (!pass) continue;

    std::vector<Value> group_values;
    std::string group_key;
    for (std::size_t k = 0; k < group_width; ++k) {
      group_values.push_back(value_at(entry.values, k));
      append_index_key(group_values.back(), group_key);
    }
    // An existing group is kept as it is; the entry that makes a group also stores its values, and
    // later ones only add to the sums.
    auto [it, made] = groups.try_emplace(std::move(group_key));
    if (made) it->second.values = std::move(group_values);
    it->second.count += entry.count;
    // Adds as unsigned because signed overflow is undefined in C++, whereas this wraps. Negative
    // totals still come out right: -3 and 5 give 2.
    it->second.total = static_cast<i128>(static_cast<u128>(it->second.total) + static_cast<u128>(entry.total));
  }

  boost::json::array rows;
  rows.reserve(groups.size());
  for (const auto& [bytes, group] : groups) {
    boost::json::array key;
    for (std::size_t k = 0; k < group.values.size(); ++k) {
      // Group value k belongs to key column k because "by" must be a prefix of the key.
      const Column& column = table.columns[key_positions[k]];
      key.push_back(render_value_json(column.ty, column.values, group.values[k], context));
    }
    boost::json::object row;
    row["key"] = std::move(key);
    row["sum"] = render_total(sum_column, group.total, context);
    row["count"] = group.count;
    rows.push_back(std::move(row));
  }
  boost::json::object reply;
  reply["rows"] = std::move(rows);
  return reply;
}

}  // namespace tarnivel
