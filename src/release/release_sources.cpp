/*
 * Joins the manifest and its source files into one JSON document, and cross-checks a finished
 * release for names that point nowhere. assemble_release copies the manifest's other members
 * first, merges the sources in listed order through merge_into, and last walks the directory for
 * files left out; it stops at the first fault. check_release works on the Release record instead
 * and collects its faults into one list.
 */
#include "release/release_sources.h"

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

#include "release/release_json.h"
#include "release/rows_from_json.h"

namespace tarnivel {

namespace {

constexpr std::string_view kManifest = "release.json";

std::string key_text(const boost::json::key_value_pair& entry) {
  return std::string(entry.key().data(), entry.key().size());
}

// Merges `from` into `into`; `where` is the dotted path of `into` for messages.
std::expected<void, std::string> merge_into(boost::json::object& into, const boost::json::object& from,
                                            const std::string& where) {
  // Goes down a level only while both sides are objects. Sources giving {"client": {"a": 1}} and
  // {"client": {"b": 2}} end as one "client" with both members, while a second "a" is refused as
  // client.a. A refusal leaves `into` partly merged, so the caller has to drop it, as
  // assemble_release does.
  for (const auto& entry : from) {
    const std::string key = key_text(entry);
    const std::string path = where.empty() ? key : where + "." + key;
    auto* present = into.if_contains(key);
    if (present == nullptr) {
      into[key] = entry.value();
      continue;
    }
    // The rows a table ships may come from several sources (each module ships its own
    // ledger accounts, journals and settings): they follow each other in manifest order.
    if (where == "rows" && present->is_array() && entry.value().is_array()) {
      // Applies exactly one level below the top-level "rows"; an array at another path falls
      // through to the refusal below.
      for (const auto& row : entry.value().get_array()) present->get_array().push_back(row);
      continue;
    }
    // The two values are not compared, so giving the same text twice is refused as well.
    if (!present->is_object() || !entry.value().is_object())
      return std::unexpected(path + " is given by an earlier source too");
    auto merged = merge_into(present->get_object(), entry.value().get_object(), path);
    if (!merged) return merged;
  }
  return {};
}

// A hidden table counts as missing.
bool table_exists(const std::vector<Table>& tables, std::string_view name) {
  return std::any_of(tables.begin(), tables.end(), [&](const Table& t) { return t.name == name && !t.hidden; });
}

}  // namespace

std::expected<std::string, std::string> assemble_release(const std::string& directory) {
  namespace fs = std::filesystem;
  const std::string manifest_path = (fs::path(directory) / kManifest).string();
  auto manifest = read_release_json(manifest_path);
  if (!manifest) return std::unexpected(manifest.error());
  if (!manifest->is_object()) return std::unexpected(manifest_path + ": the manifest is an object");
  const auto* sources_value = manifest->get_object().if_contains("sources");
  const auto* sources = sources_value ? sources_value->if_array() : nullptr;
  if (sources == nullptr || sources->empty())
    return std::unexpected(manifest_path + ": \"sources\" lists the source files");

  boost::json::object document;
  // The manifest's members go in before the sources, so a source that gives "version" again
  // collides with it and is refused.
  for (const auto& entry : manifest->get_object())
    if (entry.key() != "sources") document[entry.key()] = entry.value();

  std::set<std::string> listed;
  for (const auto& source : *sources) {
    if (!source.is_string()) return std::unexpected(manifest_path + ": \"sources\" holds file names");
    const std::string name(source.get_string().data(), source.get_string().size());
    const fs::path file = fs::path(directory) / name;
    // Normalising makes "a/../b.json" and "b.json" one entry, so a second spelling cannot merge
    // the same file twice. It works on the path text alone and does not look at the disk.
    if (!listed.insert(file.lexically_normal().string()).second)
      return std::unexpected(manifest_path + ": " + name + " is listed twice");
    auto content = read_release_json(file.string());
    if (!content) return std::unexpected(content.error());
    if (!content->is_object()) return std::unexpected(file.string() + ": a source is a JSON object");
    auto merged = merge_into(document, content->get_object(), "");
    if (!merged) return std::unexpected(file.string() + ": " + merged.error());
  }

  // Every .json file under the directory is the manifest or a listed source: a file the
  // manifest forgets would silently leave its definitions out of the product.
  std::error_code ec;
  // A failed step lands in ec and ends the loop, so the check after the loop is what tells a
  // broken walk from a finished one.
  for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".json") continue;
    const std::string normal = it->path().lexically_normal().string();
    // A release.json in a subdirectory is not exempt and has to be listed like other sources.
    if (it->path().filename() == kManifest && it->path().parent_path() == fs::path(directory)) continue;
    if (listed.count(normal) == 0)
      return std::unexpected(it->path().string() + ": a release source that " + std::string(kManifest) +
                             " does not list");
  }
  if (ec) return std::unexpected(directory + ": " + ec.message());

  return compact_json(boost::json::value(std::move(document)));
}

std::vector<std::string> check_release(const Release& release) {
  std::vector<std::string> faults;
  if (const auto* rows = release.rows->if_object()) {
    for (const auto& entry : *rows) {
      const std::string table = key_text(entry);
      if (!table_exists(release.tables, table)) faults.push_back("rows are shipped for the missing table " + table);
      // Only a keyed row is recorded as shipped; one without a key would ship again at
      // every start.
      if (const auto* list = entry.value().if_array())
        for (std::size_t position = 0; position < list->size(); ++position) {
          // json_member gives nullptr for a row that is not an object, so such a row is reported
          // here as having no $key.
          const boost::json::value* key = json_member((*list)[position], "$key");
          if (!key || !key->is_string() || key->get_string().empty())
            faults.push_back("the shipped row " + row_locator(table, position, std::nullopt) + " has no $key");
        }
    }
  }
  for (const auto& [name, rule] : release.actions)
    if (rule.table && !table_exists(release.tables, *rule.table))
      faults.push_back("the action " + name + " works on the missing table " + *rule.table);
  for (const auto& [name, table] : release.kinds)
    if (!table_exists(release.tables, table)) faults.push_back("the kind " + name + " lives in the missing table " + table);
  // An included role must be a key of `roles` itself, even when it includes nothing further.
  for (const auto& [name, includes] : release.roles)
    for (const auto& included : includes)
      if (release.roles.find(included) == release.roles.end())
        faults.push_back("the role " + name + " includes the missing role " + included);
  for (const auto& [table, columns] : release.private_columns) {
    // Searches the server's own tables, not the administration's, and keeps the iterator because
    // the columns are checked against the same table below.
    auto found = std::find_if(release.server_tables.begin(), release.server_tables.end(),
                              [&](const Table& t) { return t.name == table; });
    // The loop must move on here: the column checks below read through `found`, which is not
    // allowed at the end position.
    if (found == release.server_tables.end()) {
      faults.push_back("the private columns name the missing server table " + table);
      continue;
    }
    for (const auto& column : columns)
      if (std::none_of(found->columns.begin(), found->columns.end(), [&](const Column& c) { return c.name == column; }))
        faults.push_back("the private column " + table + "." + column + " is missing");
  }
  return faults;
}

}  // namespace tarnivel
