/*
 * Reads the "where" conditions and "auto" flags from the client schema, and refuses a commit when
 * a touched row refers to a target row that breaks a condition. The conditions start out keyed by
 * table and column name; resolve turns those names into table numbers and column positions and
 * parses the expected values. ReferenceCheck::check obtains that resolved form for the
 * transaction's own catalogue, because positions mean nothing under another one, and then compares
 * cells without looking up names again.
 */
#include "logic/core/reference_conditions.h"

#include <boost/json.hpp>

#include "engine/db/transactions.h"
#include "logic/core/row_json.h"
#include "types/client_json.h"

namespace tarnivel {

// Per table number, the columns with conditions whose target table exists, each with
// the conditions whose column the target table has, parsed for that column.
struct ReferenceCheck::Resolved {
  // The expected value is already in the target column's type, so the check compares two Values
  // directly; the column name and the JSON serve the refusal's text.
  struct Condition {
    std::uint32_t target_column = 0;
    Value expected;
    std::string column;
    std::string json;  // the value as compact JSON, for the refusal's text
  };
  // The position indexes the cells of the referencing row, while the target is the table number
  // under which the referred row is fetched.
  struct CheckedColumn {
    std::uint32_t position = 0;
    std::uint32_t target = 0;
    std::string target_name;
    std::vector<Condition> conditions;
  };
  // Holds one slot per catalogue table, empty where nothing is checked, so that a touched row's
  // table number can index it directly.
  std::vector<std::vector<CheckedColumn>> tables;
  // Lets the check return before it walks the touched rows when no condition applies to this
  // catalogue.
  bool any = false;
};

namespace {

std::string key_text(boost::json::string_view key) { return std::string(key.data(), key.size()); }

std::vector<ReferenceCondition> conditions_of(const boost::json::object& where) {
  std::vector<ReferenceCondition> conditions;
  // The object's order is kept because the first broken condition is the one reported.
  for (const auto& entry : where) conditions.push_back({key_text(entry.key()), make_json_ref(entry.value())});
  return conditions;
}

// Each column definition with a "where" object in `columns`, under `table`.
void add_columns(ReferenceConditions& out, std::string_view table, const boost::json::object* columns) {
  if (!columns) return;
  for (const auto& column : *columns) {
    const boost::json::object* where = json_object_member(&column.value(), "where");
    if (!where) continue;
    // The assignment replaces the whole list and merges nothing: {"group": false} followed by
    // {"active": true} for the same column leaves only the condition on active.
    out[{std::string(table), key_text(column.key())}] = conditions_of(*where);
  }
}

// Parsing a condition's value needs no tables; a value that does not parse is Null.
TablesValueContext& no_tables() {
  static const std::vector<Table> empty;
  static TablesValueContext context(empty);
  return context;
}

// Names that do not fit the catalogue drop out silently: a condition on a hidden column, on a
// column that is no Reference, or on a target column that is not visible is passed over, not
// reported as an error.
ReferenceCheck::Resolved resolve(const ReferenceConditions& conditions, const Catalogue& catalogue) {
  ReferenceCheck::Resolved resolved;
  const auto& tables = catalogue.tables;
  resolved.tables.resize(tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const Table& table = tables[t];
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const Column& column = table.columns[c];
      if (column.hidden || column.ty.kind != ColumnType::Kind::Reference) continue;
      auto found = conditions.find({table.name, column.name});
      if (found == conditions.end()) continue;
      auto target = find_table(tables, column.ty.param);
      if (!target) continue;
      ReferenceCheck::Resolved::CheckedColumn checked;
      checked.position = static_cast<std::uint32_t>(c);
      checked.target = target->number;
      checked.target_name = target->table.name;
      for (const ReferenceCondition& condition : found->second) {
        auto at = visible_column_position(target->table, condition.column);
        if (!at) continue;
        const Column& wanted = target->table.columns[*at];
        auto parsed = parse_value(wanted.ty, wanted.values, *condition.value, no_tables());
        // The JSON text is taken from the schema's own value and not from the parsed one, so the
        // refusal quotes what the schema asks.
        checked.conditions.push_back({static_cast<std::uint32_t>(*at), parsed ? std::move(*parsed) : Value{},
                                      condition.column, compact_json(*condition.value)});
      }
      resolved.tables[t].push_back(std::move(checked));
      resolved.any = true;
    }
  }
  return resolved;
}

}  // namespace

