// The link between an `access` row of the server and a person of the administration: its
// `employee` cell, a plain Integer holding the id of a `relation` row of kind "employee"
// (the two live in separate engines, so no reference can tie them). Only server
// administrators change it; every other cell of an access row is the server's own.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "types/api_error.h"

namespace tarnivel {

class ServerTables;
struct SessionContext;

// Sets or clears the employee of access row `row_id` of administration
// `administration_id`. `set` holds only "employee": a relation id, or null / absent to
// clear the link. The answer's JSON text is {"row": the access row as written}, private
// columns left out. Refusals, the first one winning, nothing written:
//   403 "role"       the caller is not a server administrator
//   400 "auto"       a key of `set` other than "employee" (column: that key)
//   400 "invalid"    why "an employee is a relation's id", column "employee"
//   404 "missing"    the administration is not open or has no visible `relation` table
//   400 "invalid"    why "no row " + id, column "employee"
//   400 "kind"       the relation is not of the kind "employee", column "employee"
//   401 "session"    the caller, checked again in the write (recheck_administrator): its
//                    session or account is gone or the account no longer active since
//                    it authenticated; 403 "role" when no longer a server administrator
//   404 "missing"    no such access row, or one of another administration
//   409 "conflict"   `expect` is not the row's tx; field "row": the row as stored
//   the commit's refusal (map_commit_error); 404 "missing" when the row is gone after it
std::expected<std::string, ApiError> save_employee_access(ServerTables& state, const SessionContext& caller,
                                                          std::uint64_t administration_id, std::uint64_t row_id,
                                                          std::uint64_t expect, const boost::json::object& set);

}  // namespace tarnivel
