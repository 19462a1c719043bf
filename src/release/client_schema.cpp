/*
 * Turns parts of a JSON schema into plain values and answers questions about a loaded release:
 * which roles a role reaches, which enum value a name stands for, which columns to take out of a
 * row. The readers report no errors; a where clause or column list that is absent or not an object
 * gives an empty result. Their results own their text, while expand_roles and
 * strip_private_columns work from the maps held in the release.
 */
#include "release/client_schema.h"

#include <boost/json.hpp>

#include <algorithm>

#include "release/release_document.h"

namespace tarnivel {

namespace {

std::optional<std::string> owned_text_member(const boost::json::value& value, std::string_view key) {
  if (auto text = text_member(value, key)) return std::string(*text);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> read_role_includes(const boost::json::value& role) {
  return strings_of(json_member(role, "includes"));
}

// {"state": ["a", "b"], "owner": 5} gives two conditions, `state` with two values and `owner` with
// one. An empty array still gives a condition, with no values. `where` may be null.
std::vector<WhereCondition> read_where_conditions(const boost::json::value* where) {
  std::vector<WhereCondition> out;
  const auto* object = where ? where->if_object() : nullptr;
  if (object == nullptr) return out;
  for (const auto& entry : *object) {
    WhereCondition condition;
    condition.column.assign(entry.key().data(), entry.key().size());
    if (const auto* array = entry.value().if_array()) {
      for (const auto& element : *array) condition.values.push_back(make_json_ref(element));
    } else {
      condition.values.push_back(make_json_ref(entry.value()));
    }
    out.push_back(std::move(condition));
  }
  return out;
}

ActionRule read_action_rule(std::string_view name, const boost::json::value& action) {
  ActionRule rule;
  rule.name = std::string(name);
  rule.table = owned_text_member(action, "table");
  // Without a "column" member the rule keeps the default of ActionRule, whereas `table` and `to`
  // become none when absent.
  if (auto column = owned_text_member(action, "column")) rule.column = std::move(*column);
  rule.from = strings_of(json_member(action, "from"));
  rule.to = owned_text_member(action, "to");
  rule.where = read_where_conditions(json_member(action, "where"));
  return rule;
}

std::optional<std::string> read_kind_table(const boost::json::value& kind) { return owned_text_member(kind, "table"); }

std::vector<std::string> read_private_columns(const boost::json::value& table) {
  std::vector<std::string> out;
  const auto* columns_value = json_member(table, "columns");
  const auto* columns = columns_value ? columns_value->if_object() : nullptr;
  if (columns == nullptr) return out;
  for (const auto& entry : *columns) {
    const auto* flag = json_member(entry.value(), "private");
    // Only a JSON true marks a column private; 1 or "true" does not. The type is tested first
    // because get_bool requires a bool.
    if (flag != nullptr && flag->is_bool() && flag->get_bool()) out.emplace_back(entry.key().data(), entry.key().size());
  }
  return out;
}

// `out` is both the result and the queue of roles still to look up. Adding only names not yet in
// it ends cycles: if a includes b and b includes a, the answer for a is {a, b}. A role the release
// does not know stays in the result but adds nothing. The loop uses an index because push_back may
// move the elements.
std::vector<std::string> expand_roles(const Release& release, std::string_view role) {
  std::vector<std::string> out{std::string(role)};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto found = release.roles.find(out[i]);
    if (found == release.roles.end()) continue;
    for (const auto& included : found->second)
      if (std::find(out.begin(), out.end(), included) == out.end()) out.push_back(included);
  }
  return out;
}

std::optional<Value> enum_value_by_name(const Table& table, std::string_view column, std::string_view value) {
  for (const auto& c : table.columns) {
    if (c.hidden || c.name != column) continue;
    // The value is its position in the list, stored in 16 bits; stopping after 65535 keeps the
    // cast from wrapping round to another value's number.
    for (std::size_t i = 0; i < c.values.size() && i <= 0xFFFF; ++i)
      if (c.values[i] == value) return Value{Value::Enum{static_cast<std::uint16_t>(i)}};
    return std::nullopt;
  }
  return std::nullopt;
}

// Changes `row` in place and removes only its top-level members. A table without an entry in
// private_columns, or a row that is not an object, is left as it is.
void strip_private_columns(const Release& release, std::string_view table, boost::json::value& row) {
  auto found = release.private_columns.find(table);
  if (found == release.private_columns.end()) return;
  auto* object = row.if_object();
  if (object == nullptr) return;
  for (const auto& column : found->second) object->stable_erase(column);  // keeps the other columns in order
}

}  // namespace tarnivel
