// Migrations: how the schema of the release before becomes this release's.
//
// The document's "migration" is an array of change objects. The first key of a change
// names it and its value is the target, dot-separated parts ("relation.vat_number");
// a target beginning "server." belongs to the server's own database and its parts are
// the rest. The other keys are the change's arguments ("to", or a table, column or
// index definition). "data" names data steps instead (a text or a list of texts; a
// name beginning "server." is the server's).
//
//   add_table, rename_table, add_column, rename_column, add_enum_value,
//   rename_enum_value                        -> before_data
//   hide_table, set_column, hide_column, add_index, drop_index -> after_data
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

// One release's schema changes for one kind of engine. The engine open applies
// before_data, refuses a migration that names data steps, then applies after_data.
struct ReleaseMigration {
  Version version;  // of the release that carries it
  std::vector<SchemaChange> before_data;
  std::vector<std::string> data_steps;
  std::vector<SchemaChange> after_data;
  bool operator==(const ReleaseMigration&) const = default;
};

struct ReleaseMigrations {
  ReleaseMigration administration;
  ReleaseMigration server;
};

// Reads the document's "migration" (none, or not an array: two empty migrations).
// Columns that a change defines take the kinds of their table as the document defines
// it under "tables" (or "server").
std::expected<ReleaseMigrations, std::string> read_migration(const boost::json::value& document, Version version);

// The n-th part of a target, or change + " " + target as a JSON text + ": incomplete".
std::expected<std::string, std::string> migration_target_part(const std::vector<std::string>& parts, std::size_t n,
                                                              std::string_view change, std::string_view target);

}  // namespace tarnivel
