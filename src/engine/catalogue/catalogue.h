// engine/catalogue holds the schema of one engine (this file), its one-step changes
// (schema_change.h) and the refusals and failures of the engine (engine_error.h).
// Invariant: a table's, index's or column's number is its position, which never changes:
// tables and columns are hidden, never removed, so every stored row and logged operation
// keeps its meaning.
//
// The schema of one engine: its tables, their columns and indexes, and the release
// version they come from; and the one-step edits of it (SchemaChange).
//
// Numbers are positions: a table's number is its place in Catalogue::tables (u32, from 0,
// hidden tables counted and never removed), an index's number its place in
// Table::indexes (u16), a column's position its place in Table::columns (hidden columns
// counted), which is also the place of its cell in every stored row.
//
// JSON form (compact, every key always written, in field order):
//   Catalogue    {"version":[major,minor],"tables":[Table...]}
//   Table        {"name":s,"columns":[Column...],"indexes":[Index...],"single":b,"hidden":b}
//   Index        {"name":s,"columns":[s...],"kind":IndexKind}
//   IndexKind    {"Ordered":{"unique":b}} | {"Sum":"column"} | "Text"
//   Column       {"name":s,"ty":Type,"values":[s],"required":b,"required_for":[s],
//                 "default":null|{"All":cell}|{"Kinds":[cell|null...]},
//                 "restricted":null|{"All":role}|{"Kinds":[role|null...]},
//                 "kinds":[s],"carriers":[s],"parent":b,"hidden":b}
//   Type         "Text" ... (bare words) | {"Checked":"Iban"} | {"Reference":"relation"}
//   SchemaChange {"AddTable":Table} | {"HideTable":s} | {"<Variant>":[arguments...]}
// Cells of a default are in their stored JSON form.
//
// Readers accept whitespace between tokens; a record as an object with its keys in any
// order (unknown keys skipped with their value, a repeated key refused, every key
// required except a column's "default" and "restricted") or as an array of exactly its
// field values in order. Errors are the JSON reader's, naming the record ("struct Table",
// "struct Table with 5 elements", ...).
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/catalogue/shared_vector.h"
#include "types/column_type.h"
#include "types/json_reader.h"
#include "types/value.h"

namespace tarnivel {

class JsonWriter;

struct Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  auto operator<=>(const Version&) const = default;
  bool operator==(const Version&) const = default;
};
// major + "." + minor
inline std::string version_text(Version version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

// A setting given once for every kind of row, or once per kind position.
template <class T>
struct Kinds {
  struct All {
    T item;
    bool operator==(const All&) const = default;
  };
  struct PerKind {
    std::vector<std::optional<T>> items;
    bool operator==(const PerKind&) const = default;
  };
  std::variant<All, PerKind> v;

  static Kinds all(T item) { return Kinds{All{std::move(item)}}; }
  static Kinds per_kind(std::vector<std::optional<T>> items) { return Kinds{PerKind{std::move(items)}}; }

  // The item that holds for a row of the given kind position (none: kind unknown).
  const T* item_for(std::optional<std::uint16_t> kind) const {
    if (const All* a = std::get_if<All>(&v)) return &a->item;
    const auto& items = std::get<PerKind>(v).items;
    if (!kind || *kind >= items.size() || !items[*kind]) return nullptr;
    return &*items[*kind];
  }
  bool operator==(const Kinds&) const = default;
};

struct Column {
  std::string name;
  ColumnType ty{};
  std::vector<std::string> values{};  // choices of an Enum, Role or Domain column
  bool required = false;
  std::vector<std::string> required_for{};
  std::optional<Kinds<Value>> default_value{};  // "default"
  std::optional<Kinds<std::string>> restricted{};
  std::vector<std::string> kinds{};     // kinds a referenced row may have; empty: any
  std::vector<std::string> carriers{};  // kinds of this table's rows that carry it; empty: all
  bool parent = false;
  bool hidden = false;
  bool operator==(const Column&) const = default;
};

struct IndexKind {
  struct Ordered {
    bool unique;  // no initializer: the variant default-constructs this alternative
    bool operator==(const Ordered&) const = default;
  };
  struct Sum {
    std::string column;
    bool operator==(const Sum&) const = default;
  };
  struct Text {
    bool operator==(const Text&) const = default;
  };
  std::variant<Ordered, Sum, Text> v;
  bool operator==(const IndexKind&) const = default;
};

struct Index {
  std::string name;
  std::vector<std::string> columns;
  IndexKind kind;
  bool operator==(const Index&) const = default;
};

struct Table {
  std::string name;
  SharedVector<Column> columns;
  SharedVector<Index> indexes;
  bool single = false;
  bool hidden = false;
  bool operator==(const Table&) const = default;
};

struct Catalogue {
  Version version;
  std::vector<Table> tables;
  bool operator==(const Catalogue&) const = default;
};

// The catalogue in force is shared read-only; a change makes a new one.
using SharedCatalogue = std::shared_ptr<const Catalogue>;

// A decoded row: one value per column position, its id and the tx that wrote it.
struct Row {
  std::vector<Value> values;
  std::uint64_t id = 0;
  std::uint64_t tx = 0;
  bool operator==(const Row&) const = default;
};

// One edit of a catalogue. Variant order is fixed (JSON names, the reader's list).
struct SchemaChange {
  struct AddTable {
    Table table;
    bool operator==(const AddTable&) const = default;
  };
  struct RenameTable {
    std::string now, new_name;
    bool operator==(const RenameTable&) const = default;
  };
  struct HideTable {
    std::string table;
    bool operator==(const HideTable&) const = default;
  };
  struct AddColumn {
    std::string table;
    Column column;
    bool operator==(const AddColumn&) const = default;
  };
  struct RenameColumn {
    std::string table, now, new_name;
    bool operator==(const RenameColumn&) const = default;
  };
  struct SetColumn {
    std::string table;
    Column column;  // its name selects the column
    bool operator==(const SetColumn&) const = default;
  };
  struct HideColumn {
    std::string table, column;
    bool operator==(const HideColumn&) const = default;
  };
  struct AddIndex {
    std::string table;
    Index index;
    bool operator==(const AddIndex&) const = default;
  };
  struct DropIndex {
    std::string table, index;
    bool operator==(const DropIndex&) const = default;
  };
  struct AddEnumValue {
    std::string table, column, value;
    bool operator==(const AddEnumValue&) const = default;
  };
  struct RenameEnumValue {
    std::string table, column, now, new_name;
    bool operator==(const RenameEnumValue&) const = default;
  };
  using Variant = std::variant<AddTable, RenameTable, HideTable, AddColumn, RenameColumn, SetColumn,
                               HideColumn, AddIndex, DropIndex, AddEnumValue, RenameEnumValue>;
  Variant v;

  SchemaChange() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, SchemaChange>)
  SchemaChange(T&& x) : v(std::forward<T>(x)) {}
  bool operator==(const SchemaChange&) const = default;
};
// "AddTable" ... "RenameEnumValue", by variant index.
std::string_view schema_change_name(const SchemaChange& change);

