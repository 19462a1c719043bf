#include "logic/core/role_rights.h"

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

}  // namespace tarnivel
