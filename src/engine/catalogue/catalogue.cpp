/*
 * Turns the catalogue of tables and the changes to it into JSON and back, and answers questions
 * about tables, columns and row kinds by name or number. Writers push keys and values into a
 * JsonWriter in a fixed order. Readers pull the same shapes from a JsonReader and hand the first
 * error up as a JsonResult. Both sides share the name arrays at the top, so a change to a written
 * shape needs the matching change in its reader. The look-ups take tables or columns from the
 * caller and skip hidden ones; table names also go through a per-thread memory of places. A broken
 * promise inside the catalogue throws Stop instead of giving an error result.
 */
#include "engine/catalogue/catalogue.h"

#include <array>
#include <cstdint>
#include <functional>

#include "types/json_writer.h"
#include "types/stop.h"
#include "types/stored_json.h"

// Evaluates the expression once and returns its error from the enclosing function or lambda, which
// must itself return a std::expected that can take that error. A success value is dropped, so it
// suits calls that matter for their effect on the reader. Commas in the argument must sit inside
// parentheses, as the lambdas passed to read_struct do, or the preprocessor splits it.
#define CAT_TRY(expr)                                                              \
  do {                                                                             \
    auto cat_try_r_ = (expr);                                                      \
    if (!cat_try_r_) return std::unexpected(std::move(cat_try_r_.error()));        \
  } while (0)

