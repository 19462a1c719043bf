/*
 * Walks the client schema of a release once per role and gathers what that role's screens grant
 * into a Rights value. rights_of_role expands the role, filters domains and then screens through
 * role_admits, and lets apply_screen add what each admitted screen gives. Only when all screens
 * are in does add_child_tables widen the writable set, and the readable set is then derived from
 * the finished writable one, so these steps must keep their order. Each role starts from an empty
 * Rights, so no role's result depends on another's.
 */
#include "logic/core/build_role_rights.h"

#include <boost/json.hpp>

#include <algorithm>
#include <optional>
#include <string_view>

#include "release/client_schema.h"
#include "release/release_document.h"
#include "release/release_json.h"

namespace tarnivel {
namespace {

using NameSet = std::set<std::string, std::less<>>;

// A "role" member restricts only when it is a text; the role must then be one of `roles`.
bool role_admits(const boost::json::value& entry, const std::vector<std::string>& roles) {
  std::optional<std::string_view> role = text_member(entry, "role");
  return !role || std::find(roles.begin(), roles.end(), *role) != roles.end();
}

// The pointer leads into release.tables and holds only while that vector is unchanged; a name the
// release lacks gives null.
const Table* release_table(const Release& release, std::string_view name) {
  for (const Table& table : release.tables)
    if (table.name == name) return &table;
  return nullptr;
}

void apply_screen(const Release& release, const boost::json::value& screen, Rights& rights) {
  std::optional<std::string> table;
  // "table" wins outright: when it is a text, "kind" is not read, even if no table of that name
  // exists.
  if (auto named = text_member(screen, "table")) {
    table = std::string(*named);
  } else if (auto kind = text_member(screen, "kind")) {
    if (auto found = release.kinds.find(*kind); found != release.kinds.end()) table = found->second;
  }
  std::optional<std::string_view> show = text_member(screen, "show");
  if (!show) return;
  if (*show == "overview" || *show == "calendar" || *show == "form") {
    // The name is not compared with release.tables here, so the writable set can hold a name
    // without a Table; rights_of_role passes over such names.
    if (table && !table->starts_with("server.")) rights.writable.insert(*table);
  } else if (*show == "report") {
    if (auto report = text_member(screen, "report")) rights.reports.emplace(*report);
    if (auto index = text_member(screen, "index")) {
      // "entry.date" makes "entry" readable; an index without a dot adds no table.
      if (std::size_t dot = index->find('.'); dot != std::string_view::npos)
        rights.readable.emplace(index->substr(0, dot));
    }
  } else if (*show == "action") {
    if (auto action = text_member(screen, "action")) rights.actions.emplace(*action);
  } else if (*show == "headers") {
    rights.writable.emplace("hidden_domain");
  }
}

// Children of writable tables, and their children in turn: one pass sees only the
// tables writable when it began.
void add_child_tables(const Release& release, NameSet& writable) {
  // With "a" writable, "b" a child of "a" and "c" a child of "b", a first pass in that order adds
  // "b", the next "c", and the third adds nothing and returns. Every further pass needs a new
  // name, so the loop ends even when tables refer to each other in a circle.
  for (;;) {
    std::vector<std::string> added;
    for (const Table& table : release.tables) {
      // A hidden table is not added, so its children gain nothing through it unless a screen made
      // it writable itself.
      if (table.hidden || writable.contains(table.name)) continue;
      const bool child = std::any_of(table.columns.begin(), table.columns.end(), [&](const Column& c) {
        return c.ty.kind == ColumnType::Kind::Reference && c.parent && writable.contains(c.ty.param);
      });
      if (child) added.push_back(table.name);
    }
    if (added.empty()) return;
    for (std::string& name : added) writable.insert(std::move(name));
  }
}

Rights rights_of_role(const Release& release, std::string_view role) {
  const std::vector<std::string> roles = expand_roles(release, role);
  Rights rights;
  const boost::json::value* schema = json_member(*release.client, "schema");
  if (const boost::json::object* domains = json_object_member(schema, "domains")) {
    for (const auto& domain : *domains) {
      if (!role_admits(domain.value(), roles)) continue;
      const boost::json::object* screens = json_object_member(&domain.value(), "screens");
      if (!screens) continue;
      for (const auto& screen : *screens)
        if (role_admits(screen.value(), roles)) apply_screen(release, screen.value(), rights);
    }
  }
  // Must come before the copy into readable, or the child tables would be writable but not
  // readable.
  add_child_tables(release, rights.writable);
  rights.readable.insert(rights.writable.begin(), rights.writable.end());
  for (const std::string& name : rights.writable) {
    const Table* table = release_table(release, name);
    if (!table) continue;
    // One step only: what the referenced tables refer to in turn is not added. Any Reference
    // column counts here, parent or not.
    for (const Column& column : table->columns)
      if (column.ty.kind == ColumnType::Kind::Reference) rights.readable.insert(column.ty.param);
  }
  for (const Table& table : release.tables)
    if (table.single) rights.readable.insert(table.name);
  rights.readable.emplace("hidden_domain");
  return rights;
}

}  // namespace

RoleRights build_role_rights(const Release& release) {
  RoleRights rights;
  // An action without a table gets no entry, so a reader of action_tables must expect a missing
  // name.
  for (const auto& [name, rule] : release.actions)
    if (rule.table) rights.action_tables[name] = *rule.table;
  for (const auto& [role, included] : release.roles) rights.by_role[role] = rights_of_role(release, role);
  return rights;
}

std::vector<std::string> access_roles_without_rights(const Release& release, const RoleRights& rights) {
  std::vector<std::string> out;
  for (const Table& table : release.server_tables) {
    if (table.name != "access" || table.hidden) continue;
    std::optional<std::size_t> role = visible_column_position(table, "role");
    if (!role) break;
    // These are the values the column's definition lists, not those stored in rows.
    for (const std::string& value : table.columns[*role].values)
      if (!rights.by_role.contains(value)) out.push_back(value);
    // The first visible "access" table decides; later ones are not looked at.
    break;
  }
  return out;
}

}  // namespace tarnivel
