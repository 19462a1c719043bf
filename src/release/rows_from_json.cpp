/*
 * Writes batches of JSON rows into an engine within one write transaction, and can check a batch
 * without writing it. record_shipped_rows opens the transaction, write_row_batch numbers the keyed
 * rows, resolves "@" references, parses cells and adds or changes rows, and the commit then
 * decides on the whole. The key map joins these steps: it starts with the rows recorded in the
 * "shipped" table and grows by the batch's own keys. Ids are worked out before writing, so both
 * passes must visit rows in the same order. The `written` map lets a refused commit name the row
 * it is about.
 */
#include "release/rows_from_json.h"

#include <boost/json.hpp>

#include <algorithm>

#include "crypto/password_hash.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/tables/table_trees.h"
#include "release/release_json.h"
#include "types/client_json.h"
#include "types/json_text.h"

namespace tarnivel {
namespace {

// Tables of one catalogue, secrets sealed with the server's key, passwords hashed.
class SealingValueContext final : public ValueContext {
 public:
  // Keeps references only, so the table list and the key must outlive the context.
  SealingValueContext(const std::vector<Table>& tables, const SealingKey& key) : tables_(tables), key_(key) {}

  std::optional<std::uint32_t> table_number_by_name(std::string_view name) const override {
    // The number is the position in the full list, hidden tables included; a hidden table is
    // passed over as a match but still takes up its number.
    for (std::size_t i = 0; i < tables_.size(); ++i)
      if (!tables_[i].hidden && tables_[i].name == name) return static_cast<std::uint32_t>(i);
    return std::nullopt;
  }
  std::optional<std::string> table_by_number(std::uint32_t number) const override {
    // Unlike the lookup by name, this one answers for hidden tables too.
    if (number >= tables_.size()) return std::nullopt;
    return tables_[number].name;
  }
  std::string seal_secret(std::string_view text) const override { return seal(key_, text); }
  std::int64_t now_micros() const override { return system_now_micros(); }
  std::expected<std::string, std::string> hash_password(std::string_view password) const override {
    // The qualifier is needed: the bare name would find this member function again and recurse
    // without end.
    return tarnivel::hash_password(password);
  }

