/*
 * Turns an action or report call into one run of the business layer and its answer into JSON text.
 * Both requests take the same path: the grant gives the access, the body is parsed, target_id_of
 * and params_of pick out the arguments, and the runner's result goes through serialized. Two
 * action names branch off before the shared parse. A refusal at one step returns at once, so the
 * later steps do not run.
 */
#include "server/actions/action_requests.h"

#include <boost/json.hpp>

#include <algorithm>
#include <utility>

#include "logic/core/logic_state.h"
#include "logic/core/run_action.h"
#include "logic/core/run_report.h"
#include "server/accounts/access.h"
#include "server/backup/backups.h"
#include "server/backup/erase_relation.h"
#include "server/administrations/onboarding.h"
#include "server/rows/query_filter.h"
#include "server/state/rows_json.h"
#include "server/state/server_state.h"

namespace tarnivel {
namespace {

std::expected<std::string, ApiError> serialized(std::expected<boost::json::object, ApiError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return boost::json::serialize(*answer);
}

// Parses the body itself, because action_request hands it over unread; that keeps the role check
// ahead of errors in the JSON.
std::expected<boost::json::object, ApiError> erase_request(const AdministrationAccess& access,
                                                           std::string_view body) {
  if (!access.caller.has_role("owner")) return std::unexpected(make_error(403, "role"));
  auto request = parse_json_object_body(body);
  if (!request) return std::unexpected(std::move(request.error()));
  std::optional<std::uint64_t> id = target_id_of(*request);
  // Tests that an id is there, not its value: an id of 0 passes and goes on to erase_relation.
  if (!id) return std::unexpected(set_error_column(make_error(400, "required"), "id"));
  return erase_relation(*access.administration, access.caller, *id);
}

}  // namespace

std::optional<std::uint64_t> target_id_of(const boost::json::object& body) {
  const boost::json::value* id = body.if_contains("id");
  return id ? json_whole_u64(*id) : std::nullopt;
}

// Returns a copy, so the arguments do not depend on how long the parsed body lives.
boost::json::object params_of(const boost::json::object& body) {
  const boost::json::value* params = body.if_contains("params");
  if (params && params->is_object()) return params->get_object();
  return {};
}

std::expected<std::string, ApiError> action_request(ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm, std::string_view name, std::string_view body) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  // A reference into `granted`, which must therefore stay in scope until the runner has returned.
  const AdministrationAccess& access = granted->access;
  if (name == "backup") return serialized(request_backup(state, adm, access.caller));
  if (name == "erase") return serialized(erase_request(access, body));

  auto request = parse_json_object_body(body);
  if (!request) return std::unexpected(std::move(request.error()));
  // A missing id is no refusal here: the empty optional goes to run_action as it is.
  const std::optional<std::uint64_t> id = target_id_of(*request);
  const boost::json::object params = params_of(*request);
  return serialized(run_action(state.logic_state(), *access.administration, access.caller, name, id, params));
}

std::expected<std::string, ApiError> report_request(ServerTables& state, const std::string* authorization,
                                                    std::uint64_t adm, std::string_view name, std::string_view body) {
  auto granted = grant_administration(state, authorization, adm);
  if (!granted) return std::unexpected(std::move(granted.error()));
  auto request = parse_json_object_body(body);
  if (!request) return std::unexpected(std::move(request.error()));
  const boost::json::object params = params_of(*request);
  // Looked up only after the grant and the parse have succeeded, so a refused call does not cost
  // this read.
  const std::string language = administration_language(state, adm);
  const AdministrationAccess& access = granted->access;
  return serialized(run_report(state.logic_state(), *access.administration, access.caller, language, name, params));
}

}  // namespace tarnivel
