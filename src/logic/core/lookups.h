// Read-side look-ups that many business modules share: the administration's word for a
// key, whether a business domain is switched on, the row the release ships under a key,
// the journal of a type, rows through a named index, the name of a referenced row, the
// current time as a cell, and the administrations the server opens at start. None refuses anything: what is missing
// gives a fixed fallback. None writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

class RowReader;
class RowSource;
class WriteTransaction;
struct ActionCall;
struct LogicState;
struct Release;

// The release's word for the key in the administration's language (the text of the
// `language` cell of `settings` row 1; "nl" without one): a string word, or the first
// element of a list of strings; else the key itself.
std::string look_up_word(const ActionCall& call, std::string_view key);
// The same, but the language may also be an Enum choice, and a word that is absent, or
// neither a string nor a list, gives the part of the key after its last "." (a list
// that does not start with a string gives the whole key).
std::string look_up_word_or_tail(const LogicState& server, const RowSource& source, std::string_view key);
// The word in a given language: words[language][key] as look_up_word takes it, else the
// key itself.
std::string word_in_language(const Release& release, std::string_view language, std::string_view key);

// False when the release's `hidden_domain` table switches the domain off, or when the
// domain is not one of its `domain` column's choices; true without that table.
bool is_domain_visible(const RowSource& source, std::string_view domain);

// The id of the row the release ships in `table` under `key` (the `shipped` table's
// index `key`): the first of its rows whose `row` holds an AnyReference.
std::optional<std::uint64_t> shipped_row_id(const RowSource& source, std::string_view table, std::string_view key);
// The same, but none unless `shipped` has the visible columns `table`, `key` and `row`.
std::optional<std::uint64_t> shipped_row_id_checked(const RowSource& source, std::string_view table,
                                                    std::string_view key);

// The id of the row the product shipped in `table` under `key`, through the index `key`
// on (table, key) of `shipped` where there is one, else by a scan of it (visible
// `table`, `key` and `row` required): the first row, by id, whose `table` and
// `key` texts equal the names (a Null cell is the empty text) and whose `row` is an
// AnyReference into that very table. None when there is no such row, or `table` is not
// a visible table.
std::optional<std::uint64_t> find_shipped_row(const RowSource& source, std::string_view table,
                                              std::string_view key);

// The ids, ascending, of the rows whose entries in the named index begin with
// Reference(id); empty when the table has no index of that name.
std::vector<std::uint64_t> ids_referring_to(const RowReader& source, const FoundTable& table, std::string_view index,
                                            std::uint64_t id);

// The rows whose entries in the named index begin with Reference(id), in index order;
// empty when the table has no index of that name. Rows gone since the look-up are left out.
std::vector<Row> rows_referring_to(const RowReader& source, const FoundTable& table, std::string_view index,
                                   std::uint64_t id);

// The rows of the table whose Reference column `column` names the row `id` of the table
// the column refers to, as the transaction holds them, in ascending id: found through the
// engine's references to that row, so no index of the column is needed and the work
// grows with the rows naming it, not with the table. Empty when the column is absent or
// no Reference.
std::vector<Row> rows_referencing(const WriteTransaction& transaction, const FoundTable& table,
                                  std::string_view column, std::uint64_t id);

// The first journal, by id, whose `type` is the choice of that name.
std::optional<std::uint64_t> journal_of_type(const RowSource& source, std::string_view type);

// The rows whose entries in the named index begin with the values, in index order;
// empty when the table has no such index. Rows gone since the look-up are left out.
std::vector<Row> find_rows_by_index(const RowReader& source, const FoundTable& table, std::string_view index,
                                    std::span<const Value> values);

// The `name` of the row in the named table with the Reference's id (whatever table the
// reference was made for), exactly as stored when it is a Text, Code or Checked cell;
// the empty text for a missing table, row or name, or a cell that is no Reference.
std::string referenced_row_name(const std::vector<Table>& tables, const RowSource& source, std::string_view table,
                                const Value& cell);

// The current time as a Timestamp cell (0 before 1970).
Value now_value();

// The first of the client schema's "app" "languages", else "nl".
std::string default_language(const Release& release);

struct AdministrationEntry {
  std::string name;
  std::string directory;
  std::uint64_t id = 0;
  std::string language;
  bool operator==(const AdministrationEntry&) const = default;
};
// The rows of the server table `administration` (ascending id) whose `active` is the
// Boolean true, as the entries to open at start; no entries when the table lacks a
// visible `active`. A language that is no valid choice gives `fallback_language`.
std::vector<AdministrationEntry> administration_entries(const Table& table, std::span<const Row> rows,
                                                        std::string_view fallback_language);

}  // namespace tarnivel
