#include "logic/core/role_rights.h"

#include <optional>

#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

// The rights of the caller's first role; null when that role is unknown. `unlimited` is
// set for a caller without roles.
const Rights* rights_of(const RoleRights& rights, const std::vector<std::string>& roles, bool& unlimited) {
  unlimited = roles.empty();
  if (unlimited) return nullptr;
  auto it = rights.by_role.find(roles.front());
  return it == rights.by_role.end() ? nullptr : &it->second;
}

// The table of the row an attachment row is attached to; none for a row of another table
// or an attachment of no row. A table beyond the catalogue has the empty name, which no
// role may read or write.
std::optional<std::string_view> attached_table(const std::vector<Table>& tables, std::uint32_t table,
                                               const std::vector<Value>& values) {
  if (table >= tables.size() || tables[table].name != "attachment") return std::nullopt;
  const auto* owner = cell(tables[table], values, "attached_to").get_if<Value::AnyReference>();
  if (owner == nullptr) return std::nullopt;
  if (owner->table >= tables.size()) return std::string_view();
  return std::string_view(tables[owner->table].name);
}

}  // namespace

bool may_read_table(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view table) {
  bool unlimited = false;
  const Rights* role = rights_of(rights, roles, unlimited);
  if (unlimited) return true;
  return role && role->readable.contains(table);
}

bool may_write_table(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view table) {
  bool unlimited = false;
  const Rights* role = rights_of(rights, roles, unlimited);
  if (unlimited) return true;
  return role && role->writable.contains(table);
}

bool rights_allow(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view action) {
  bool unlimited = false;
  const Rights* role = rights_of(rights, roles, unlimited);
  if (unlimited) return true;
  if (!role) return false;
  auto table = rights.action_tables.find(action);
  if (table != rights.action_tables.end()) return role->writable.contains(table->second);
  return role->actions.contains(action);
}

bool may_run_report(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view report) {
  bool unlimited = false;
  const Rights* role = rights_of(rights, roles, unlimited);
  if (unlimited) return true;
  return role && role->reports.contains(report);
}

bool may_see_attached_row(const RoleRights& rights, const std::vector<std::string>& roles,
                          const std::vector<Table>& tables, std::uint32_t table, const std::vector<Value>& values) {
  std::optional<std::string_view> owner = attached_table(tables, table, values);
  return !owner || may_read_table(rights, roles, *owner);
}

bool may_change_attached_row(const RoleRights& rights, const std::vector<std::string>& roles,
                             const std::vector<Table>& tables, std::uint32_t table, const std::vector<Value>& values) {
  std::optional<std::string_view> owner = attached_table(tables, table, values);
  return !owner || may_write_table(rights, roles, *owner);
}

}  // namespace tarnivel
