/*
 * Applies one schema edit to a list of tables in place, or refuses it with a text saying why. The
 * change's variant is visited by Applier, whose overloads find the visible table and column by
 * name, check everything, and only then write; a refused change thus leaves the tables' contents
 * as they were. Tables, columns and choices are added at the end or flagged hidden, so existing
 * positions hold. Because references, indexes and kind lists point at each other by name, a rename
 * also has to walk through all places that repeat the old name.
 */
#include "engine/catalogue/schema_change.h"

#include <algorithm>

namespace tarnivel {

namespace {

using Refusal = std::unexpected<std::string>;

// Hidden tables are passed by, so a hidden table's name counts as free for AddTable and
// RenameTable. The pointer goes into the vector and is lost if the vector grows.
Table* visible_table(std::vector<Table>& tables, std::string_view name) {
  for (Table& t : tables)
    if (!t.hidden && t.name == name) return &t;
  return nullptr;
}

// Goes through edit() even when the caller only asks whether the name exists, because the result
// must be writable.
Column* visible_column(Table& table, std::string_view name) {
  for (Column& c : table.columns.edit())
    if (!c.hidden && c.name == name) return &c;
  return nullptr;
}

std::string dotted(const Table& table, std::string_view column) {
  std::string s = table.name;
  s += '.';
  s += column;
  return s;
}

bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// `now` must not view a string of the list itself, as it would change under the loop; the callers
// pass names held by the change.
void replace_all(std::vector<std::string>& list, std::string_view now, const std::string& new_name) {
  for (std::string& s : list)
    if (s == now) s = new_name;
}

// Keeps a per-kind list in step with a kind column that gains a choice: two items become three,
// the last one empty, so the new kind has no item. A setting given once for all kinds needs
// nothing, as it covers the new kind already.
template <class T>
void append_empty_kind(std::optional<Kinds<T>>& setting) {
  if (!setting) return;
  if (auto* per = std::get_if<typename Kinds<T>::PerKind>(&setting->v)) per->items.emplace_back();
}

// std::visit needs an overload for every alternative of SchemaChange, so a new kind of edit does
// not compile until it is handled here.
struct Applier {
  std::vector<Table>& tables;

  using Result = std::expected<void, std::string>;

  // The visible table of that name, or the refusal.
  std::expected<Table*, std::string> table(std::string_view name) {
    Table* t = visible_table(tables, name);
    if (!t) return Refusal("no table " + std::string(name));
    return t;
  }
  std::expected<Column*, std::string> column(Table& t, std::string_view name) {
    Column* c = visible_column(t, name);
    if (!c) return Refusal("no column " + dotted(t, name));
    return c;
  }

  // The new table's number is the old length of the list, hidden tables included; the other
  // numbers stay.
  Result operator()(const SchemaChange::AddTable& c) {
    if (visible_table(tables, c.table.name)) return Refusal(c.table.name + " exists");
    tables.push_back(c.table);
    return {};
  }

  // The new name is tested first, so renaming a table to its present name is refused as existing.
  Result operator()(const SchemaChange::RenameTable& c) {
    if (visible_table(tables, c.new_name)) return Refusal(c.new_name + " exists");
    auto t = table(c.now);
    if (!t) return Refusal(t.error());
    std::string old = (*t)->name;
    (*t)->name = c.new_name;
    // A Reference column names its target table in its type's parameter, so every table is
    // searched, the renamed one too since it may refer to itself. Hidden tables and columns are
    // updated as well.
    for (Table& each : tables)
      for (Column& col : each.columns.edit())
        if (col.ty.kind == ColumnType::Kind::Reference && col.ty.param == old) col.ty.param = c.new_name;
    return {};
  }

  // Only the flag is set: the entry keeps its place, so the numbers of the tables after it do not
  // move.
  Result operator()(const SchemaChange::HideTable& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    (*t)->hidden = true;
    return {};
  }

  // Added after all others, hidden ones included, so the cells of rows already stored keep their
  // positions.
  Result operator()(const SchemaChange::AddColumn& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    if (visible_column(**t, c.column.name)) return Refusal(dotted(**t, c.column.name) + " exists");
    (*t)->columns.push_back(c.column);
    return {};
  }

  Result operator()(const SchemaChange::RenameColumn& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    if (visible_column(**t, c.new_name)) return Refusal(dotted(**t, c.new_name) + " exists");
    auto col = column(**t, c.now);
    if (!col) return Refusal(col.error());
    (*col)->name = c.new_name;
    // Indexes hold column names, not positions. Left with the old name, an index would make
    // index_column_positions stop, as no visible column bears it. A Sum index names its summed
    // column apart from its key columns, so both are renamed.
    for (Index& index : (*t)->indexes.edit()) {
      replace_all(index.columns, c.now, c.new_name);
      if (auto* sum = std::get_if<IndexKind::Sum>(&index.kind.v); sum && sum->column == c.now)
        sum->column = c.new_name;
    }
    return {};
  }