ReferenceConditions read_reference_conditions(const boost::json::value& client) {
  ReferenceConditions out;
  const boost::json::value* schema = json_member(client, "schema");
  if (const boost::json::object* tables = json_object_member(schema, "tables")) {
    for (const auto& table : *tables) {
      add_columns(out, std::string_view(table.key().data(), table.key().size()),
                  json_object_member(&table.value(), "columns"));
    }
  }
  // Kinds are read after the tables, so a kind's "where" wins over the table's own for the same
  // column.
  if (const boost::json::object* kinds = json_object_member(schema, "kinds")) {
    for (const auto& kind : *kinds) {
      const boost::json::value* table = json_member(kind.value(), "table");
      if (!table || !table->is_string()) continue;
      add_columns(out, std::string_view(table->get_string().data(), table->get_string().size()),
                  json_object_member(&kind.value(), "columns"));
    }
  }
  return out;
}

AutoColumns read_auto_columns(const boost::json::value& client) {
  AutoColumns out;
  const boost::json::object* tables = json_object_member(json_member(client, "schema"), "tables");
  if (!tables) return out;
  for (const auto& table : *tables) {
    const boost::json::object* columns = json_object_member(&table.value(), "columns");
    if (!columns) continue;
    for (const auto& column : *columns) {
      const boost::json::value* flag = json_member(column.value(), "auto");
      // Only the Boolean true counts; the string "true" or the number 1 leaves the column out.
      if (flag && flag->is_bool() && flag->get_bool()) out[key_text(table.key())].insert(key_text(column.key()));
    }
  }
  return out;
}

std::optional<EngineError> ReferenceCheck::check(const WriteTransaction& transaction) const {
  if (conditions_.empty()) return std::nullopt;
  auto resolved = resolved_.get(transaction.shared_catalogue(),
                                [this](const Catalogue& catalogue) { return resolve(conditions_, catalogue); });
  if (!resolved->any) return std::nullopt;
  // References are followed outward from touched rows only; a touched row is not examined here as
  // the target of other rows.
  for (const TableRowId& touched : transaction.touched_rows()) {
    // The bounds test must come first, since the second test indexes by the same number.
    if (touched.table >= resolved->tables.size() || resolved->tables[touched.table].empty()) continue;
    auto row = transaction.get_row(touched.table, touched.id);
    if (!row) continue;
    for (const Resolved::CheckedColumn& column : resolved->tables[touched.table]) {
      if (column.position >= row->values.size()) continue;
      const auto* reference = row->values[column.position].get_if<Value::Reference>();
      // A cell that holds no Reference, such as Null, meets the conditions without a look-up.
      if (!reference) continue;
      auto target = transaction.get_row(column.target, reference->id);
      if (!target) continue;  // a dangling reference is the commit's own refusal
      for (const Resolved::Condition& condition : column.conditions) {
        static const Value kNull{};
        // A row may hold fewer cells than its table has columns; with five cells, target column 5
        // reads as Null instead of running past the end.
        const Value& held =
            condition.target_column < target->values.size() ? target->values[condition.target_column] : kNull;
        if (are_values_equal(condition.expected, held)) continue;
        // For ledger_account 12 and the condition {"group": false} the text reads "ledger_account
        // 12 has not group false, which this column asks".
        return EngineError::Invalid{touched.table, touched.id, column.position,
                                    column.target_name + " " + std::to_string(reference->id) + " has not " +
                                        condition.column + " " + condition.json + ", which this column asks"};
      }
    }
  }
  return std::nullopt;
}

}  // namespace tarnivel
