// Each role's rights, derived from the screens of the release's client schema: a role may
// work with exactly what the screens visible to it show.
//
//   client.schema.domains   domain -> {"role", "screens": {screen -> {"role", "table",
//                           "kind", "show", "report", "index", "action"}}}
//
// A domain or screen whose "role" is a text that is not among the role's expanded roles
// (the role with every role it includes) is passed over. A screen's table is its "table",
// else the table of its "kind". By "show":
//   "overview", "calendar", "form"  the table becomes writable (never a "server." table)
//   "report"                        "report" joins the reports; the table before the first
//                                   "." of "index" becomes readable
//   "action"                        "action" joins the actions
//   "headers"                       "hidden_domain" becomes writable
// Then, in passes until nothing is added, every visible table with a parent Reference
// column to a table writable when the pass began becomes writable; every writable table
// is readable, and so is every table a writable table references; every single table
// and "hidden_domain" are readable by everyone. Parts of the wrong JSON form count as
// absent: the build never fails.
#pragma once

#include <string>
#include <vector>

#include "logic/core/role_rights.h"

namespace tarnivel {

struct Release;

RoleRights build_role_rights(const Release& release);

// The values of the `role` column of the server table `access` that the rights have no
// entry for, in column order. Such a role may do nothing in any administration; the
// server reports them when it opens.
std::vector<std::string> access_roles_without_rights(const Release& release, const RoleRights& rights);

}  // namespace tarnivel