  Result operator()(const SchemaChange::SetColumn& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    auto col = column(**t, c.column.name);
    if (!col) return Refusal(col.error());
    Column& stored = **col;
    // Stored cells were written under the present type, so a differing type is refused rather than
    // converted.
    if (!(stored.ty == c.column.ty)) return Refusal(dotted(**t, stored.name) + ": a type is never changed");
    // Only these settings are taken over. The choices, the parent flag and the hidden flag given
    // in the change are ignored without a refusal; choices change through AddEnumValue and
    // RenameEnumValue.
    stored.required = c.column.required;
    stored.required_for = c.column.required_for;
    stored.default_value = c.column.default_value;
    stored.restricted = c.column.restricted;
    stored.kinds = c.column.kinds;
    stored.carriers = c.column.carriers;
    return {};
  }

  Result operator()(const SchemaChange::HideColumn& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    auto col = column(**t, c.column);
    if (!col) return Refusal(col.error());
    // An index may use the column as a key or as the summed column; either one blocks hiding,
    // since index look-ups pass hidden columns by and would no longer find it.
    for (const Index& index : (*t)->indexes) {
      const auto* sum = std::get_if<IndexKind::Sum>(&index.kind.v);
      if (holds(index.columns, c.column) || (sum && sum->column == c.column))
        return Refusal(dotted(**t, c.column) + " is under an index; drop it first");
    }
    (*col)->hidden = true;
    return {};
  }

  Result operator()(const SchemaChange::AddIndex& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    for (const Index& index : (*t)->indexes)
      if (index.name == c.index.name) return Refusal("index " + dotted(**t, c.index.name) + " exists");
    // Every key column must be visible now, which is what index_column_positions later relies on.
    for (const std::string& name : c.index.columns) {
      auto col = column(**t, name);
      if (!col) return Refusal(col.error());
    }
    if (const auto* sum = std::get_if<IndexKind::Sum>(&c.index.kind.v)) {
      auto col = column(**t, sum->column);
      if (!col) return Refusal(col.error());
      // A Sum index is accepted only over a type that is_summable lists; a text column, for one,
      // is refused.
      if (!is_summable((*col)->ty)) return Refusal(dotted(**t, sum->column) + " is not summable");
    }
    (*t)->indexes.push_back(c.index);
    return {};
  }

  Result operator()(const SchemaChange::DropIndex& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    auto& indexes = (*t)->indexes.edit();
    auto it = std::find_if(indexes.begin(), indexes.end(), [&](const Index& i) { return i.name == c.index; });
    if (it == indexes.end()) return Refusal("no index " + dotted(**t, c.index));
    indexes.erase(it);
    return {};
  }

  Result operator()(const SchemaChange::AddEnumValue& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    auto col = column(**t, c.column);
    if (!col) return Refusal(col.error());
    // Choices are told apart by name, so a second one of the same name is refused.
    if (holds((*col)->values, c.value)) return Refusal(dotted(**t, c.column) + " has " + c.value);
    (*col)->values.push_back(c.value);
    // Per-kind settings go by the position of the choice in the "kind" column, so a new choice
    // there lengthens those lists in every column of the table, hidden ones included.
    if (c.column == "kind") {
      for (Column& each : (*t)->columns.edit()) {
        append_empty_kind(each.default_value);
        append_empty_kind(each.restricted);
      }
    }
    return {};
  }

  Result operator()(const SchemaChange::RenameEnumValue& c) {
    auto t = table(c.table);
    if (!t) return Refusal(t.error());
    auto col = column(**t, c.column);
    if (!col) return Refusal(col.error());
    auto& values = (*col)->values;
    auto it = std::find(values.begin(), values.end(), c.now);
    if (it == values.end()) return Refusal(dotted(**t, c.column) + " has no " + c.now);
    // Also refuses a rename to the same name, since the list still holds it at this point.
    if (holds(values, c.new_name)) return Refusal(dotted(**t, c.column) + " has " + c.new_name);
    *it = c.new_name;
    // Carriers and required_for list kinds by name and must follow the rename. Per-kind defaults
    // and restrictions go by position, which a rename leaves alone.
    if (c.column == "kind") {
      for (Column& each : (*t)->columns.edit()) {
        replace_all(each.carriers, c.now, c.new_name);
        replace_all(each.required_for, c.now, c.new_name);
      }
      const std::string target = (*t)->name;
      // Reference columns in any table may limit the kinds they point at. Only those aimed at this
      // table are changed; the same word in a reference to another table means that table's own
      // kind.
      for (Table& each : tables)
        for (Column& ref : each.columns.edit())
          if (ref.ty.kind == ColumnType::Kind::Reference && ref.ty.param == target)
            replace_all(ref.kinds, c.now, c.new_name);
    }
    return {};
  }
};

}  // namespace

// Types not listed, including any added later, count as not summable and cannot carry a Sum index.
bool is_summable(const ColumnType& type) {
  using K = ColumnType::Kind;
  switch (type.kind) {
    case K::Integer:
    case K::Amount:
    case K::Price:
    case K::Quantity:
    case K::Percentage:
    case K::Duration:
    case K::Distance:
      return true;
    default:
      return false;
  }
}

// Writes into the list it is given, so a catalogue that is shared read-only has to be copied
// before its tables are passed here.
std::expected<void, std::string> apply_schema_change(std::vector<Table>& tables, const SchemaChange& change) {
  return std::visit(Applier{tables}, change.v);
}

}  // namespace tarnivel
