/*
 * Picks the rows of a release that suit an administration and writes those it has not recorded
 * yet. add_shipped_rows works on an engine with transactions of its own, while ship_rows_in works
 * inside the caller's transaction. Both gather the tables, the recorded keys and the hidden
 * domains, then pass them to select_shipped_rows, which filters by headers and answers, prunes
 * empty groups and drops recorded rows. Writing records the keyed rows in turn, so a later call
 * leaves them out.
 */
#include "release/shipped_rows.h"

#include <boost/json.hpp>

#include <algorithm>
#include <set>

#include "engine/db/engine.h"
#include "release/release_document.h"
#include "release/release_json.h"
#include "types/json_text.h"

namespace tarnivel {
namespace {


// A row without a "$headers" list passes at any time; one with a list has to wait for onboarding.
// After that a single header that is not hidden is enough: ["a", "b"] passes with "a" hidden and
// fails with both hidden. An empty list fails too.
bool headers_test(const boost::json::value& row, bool onboarded, const std::vector<std::string>& hidden) {
  const boost::json::value* headers = json_member(row, "$headers");
  if (!headers || !headers->is_array()) return true;
  if (!onboarded) return false;
  for (const boost::json::value& header : headers->get_array())
    if (header.is_string() && std::find(hidden.begin(), hidden.end(), text_of(header.get_string())) == hidden.end())
      return true;
  return false;
}

// One matching question is enough; the others may differ or be unanswered. Options are compared as
// JSON values, so the text "1" does not match the number 1. An object without any match, even an
// empty one, fails.
bool answers_test(const boost::json::value& row, bool onboarded, const boost::json::object& answers) {
  const boost::json::value* selecting = json_member(row, "$answers");
  if (!selecting || !selecting->is_object()) return true;
  if (!onboarded) return false;
  for (const auto& member : selecting->get_object()) {
    if (!member.value().is_array()) continue;
    const boost::json::value* answer = answers.if_contains(member.key());
    if (!answer) continue;
    for (const boost::json::value& option : member.value().get_array())
      if (option == *answer) return true;
  }
  return false;
}

bool is_group(const boost::json::value& row) {
  const boost::json::value* group = json_member(row, "group");
  return group && group->is_bool() && group->get_bool();
}

}  // namespace

bool row_is_selected(const boost::json::value& row, bool onboarded, const std::vector<std::string>& hidden,
                     const boost::json::object& answers) {
  return headers_test(row, onboarded, hidden) && answers_test(row, onboarded, answers);
}

// Removes groups that no row names as "parent", repeating because a removal can empty the group
// above. With group B under group A and nothing under B, the first round drops B, the second drops
// A and the third finds nothing and returns. Each round that goes on removes at least one row, so
// the loop ends. Keys are pooled over all tables, so a parent "@x" in one table keeps a group "x"
// in another.
void prune_unreferenced_groups(RowBatch& tables) {
  for (;;) {
    std::set<std::string, std::less<>> referenced;
    for (const auto& [name, rows] : tables)
      for (const boost::json::value& row : rows)
        if (auto parent = text_member(row, "parent"); parent && parent->starts_with('@'))
          referenced.emplace(parent->substr(1));
    std::set<std::string, std::less<>> unreferenced;
    for (const auto& [name, rows] : tables)
      for (const boost::json::value& row : rows)
        if (auto key = text_member(row, "$key"); key && is_group(row) && !referenced.contains(*key))
          unreferenced.emplace(*key);
    if (unreferenced.empty()) return;
    for (auto& [name, rows] : tables) {
      boost::json::array kept;
      for (boost::json::value& row : rows) {
        auto key = text_member(row, "$key");
        if (is_group(row) && key && unreferenced.contains(*key)) continue;
        kept.push_back(std::move(row));
      }
      rows = std::move(kept);
    }
  }
}

// Matches on table number and key together, so the same key recorded for another table does not
// count. Rows without "$key" cannot be matched and are kept.
void unshipped_release_rows(boost::json::array& rows, std::uint32_t table, const KeyMap& recorded) {
  boost::json::array kept;
  for (boost::json::value& row : rows) {
    auto key = text_member(row, "$key");
    if (key && recorded.contains(std::pair<std::uint32_t, std::string>(table, std::string(*key)))) continue;
    kept.push_back(std::move(row));
  }
  rows = std::move(kept);
}

std::vector<std::string> read_hidden_domains(const RowSource& source) {
  std::vector<std::string> out;
  std::optional<FoundTable> table = source.table_by_name("hidden_domain");
  if (!table) return out;
  std::optional<std::size_t> column = visible_column_position(table->table, "domain");
  if (!column) return out;
  const std::vector<std::string>& names = table->table.columns[*column].values;
  for (const Row& row : source.rows_of_table(table->number)) {
    if (*column >= row.values.size()) continue;
    // The cell holds an index into the column's value names; an index past their end is passed
    // over, as is a cell of another type.
    if (const auto* choice = row.values[*column].get_if<Value::Enum>(); choice && choice->index < names.size())
      out.push_back(names[choice->index]);
  }
  return out;
}

std::vector<std::string> read_hidden_domains(Engine& engine) {
  TransactionContext context;
  context.origin = Origin::System;
  return read_hidden_domains(begin_read(engine, context));
}

TransactionContext shipping_context(const Release& release, std::string reason) {
  TransactionContext context;
  for (const auto& [role, included] : release.roles) context.roles.push_back(role);
  context.reason = std::move(reason);
  context.account = 0;
  context.origin = Origin::System;
  return context;
}

std::expected<RowBatch, std::string> select_shipped_rows(const Release& release, const std::vector<Table>& tables,
                                                         const KeyMap& recorded, bool onboarded,
                                                         const std::vector<std::string>& hidden,
                                                         const boost::json::object& answers) {
  RowBatch batch;
  const boost::json::object* rows = release.rows->if_object();
  if (!rows) return batch;
  RowBatch selected;
  for (const auto& member : *rows) {
    const boost::json::array* table_rows = member.value().if_array();
    if (!table_rows) continue;
    boost::json::array chosen;
    for (const boost::json::value& row : *table_rows)
      if (row_is_selected(row, onboarded, hidden, answers)) chosen.push_back(row);
    selected.emplace_back(std::string(member.key().data(), member.key().size()), std::move(chosen));
  }
  // Pruning comes before recorded rows are dropped. The other way round, a new group whose
  // children are all recorded would look empty and be lost.
  prune_unreferenced_groups(selected);
  for (auto& [name, table_rows] : selected) {
    // Looked up before the test for empty rows, so an unknown table is refused even when none of
    // its rows were selected.
    std::optional<FoundTable> table = find_table(tables, name);
    if (!table) return std::unexpected(name + ": the product ships rows for a table the release lacks");
    unshipped_release_rows(table_rows, table->number, recorded);
    // Tables left without rows stay out, so an empty batch tells the callers that there is nothing
    // to write.
    if (!table_rows.empty()) batch.emplace_back(std::move(name), std::move(table_rows));
  }
  return batch;
}

std::expected<std::uint64_t, std::string> add_shipped_rows(const Release& release, const SealingKey& key,
                                                          Engine& engine, std::optional<std::string_view> language,
                                                          bool onboarded,
                                                          const std::optional<std::vector<std::string>>& hidden,
                                                          const boost::json::object& answers) {
  if (!release.rows->is_object()) return 0;
  // What the administration holds already, and its tables, as they stand now. The
  // transaction only reads and is dropped.
  KeyMap recorded;
  std::vector<Table> tables;
  {
    WriteTransaction reader = begin_write(engine, shipping_context(release, "reading the shipped rows"));
    tables = reader.catalogue().tables;
    recorded = shipped_key_map(reader);
  }
  // A given list replaces the engine's, and a given empty list means that nothing is hidden; only
  // an absent one is read from the engine.
  const std::vector<std::string> hidden_domains = hidden ? *hidden : read_hidden_domains(engine);
  auto batch = select_shipped_rows(release, tables, recorded, onboarded, hidden_domains, answers);
  if (!batch) return std::unexpected(batch.error());
  if (batch->empty()) return 0;
  return record_shipped_rows(engine, key,
                             shipping_context(release, "the rows the product ships, " + version_text(release.version)),
                             *batch, language, true);
}

// Reads tables, records and hidden domains through the given transaction, so the selection rests
// on what that transaction sees. Committing is left to the caller, who must drop the transaction
// on a fault from the writing.
std::expected<BatchWrite, std::string> ship_rows_in(WriteTransaction& transaction, const Release& release,
                                                    const SealingKey& key, std::optional<std::string_view> language,
                                                    bool onboarded, const boost::json::object& answers) {
  if (!release.rows->is_object()) return BatchWrite{};
  const std::vector<Table> tables = transaction.catalogue().tables;
  auto batch = select_shipped_rows(release, tables, shipped_key_map(transaction), onboarded,
                                   read_hidden_domains(transaction), answers);
  if (!batch) return std::unexpected(batch.error());
  if (batch->empty()) return BatchWrite{};
  // Only the roles are used here, to decide which restricted columns may be filled, so the reason
  // can stay empty.
  const std::vector<std::string> roles = shipping_context(release, {}).roles;
  return write_row_batch(transaction, key, roles, *batch, language, true);
}

}  // namespace tarnivel