 private:
  const std::vector<Table>& tables_;
  const SealingKey& key_;
};


// A value of another type gives the empty string rather than an error, so callers cannot tell it
// from an empty text.
std::string cell_text(const Value& cell) {
  if (const auto* t = cell.get_if<Value::Text>()) return t->text;
  if (const auto* c = cell.get_if<Value::Code>()) return c->text;
  if (const auto* k = cell.get_if<Value::Checked>()) return k->text;
  return {};
}

const Value* cell_named(const Table& table, const Row& row, std::string_view column) {
  std::optional<std::size_t> at = visible_column_position(table, column);
  // The second test covers a row with fewer values than the table has columns. nullptr therefore
  // means either no such visible column or no value stored for it.
  if (!at || *at >= row.values.size()) return nullptr;
  return &row.values[*at];
}

// Gives none for a value that is not an object, so it may be called before the row's shape is
// checked, as write_row_batch does when it numbers the rows.
std::optional<std::string> key_of(const boost::json::value& row) {
  const boost::json::value* key = json_member(row, "$key");
  if (!key || !key->is_string()) return std::nullopt;
  return std::string(text_of(key->get_string()));
}

// A required column of a row of no kind whose default is none or one per kind: a single
// table's first row cannot be written without a value for it.
bool needs_value_for_first_row(const Table& table, std::size_t position) {
  const Column& column = table.columns[position];
  if (column.hidden || !column.required) return false;
  // The kind passed is none, so a column that applies only to certain kinds is not demanded.
  if (!column_applies_to_kind(table.columns, position, std::nullopt)) return false;
  // A per-kind default cannot fill a row that has no kind, so it counts as no default here.
  return !column.default_value || std::holds_alternative<Kinds<Value>::PerKind>(column.default_value->v);
}

std::expected<std::pair<std::uint32_t, std::uint64_t>, std::string> resolve_key_reference(
    const std::vector<Table>& tables, std::string_view locator, const KeyMap& keys, std::string_view key,
    std::string_view table_name) {
  // The position alone: a found table would copy the table's definition once a cell.
  std::optional<std::uint32_t> target = table_position(tables, table_name);
  if (!target) return std::unexpected(std::string(locator) + ": no table " + std::string(table_name));
  // The table is part of the lookup, so the same $key may stand for different rows in two tables.
  auto found = keys.find(std::pair<std::uint32_t, std::string>(*target, std::string(key)));
  if (found == keys.end())
    return std::unexpected(std::string(locator) + ": @" + std::string(key) + " is not a $key of a row in " +
                           std::string(table_name));
  return std::pair(*target, found->second);
}

// The value a member gives its column, with "@" references resolved.
std::expected<boost::json::value, std::string> resolve_member(const std::vector<Table>& tables,
                                                              std::string_view locator, const KeyMap& keys,
                                                              const Column& column,
                                                              const boost::json::value& value) {
  // With ("cash" in table 3) -> 12 in the key map, "@cash" in a column that references table 3
  // becomes the number 12. A reference given in another form is handed on unchanged for the cell
  // parser to judge.
  if (column.ty.kind == ColumnType::Kind::Reference && value.is_string() &&
      text_of(value.get_string()).starts_with('@')) {
    auto target =
        resolve_key_reference(tables, locator, keys, text_of(value.get_string()).substr(1), column.ty.param);
    if (!target) return std::unexpected(target.error());
    return boost::json::value(target->second);
  }
  if (column.ty.kind == ColumnType::Kind::AnyReference && value.is_object() &&
      value.get_object().contains("key")) {
    const boost::json::value& key_member = value.get_object().at("key");
    // The "@" is optional in this form, so {"table": "accounts", "key": "cash"} and the same with
    // "@cash" both become {"table": "accounts", "id": 12} when that row has id 12. A key that is
    // not text is looked up as the empty key.
    std::string_view key = key_member.is_string() ? text_of(key_member.get_string()) : std::string_view();
    while (key.starts_with('@')) key.remove_prefix(1);
    const boost::json::value* table_member = json_member(value, "table");
    std::string_view table =
        table_member && table_member->is_string() ? text_of(table_member->get_string()) : std::string_view();
    auto target = resolve_key_reference(tables, locator, keys, key, table);
    if (!target) return std::unexpected(target.error());
    boost::json::object out;
    out["table"] = boost::json::string(table);
    out["id"] = target->second;
    return boost::json::value(std::move(out));
  }
  return value;
}

// Decides whether commit_refusal_text looks for a row's locator. A new refusal about a single row
// has to be added to this list, or its message will not say which row it concerns.
bool names_a_row(const EngineError& refusal) {
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        return std::is_same_v<E, EngineError::Invalid> || std::is_same_v<E, EngineError::Required> ||
               std::is_same_v<E, EngineError::Unique> || std::is_same_v<E, EngineError::Missing> ||
               std::is_same_v<E, EngineError::Dangling> || std::is_same_v<E, EngineError::WrongKind> ||
               std::is_same_v<E, EngineError::Referenced> || std::is_same_v<E, EngineError::Moved> ||
               std::is_same_v<E, EngineError::ClosedPeriod> || std::is_same_v<E, EngineError::Unbalanced> ||
               std::is_same_v<E, EngineError::Locked> || std::is_same_v<E, EngineError::Frozen>;
      },
      refusal.v);
}

std::pair<std::uint32_t, std::uint64_t> row_of_refusal(const EngineError& refusal) {
  return std::visit(
      [](const auto& e) -> std::pair<std::uint32_t, std::uint64_t> {
        // Chosen at compile time by the members an alternative has, so a new refusal with `table`
        // and `id` needs no change here. The pair {0, 0} stands for a refusal without both.
        if constexpr (requires { e.table; e.id; })
          return {e.table, e.id};
        else
          return {0, 0};
      },
      refusal.v);
}

}  // namespace

