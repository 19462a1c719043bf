/*
 * Turns the "migration" array of a release document into two sets of schema changes, one for the
 * administration and one for the server's own database. Changes are handled in document order: the
 * first key picks the branch, the target is cut at its dots, and the branch checks the parts it
 * needs before it builds the change. Tables, columns and indexes are read from the change object
 * by the release's definition readers. The first change that cannot be read ends the whole reading
 * with its reason, so a caller gets both migrations complete or neither.
 */
#include "release/migrations.h"

#include <boost/json.hpp>

#include "release/release_json.h"
#include "release/release_tables.h"
#include "types/json_writer.h"

namespace tarnivel {

namespace {

// A text with n dots gives n + 1 parts, empty ones included: "relation.vat_number" gives
// "relation" and "vat_number", and an empty text gives one empty part. The result is therefore
// never empty.
std::vector<std::string> split_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

constexpr std::string_view kServerPrefix = "server.";

}  // namespace

std::expected<std::string, std::string> migration_target_part(const std::vector<std::string>& parts, std::size_t n,
                                                              std::string_view change, std::string_view target) {
  if (n < parts.size()) return parts[n];
  std::string message(change);
  message += ' ';
  append_json_string(message, target);
  message += ": incomplete";
  return std::unexpected(std::move(message));
}

std::expected<ReleaseMigrations, std::string> read_migration(const boost::json::value& document, Version version) {
  ReleaseMigrations out;
  // Both versions are set before the first return, so a document without changes still gives two
  // migrations that know their release.
  out.administration.version = version;
  out.server.version = version;
  const auto* list_value = json_member(document, "migration");
  const auto* list = list_value ? list_value->if_array() : nullptr;
  if (list == nullptr) return out;

  for (const auto& element : *list) {
    const auto* change = element.if_object();
    if (change == nullptr) return std::unexpected(std::string("a change is an object"));
    if (change->empty()) return std::unexpected(std::string("an empty change"));
    // The object keeps its keys in the order they were written, so the first one names the change.
    // The check above must come first, since an empty object has no element to refer to.
    const auto& first = *change->begin();
    const std::string key(first.key().data(), first.key().size());
    const boost::json::value& target_value = first.value();

    // Data steps are handled before the test for a text target, because their value may be a list.
    // Their names keep the "server." prefix, whereas a target loses it below.
    if (key == "data") {
      for (auto& name : strings_of(target_value)) {
        if (name.starts_with(kServerPrefix))
          out.server.data_steps.push_back(std::move(name));
        else
          out.administration.data_steps.push_back(std::move(name));
      }
      continue;
    }
    if (!target_value.is_string()) return std::unexpected(std::string("a change names its target"));
    const std::string_view target(target_value.get_string().data(), target_value.get_string().size());
    const bool on_server = target.starts_with(kServerPrefix);
    // With the prefix cut off, "server.account.email" gives "account" and "email", so the branches
    // below find the table in part 0 and the column in part 1 for either database.
    const std::vector<std::string> parts = split_parts(on_server ? target.substr(kServerPrefix.size()) : target);
    const std::string_view context = on_server ? "server" : "administration";
    ReleaseMigration& migration = on_server ? out.server : out.administration;
    std::string to;
    if (const auto* t = change->if_contains("to"); t != nullptr && t->is_string())
      to.assign(t->get_string().data(), t->get_string().size());

    // The refusal quotes the whole target, prefix included: an add_column on "relation" has no
    // part 1 and gives: add_column "relation": incomplete.
    auto part = [&](std::size_t n) { return migration_target_part(parts, n, key, target); };
    // The kinds of a table as this document defines it (for per-kind column settings).
    auto kinds_of = [&](const std::string& table) {
      const auto* section = json_member(document, on_server ? "server" : "tables");
      const auto* definition = json_member(section, table);
      return definition ? table_def_kinds(*definition) : std::vector<std::string>{};
    };

    if (key == "add_table") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      // The change object itself is passed as the definition, so the keys that describe the table
      // stand beside "add_table", not in an object of their own.
      auto table = read_table_def(context, *table_name, element);
      if (!table) return std::unexpected(table.error());
      migration.before_data.emplace_back(SchemaChange::AddTable{std::move(*table)});
    } else if (key == "rename_table") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      migration.before_data.emplace_back(SchemaChange::RenameTable{std::move(*table_name), std::move(to)});
    } else if (key == "add_column" || key == "set_column") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      auto column_name = part(1);
      if (!column_name) return std::unexpected(column_name.error());
      // The table name is still read here, by this call and by kinds_of, so it may be moved only
      // in the lines after. A table the document does not define gives no kinds.
      auto column = read_column_def(context, *table_name, *column_name, element, kinds_of(*table_name));
      if (!column) return std::unexpected(column.error());
      // The choice of list decides when the change is applied, whatever the document's order: a
      // set_column written ahead of an add_column still comes after it. Document order holds only
      // within one list.
      if (key == "add_column")
        migration.before_data.emplace_back(SchemaChange::AddColumn{std::move(*table_name), std::move(*column)});
      else
        migration.after_data.emplace_back(SchemaChange::SetColumn{std::move(*table_name), std::move(*column)});
    } else if (key == "rename_column") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      auto column_name = part(1);
      if (!column_name) return std::unexpected(column_name.error());
      migration.before_data.emplace_back(
          SchemaChange::RenameColumn{std::move(*table_name), std::move(*column_name), std::move(to)});
    } else if (key == "add_enum_value" || key == "rename_enum_value") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      auto column_name = part(1);
      if (!column_name) return std::unexpected(column_name.error());
      auto value = part(2);
      if (!value) return std::unexpected(value.error());
      if (key == "add_enum_value")
        migration.before_data.emplace_back(
            SchemaChange::AddEnumValue{std::move(*table_name), std::move(*column_name), std::move(*value)});
      else
        migration.before_data.emplace_back(SchemaChange::RenameEnumValue{
            std::move(*table_name), std::move(*column_name), std::move(*value), std::move(to)});
    } else if (key == "hide_table") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      migration.after_data.emplace_back(SchemaChange::HideTable{std::move(*table_name)});
    } else if (key == "hide_column") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      auto column_name = part(1);
      if (!column_name) return std::unexpected(column_name.error());
      migration.after_data.emplace_back(SchemaChange::HideColumn{std::move(*table_name), std::move(*column_name)});
    } else if (key == "add_index") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      auto index_name = part(1);
      if (!index_name) return std::unexpected(index_name.error());
      auto index = read_index_def(*index_name, element);
      if (!index) return std::unexpected(index.error());
      migration.after_data.emplace_back(SchemaChange::AddIndex{std::move(*table_name), std::move(*index)});
    } else if (key == "drop_index") {
      auto table_name = part(0);
      if (!table_name) return std::unexpected(table_name.error());
      auto index_name = part(1);
      if (!index_name) return std::unexpected(index_name.error());
      migration.after_data.emplace_back(SchemaChange::DropIndex{std::move(*table_name), std::move(*index_name)});
    } else {
      // An unknown change is refused, not passed over, since skipping it would leave the engine
      // with a schema that differs from what the release describes.
      return std::unexpected("an unknown change " + key);
    }
  }
  return out;
}

}  // namespace tarnivel
