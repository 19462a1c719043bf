/*
 * Erases relations whose retention has ended, either one at an owner's request or all that are due
 * in a daily pass. Both ways compare retention_end with the administration's own today and leave
 * the erasing to erase_with_dependants inside a write transaction. The request checks in one read
 * transaction, erases in a second and reads the remains in a third; the pass collects ids from one
 * snapshot and then commits relation by relation. Commit consumes its transaction, so the
 * catalogue needed to word a refusal is taken beforehand.
 */
#include "server/backup/erase_relation.h"

#include <boost/json.hpp>

#include <cstdio>

#include "engine/db/commit.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/table_trees.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_error.h"
#include "logic/core/row_json.h"
#include "logic/common/erase_walk.h"
#include "server/backup/retention.h"
#include "server/state/server_state.h"
#include "types/time.h"

namespace tarnivel {

namespace {

// Text and line feed go out in one call so that lines from several threads do not mix, and the
// flush makes them visible at once when the stream is redirected to a file.
void print_to(std::FILE* stream, const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

TransactionContext retention_context() {
  TransactionContext context;
  context.origin = Origin::System;
  context.reason = "retention";
  return context;
}

// The relations of the administration that the pass erases today, in ascending id.
std::vector<std::uint64_t> relations_past_retention(Engine& engine) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  const std::int32_t today = today_for_administration(reader).today;
  std::optional<FoundTable> relations = reader.table_by_name("relation");
  std::vector<std::uint64_t> out;
  if (!relations) return out;
  // The pass reads every relation: only the `active` cell of each is made, and the
  // erased mark and the retention end are looked up for the inactive ones alone.
  const std::optional<std::size_t> active = visible_column_position(relations->table, "active");
  // Without the column no relation can be known to be inactive, so nothing is erased.
  if (!active) return out;
  RowScan scan = scan_rows_at_snapshot(reader.snapshot(), reader.catalogue().tables, relations->number);
  Value is_active;
  // The scan fills the same single value for each row, so it must be judged before the next step
  // overwrites it.
  while (std::optional<std::uint64_t> id = next_row_cells(scan, std::span(&*active, 1), std::span(&is_active, 1))) {
    // Only a stored false qualifies; a relation whose cell is Null is left alone.
    if (is_active != Value(Value::Boolean{false})) continue;
    // Erased relations can remain as rows, and without this test every later pass would erase them
    // again.
    if (read_erased_mark(reader.snapshot(), relations->number, *id)) continue;
    std::optional<std::int32_t> end = retention_end(reader, relations->number, *id);
    // The last day still belongs to the retention: with an end of 2026-03-15 the relation is
    // erased from 2026-03-16 on. erase_relation draws the same line.
    if (end && *end < today) out.push_back(*id);
  }
  return out;
}

}  // namespace

std::expected<std::vector<TableRowId>, ApiError> erase_in_transaction(Engine& engine, const TransactionContext& caller,
                                                                      std::uint32_t table, std::uint64_t id) {
  // The caller's context is copied so that origin and reason can be set; a reason the caller gave
  // is kept.
  TransactionContext context = caller;
  context.origin = Origin::Client;
  if (!context.reason) context.reason = "erase";
  WriteTransaction write = begin_write(engine, std::move(context));
  std::vector<TableRowId> erased = erase_with_dependants(write, table, id);
  // The catalogue is kept (it never changes), not its tables copied.
  const SharedCatalogue tables_catalogue = write.shared_catalogue();
  const std::vector<Table>& tables = tables_catalogue->tables;
  // The ids in the erased list describe stored changes only once this succeeds, so a refusal
  // returns the error without them.
  auto committed = commit(std::move(write));
  if (!committed) return std::unexpected(map_commit_error(tables, committed.error()));
  return erased;
}

std::optional<boost::json::object> touched_row_json(const ReadTransaction& reader, std::uint32_t table,
                                                    std::uint64_t id) {
  const std::vector<Table>& tables = reader.catalogue().tables;
  // The number may come from another transaction, so it is checked before it indexes this
  // catalogue.
  if (table >= tables.size()) return std::nullopt;
  std::optional<Row> row = reader.read_row(table, id);
  if (!row) return std::nullopt;
  boost::json::object out;
  out["table"] = tables[table].name;
  out["id"] = id;
  out["row"] = row_to_json(tables, table, *row);
  return out;
}

std::expected<boost::json::object, ApiError> erase_relation(Engine& engine, const TransactionContext& caller,
                                                            std::uint64_t id) {
  // Kept outside the block so that the table number survives while the read transaction ends
  // before the write begins.
  std::uint32_t table = 0;
  {
    ReadTransaction reader = begin_read(engine, caller);
    std::optional<FoundTable> relations = reader.table_by_name("relation");
    if (!relations || !reader.read_row(relations->number, id)) return std::unexpected(make_error(404, "missing"));
    table = relations->number;
    std::optional<std::int32_t> end = retention_end(reader, table, id);
    if (!end) return std::unexpected(make_error(404, "missing"));
    // With an end of 2026-03-15, a request on that day is refused with "until" "2026-03-15", and
    // one on the next day passes.
    if (*end >= today_for_administration(reader).today) {
      boost::json::object params;
      params["until"] = format_date(*end);
      return std::unexpected(set_error_params(make_error(409, "retention"), std::move(params)));
    }
  }
  auto erased = erase_in_transaction(engine, caller, table, id);
  if (!erased) return std::unexpected(std::move(erased.error()));

  // A new transaction is needed to see the rows as the erasure left them; those that are gone give
  // no entry.
  ReadTransaction reader = begin_read(engine, caller);
  boost::json::array rows;
  for (const TableRowId& row : *erased)
    if (std::optional<boost::json::object> entry = touched_row_json(reader, row.table, row.id))
      rows.emplace_back(std::move(*entry));
  boost::json::object answer;
  answer["rows"] = std::move(rows);
  return answer;
}

void run_retention_erasure(const ServerTables& state) {
  for (const auto& [id, engine] : state.administrations.snapshot()) {
    std::size_t count = 0;
    bool stopped = false;
    // The list is complete before the first erasure. Each relation has its own transaction, so a
    // refusal undoes that relation alone and the earlier ones stay erased.
    for (std::uint64_t relation : relations_past_retention(*engine)) {
      WriteTransaction write = begin_write(*engine, retention_context());
      // Looked up in each write transaction, so that the number fits the catalogue it is used
      // with.
      std::optional<FoundTable> relations = write.table_by_name("relation");
      if (!relations) break;
      erase_with_dependants(write, relations->number, relation);
      // The catalogue is kept (it never changes), not its tables copied.
      const SharedCatalogue tables_catalogue = write.shared_catalogue();
      const std::vector<Table>& tables = tables_catalogue->tables;
      auto committed = commit(std::move(write));
      if (!committed) {
        print_to(stderr, "administration " + std::to_string(id) + ": the retention clock stopped: " +
                             engine_error_text(committed.error(), &tables));
        stopped = true;
        // Ends this administration only; the outer loop goes on. The remaining relations still
        // lack the erased mark, so the next pass collects them again.
        break;
      }
      ++count;
    }
    // After a stop the error line is the only one printed, even when earlier relations were
    // erased.
    if (!stopped && count > 0)
      print_to(stdout, "administration " + std::to_string(id) + ": " + std::to_string(count) +
                           " relations past their retention erased");
  }
}

}  // namespace tarnivel