// ---- Copies ----
std::vector<Table> clone_tables(const std::vector<Table>& tables);
std::vector<Index> clone_indexes(const std::vector<Index>& indexes);
Column clone_column(const Column& column);
SchemaChange clone_schema_change(const SchemaChange& change);

// ---- Look-ups (names byte for byte; hidden tables and columns passed by) ----

struct FoundTable {
  Table table;          // a copy
  std::uint32_t number; // its position in the catalogue
};
std::optional<FoundTable> find_table(const std::vector<Table>& tables, std::string_view name);
// The same table's position alone, nothing copied.
std::optional<std::uint32_t> table_position(const std::vector<Table>& tables, std::string_view name);
// Position of the first visible column of each name. A name that no visible column
// bears breaks the catalogue's invariants: stops with "an index's column exists".
std::vector<std::size_t> index_column_positions(const std::vector<std::string>& names, const Table& table);
std::vector<std::size_t> columns_of_index(const Table& table, std::uint16_t index);
// The first visible column of that name, or none.
std::optional<std::size_t> visible_column_position(const Table& table, std::string_view name);
// The choice names of that column, in order; none when the table has no such column.
std::vector<std::string> choices_of(const Table& table, std::string_view column);

// The table's kind column: its first visible column named "kind", when typed Enum, Role
// or Domain; none otherwise.
std::optional<std::size_t> kind_column_position(const Table& table);
// The row kind of a list of values: the Enum position in the kind column, or none.
std::optional<std::uint16_t> row_kind(const Table& table, const std::vector<Value>& values);

bool column_applies_to_kind(const std::vector<Column>& columns, std::size_t position,
                            std::optional<std::uint16_t> kind);
bool is_column_required_for_kind(const std::vector<Column>& columns, std::size_t position,
                                 std::optional<std::uint16_t> kind);
const Value* column_default_for_kind(const std::vector<Column>& columns, std::size_t position,
                                     std::optional<std::uint16_t> kind);

// ---- JSON ----

void serialize_catalogue(const Catalogue& catalogue, JsonWriter& writer);
void serialize_table(const Table& table, JsonWriter& writer);
void serialize_column(const Column& column, JsonWriter& writer);
void serialize_index(const Index& index, JsonWriter& writer);
void serialize_schema_change(const SchemaChange& change, JsonWriter& writer);
// [major,minor]
void version_to_json(Version version, JsonWriter& writer);
// One object {"table":name,"id":n} per pair, appended to the open array of `writer`.
// A table number beyond the list is a broken invariant and stops.
void referencing_rows_to_json(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& rows,
                              const std::vector<Table>& tables, JsonWriter& writer);

// Read exactly one value at the reader's position; what follows is the caller's to check.
JsonResult<Catalogue> read_catalogue_json(JsonReader& reader);
JsonResult<Table> read_table_json(JsonReader& reader);
JsonResult<Column> read_column_json(JsonReader& reader);
JsonResult<Index> read_index_json(JsonReader& reader);
JsonResult<SchemaChange> read_schema_change_json(JsonReader& reader);

// A whole text holding one value (whitespace may follow): raw bytes, whose strings must
// be valid UTF-8, and text already known to be UTF-8. Both accept the same JSON.
JsonResult<Catalogue> deserialize_catalogue(std::string_view bytes);
JsonResult<Catalogue> deserialize_catalogue_from_reader(std::string_view text);
JsonResult<SchemaChange> deserialize_schema_change(std::string_view bytes);
JsonResult<SchemaChange> deserialize_schema_change_from_reader(std::string_view text);

}  // namespace tarnivel
