// Onboarding: the owner's answers to the release's onboarding questions, and what they
// make of an administration: the domains it shows (the others are rows of its table
// `hidden_domain`), the shipped rows its answers and domains select, the values the
// chosen options "set", and the answers themselves (server table `onboarding_answer`).
//
// The question tree (client.schema.onboarding): question key -> {"options": {option ->
// {"domains": [names], "set": {"table.column": value}, "given": {other question ->
// {its option -> {"domains", "set"}}}, "then": a tree of further questions}}}. A question
// under "then" of option O of question Q is named Q + "." + O + "." + its key; answers,
// "given" and the shipped rows' "$answers" use these full names.
//
// The domains (client.schema.domains, in order; a key a domain's definition lacks is
// taken from the header of that name in client.headers): "always" true keeps a domain
// on; "from" "domain" keeps it off unless chosen or brought; "brings" names domains that
// come with it. A domain no option names is on unless its "from" is "domain".
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/engine_error.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct Release;
struct TransactionContext;
class ServerTables;
class WriteTransaction;
enum class Origin : std::uint8_t;


struct OnboardingChoice {
  std::set<std::string, std::less<>> asked;   // every question asked, answered or not
  std::set<std::string, std::less<>> chosen;  // domains the answers switch on
  std::vector<std::pair<std::string, boost::json::value>> assignments;  // "table.column" -> value, in order
};

// Walks the tree in its order: each question is asked; an answered one must hold a text
// (name + ": an option") naming one of its options (name + ": no option " + answer);
// the option's effects apply, then those of its "given" entries that the answers meet,
// then its "then" questions.
std::expected<void, std::string> evaluate_onboarding(const boost::json::value& tree, std::string_view prefix,
                                                     const boost::json::object& answers, OnboardingChoice& choice);

// Every domain that any option, "given" effect or nested question of the tree names.
void onboarding_domains(const boost::json::value& tree, std::set<std::string, std::less<>>& controlled);

// The domains of the release with their definitions, in order.
std::vector<std::pair<std::string, boost::json::object>> release_domains(const Release& release);

// The domains that start out on: every domain that is "always" on, or is not controlled
// and whose "from" is not "domain", in order; then the chosen names in byte order.
std::vector<std::string> initial_domains(const std::set<std::string, std::less<>>& chosen,
                                         const std::vector<std::pair<std::string, boost::json::object>>& domains,
                                         const std::set<std::string, std::less<>>& controlled);

// The release's domains, in order, that the chosen ones leave off (after "brings").
std::vector<std::string> hidden_domains_of(const Release& release, const OnboardingChoice& choice);

// Makes sure the fiscal year and the period that hold today's date (in the zone of the
// settings row) exist in the transaction; the refusal Other with the text of
// period_of_date when they cannot be made.
std::optional<EngineError> ensure_period_of_today(WriteTransaction& transaction);

// Applies the answers to the administration and stores them; the hidden domains in the
// domains' order, or the refusal:
//   400 "invalid" why name + ": an option" / name + ": no option " + answer / "no
//       question " + name              answers that the tree does not take
//   404 "missing"                      no visible `hidden_domain` table
//   500 "invalid" why "the rows the product ships: " + text
//   400 "invalid" why "set " + key / "set " + key + ": no shipped row " + value
//   the cell parser's refusal of a set value; a commit's refusal (map_commit_error)
// The hidden domains, the shipped rows and the set values are written in one transaction
// of the administration (with `context`, its origin replaced by `origin`), the answers in
// one of the server, committed right after it: a refusal leaves both as they were.
// Lock order: the administration's log lock before the server's.
std::expected<std::vector<std::string>, ApiError> apply_onboarding(ServerTables& state, Engine& administration,
                                                                   std::uint64_t administration_id,
                                                                   const TransactionContext& context,
                                                                   const boost::json::object& answers, Origin origin);

// The name of the `language` choice of the administration's row; the release's default
// language when there is no row or no valid choice.
std::string administration_language(const ServerTables& state, std::uint64_t administration_id);

// The stored answers, question -> option, in the order of the index `administration`
// (by question); {} without any.
boost::json::object onboarding_answers(const ServerTables& state, std::uint64_t administration_id);

// PUT /a/{adm}/onboarding after the owner check: the body (empty: {}; else a JSON
// object, 400 "invalid" why "a JSON object" or the reader's text) applied with origin
// Client for the caller; the answer {"answers": the body's object as received, "hidden":
// [...]}.
std::expected<std::string, ApiError> put_onboarding(ServerTables& state, Engine& administration,
                                                    std::uint64_t administration_id, const TransactionContext& caller,
                                                    std::string_view body);

// GET /a/{adm}/onboarding after the owner check: {"answers": {...}}.
std::string get_onboarding(const ServerTables& state, std::uint64_t administration_id);

// The routes: the session (401 "session", 429 "pace"), then the caller's access as an
// owner (404 "missing", 403 "role"), then the above. The body is looked at only after
// the owner check.
std::expected<std::string, ApiError> put_onboarding_route(ServerTables& state, const std::string* authorization,
                                                          std::uint64_t administration_id, std::string_view body);
std::expected<std::string, ApiError> get_onboarding_route(const ServerTables& state, const std::string* authorization,
                                                          std::uint64_t administration_id);

// Ships into an open administration the rows it lacks, as the server does for each
// administration it opens: onboarded when it has stored answers or a hidden domain.
// Prints "administration " + name + ": " + count + " rows the product ships added" on
// the standard output when rows were added, and "administration " + name + ": the rows
// the product ships were not added: " + text on the standard error on a fault.
void ship_rows_at_open(ServerTables& state, Engine& administration, std::uint64_t administration_id,
                       std::string_view name);

// After a row was committed into a table flagged single: the rows that waited for it.
// Onboarded when the administration has stored answers. A fault is printed on the
// standard error ("administration " + id + ": the rows the product ships were not added:
// " + text); the insert stands.
void ship_rows_after_single_insert(ServerTables& state, Engine& administration, std::uint64_t administration_id);

// 500 "invalid": the rows the product ships could not be written; `text` says why.
ApiError shipping_error(std::string_view text);

}  // namespace tarnivel