namespace tarnivel {

namespace {

// The order is that of the alternatives in SchemaChange's variant: schema_change_name picks a word
// by the variant's index, and the switch in read_schema_change_json works on the place found here.
// AddColumn, for instance, is place 3 and is read by case 3. Moving a word breaks both directions.
constexpr std::array<std::string_view, 11> kChangeNames = {
    "AddTable",  "RenameTable", "HideTable", "AddColumn",    "RenameColumn",   "SetColumn",
    "HideColumn", "AddIndex",   "DropIndex", "AddEnumValue", "RenameEnumValue"};

// Indexed by the number of the ColumnType kind when writing and cast back to it when reading, so
// the words must stand in the order of the enum. A kind added at the end without a word here still
// compiles and leaves an empty word in its place.
constexpr std::array<std::string_view, ColumnType::kKindCount> kTypeWords = {
    "Text", "Code", "Integer", "Boolean", "Amount", "Money", "Price", "Quantity",
    "Percentage", "Duration", "Distance", "Temperature", "Date", "Timestamp", "Period",
    "Time", "Span", "TimeZone", "Checked", "SerialNumber", "Address", "SepaMandate",
    "Validity", "Channel", "Recurrence", "Password", "Secret", "Enum", "Role", "Domain",
    "Reference", "AnyReference"};

// Decides for write_type and read_type alike which kinds carry a param and so take the object
// form. AnyReference is not among them: it is written as a bare word.
bool type_has_payload(ColumnType::Kind kind) {
  return kind == ColumnType::Kind::Checked || kind == ColumnType::Kind::Reference;
}

// A column named "kind" gives rows their kind only when its type is one of these; kind_column_of
// relies on this.
bool is_choice_type(ColumnType::Kind kind) {
  return kind == ColumnType::Kind::Enum || kind == ColumnType::Kind::Role ||
         kind == ColumnType::Kind::Domain;
}

// ---- writing ----

void write_strings(const std::vector<std::string>& list, JsonWriter& w) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

void write_type(const ColumnType& ty, JsonWriter& w) {
  std::string_view word = kTypeWords[static_cast<std::size_t>(ty.kind)];
  // A plain kind becomes a bare word such as "Text"; one with a param becomes an object such as
  // {"Reference":"orders"}. A param set on a plain kind is not written, so it would not survive a
  // round trip.
  if (!type_has_payload(ty.kind)) {
    w.string(word);
    return;
  }
  w.begin_object();
  w.key(word);
  w.string(ty.param);
  w.end_object();
}

// Writes null when nothing is set, {"All":item} for one item shared by all kinds, or
// {"Kinds":[...]} for a list with one place per kind. The caller supplies write_item, so defaults
// and restrictions share this code.
template <class T, class F>
void write_kinds(const std::optional<Kinds<T>>& kinds, JsonWriter& w, F write_item) {
  if (!kinds) {
    w.null();
    return;
  }
  w.begin_object();
  if (const auto* all = std::get_if<typename Kinds<T>::All>(&kinds->v)) {
    w.key("All");
    write_item(all->item);
  } else {
    w.key("Kinds");
    w.begin_array();
    // An empty place is written as null, not skipped, because an item's place in the list is the
    // number of its kind.
    for (const auto& item : std::get<typename Kinds<T>::PerKind>(kinds->v).items) {
      if (item)
        write_item(*item);
      else
        w.null();
    }
    w.end_array();
  }
  w.end_object();
}

// The three shapes are {"Ordered":{"unique":true}}, {"Sum":"column"} and the bare word "Text";
// read_index_kind expects the same ones.
void write_index_kind(const IndexKind& kind, JsonWriter& w) {
  if (const auto* o = std::get_if<IndexKind::Ordered>(&kind.v)) {
    w.begin_object();
    w.key("Ordered");
    w.begin_object();
    w.key("unique");
    w.boolean(o->unique);
    w.end_object();
    w.end_object();
  } else if (const auto* s = std::get_if<IndexKind::Sum>(&kind.v)) {
    w.begin_object();
    w.key("Sum");
    w.string(s->column);
    w.end_object();
  } else {
    w.string("Text");
  }
}

// ---- reading ----

JsonResult<std::vector<std::string>> read_strings(JsonReader& r) {
  std::vector<std::string> out;
  CAT_TRY(r.begin_array());
  // Ends when next_element gives false at the end of the array. An error from it or from a string
  // is returned at once, and the strings gathered so far are dropped.
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// The same loop as read_strings for items of another type: read_item reads one item from the
// reader, and its first error ends the whole list.
template <class T, class F>
JsonResult<std::vector<T>> read_list(JsonReader& r, F read_item) {
  std::vector<T> out;
  CAT_TRY(r.begin_array());
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto item = read_item(r);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// A variant that needs data given as its bare name.
JsonError unit_given(JsonReader& r, std::size_t at, std::string_view expected) {
  std::string m = "invalid type: unit variant, expected ";
  m += expected;
  // The error is placed at the offset the caller took before reading the variant's name, so it
  // points at the start of the value and not behind it.
  return r.error_at(at, std::move(m));
}

JsonResult<ColumnType> read_type(JsonReader& r) {
  static constexpr std::string_view kName = "enum ColumnType";
  // The comma operator skips the whitespace first and then takes the offset, so a later error
  // points at the first character of the value itself.
  std::size_t at = (r.skip_whitespace(), r.offset());
  auto head = begin_variant(r, kName, kTypeWords);
  if (!head) return std::unexpected(std::move(head.error()));
  // The place of the word in kTypeWords is the number of the kind, so the cast needs no further
  // table.
  ColumnType ty{static_cast<ColumnType::Kind>(head->index), {}};
  if (!head->has_payload) {
    // A bare "Reference" or "Checked" is refused, since the param would be missing; other bare
    // words are complete and return here with an empty param.
    if (type_has_payload(ty.kind)) return std::unexpected(unit_given(r, at, "newtype variant"));
    return ty;
  }
  if (type_has_payload(ty.kind)) {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    ty.param = std::move(*s);
  } else {
    // A plain kind may also come in object form with a null, so {"Text":null} reads the same as
    // "Text". write_type does not produce that form.
    CAT_TRY(r.read_null("unit variant"));
  }
  // Reached by the object form alone: a bare word has already returned and opened nothing that
  // needs closing.
  CAT_TRY(end_variant(r, kName));
  return ty;
}

// null (none), {"All":item} or {"Kinds":[item|null, ...]}.
template <class T, class F>
JsonResult<std::optional<Kinds<T>>> read_kinds(JsonReader& r, F read_item) {
  static constexpr std::string_view kName = "enum Kinds";
  static constexpr std::array<std::string_view, 2> kVariants = {"All", "Kinds"};
  // A null has to be tried before the variant, because null is how write_kinds says that nothing
  // is set.
  auto null = r.try_read_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::optional<Kinds<T>>();
  std::size_t at = (r.skip_whitespace(), r.offset());
  auto head = begin_variant(r, kName, kVariants);
  if (!head) return std::unexpected(std::move(head.error()));
  if (!head->has_payload)
    return std::unexpected(unit_given(r, at, head->index == 0 ? "newtype variant" : "newtype variant"));
  Kinds<T> kinds;
  if (head->index == 0) {
    auto item = read_item(r);
    if (!item) return std::unexpected(std::move(item.error()));
    kinds = Kinds<T>::all(std::move(*item));
  } else {
    // A null item becomes an empty place, so later items keep their numbers: in ["a",null,"b"] the
    // "b" still belongs to kind 2.
    auto items = read_list<std::optional<T>>(r, [&](JsonReader& rr) -> JsonResult<std::optional<T>> {
      auto n = rr.try_read_null();
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n) return std::optional<T>();
      auto item = read_item(rr);
      if (!item) return std::unexpected(std::move(item.error()));
      return std::optional<T>(std::move(*item));
    });
    if (!items) return std::unexpected(std::move(items.error()));
    kinds = Kinds<T>::per_kind(std::move(*items));
  }
  CAT_TRY(end_variant(r, kName));
  return std::optional<Kinds<T>>(std::move(kinds));
}

JsonResult<IndexKind> read_index_kind(JsonReader& r) {
  static constexpr std::string_view kName = "enum IndexKind";
  static constexpr std::array<std::string_view, 3> kVariants = {"Ordered", "Sum", "Text"};
  std::size_t at = (r.skip_whitespace(), r.offset());
  auto head = begin_variant(r, kName, kVariants);
  if (!head) return std::unexpected(std::move(head.error()));
  IndexKind kind;
  // Of the three bare names, "Text" alone is complete. "Ordered" needs its unique flag and "Sum"
  // its column, so both are refused with a message naming the form expected.
  if (!head->has_payload) {
    if (head->index == 0) return std::unexpected(unit_given(r, at, "struct variant IndexKind::Ordered"));
    if (head->index == 1) return std::unexpected(unit_given(r, at, "newtype variant"));
    kind.v = IndexKind::Text{};
    return kind;
  }
  switch (head->index) {
    case 0: {
      static constexpr std::array<std::string_view, 1> kKeys = {"unique"};
      IndexKind::Ordered o;
      // The mask of 0 marks no key as optional, and with a single key the callback has no need of
      // the place it is given.
      CAT_TRY(read_struct(r, "struct variant IndexKind::Ordered", kKeys, 0,
                          [&](std::size_t) -> JsonResult<void> {
                            auto b = r.read_bool();
                            if (!b) return std::unexpected(std::move(b.error()));
                            o.unique = *b;
                            return {};
                          }));
      kind.v = o;
      break;
    }
    case 1: {
      auto s = r.read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      kind.v = IndexKind::Sum{std::move(*s)};
      break;
    }
    default:
      CAT_TRY(r.read_null("unit variant"));
      kind.v = IndexKind::Text{};
  }
  CAT_TRY(end_variant(r, kName));
  return kind;
}

// Reads the pair that version_to_json writes: [3,1] gives major 3 and minor 1, each read as a
// 16-bit number.
JsonResult<Version> read_version(JsonReader& r) {
  Version v;
  CAT_TRY(read_tuple(r, "tuple struct Version", 2, [&](std::size_t i) -> JsonResult<void> {
    auto n = r.read_u16();
    if (!n) return std::unexpected(std::move(n.error()));
    (i == 0 ? v.major : v.minor) = *n;
    return {};
  }));
  return v;
}

// Moves a result into a field or passes its error on, leaving the field as it was. This lets each
// case of the record readers below be a single return.
template <class T>
JsonResult<void> assign(JsonResult<T>&& result, T& field) {
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

// Needed for fields held as a SharedVector: the overload above wants one type for both result and
// field, and a std::vector result does not match a SharedVector field. The list is read as a plain
// vector and then moved in.
template <class T>
JsonResult<void> assign(JsonResult<std::vector<T>>&& result, SharedVector<T>& field) {
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

// Wraps the reader's member function as a free function, so that it can be passed to read_kinds as
// read_item.
JsonResult<std::string> read_text(JsonReader& r) { return r.read_string(); }

JsonResult<Value> read_cell(JsonReader& r) { return deserialize_value(r); }

}  // namespace

// ---- copies ----

std::vector<Table> clone_tables(const std::vector<Table>& tables) { return tables; }
std::vector<Index> clone_indexes(const std::vector<Index>& indexes) { return indexes; }
Column clone_column(const Column& column) { return column; }
SchemaChange clone_schema_change(const SchemaChange& change) { return change; }

std::string_view schema_change_name(const SchemaChange& change) { return kChangeNames[change.v.index()]; }

// ---- look-ups ----

namespace {

// Where a table name was last found, per thread: hooks and requests look the same tables
// up by name many times a commit. A remembered place is taken only when it still holds a
// visible table of that name; visible names are unique among a catalogue's tables (the
// release and every schema change refuse a second), so such a table is the one a scan
// would find. Anything else scans and remembers. Every catalogue shares one set of places:
// a table keeps its number across them. (Columns are found through their list's own map of
// names, shared by every copy of the list: SharedVector::visible_place.)
class RememberedTables {
 public:
  // Folds the higher bits of the hash into the lower ones before taking the remainder by 1024: a
  // hash of 0x20000 lands in place 1, not 0. The reference lets the caller both test and replace
  // the entry. Two names that share an entry push each other out, which costs a scan but cannot
  // give a wrong table.
  std::size_t& place(std::string_view name) {
    std::size_t h = std::hash<std::string_view>{}(name);
    return places_[(h ^ (h >> 17)) % places_.size()];
  }

 private:
  // Starts as zeros, so the first look at any entry tries table 0; the check of the name in
  // remembered_or_scanned decides whether that fits.
  std::array<std::size_t, 1024> places_{};
};

std::optional<std::size_t> remembered_or_scanned(const std::vector<Table>& tables, std::string_view name) {
  // One set per thread, so reading and updating an entry needs no lock.
  thread_local RememberedTables remembered;
  std::size_t& place = remembered.place(name);
  // The size test must come first, since the place may stem from a longer list: a remembered 12
  // must not be used to index a list of 5 tables.
  if (place < tables.size() && !tables[place].hidden && tables[place].name == name) return place;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (!tables[i].hidden && tables[i].name == name) {
      place = i;
      return i;
    }
  }
  // A miss leaves the entry untouched, so a name that no visible table bears costs a full scan
  // each time it is asked for.
  return std::nullopt;
}

}  // namespace

// Goes through table_position, so the table and the number given always belong together.
std::optional<FoundTable> find_table(const std::vector<Table>& tables, std::string_view name) {
  auto i = table_position(tables, name);
  if (!i) return std::nullopt;
  return FoundTable{tables[*i], *i};
}

// The number is the place in the full list. Hidden tables are not found but still count: with a
// hidden table at 0, the visible one after it is number 1.
std::optional<std::uint32_t> table_position(const std::vector<Table>& tables, std::string_view name) {
  auto i = remembered_or_scanned(tables, name);
  if (!i) return std::nullopt;
  return static_cast<std::uint32_t>(*i);
}

// Gives the positions in the order of the names, one for each, so the column order of an index
// carries over.
std::vector<std::size_t> index_column_positions(const std::vector<std::string>& names, const Table& table) {
  std::vector<std::size_t> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    // A hidden column may share the name of the visible one the index was made over;
    // only the visible one counts.
    auto p = visible_column_position(table, name);
    // A missing column means that the catalogue contradicts itself, so this throws and does not
    // return a shorter list, which would shift the later positions.
    if (!p) throw Stop("an index's column exists");
    out.push_back(*p);
  }
  return out;
}

std::vector<std::size_t> columns_of_index(const Table& table, std::uint16_t index) {
  // Checked before the list is indexed, because operator[] would not check it.
  if (index >= table.indexes.size()) throw Stop("an index number is within its table");
  return index_column_positions(table.indexes[index].columns, table);
}

std::optional<std::size_t> visible_column_position(const Table& table, std::string_view name) {
  // Copies of a table share their columns, and so their map of names.
  return table.columns.visible_place(name);
}

// An unknown or hidden column and a column without choices both give an empty list; a caller that
// must tell them apart has to look up the position itself.
std::vector<std::string> choices_of(const Table& table, std::string_view column) {
  if (auto at = visible_column_position(table, column)) return table.columns[*at].values;
  return {};
}

namespace {
std::optional<std::size_t> kind_column_of(const std::vector<Column>& columns) {
  for (std::size_t p = 0; p < columns.size(); ++p) {
    // The first visible column named "kind" settles the matter. If its type is not a choice type
    // the table has no kinds, and the search does not go on.
    if (columns[p].hidden || columns[p].name != "kind") continue;
    if (is_choice_type(columns[p].ty.kind)) return p;
    return std::nullopt;
  }
  return std::nullopt;
}

bool lists(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

// The name of the kind choice at `kind`, or none.
const std::string* kind_name(const std::vector<Column>& columns, std::size_t kind_column,
                             std::optional<std::uint16_t> kind) {
  // Gives null both for a row without a kind and for a number past the list: with three choices, 0
  // to 2 have names and 3 has none. The pointer leads into the column's own values, so it lasts no
  // longer than they do.
  const auto& values = columns[kind_column].values;
  if (!kind || *kind >= values.size()) return nullptr;
  return &values[*kind];
}
}  // namespace

std::optional<std::size_t> kind_column_position(const Table& table) { return kind_column_of(table.columns); }

// Values are looked up by column position. A row too short to reach the kind column, or one
// holding something other than an Enum there, has no kind.
std::optional<std::uint16_t> row_kind(const Table& table, const std::vector<Value>& values) {
  auto kc = kind_column_of(table.columns);
  if (!kc || *kc >= values.size()) return std::nullopt;
  if (const auto* e = values[*kc].get_if<Value::Enum>()) return e->index;
  return std::nullopt;
}

bool column_applies_to_kind(const std::vector<Column>& columns, std::size_t position,
                            std::optional<std::uint16_t> kind) {
  const Column& c = columns[position];
  // An empty carriers list means that every kind has the column. Otherwise the kind's name must be
  // listed: with choices "a" and "b" and carriers "a", the column applies to kind 0 but not to
  // kind 1, nor to a row without a kind. The caller must pass a position within the columns.
  if (c.carriers.empty()) return true;
  auto kc = kind_column_of(columns);
  // Without a usable kind column the carriers cannot be judged, so the column applies to all rows.
  if (!kc) return true;
  const std::string* name = kind_name(columns, *kc, kind);
  return name && lists(c.carriers, *name);
}

bool is_column_required_for_kind(const std::vector<Column>& columns, std::size_t position,
                                 std::optional<std::uint16_t> kind) {
  const Column& c = columns[position];
  // Most columns are required for no kind: answered before the kind is looked at.
  if (c.hidden || (!c.required && c.required_for.empty())) return false;
  // Must come before the required flag is looked at: a required column is not demanded of a kind
  // that does not carry it.
  if (!column_applies_to_kind(columns, position, kind)) return false;
  if (c.required) return true;
  auto kc = kind_column_of(columns);
  // Here a table without a kind column gives no, unlike in column_applies_to_kind: required_for
  // names kinds, and no row can then be of one.
  if (!kc || c.required_for.empty()) return false;
  const std::string* name = kind_name(columns, *kc, kind);
  return name && lists(c.required_for, *name);
}

// Null means that there is no default to fill in: the column is hidden, is not carried by this
// kind, or has none set. For the rest, item_for chooses between the shared item and the kind's
// own.
const Value* column_default_for_kind(const std::vector<Column>& columns, std::size_t position,
                                     std::optional<std::uint16_t> kind) {
  const Column& c = columns[position];
  if (c.hidden || !column_applies_to_kind(columns, position, kind) || !c.default_value) return nullptr;
  return c.default_value->item_for(kind);
}

// ---- writing ----

void serialize_column(const Column& c, JsonWriter& w) {
  // The keys must be spelled as in kKeys of read_column_json. All of them are written, so a column
  // without a default still gets "default":null.
  w.begin_object();
  w.key("name");
  w.string(c.name);
  w.key("ty");
  write_type(c.ty, w);
  w.key("values");
  write_strings(c.values, w);
  w.key("required");
  w.boolean(c.required);
  w.key("required_for");
  write_strings(c.required_for, w);
  w.key("default");
  // write_kinds passes the item alone, so the lambda holds on to the writer that serialize_value
  // also needs.
  write_kinds(c.default_value, w, [&w](const Value& v) { serialize_value(v, w); });
  w.key("restricted");
  write_kinds(c.restricted, w, [&w](const std::string& s) { w.string(s); });
  w.key("kinds");
  write_strings(c.kinds, w);
  w.key("carriers");
  write_strings(c.carriers, w);
  w.key("parent");
  w.boolean(c.parent);
  w.key("hidden");
  w.boolean(c.hidden);
  w.end_object();
}

void serialize_index(const Index& index, JsonWriter& w) {
  w.begin_object();
  w.key("name");
  w.string(index.name);
  w.key("columns");
  write_strings(index.columns, w);
  w.key("kind");
  write_index_kind(index.kind, w);
  w.end_object();
}

void serialize_table(const Table& t, JsonWriter& w) {
  w.begin_object();
  w.key("name");
  w.string(t.name);
  w.key("columns");
  w.begin_array();
  // Hidden columns are written too. Row values are found by column position, so leaving one out
  // would shift the columns behind it after reading back.
  for (const Column& c : t.columns) serialize_column(c, w);
  w.end_array();
  w.key("indexes");
  w.begin_array();
  for (const Index& i : t.indexes) serialize_index(i, w);
  w.end_array();
  w.key("single");
  w.boolean(t.single);
  w.key("hidden");
  w.boolean(t.hidden);
  w.end_object();
}

void version_to_json(Version version, JsonWriter& w) {
  w.begin_array();
  w.uint64(version.major);
  w.uint64(version.minor);
  w.end_array();
}

void serialize_catalogue(const Catalogue& catalogue, JsonWriter& w) {
  w.begin_object();
  w.key("version");
  version_to_json(catalogue.version, w);
  w.key("tables");
  w.begin_array();
  // Keeps the list order and the hidden tables, because other code refers to tables by their
  // number, as referencing_rows_to_json does.
  for (const Table& t : catalogue.tables) serialize_table(t, w);
  w.end_array();
  w.end_object();
}

void referencing_rows_to_json(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& rows,
                              const std::vector<Table>& tables, JsonWriter& w) {
  // Writes bare objects such as {"table":"orders","id":7} with no array around them; the caller
  // opens and closes that. A table number outside the list throws, by which time earlier rows may
  // already be in the writer.
  for (const auto& [table, id] : rows) {
    if (table >= tables.size()) throw Stop("a referring table is in the catalogue");
    w.begin_object();
    w.key("table");
    w.string(tables[table].name);
    w.key("id");
    w.uint64(id);
    w.end_object();
  }
}

// Writes an object with one key, the name of the change. AddTable and HideTable hold their single
// value directly; the others hold an array, as in {"RenameTable":["old","new"]}.
void serialize_schema_change(const SchemaChange& change, JsonWriter& w) {
  w.begin_object();
  w.key(schema_change_name(change));
  std::visit(
      [&w](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, SchemaChange::AddTable>) {
          serialize_table(c.table, w);
        } else if constexpr (std::is_same_v<T, SchemaChange::HideTable>) {
          w.string(c.table);
        } else {
          w.begin_array();
          // Elements have no keys, so their order here is the contract with the reader, which
          // assigns them by place. A new kind of change needs its own branch: without one it would
          // still compile and write an empty array.
          if constexpr (std::is_same_v<T, SchemaChange::RenameTable>) {
            w.string(c.now);
            w.string(c.new_name);
          } else if constexpr (std::is_same_v<T, SchemaChange::AddColumn> ||
                               std::is_same_v<T, SchemaChange::SetColumn>) {
            w.string(c.table);
            serialize_column(c.column, w);
          } else if constexpr (std::is_same_v<T, SchemaChange::RenameColumn>) {
            w.string(c.table);
            w.string(c.now);
            w.string(c.new_name);
          } else if constexpr (std::is_same_v<T, SchemaChange::HideColumn>) {
            w.string(c.table);
            w.string(c.column);
          } else if constexpr (std::is_same_v<T, SchemaChange::AddIndex>) {
            w.string(c.table);
            serialize_index(c.index, w);
          } else if constexpr (std::is_same_v<T, SchemaChange::DropIndex>) {
            w.string(c.table);
            w.string(c.index);
          } else if constexpr (std::is_same_v<T, SchemaChange::AddEnumValue>) {
            w.string(c.table);
            w.string(c.column);
            w.string(c.value);
          } else if constexpr (std::is_same_v<T, SchemaChange::RenameEnumValue>) {
            w.string(c.table);
            w.string(c.column);
            w.string(c.now);
            w.string(c.new_name);
          }
          w.end_array();
        }
      },
      change.v);
  w.end_object();
}

// ---- reading ----

JsonResult<Column> read_column_json(JsonReader& r) {
  static constexpr std::array<std::string_view, 11> kKeys = {
      "name", "ty", "values", "required", "required_for", "default",
      "restricted", "kinds", "carriers", "parent", "hidden"};
  // Bit i stands for key i of kKeys: bits 5 and 6, together 96, let "default" and "restricted" be
  // left out, in which case the column keeps none for them.
  constexpr std::uint64_t kOptional = (1u << 5) | (1u << 6);
  Column c;
  CAT_TRY(read_struct(r, "struct Column", kKeys, kOptional, [&](std::size_t i) -> JsonResult<void> {
    // The number is the key's place in kKeys, not its place in the input. A key inserted in the
    // middle shifts these cases and the bits of kOptional, so all three must change together.
    switch (i) {
      case 0: return assign(r.read_string(), c.name);
      case 1: return assign(read_type(r), c.ty);
      case 2: return assign(read_strings(r), c.values);
      case 3: return assign(r.read_bool(), c.required);
      case 4: return assign(read_strings(r), c.required_for);
      case 5: return assign(read_kinds<Value>(r, read_cell), c.default_value);
      case 6: return assign(read_kinds<std::string>(r, read_text), c.restricted);
      case 7: return assign(read_strings(r), c.kinds);
      case 8: return assign(read_strings(r), c.carriers);
      case 9: return assign(r.read_bool(), c.parent);
      default: return assign(r.read_bool(), c.hidden);
    }
  }));
  return c;
}

// Reads the form alone. Whether the named columns exist in the table is not looked at here;
// index_column_positions throws later if one does not.
JsonResult<Index> read_index_json(JsonReader& r) {
  static constexpr std::array<std::string_view, 3> kKeys = {"name", "columns", "kind"};
  Index index;
  CAT_TRY(read_struct(r, "struct Index", kKeys, 0, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return assign(r.read_string(), index.name);
      case 1: return assign(read_strings(r), index.columns);
      default: return assign(read_index_kind(r), index.kind);
    }
  }));
  return index;
}

