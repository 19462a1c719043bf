/*
 * Brings the catalogue in an engine's log to the release's schema, or tells why it cannot. An
 * empty log gets the release's catalogue as its first transaction. Otherwise the stored version
 * picks the migration steps to run, each in a write transaction of its own that changes the pages,
 * logs the resulting catalogue and commits. The stored catalogue is then read again from a new
 * snapshot and compared with the release, so the comparison sees what the steps committed.
 */
#include "engine/db/settle_catalogue.h"

#include <algorithm>

#include "engine/tables/catalogue_pages.h"
#include "engine/db/commit.h"
#include "engine/db/transaction_internals.h"

namespace tarnivel {

namespace {

// A hidden table counts as absent, so a stored table that has since been hidden is reported as
// lacking.
const Table* visible_table(const Catalogue& catalogue, std::string_view name) {
  for (const Table& t : catalogue.tables)
    if (!t.hidden && t.name == name) return &t;
  return nullptr;
}

const Column* visible_column(const Table& table, std::string_view name) {
  for (const Column& c : table.columns)
    if (!c.hidden && c.name == name) return &c;
  return nullptr;
}

SharedCatalogue stored_catalogue(Engine& engine) {
  PageSnapshot snapshot = begin_snapshot(engine.store);
  return catalogue_at(engine, snapshot);
}

// Adds the Catalogue operation of `version` over the write's current tables and installs it.
void log_catalogue(WriteTransaction& w, Version version) {
  // With a refusal set, as after a failed alter_schema, the pages may not hold the step's tables,
  // so no catalogue is made from them.
  TableWrite& rows = w.table_write();
  if (rows.refusal) return;
  auto catalogue = std::make_shared<const Catalogue>(Catalogue{version, clone_tables(w.catalogue().tables)});
  rows.pending.emplace_back(Op::Catalogue{catalogue});
  install_catalogue(rows.pages, catalogue);
}

// One-way: extra tables, columns or enum values in the stored catalogue pass, and the first lack
// found is returned.
std::expected<void, EngineError> compare(const Catalogue& stored, const ReleaseSchema& schema) {
  for (const Table& table : schema.tables) {
    if (table.hidden) continue;
    const Table* have = visible_table(stored, table.name);
    if (!have) return std::unexpected(EngineError::Other{"the log lacks table " + table.name});
    for (const Column& column : table.columns) {
      if (column.hidden) continue;
      std::string name = table.name + "." + column.name;
      const Column* kept = visible_column(*have, column.name);
      if (!kept) return std::unexpected(EngineError::Other{"the log lacks " + name});
      if (!(kept->ty == column.ty))
        return std::unexpected(EngineError::Other{name + " is " + std::string(column_type_word(kept->ty)) +
                                                  " in the log, " + std::string(column_type_word(column.ty)) +
                                                  " in the program"});
      for (const std::string& value : column.values)
        if (std::find(kept->values.begin(), kept->values.end(), value) == kept->values.end())
          return std::unexpected(EngineError::Other{name + " lacks " + value + " in the log"});
    }
  }
  return {};
}

}  // namespace

std::expected<void, EngineError> settle_catalogue(Engine& engine, const ReleaseSchema& schema) {
  std::uint64_t last_tx = 0;
  {
    auto log = engine.log.lock();
    last_tx = log->last_tx;
  }

  // No transaction was ever logged, so there is no stored catalogue to read and no migration to
  // run.
  if (last_tx == 0) {
    TransactionContext context;
    context.origin = Origin::System;
    WriteTransaction w = begin_write(engine, std::move(context));
    auto catalogue = std::make_shared<const Catalogue>(Catalogue{schema.version, clone_tables(schema.tables)});
    TableWrite& rows = w.table_write();
    rows.pending.emplace_back(Op::Catalogue{catalogue});
    install_catalogue(rows.pages, catalogue);
    if (auto done = commit(std::move(w)); !done) return std::unexpected(done.error());
    return {};
  }

  const Version stored_version = stored_catalogue(engine)->version;
  if (stored_version > schema.version)
    return std::unexpected(EngineError::OlderSoftware{stored_version, schema.version});

  for (const MigrationStep& step : schema.migrations) {
    // stored_version is not read again between steps. Writing versions as plain numbers, stored 2
    // and release 4 with steps 2, 3, 4, 5 run 3 and 4, in the order of the list.
    if (!(step.version > stored_version) || step.version > schema.version) continue;
    TransactionContext context;
    context.origin = Origin::Migration;
    context.reason = "to " + version_text(step.version);
    WriteTransaction w = begin_write(engine, std::move(context));
    for (const SchemaChange& change : step.first) w.alter_schema(clone_schema_change(change));
    // Returning before commit leaves this step unlogged, including the changes of step.first.
    if (!step.data_steps.empty()) {
      std::string names;
      for (const std::string& name : step.data_steps) names += (names.empty() ? "" : "; ") + name;
      return std::unexpected(
          EngineError::Other{version_text(step.version) + " needs a data step the program lacks: " + names});
    }
    for (const SchemaChange& change : step.second) w.alter_schema(clone_schema_change(change));
    // Must follow both groups of changes, since it copies the tables as the write holds them now.
    log_catalogue(w, step.version);
    if (auto done = commit(std::move(w)); !done) return std::unexpected(done.error());
  }

  return compare(*stored_catalogue(engine), schema);
}

}  // namespace tarnivel
