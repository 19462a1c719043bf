// The requests of the action and report routes, apart from HTTP. Both authenticate the
// session (401 "session", 429 "pace") and bind the caller to the administration (404
// "missing") before anything else, then hand the name and the body's arguments to the
// business layer's runners (logic/run_action.h, logic/run_report.h), whose answers and
// refusals pass through unchanged.
//
// Body of an action (an empty body is {}; not JSON: 400 "invalid" with the reader's
// text; JSON but no object: 400 "invalid" why "a JSON object"); every key is optional
// and a key of the wrong kind counts as absent:
//   "id"      the target row: a JSON integer from 0 to 2^64-1 (a negative number, a
//             fraction, a string or null is no id)
//   "params"  the arguments: an object (anything else is handed on as {})
// A report reads only "params".
//
// Two action names never reach the registry: "backup" (the body is not read at all) and
// "erase" (owner only, checked before the body: 403 "role"; then the body as above and a
// usable "id", else 400 "required" column "id"). Names compare byte for byte.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

class ServerTables;

// POST /a/{adm}/actions/{name}: {"rows": [{"table", "id", "row", "made"} ...]} as compact
// JSON.
std::expected<std::string, ApiError> action_request(ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm, std::string_view name, std::string_view body);

// POST /a/{adm}/reports/{name}: {"columns", "rows", and "marks" when there are any},
// run in the administration's language.
std::expected<std::string, ApiError> report_request(ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm, std::string_view name, std::string_view body);

// The body's "id" when it is one (see above); none otherwise.
std::optional<std::uint64_t> target_id_of(const boost::json::object& body);
// A copy of the body's "params" when it is an object; {} otherwise.
boost::json::object params_of(const boost::json::object& body);

}  // namespace tarnivel