JsonResult<Table> read_table_json(JsonReader& r) {
  static constexpr std::array<std::string_view, 5> kKeys = {"name", "columns", "indexes", "single", "hidden"};
  Table t;
  CAT_TRY(read_struct(r, "struct Table", kKeys, 0, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return assign(r.read_string(), t.name);
      // The columns are gathered in a plain vector and handed over whole, so a failure in one
      // column leaves the table's list unset.
      case 1: return assign(read_list<Column>(r, read_column_json), t.columns);
      case 2: return assign(read_list<Index>(r, read_index_json), t.indexes);
      case 3: return assign(r.read_bool(), t.single);
      default: return assign(r.read_bool(), t.hidden);
    }
  }));
  return t;
}

// Tables go into the list in input order, which fixes their numbers. The callback needs no switch,
// as any key other than the first is "tables".
JsonResult<Catalogue> read_catalogue_json(JsonReader& r) {
  static constexpr std::array<std::string_view, 2> kKeys = {"version", "tables"};
  Catalogue c;
  CAT_TRY(read_struct(r, "struct Catalogue", kKeys, 0, [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) return assign(read_version(r), c.version);
    return assign(read_list<Table>(r, read_table_json), c.tables);
  }));
  return c;
}

JsonResult<SchemaChange> read_schema_change_json(JsonReader& r) {
  static constexpr std::string_view kName = "enum SchemaChange";
  std::size_t at = (r.skip_whitespace(), r.offset());
  auto head = begin_variant(r, kName, kChangeNames);
  if (!head) return std::unexpected(std::move(head.error()));
  std::size_t which = head->index;
  if (!head->has_payload) {
    // Places 0 and 2 are AddTable and HideTable, which hold one value; the rest hold an array. The
    // difference matters only for the wording of the error.
    std::string expected = which == 0 || which == 2 ? "newtype variant" : "tuple variant";
    return std::unexpected(unit_given(r, at, expected));
  }
  // The strings and records of an array variant, in order.
  auto tuple = [&r](std::string_view variant, std::size_t count,
                    JsonFn<JsonResult<void>(std::size_t)> element) -> JsonResult<void> {
    // The full name is built for read_tuple's messages; the count is the exact number of elements
    // the variant holds.
    std::string name = "tuple variant SchemaChange::";
    name += variant;
    return read_tuple(r, name, count, element);
  };
  SchemaChange change;
  // Each case builds its change in locals and moves it into `change` once every element has been
  // read, so an error part way returns without a half-filled change.
  switch (which) {
    case 0: {
      auto t = read_table_json(r);
      if (!t) return std::unexpected(std::move(t.error()));
      change = SchemaChange::AddTable{std::move(*t)};
      break;
    }
    case 1: {
      SchemaChange::RenameTable c;
      CAT_TRY(tuple("RenameTable", 2, [&](std::size_t i) {
        return assign(r.read_string(), i == 0 ? c.now : c.new_name);
      }));
      change = std::move(c);
      break;
    }
    case 2: {
      auto s = r.read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      change = SchemaChange::HideTable{std::move(*s)};
      break;
    }
    case 3:
    // AddColumn and SetColumn have the same form, a table name and a full column, so they are read
    // together and told apart afterwards by `which`.
    case 5: {
      std::string table;
      Column column;
      CAT_TRY(tuple(kChangeNames[which], 2, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) return assign(r.read_string(), table);
        return assign(read_column_json(r), column);
      }));
      if (which == 3)
        change = SchemaChange::AddColumn{std::move(table), std::move(column)};
      else
        change = SchemaChange::SetColumn{std::move(table), std::move(column)};
      break;
    }
    case 4: {
      SchemaChange::RenameColumn c;
      // Place 0 is the table, 1 the present name and 2 the new one, in the order
      // serialize_schema_change writes them.
      CAT_TRY(tuple("RenameColumn", 3, [&](std::size_t i) {
        return assign(r.read_string(), i == 0 ? c.table : i == 1 ? c.now : c.new_name);
      }));
      change = std::move(c);
      break;
    }
    case 6: {
      SchemaChange::HideColumn c;
      CAT_TRY(tuple("HideColumn", 2, [&](std::size_t i) {
        return assign(r.read_string(), i == 0 ? c.table : c.column);
      }));
      change = std::move(c);
      break;
    }
    case 7: {
      SchemaChange::AddIndex c;
      CAT_TRY(tuple("AddIndex", 2, [&](std::size_t i) -> JsonResult<void> {
        if (i == 0) return assign(r.read_string(), c.table);
        return assign(read_index_json(r), c.index);
      }));
      change = std::move(c);
      break;
    }
    case 8: {
      SchemaChange::DropIndex c;
      CAT_TRY(tuple("DropIndex", 2, [&](std::size_t i) {
        return assign(r.read_string(), i == 0 ? c.table : c.index);
      }));
      change = std::move(c);
      break;
    }
    case 9: {
      SchemaChange::AddEnumValue c;
      CAT_TRY(tuple("AddEnumValue", 3, [&](std::size_t i) {
        return assign(r.read_string(), i == 0 ? c.table : i == 1 ? c.column : c.value);
      }));
      change = std::move(c);
      break;
    }
    default: {
      SchemaChange::RenameEnumValue c;
      // Four strings: ["t","c","a","b"] gives table "t", column "c", present name "a" and new name
      // "b".
      CAT_TRY(tuple("RenameEnumValue", 4, [&](std::size_t i) {
        return assign(r.read_string(), i == 0 ? c.table : i == 1 ? c.column : i == 2 ? c.now : c.new_name);
      }));
      change = std::move(c);
    }
  }
  // Every case ends up here to close the object opened by begin_variant; bare names were refused
  // above, so there is one to close.
  CAT_TRY(end_variant(r, kName));
  return change;
}

namespace {
// Reads one value as the entire input. An error in the value is returned before finish is asked,
// so the first fault is the one reported and not the text left behind it.
template <class T>
JsonResult<T> read_whole(std::string_view input, JsonInput kind, JsonResult<T> (*read)(JsonReader&)) {
  JsonReader r(input, kind);
  auto value = read(r);
  if (!value) return value;
  CAT_TRY(r.finish());
  return value;
}
}  // namespace

// The pairs of functions below differ only in the JsonInput given to the reader; the reading
// itself is shared, so both accept the same records.
JsonResult<Catalogue> deserialize_catalogue(std::string_view bytes) {
  return read_whole(bytes, JsonInput::Bytes, read_catalogue_json);
}
JsonResult<Catalogue> deserialize_catalogue_from_reader(std::string_view text) {
  return read_whole(text, JsonInput::Text, read_catalogue_json);
}
JsonResult<SchemaChange> deserialize_schema_change(std::string_view bytes) {
  return read_whole(bytes, JsonInput::Bytes, read_schema_change_json);
}
JsonResult<SchemaChange> deserialize_schema_change_from_reader(std::string_view text) {
  return read_whole(text, JsonInput::Text, read_schema_change_json);
}

}  // namespace tarnivel
