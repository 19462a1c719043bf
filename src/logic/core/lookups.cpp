/*
 * Read-only lookups for the business layer: words in the administration's language, visible
 * domains, shipped rows, and rows found through an index or a reference. For a word,
 * administration_language picks the language, word_of finds the JSON value and word_text takes the
 * text from it; the public functions differ in what they return when that fails. The three
 * shipped-row lookups differ in how much they check before and after reading. When a table is not
 * found, the functions return an empty result or a default instead of an error, so callers must
 * handle that case.
 */
#include "logic/core/lookups.h"

#include <boost/json.hpp>

#include <algorithm>

#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/logic_state.h"
#include "logic/core/module.h"
#include "release/release_document.h"

namespace tarnivel {
namespace {

// The language of the administration: `settings` row 1's `language` cell as text, an
// Enum choice counting only when `enum_counts`; "nl" otherwise.
std::string administration_language(const RowSource& source, bool enum_counts) {
  auto settings = settings_row_of(source);
  if (settings) {
    const Table& table = settings->table.table;
    const auto& values = settings->row.values;
    // A non-empty text always wins over an enum choice. With enum_counts false, an empty text
    // leads straight to "nl" even if the cell holds a choice, so look_up_word and
    // look_up_word_or_tail can use different languages for the same administration.
    std::string_view text = cell_text(cell(table, values, "language"));
    if (text.empty() && enum_counts) {
      if (auto choice = enum_choice_of(table, values, "language")) text = *choice;
    }
    // The text is only a view, and the settings row it was read from ends with this block, so it
    // is copied.
    if (!text.empty()) return std::string(text);
  }
  return "nl";
}

// words[language][key] of the release's client words; null when absent.
const boost::json::value* word_of(const Release& release, std::string_view language, std::string_view key) {
  const boost::json::value* words = json_member(*release.client, "words");
  const boost::json::value* in_language = json_member(words, language);
  return json_member(in_language, key);
}

// The text of a word: a string, or a list whose first element is a string.
std::optional<std::string> word_text(const boost::json::value* word) {
  if (!word) return std::nullopt;
  // An empty string counts as a word and is returned as such; only a missing or unsuitable value
  // makes the callers fall back.
  if (word->is_string()) return std::string(word->get_string());
  // ["invoice", "invoices"] gives "invoice"; an empty list gives nothing.
  if (word->is_array() && !word->get_array().empty() && word->get_array().front().is_string()) {
    return std::string(word->get_array().front().get_string());
  }
  return std::nullopt;
}

}  // namespace

std::string word_in_language(const Release& release, std::string_view language, std::string_view key) {
  // No other language is tried: a word missing in this one comes back as its key, so "status.open"
  // stays "status.open".
  if (auto text = word_text(word_of(release, language, key))) return *text;
  return std::string(key);
}

std::string look_up_word(const ActionCall& call, std::string_view key) {
  return word_in_language(call.server.release, administration_language(call.transaction, false), key);
}

std::string look_up_word_or_tail(const LogicState& server, const RowSource& source, std::string_view key) {
  const boost::json::value* word = word_of(server.release, administration_language(source, true), key);
  if (auto text = word_text(word)) return *text;
  if (word && word->is_array()) return std::string(key);  // a list that does not start with a string
  // Reached when the word is absent or is neither a string nor a list: "status.open" becomes
  // "open", and a key without a dot is returned whole.
  auto dot = key.rfind('.');
  return std::string(dot == std::string_view::npos ? key : key.substr(dot + 1));
}

bool is_domain_visible(const RowSource& source, std::string_view domain) {
  auto table = source.table_by_name("hidden_domain");
  if (!table) return true;
  // A domain for which enum_value gives null is reported as not visible before any row is read,
  // although no row hides it. Without the table itself, by contrast, every domain is visible.
  if (enum_value(table->table, "domain", domain).is_null()) return false;
  for (const Row& row : source.rows_of_table(table->number)) {
    if (is_choice(table->table, row.values, "domain", domain)) return false;
  }
  return true;
}

// Takes the first entry found through the index "key" whose "row" cell holds a reference. It does
// not check that the reference leads to the named table; find_shipped_row does.
std::optional<std::uint64_t> shipped_row_id(const RowSource& source, std::string_view table, std::string_view key) {
  auto shipped = source.table_by_name("shipped");
  if (!shipped) return std::nullopt;
  // The values must follow the order of the index's columns, table before key.
  const Value values[] = {Value::Text{std::string(table)}, Value::Code{std::string(key)}};
  for (std::uint64_t id : ids_by_index(source, *shipped, "key", values)) {
    auto row = source.get_row(shipped->number, id);
    if (!row) continue;
    // An entry whose "row" cell holds something else is passed over and the search goes on.
    if (const auto* target = cell(shipped->table, *row, "row").get_if<Value::AnyReference>()) return target->id;
  }
  return std::nullopt;
}

// For a catalogue whose "shipped" table may lack some of the columns: tests all three, then leaves
// the search to shipped_row_id. The index itself is not tested.
std::optional<std::uint64_t> shipped_row_id_checked(const RowSource& source, std::string_view table,
                                                    std::string_view key) {
  auto shipped = source.table_by_name("shipped");
  if (!shipped) return std::nullopt;
  for (std::string_view column : {"table", "key", "row"}) {
    if (!has_column(shipped->table, column)) return std::nullopt;
  }
  return shipped_row_id(source, table, key);
}

// The strictest of the three: the named table must exist, both texts must match exactly, and the
// reference must lead to that table.
std::optional<std::uint64_t> find_shipped_row(const RowSource& source, std::string_view table,
                                              std::string_view key) {
  auto shipped = table_having_columns(source.catalogue().tables, "shipped", {"table", "key", "row"});
  if (!shipped) return std::nullopt;
  auto target = source.table_by_name(table);
  if (!target) return std::nullopt;
  // Through the index on (table, key) where the release has it, so that a hook naming a
  // shipped account reads its own entry rather than every shipped row. The index folds
  // case, so the texts are compared as ever; rows of one folded key come in id order. An
  // empty key also matches a Null cell, which the index keeps apart: read as ever.
  const auto& indexes = shipped->table.indexes;
  // The index must be called "key", since it is looked up by that name below, and must begin with
  // these two columns in this order; further columns may follow.
  const bool indexed = !key.empty() && std::any_of(indexes.begin(), indexes.end(), [](const Index& index) {
    return index.name == "key" && std::holds_alternative<IndexKind::Ordered>(index.kind.v) &&
           index.columns.size() >= 2 && index.columns[0] == "table" && index.columns[1] == "key";
  });
  const Value values[] = {Value::Text{std::string(table)}, Value::Code{std::string(key)}};
  // Both ways feed the same loop, which checks every row again, so the index only narrows what is
  // read and does not decide the match.
  const std::vector<Row> rows = indexed
                                    ? source.get_rows(shipped->number, ids_by_index(source, *shipped, "key", values))
                                    : source.rows_of_table(shipped->number);
  for (const Row& row : rows) {
    if (cell_text(cell(shipped->table, row, "table")) != table) continue;
    // The index may return "bank" and "Bank" for the key "Bank"; this comparison keeps only the
    // second.
    if (cell_text(cell(shipped->table, row, "key")) != key) continue;
    const auto* reference = cell(shipped->table, row, "row").get_if<Value::AnyReference>();
    // An entry that refers to a row of another table does not end the search.
    if (reference && reference->table == target->number) return reference->id;
  }
  return std::nullopt;
}

// The ids come back in ascending order whatever order the index gives: 9, 4 becomes 4, 9. Only one
// value is given, so the reference must be the index's first column.
std::vector<std::uint64_t> ids_referring_to(const RowReader& source, const FoundTable& table, std::string_view index,
                                            std::uint64_t id) {
  const Value key[] = {Value::Reference{id}};
  auto ids = ids_by_index(source, table, index, key);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// When several journals have the type, the first in the table's row order is returned.
std::optional<std::uint64_t> journal_of_type(const RowSource& source, std::string_view type) {
  auto journal = source.table_by_name("journal");
  if (!journal || !has_column(journal->table, "type")) return std::nullopt;
  for (const Row& row : source.rows_of_table(journal->number)) {
    if (is_choice(journal->table, row.values, "type", type)) return row.id;
  }
  return std::nullopt;
}

// Rows keep the order of the index, unlike the result of ids_referring_to. An id without a row is
// left out, so there may be fewer rows than ids.
std::vector<Row> find_rows_by_index(const RowReader& source, const FoundTable& table, std::string_view index,
                                    std::span<const Value> values) {
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(source, table, index, values)) {
    if (auto row = source.get_row(table.number, id)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::vector<Row> rows_referring_to(const RowReader& source, const FoundTable& table, std::string_view index,
                                   std::uint64_t id) {
  const Value key[] = {Value::Reference{id}};
  return find_rows_by_index(source, table, index, key);
}

// Finds the rows through the transaction's own list of references, so the column needs no index. A
// column that is not visible, or is not a Reference, gives no rows.
std::vector<Row> rows_referencing(const WriteTransaction& transaction, const FoundTable& table,
                                  std::string_view column, std::uint64_t id) {
  std::vector<Row> rows;
  const std::optional<std::size_t> at = visible_column_position(table.table, column);
  if (!at) return rows;
  const ColumnType& type = table.table.columns[*at].ty;
  if (type.kind != ColumnType::Kind::Reference) return rows;
  // The column names its target table, while references_to wants its number.
  const std::optional<std::uint32_t> target = table_position(transaction.catalogue().tables, type.param);
  if (!target) return rows;
  std::vector<std::uint64_t> ids;
  for (const TableRowId& referring : transaction.references_to(*target, id))
    if (referring.table == table.number) ids.push_back(referring.id);
  // A row can occur more than once in the list, and unique removes only neighbours, hence the sort
  // first: 7, 3, 7 becomes 3, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (Row& row : transaction.get_rows(table.number, ids)) {
    // The list is not limited to one column: a row may refer to the id through another column of
    // the same table. Only rows whose given column holds the id are kept.
    const Value* held = cell_at(at, row);
    if (held != nullptr && reference_id(*held) == id) rows.push_back(std::move(row));
  }
  return rows;
}

// The table's number is taken from `tables` but used on `source`, so both must belong to the same
// catalogue. Any step that finds nothing gives the empty text.
std::string referenced_row_name(const std::vector<Table>& tables, const RowSource& source, std::string_view table,
                                const Value& reference) {
  auto found = find_table(tables, table);
  if (!found) return "";
  auto id = reference_id(reference);
  if (!id) return "";
  auto row = source.get_row(found->number, *id);
  if (!row) return "";
  return std::string(cell_text(cell(found->table, *row, "name")));
}

Value now_value() { return Value::Timestamp{system_now_micros()}; }

// The first entry of client.schema.app.languages, or "nl" when the list is absent, empty or starts
// with something other than a string; administration_language ends on the same "nl".
std::string default_language(const Release& release) {
  const boost::json::value* languages =
      json_member(json_member(json_member(*release.client, "schema"), "app"), "languages");
  if (languages && languages->is_array() && !languages->get_array().empty() &&
      languages->get_array().front().is_string()) {
    return std::string(languages->get_array().front().get_string());
  }
  return "nl";
}

std::vector<AdministrationEntry> administration_entries(const Table& table, std::span<const Row> rows,
                                                        std::string_view fallback_language) {
  std::vector<AdministrationEntry> entries;
  // Without the "active" column no row can count as active, so the result is empty rather than
  // every row.
  if (!has_column(table, "active")) return entries;
  for (const Row& row : rows) {
    if (!are_values_equal(cell(table, row, "active"), Value::Boolean{true})) continue;
    auto choice = enum_choice_of(table, row.values, "language");
    // The texts are copied into the entry, which therefore stays valid after the rows are gone. A
    // row without a language choice takes the fallback.
    entries.push_back(AdministrationEntry{std::string(cell_text(cell(table, row, "name"))),
                                          std::string(cell_text(cell(table, row, "directory"))), row.id,
                                          std::string(choice ? *choice : fallback_language)});
  }
  return entries;
}

}  // namespace tarnivel