KeyMap shipped_key_map(const RowSource& source) {
  KeyMap out;
  std::optional<FoundTable> shipped = source.table_by_name("shipped");
  // No "shipped" table gives an empty map, not an error; write_row_batch decides for itself
  // whether it needs that table.
  if (!shipped) return out;
  const std::vector<Table>& tables = source.catalogue().tables;
  // Turns each record back into (table number, $key) -> row id. A record whose "row" is not a
  // reference, or whose table find_table does not find, is left out, so its key neither resolves
  // nor counts as taken.
  for (const Row& row : source.rows_of_table(shipped->number)) {
    const Value* table = cell_named(shipped->table, row, "table");
    const Value* target = cell_named(shipped->table, row, "row");
    if (!table || !target) continue;
    const auto* reference = target->get_if<Value::AnyReference>();
    if (!reference) continue;
    std::optional<FoundTable> named = find_table(tables, cell_text(*table));
    if (!named) continue;
    const Value* key = cell_named(shipped->table, row, "key");
    // Plain assignment: if two records share a table and a key, the one read later decides.
    out[{named->number, key ? cell_text(*key) : std::string()}] = reference->id;
  }
  return out;
}

std::expected<void, ApiError> parse_row_cells(const std::vector<Table>& tables, std::uint32_t table,
                                              std::vector<Value>& values, const boost::json::object& cells,
                                              const std::vector<std::string>& roles, const ValueContext& context) {
  const Table& definition = tables[table];
  // Cells are stored one by one in member order, so after an error `values` holds those that came
  // before the fault and should not be used.
  for (const auto& member : cells) {
    std::string_view name(member.key().data(), member.key().size());
    // Passed over without an error, so a row's id and tx cannot be set through its cells.
    if (name == "id" || name == "tx") continue;
    std::optional<std::size_t> position = visible_column_position(definition, name);
    if (!position) return std::unexpected(set_error_column(make_error(400, "unknown"), name));
    const Column& column = definition.columns[*position];
    if (column.restricted) {
      // The kind is read from `values` as filled so far. A restriction by kind therefore takes
      // effect only when the kind is already there, which is why both callers below parse "kind"
      // in a call of its own first. Roles are compared by exact name; included roles are not
      // followed here, so `roles` must already contain them.
      if (const std::string* role = column.restricted->item_for(row_kind(definition, values)))
        if (std::find(roles.begin(), roles.end(), *role) == roles.end())
          return std::unexpected(set_error_column(make_error(403, "role"), name));
    }
    // The context does the work that needs more than the text: finding tables, sealing secrets,
    // hashing passwords and telling the time.
    auto cell = parse_value(column.ty, column.values, member.value(), context);
    if (!cell) {
      boost::json::object params;
      params["type"] = column_type_word(column.ty);
      params["why"] = cell.error().why;
      return std::unexpected(
          set_error_params(set_error_column(ApiError(400, cell.error().code), name), std::move(params)));
    }
    // A caller may pass `values` shorter than the table; it grows to the full width once, at the
    // first cell beyond its end.
    if (*position >= values.size()) values.resize(definition.columns.size());
    values[*position] = std::move(*cell);
  }
  return {};
}

std::string row_locator(std::string_view table, std::size_t position, const std::optional<std::string>& key) {
  // Positions count from 0, so the fourth row of accounts with the key cash reads "accounts[3]
  // ($cash)".
  std::string out = std::string(table) + "[" + std::to_string(position) + "]";
  if (key) out += " ($" + *key + ")";
  return out;
}

boost::json::object localize_cells(const boost::json::object& row, const Table& table, std::string_view language) {
  boost::json::object out;
  for (const auto& member : row) {
    std::string_view name(member.key().data(), member.key().size());
    std::optional<std::size_t> position = visible_column_position(table, name);
    const boost::json::object* texts = member.value().if_object();
    // An object is a set of translations only in a Text column. Elsewhere it is the value itself,
    // such as the {"table", "key"} of a reference, and has to pass unchanged, as do members that
    // are no column, like $key.
    if (position && texts && table.columns[*position].ty.kind == ColumnType::Kind::Text) {
      // {"en": "Cash", "de": "Kasse"} gives "Kasse" for de. For fr, which is not there, the first
      // text written is used, here "Cash"; an empty object gives null.
      if (const boost::json::value* chosen = texts->if_contains(language))
        out[name] = *chosen;
      else if (!texts->empty())
        out[name] = texts->begin()->value();
      else
        out[name] = nullptr;
    } else {
      out[name] = member.value();
    }
  }
  return out;
}

