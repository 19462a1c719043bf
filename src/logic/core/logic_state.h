// What the open server lends the business layer: the release in force (its action
// definitions, report names and words), the role rights, the auto columns, and the
// registry the runners look names up in. Built once at start and shared read-only by
// every thread.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>

#include "logic/core/module.h"
#include "logic/core/role_rights.h"

namespace tarnivel {

struct Release;

// Table name -> the columns that the server fills and a client may not give.
using AutoColumns = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

struct LogicState {
  const Release& release;
  const RoleRights& rights;
  const AutoColumns& auto_columns;
  std::span<const Module> modules;  // the registry; tests substitute their own
};

}  // namespace tarnivel
