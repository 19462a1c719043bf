// What each role of the client schema may do inside an administration: the tables it may
// write and read, the actions that name no table it may run, and the reports it may ask
// for. Built once at start from the release's client schema (by the server) and read by
// every request without a lock.
//
// The look-ups decide by the first role of the caller's role list alone (the roles it
// includes are already folded into its rights). A caller without roles is the system's
// own work and is not limited. A role the rights do not know may do nothing: rights
// deny by default, so a release whose schema forgets a role does not open everything to
// it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

struct Rights {
  std::set<std::string, std::less<>> writable;
  std::set<std::string, std::less<>> readable;  // holds every writable table too
  std::set<std::string, std::less<>> actions;   // actions that name no table
  std::set<std::string, std::less<>> reports;
};

struct RoleRights {
  std::map<std::string, Rights, std::less<>> by_role;
  std::map<std::string, std::string, std::less<>> action_tables;  // action -> its table
};

bool may_read_table(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view table);
bool may_write_table(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view table);
// An action that names a table is allowed when that table is writable; another action
// when the role's actions hold it.
bool rights_allow(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view action);
bool may_run_report(const RoleRights& rights, const std::vector<std::string>& roles, std::string_view report);

// An `attachment` row belongs to the row its `attached_to` names: its name and its file
// show what that row holds (a dossier's copy, a payslip, a payment file), so the
// attachment has that row's table's rights. A caller sees it (in reads, queries,
// histories, events and as a download) only when its roles may read that table, and
// changes or deletes it only when they may write it. An attachment of no row, and every
// row of another table, goes by its own table's rights alone. `values` are the row's
// cells as the caller reads them (or as a write would leave them); `tables` is the
// catalogue `table` is a position of.
bool may_see_attached_row(const RoleRights& rights, const std::vector<std::string>& roles,
                          const std::vector<Table>& tables, std::uint32_t table, const std::vector<Value>& values);
bool may_change_attached_row(const RoleRights& rights, const std::vector<std::string>& roles,
                             const std::vector<Table>& tables, std::uint32_t table, const std::vector<Value>& values);

}  // namespace tarnivel