std::string commit_refusal_text(const std::map<std::pair<std::uint32_t, std::uint64_t>, std::string>& written,
                                const std::vector<Table>& tables, const EngineError& refusal) {
  std::string text = engine_error_text(refusal, &tables);
  if (!names_a_row(refusal)) return ": " + text;
  // The refusal may concern a row this batch did not write. It then has no locator, and the text
  // begins with ": ".
  auto found = written.find(row_of_refusal(refusal));
  return (found == written.end() ? std::string() : found->second) + ": " + text;
}

std::string api_error_text(const ApiError& error) {
  // The column's place is kept even when the error has none, so such a text has two spaces between
  // code and params.
  return std::string(error.code) + " " + error.column().value_or("") + " " +
         compact_json(boost::json::value(error.params()));
}

// Faults, in the order they are checked:
//   "the release has no shipped table to record the product's rows in"
//   table + ": no such table"
//   table + ": $" + key + " names a row the product ships"     (recorded before)
//   table + ": $" + key + " names two rows"                     (twice in the batch)
//   L + ": a row is an object"
//   L + ": no column " + name
//   L + ": no table " + name                                    (a reference's table)
//   L + ": @" + key + " is not a $key of a row in " + table
//   L + ": " + code + " " + column + " " + params               (the cell parser)
//   L + ": " + the engine's text                                (the row write)
//   locator or "" + ": " + the engine's text                    (the commit)
std::expected<BatchWrite, std::string> write_row_batch(WriteTransaction& w, const SealingKey& key,
                                                       const std::vector<std::string>& roles, const RowBatch& batch,
                                                       std::optional<std::string_view> language, bool record) {
  // A copy, so that nothing written through w can move the definitions that `context` and the
  // loops below refer to.
  const std::vector<Table> tables = w.catalogue().tables;
  const SealingValueContext context(tables, key);

  std::optional<FoundTable> shipped = find_table(tables, "shipped");
  // The table is demanded only when rows are to be recorded; with `record` false the batch is
  // written without it.
  if (!shipped && record)
    return std::unexpected(std::string("the release has no shipped table to record the product's rows in"));
  const bool recording = record && shipped.has_value();

  KeyMap keys = shipped_key_map(w);
  // Kept as it was before the batch's keys are added, so that a clash with a recorded row gets a
  // different message from a clash inside the batch.
  const KeyMap shipped_before = keys;

  // Every keyed row gets its id before anything is written, so that rows may name rows
  // later in the batch.
  std::map<std::uint32_t, std::uint64_t> next_ids;
  // Runs parallel to `batch`, one number for each group, and is read by group index in the writing
  // pass.
  std::vector<std::uint32_t> table_numbers;
  for (const auto& [name, rows] : batch) {
    std::optional<FoundTable> table = find_table(tables, name);
    if (!table) return std::unexpected(name + ": no such table");
    table_numbers.push_back(table->number);
    // The counter belongs to the table, not to the group. If a table's next id is 40 and the batch
    // names it twice, with two rows and then one, the rows get 40, 41 and 42.
    auto counter = next_ids.find(table->number);
    if (counter == next_ids.end())
      counter = next_ids
                    .emplace(table->number, table->table.single ? 1 : next_row_id(w.table_write().pages, table->number))
                    .first;
    for (const boost::json::value& row : rows) {
      const std::uint64_t id = counter->second;
      // Rows without a key move the counter too, because they also take an id when written;
      // passing over them would point later keys at the wrong row. The row of a single table is
      // row 1, so its counter stays put.
      if (!table->table.single) ++counter->second;
      std::optional<std::string> row_key = key_of(row);
      if (!row_key) continue;
      std::pair<std::uint32_t, std::string> entry(table->number, *row_key);
      if (shipped_before.contains(entry))
        return std::unexpected(name + ": $" + *row_key + " names a row the product ships");
      // emplace leaves an existing entry alone and returns false. Recorded keys were refused just
      // above, so the clash can only be with a row of this batch.
      if (!keys.emplace(std::move(entry), id).second)
        return std::unexpected(name + ": $" + *row_key + " names two rows");
    }
  }

  BatchWrite out;
  // Groups and rows must be taken in the order of the numbering pass, since resolved references
  // already hold the ids that add_row is expected to hand out.
  for (std::size_t pair = 0; pair < batch.size(); ++pair) {
    const std::string& name = batch[pair].first;
    const std::uint32_t number = table_numbers[pair];
    const Table& table = tables[number];
    const boost::json::array& rows = batch[pair].second;
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const boost::json::value& raw = rows[position];
      const std::optional<std::string> row_key = key_of(raw);
      const std::string locator = row_locator(name, position, row_key);
      if (!raw.is_object()) return std::unexpected(locator + ": a row is an object");
      // Without a language the row is taken as it stands, translation objects included.
      const boost::json::object localized =
          language ? localize_cells(raw.get_object(), table, *language) : raw.get_object();

      boost::json::object cells;
      for (const auto& member : localized) {
        std::string_view member_name(member.key().data(), member.key().size());
        // These three belong to the row, not to a column. $key has been read already and the other
        // two are not written; another name starting with "$" is refused like an unknown column.
        if (member_name == "$headers" || member_name == "$answers" || member_name == "$key") continue;
        std::optional<std::size_t> column = visible_column_position(table, member_name);
        if (!column) return std::unexpected(locator + ": no column " + std::string(member_name));
        auto value = resolve_member(tables, locator, keys, table.columns[*column], member.value());
        if (!value) return std::unexpected(value.error());
        cells[member_name] = std::move(*value);
      }

      std::vector<Value> values(table.columns.size());
      std::optional<std::uint64_t> existing_tx;
      if (table.single) {
        // An existing row serves as the base, so columns the batch does not name keep their
        // values. The resize covers a row stored with fewer values than the table now has columns.
        // The tx it was read with goes on to change_row.
        if (std::optional<Row> current = w.get_row(number, 1)) {
          values = std::move(current->values);
          values.resize(table.columns.size());
          existing_tx = current->tx;
        } else {
          bool lacks_value = false;
          for (std::size_t c = 0; c < table.columns.size() && !lacks_value; ++c)
            lacks_value = needs_value_for_first_row(table, c) && !cells.contains(table.columns[c].name);
          // The row is neither counted nor recorded as shipped, so its key is not taken and a
          // later run can offer it again.
          if (lacks_value) continue;  // waits for the table's row to be made
        }
      }

      // The kind first, so that the cells restricted or defaulted by kind see it. Each
      // cell is parsed once: a password is hashed once.
      if (const boost::json::value* kind = cells.if_contains("kind")) {
        boost::json::object only_kind;
        only_kind["kind"] = *kind;
        if (auto parsed = parse_row_cells(tables, number, values, only_kind, roles, context); !parsed)
          return std::unexpected(locator + ": " + api_error_text(parsed.error()));
        // Removed so that the call below does not parse it again. Boost's erase may reorder the
        // remaining members, which only affects which of several faults is met first.
        cells.erase("kind");
      }
      if (auto parsed = parse_row_cells(tables, number, values, cells, roles, context); !parsed)
        return std::unexpected(locator + ": " + api_error_text(parsed.error()));

      // Stays 1 when the row of a single table is changed; otherwise add_row returns the id it
      // gave.
      std::uint64_t id = 1;
      if (existing_tx)
        change_row(w, number, 1, *existing_tx, std::move(values));
      else
        id = add_row(w, number, std::move(values));
      // add_row and change_row report failure through the transaction, not their result, so the
      // refusal has to be asked for after each write and before the id is used.
      if (w.refusal()) return std::unexpected(locator + ": " + engine_error_text(*w.refusal(), &tables));

      if (recording && row_key) {
        const Table& record_table = shipped->table;
        std::vector<Value> record_values(record_table.columns.size());
        // Finds the column by name, so the order of the columns in the "shipped" table does not
        // matter.
        auto set = [&](std::string_view column, Value cell) {
          if (auto at = visible_column_position(record_table, column)) record_values[*at] = std::move(cell);
        };
        set("table", Value::Text{name});
        set("key", Value::Code{*row_key});
        set("row", Value::AnyReference{number, id});
        // Goes into the same transaction as the row it describes, so a single commit decides on
        // both.
        add_row(w, shipped->number, std::move(record_values));
        if (w.refusal()) return std::unexpected(locator + ": " + engine_error_text(*w.refusal(), &tables));
      }
      // Filled for rows without a key too. If the batch writes the row of a single table twice,
      // the later locator replaces the earlier one, while the count goes up by two.
      out.written[{number, id}] = locator;
      ++out.count;
    }
  }
  return out;
}

