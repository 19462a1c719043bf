/*
 * Builds catalogue tables, columns and indexes from their JSON definitions, stopping at the first
 * fault. read_table_def takes the kinds from the "kind" column first, because the per-kind lists
 * of the columns need them, and then reads columns and indexes in document order. Per-kind
 * defaults and restrictions are stored by kind position, whereas required_for holds kind names.
 * Some members of the wrong type are refused and others read as absent, so look at a member's own
 * branch before relying on either.
 */
#include "release/release_tables.h"

#include <boost/json.hpp>

#include <array>

#include "release/release_default.h"
#include "release/release_json.h"
#include "types/identifiers.h"
#include "types/json_text.h"

namespace tarnivel {

namespace {


// The column type a release type word names; `reference_table` is the column's
// "table". None for a word that names no type.
std::optional<ColumnType> type_of_word(std::string_view word, const boost::json::value* reference_table) {
  // A "table" that is not text is passed on as none, which leaves it to
  // column_type_from_release_word to decide whether the word can do without one.
  std::optional<std::string_view> table;
  if (reference_table != nullptr && reference_table->is_string())
    table = std::string_view(reference_table->get_string().data(), reference_table->get_string().size());
  return column_type_from_release_word(word, table,
                                       [](std::string_view name) { return find_identifier_kind(name) != nullptr; });
}

// The "by_kind" object of a per-kind setting, or nullptr when the value is not of that form.
const boost::json::object* by_kind_of(const boost::json::value& value) {
  const auto* member = json_member(value, "by_kind");
  return member ? member->if_object() : nullptr;
}

}  // namespace

std::vector<std::string> table_def_kinds(const boost::json::value& definition) {
  // Each json_member accepts the nullptr of the one before it, so a table without a "kind" column
  // falls through to the empty list.
  return strings_of(json_member(json_member(json_member(definition, "columns"), "kind"), "values"));
}

std::expected<Column, std::string> read_column_def(std::string_view context, std::string_view table_name,
                                                   std::string_view column_name,
                                                   const boost::json::value& definition,
                                                   const std::vector<std::string>& kinds) {
  const std::string place = std::string(context) + "." + std::string(table_name) + "." + std::string(column_name);
  Column column;
  column.name = std::string(column_name);

  const auto* type = json_member(definition, "type");
  if (type == nullptr || !type->is_string()) return std::unexpected(place + ": no type");
  const std::string_view word = text_of(type->get_string());
  auto ty = type_of_word(word, json_member(definition, "table"));
  if (!ty) return std::unexpected(place + ": unknown type " + std::string(word));
  column.ty = std::move(*ty);

  // Type and values have to be set before the default is read: read_cell captures the column by
  // reference and reads the default against both.
  column.values = strings_of(json_member(definition, "values"));
  using K = ColumnType::Kind;
  // Enum, Role and Domain columns share this rule and its text. strings_of also gives an empty
  // list for "values" of the wrong type, so that case ends here too.
  if ((column.ty.kind == K::Enum || column.ty.kind == K::Role || column.ty.kind == K::Domain) &&
      column.values.empty())
    return std::unexpected(place + ": an Enum without values");

  auto read_cell = [&](const boost::json::value& json) -> std::expected<Value, std::string> {
    auto cell = read_default_cell(column.ty, column.values, json);
    if (!cell) return std::unexpected(place + ": default " + compact_json(json) + ": " + cell.error());
    return cell;
  };
  // A null default is the same as none.
  if (const auto* def = json_member(definition, "default"); def != nullptr && !def->is_null()) {
    if (const auto* by_kind = by_kind_of(*def)) {
      // The loop goes over the kinds, not over the object, so slot i belongs to kind i. With kinds
      // a, b, c and {"by_kind": {"b": 5}} the list is none, 5, none; leaving out the empty slots
      // would give the 5 to kind a.
      std::vector<std::optional<Value>> items;
      items.reserve(kinds.size());
      for (const auto& kind : kinds) {
        const auto* entry = by_kind->if_contains(kind);
        if (entry == nullptr || entry->is_null()) {
          items.emplace_back();
          continue;
        }
        auto cell = read_cell(*entry);
        if (!cell) return std::unexpected(cell.error());
        items.emplace_back(std::move(*cell));
      }
      column.default_value = Kinds<Value>::per_kind(std::move(items));
    } else {
      auto cell = read_cell(*def);
      if (!cell) return std::unexpected(cell.error());
      column.default_value = Kinds<Value>::all(std::move(*cell));
    }
  }

  if (const auto* restricted = json_member(definition, "restricted");
      restricted != nullptr && !restricted->is_null()) {
    // A plain text restricts the column to that role for all kinds.
    if (const auto* role = restricted->if_string()) {
      column.restricted = Kinds<std::string>::all(std::string(text_of(*role)));
    } else if (const auto* by_kind = by_kind_of(*restricted)) {
      std::vector<std::optional<std::string>> items;
      items.reserve(kinds.size());
      for (const auto& kind : kinds) {
        const auto* entry = by_kind->if_contains(kind);
        // An entry that is absent or not text still takes an empty slot, which keeps the roles
        // behind it on their own kinds.
        if (entry != nullptr && entry->is_string())
          items.emplace_back(std::string(text_of(entry->get_string())));
        else
          items.emplace_back();
      }
      column.restricted = Kinds<std::string>::per_kind(std::move(items));
    } else {
      return std::unexpected(place + ": restricted");
    }
  }

  if (const auto* required = json_member(definition, "required"); required != nullptr && !required->is_null()) {
    if (const auto* flag = required->if_bool()) {
      column.required = *flag;
    } else if (const auto* by_kind = by_kind_of(*required)) {
      // Kept as names rather than slots, so {"by_kind": {"a": true, "b": false}} leaves only a in
      // required_for, and column.required is not touched.
      for (const auto& entry : *by_kind)
        if (entry.value().is_bool() && entry.value().get_bool())
          column.required_for.emplace_back(entry.key().data(), entry.key().size());
    } else {
      return std::unexpected(place + ": required");
    }
  }

  column.kinds = strings_of(json_member(definition, "kind"));
  column.carriers = strings_of(json_member(definition, "carriers"));
  const auto* parent = json_member(definition, "parent");
  // Only a literal true counts; an absent member or another type reads as false.
  column.parent = parent != nullptr && parent->is_bool() && parent->get_bool();
  return column;
}

std::expected<Index, std::string> read_index_def(std::string_view index_name, const boost::json::value& definition) {
  Index index;
  index.name = std::string(index_name);
  index.columns = strings_of(json_member(definition, "on"));
  // A missing "on", one of the wrong type and an empty list all arrive here as an empty list, so
  // this one test covers them.
  if (index.columns.empty()) return std::unexpected("index " + index.name + ": no key");
  const auto* sum = json_member(definition, "sum");
  const auto* text = json_member(definition, "text");
  const auto* unique = json_member(definition, "unique");
  // The order of the tests decides when several members are given: a sum goes before text, and
  // "unique" is read only for an ordered index. {"on": "a", "sum": "b", "unique": true} is
  // therefore a sum index.
  if (sum != nullptr && sum->is_string()) {
    index.kind.v = IndexKind::Sum{std::string(text_of(sum->get_string()))};
  } else if (text != nullptr && text->is_bool() && text->get_bool()) {
    index.kind.v = IndexKind::Text{};
  } else {
    index.kind.v = IndexKind::Ordered{unique != nullptr && unique->is_bool() && unique->get_bool()};
  }
  return index;
}

std::expected<Table, std::string> read_table_def(std::string_view context, std::string_view table_name,
                                                 const boost::json::value& definition) {
  const auto* columns_value = json_member(definition, "columns");
  const auto* columns = columns_value ? columns_value->if_object() : nullptr;
  if (columns == nullptr)
    return std::unexpected(std::string(context) + "." + std::string(table_name) + ": no columns");

  Table table;
  table.name = std::string(table_name);
  // Read ahead of the column loop, since a column written before "kind" in the document may
  // already carry per-kind lists.
  const std::vector<std::string> kinds = table_def_kinds(definition);
  table.columns.reserve(columns->size());
  // Boost.JSON iterates a parsed object in the order it was written, so a column's position in the
  // table follows the document.
  for (const auto& entry : *columns) {
    auto column = read_column_def(context, table_name, key_of(entry), entry.value(), kinds);
    if (!column) return std::unexpected(column.error());
    table.columns.push_back(std::move(*column));
  }
  if (const auto* indexes_value = json_member(definition, "indexes")) {
    if (const auto* indexes = indexes_value->if_object()) {
      table.indexes.reserve(indexes->size());
      for (const auto& entry : *indexes) {
        auto index = read_index_def(key_of(entry), entry.value());
        if (!index) return std::unexpected(index.error());
        table.indexes.push_back(std::move(*index));
      }
    }
  }
  // As with "parent", only a literal true makes the table single.
  const auto* single = json_member(definition, "single");
  table.single = single != nullptr && single->is_bool() && single->get_bool();
  return table;
}

}  // namespace tarnivel