std::expected<void, std::string> check_row_batch(const std::vector<Table>& tables, const std::vector<std::string>& roles,
                                                 const RowBatch& batch) {
  // Values sealed during the check live only in the local `values` and are dropped with it, so the
  // caller does not have to supply the server's key.
  const SealingKey throwaway{};
  const SealingValueContext context(tables, throwaway);
  for (const auto& [name, rows] : batch) {
    std::optional<FoundTable> found = find_table(tables, name);
    if (!found) return std::unexpected(name + ": no such table");
    const Table& table = found->table;
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const boost::json::value& raw = rows[position];
      const std::string locator = row_locator(name, position, key_of(raw));
      if (!raw.is_object()) return std::unexpected(locator + ": a row is an object");
      boost::json::object cells;
      // No language is chosen in this check: the members are judged as the batch holds them.
      for (const auto& member : raw.get_object()) {
        std::string_view member_name(member.key().data(), member.key().size());
        if (member_name == "$headers" || member_name == "$answers" || member_name == "$key") continue;
        std::optional<std::size_t> column = visible_column_position(table, member_name);
        if (!column) return std::unexpected(locator + ": no column " + std::string(member_name));
        const ColumnType::Kind kind = table.columns[*column].ty.kind;
        const boost::json::value& value = member.value();
        // The same two forms that resolve_member treats as keys; a form added there has to be
        // added here as well.
        const bool by_key = (kind == ColumnType::Kind::Reference && value.is_string() &&
                             text_of(value.get_string()).starts_with('@')) ||
                            (kind == ColumnType::Kind::AnyReference && value.is_object() &&
                             value.get_object().contains("key"));
        // A reference by key is left out because there is no key map here to resolve it. Its
        // column must still exist, but a key that names no row comes to light only on writing.
        if (!by_key) cells[member_name] = value;
      }
      // The kind first, as on writing, for the cells restricted by kind.
      std::vector<Value> values(table.columns.size());
      if (const boost::json::value* row_kind = cells.if_contains("kind")) {
        boost::json::object only_kind;
        only_kind["kind"] = *row_kind;
        if (auto parsed = parse_row_cells(tables, found->number, values, only_kind, roles, context); !parsed)
          return std::unexpected(locator + ": " + api_error_text(parsed.error()));
        cells.erase("kind");
      }
      // Only the cells given are judged. Keys used twice and single rows lacking a needed value
      // are dealt with in write_row_batch, which has an engine to read from.
      if (auto parsed = parse_row_cells(tables, found->number, values, cells, roles, context); !parsed)
        return std::unexpected(locator + ": " + api_error_text(parsed.error()));
    }
  }
  return {};
}

std::expected<std::uint64_t, std::string> record_shipped_rows(Engine& engine, const SealingKey& key,
                                                             TransactionContext caller, const RowBatch& batch,
                                                             std::optional<std::string_view> language, bool record) {
  // Copied first, because the next statement moves `caller` away.
  const std::vector<std::string> roles = caller.roles;
  WriteTransaction w = begin_write(engine, std::move(caller));
  // Copied because w is moved into the commit, and the text of a refusal needs the tables
  // afterwards.
  const std::vector<Table> tables = w.catalogue().tables;
  auto wrote = write_row_batch(w, key, roles, batch, language, record);
  // Leaves without committing w, so a fault in one row keeps the whole batch out of the engine.
  if (!wrote) return std::unexpected(wrote.error());
  auto committed = commit(std::move(w));
  if (!committed) return std::unexpected(commit_refusal_text(wrote->written, tables, committed.error()));
  // Counts rows of the batch that were written; the records added to "shipped" are not included.
  return wrote->count;
}

}  // namespace tarnivel
