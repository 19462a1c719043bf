/*
 * Turns an owner's answers to a tree of questions into writes on two engines: hidden domains,
 * shipped rows and set values in the administration, the answers themselves in the server.
 * apply_onboarding carries the main path: evaluate_onboarding walks the tree and gathers effects
 * in an OnboardingChoice, hidden_domains_of works out which domains stay off, and two write
 * transactions are filled before either is committed. Inside the administration's transaction the
 * order counts, because shipped rows depend on the domains and set values may refer to shipped
 * rows. The stored answers are read back for the GET route and whenever rows are shipped later, at
 * opening or after an insert into a single table.
 */
#include "server/administrations/onboarding.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_error.h"
#include "logic/core/lookups.h"
#include "logic/ledger/periods.h"
#include "release/release_document.h"
#include "release/release_json.h"
#include "release/rows_from_json.h"
#include "release/shipped_rows.h"
#include "server/accounts/access.h"
#include "server/state/rows_json.h"
#include "server/state/server_rows.h"
#include "server/accounts/session_auth.h"
#include "server/state/server_state.h"
#include "server/state/value_context_impl.h"
#include "types/stop.h"
#include "server/state/account_rows.h"
#include "types/json_text.h"

namespace tarnivel {
namespace {

using NameSet = std::set<std::string, std::less<>>;

// The view points into the object that owns the member, so a caller copies it when the text must
// outlive that object.
std::string_view key_text(const boost::json::key_value_pair& member) {
  return std::string_view(member.key().data(), member.key().size());
}

// Only adds to `choice`. A domain named by two options is kept once, since `chosen` is a set, but
// a key set twice is kept twice in `assignments` and applied in that order. Parts of another JSON
// type than expected are passed over without an error.
void apply_option_effects(const boost::json::value& effect, OnboardingChoice& choice) {
  if (const boost::json::value* domains = json_member(effect, "domains"); domains && domains->is_array())
    for (const boost::json::value& domain : domains->get_array())
      if (domain.is_string()) choice.chosen.emplace(text_of(domain.get_string()));
  // The values are copied as raw JSON; whether the table, the column and the value fit is decided
  // only in apply_assignment.
  if (const boost::json::value* set = json_member(effect, "set"); set && set->is_object())
    for (const auto& entry : set->get_object()) choice.assignments.emplace_back(std::string(key_text(entry)), entry.value());
}

// Collects the names alone and ignores "set", because onboarding_domains asks what an option could
// switch on, not what it writes.
void effect_domains(const boost::json::value& effect, NameSet& controlled) {
  if (const boost::json::value* domains = json_member(effect, "domains"); domains && domains->is_array())
    for (const boost::json::value& domain : domains->get_array())
      if (domain.is_string()) controlled.emplace(text_of(domain.get_string()));
}

// Rewrites the hidden domains: every row goes, then one row per hidden name the column
// lists.
std::expected<void, ApiError> write_hidden_domains(WriteTransaction& w, const std::vector<std::string>& hidden) {
  std::optional<FoundTable> table = w.table_by_name("hidden_domain");
  if (!table) return std::unexpected(make_error(404, "missing"));
  for (const Row& row : w.rows_of_table(table->number)) remove_row(w, table->number, row.id, row.tx);
  std::optional<std::size_t> column = visible_column_position(table->table, "domain");
  for (const std::string& name : hidden) {
    if (!column) break;
    // `domain` is a choice column, so a name is stored as one of its values; a name the column
    // does not list is skipped rather than refused.
    std::optional<Value> choice = enum_value_by_name(table->table, "domain", name);
    if (!choice) continue;
    std::vector<Value> values(table->table.columns.size());
    values[*column] = std::move(*choice);
    // The outcome is not looked at here: apply_onboarding asks w.refusal() as soon as this
    // function returns.
    add_row(w, table->number, std::move(values));
  }
  return {};
}

// Writes one "set" value into row 1 of the named table. The key has no room for a row id, so it
// suits tables whose one row is row 1. The value passes through the cell parser with the caller's
// roles, and a refusal leaves the row unwritten.
std::expected<void, ApiError> apply_assignment(WriteTransaction& w, const std::vector<Table>& tables,
                                               const KeyMap& shipped, const std::string& key,
                                               const boost::json::value& given, const std::vector<std::string>& roles,
                                               const ValueContext& context) {
  // Splits at the first dot: "settings.zone" has it at position 8, giving table "settings" and
  // column "zone". Any further dot would stay in the column name.
  const std::size_t dot = key.find('.');
  if (dot == std::string::npos) return std::unexpected(make_invalid_error_fmt1(key));
  std::optional<FoundTable> table = find_table(tables, std::string_view(key).substr(0, dot));
  if (!table) return std::unexpected(make_invalid_error_fmt1(key));
  const std::string column = key.substr(dot + 1);

  boost::json::value value = given;
  // A leading "@" has a meaning only for a reference column. In a column of another kind, or one
  // that is not visible, the text goes to the parser as it stands, "@" included.
  if (given.is_string() && text_of(given.get_string()).starts_with('@')) {
    std::optional<std::size_t> at = visible_column_position(table->table, column);
    if (at && table->table.columns[*at].ty.kind == ColumnType::Kind::Reference) {
      std::optional<FoundTable> target = find_table(tables, table->table.columns[*at].ty.param);
      if (!target) return std::unexpected(make_invalid_error_fmt1(key));
      const std::string_view text = text_of(given.get_string());
      // Shipped rows are found by table number and key together, so the same key may occur in two
      // tables. For "@high" the "@" is cut off, "high" is looked up in the table the column refers
      // to, and the row's id replaces the text.
      auto found = shipped.find(std::pair<std::uint32_t, std::string>(target->number, std::string(text.substr(1))));
      if (found == shipped.end()) return std::unexpected(make_invalid_error_fmt2(key, text));
      value = found->second;
    }
  }
  // Only this one cell is handed to the parser; the other columns keep what `values` already
  // holds.
  boost::json::object cells;
  cells[column] = std::move(value);

  std::optional<Row> current = w.get_row(table->number, 1);
  // Moving the values out leaves `current` itself engaged, so it can still decide below between
  // changing and adding, and still supply the row's tx.
  std::vector<Value> values = current ? std::move(current->values) : std::vector<Value>(table->table.columns.size());
  // Gives each column a position, even when the stored row held fewer values than the table has
  // columns.
  values.resize(table->table.columns.size());
  if (auto parsed = parse_row_values(tables, table->number, values, cells, roles, context); !parsed)
    return std::unexpected(std::move(parsed.error()));
  if (current)
    change_row(w, table->number, 1, current->tx, std::move(values));
  else
    add_row(w, table->number, std::move(values));
  return {};
}

// Tells whether a refused commit points at a row that shipping wrote, so that the fault is
// reported as one of the shipped rows and not of the owner's request.
bool refusal_names_written_row(const EngineError& refusal, const BatchWrite& shipped) {
  return std::visit(
      [&](const auto& e) {
        // Chosen at compile time for each kind of refusal: one without both a table and an id
        // cannot name a row and gives false.
        if constexpr (requires { e.table; e.id; })
          return shipped.written.contains({e.table, e.id});
        else
          return false;
      },
      refusal.v);
}

// Text and newline go out in one write, because administrations are opened on several threads and
// two lines could otherwise mix. The flush makes the line appear at once when the stream is
// redirected to a file.
void print_line(std::FILE* stream, const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

// Effects gathered before an error stay in `choice`, so a caller must discard it on a refusal, as
// apply_onboarding does by returning.
std::expected<void, std::string> evaluate_onboarding(const boost::json::value& tree, std::string_view prefix,
                                                     const boost::json::object& answers, OnboardingChoice& choice) {
  const boost::json::object* questions = tree.if_object();
  // A tree that is not an object asks nothing and succeeds; with such a tree at the top,
  // apply_onboarding then refuses any answer as "no question".
  if (!questions) return {};
  for (const auto& question : *questions) {
    // The prefix is empty only at the top. Question "vat" with option "yes" calls this function
    // again with "vat.yes", so a nested "rate" is named "vat.yes.rate".
    const std::string name =
        prefix.empty() ? std::string(key_text(question)) : std::string(prefix) + "." + std::string(key_text(question));
    // Recorded before the answer is looked up, so an unanswered question counts as asked. A
    // question below an option that was not chosen is not reached and stays out, which is how
    // apply_onboarding detects an answer to it.
    choice.asked.insert(name);
    const boost::json::value* answer = answers.if_contains(name);
    if (!answer) continue;
    if (!answer->is_string()) return std::unexpected(name + ": an option");
    const std::string_view chosen = text_of(answer->get_string());
    const boost::json::value* option = json_member(json_member(question.value(), "options"), chosen);
    if (!option) return std::unexpected(name + ": no option " + std::string(chosen));
    apply_option_effects(*option, choice);
    if (const boost::json::value* given = json_member(*option, "given"); given && given->is_object()) {
      for (const auto& entry : given->get_object()) {
        // The other answer is read straight from `answers`, so it does not matter whether that
        // question comes earlier or later in the tree.
        const boost::json::value* other = answers.if_contains(entry.key());
        // No error is raised here for an answer that is not a text: if its question is asked, its
        // own turn in the walk refuses it.
        if (!other || !other->is_string()) continue;
        if (const boost::json::value* effect = json_member(entry.value(), text_of(other->get_string())))
          apply_option_effects(*effect, choice);
      }
    }
    if (const boost::json::value* then = json_member(*option, "then"))
      if (auto nested = evaluate_onboarding(*then, name + "." + std::string(chosen), answers, choice); !nested)
        return nested;
  }
  return {};
}

// Unlike evaluate_onboarding this follows all options, whatever was answered, so the result
// depends on the tree alone. A domain in it is left to the answers: initial_domains does not turn
// it on by default.
void onboarding_domains(const boost::json::value& tree, NameSet& controlled) {
  const boost::json::object* questions = tree.if_object();
  if (!questions) return;
  for (const auto& question : *questions) {
    const boost::json::value* options = json_member(question.value(), "options");
    if (!options || !options->is_object()) continue;
    for (const auto& option : options->get_object()) {
      effect_domains(option.value(), controlled);
      // `entry` is another question and `effect` one of its options, hence the two loops before an
      // effect is reached.
      if (const boost::json::value* given = json_member(option.value(), "given"); given && given->is_object())
        for (const auto& entry : given->get_object())
          if (entry.value().is_object())
            for (const auto& effect : entry.value().get_object()) effect_domains(effect.value(), controlled);
      if (const boost::json::value* then = json_member(option.value(), "then")) onboarding_domains(*then, controlled);
    }
  }
}

std::vector<std::pair<std::string, boost::json::object>> release_domains(const Release& release) {
  // Both `client` and `headers` of the release must be set, since they are dereferenced without a
  // check.
  const boost::json::value* schema_domains = json_member(json_member(*release.client, "schema"), "domains");
  const boost::json::object* headers = release.headers->if_object();
  // The schema's list decides which domains exist and in what order; the headers serve as the list
  // only when the schema has no such object. With neither, the result is empty.
  const boost::json::object* list =
      schema_domains && schema_domains->is_object() ? &schema_domains->get_object() : headers;
  std::vector<std::pair<std::string, boost::json::object>> out;
  if (!list) return out;
  for (const auto& entry : *list) {
    // A copy, so that filling in keys leaves the release untouched. A definition that is not an
    // object becomes an empty one, which the header can then fill.
    boost::json::object definition = entry.value().is_object() ? entry.value().get_object() : boost::json::object();
    const boost::json::value* header = headers ? headers->if_contains(entry.key()) : nullptr;
    // Presence decides, not the value: "always" false in the definition stands even when the
    // header says true.
    if (header && header->is_object())
      for (std::string_view key : {"always", "from", "brings"})
        if (!definition.contains(key))
          if (const boost::json::value* value = header->get_object().if_contains(key)) definition[key] = *value;
    // A vector keeps the release's order, which hidden_domains_of passes on to its own result.
    out.emplace_back(std::string(key_text(entry)), std::move(definition));
  }
  return out;
}

std::vector<std::string> initial_domains(const NameSet& chosen,
                                         const std::vector<std::pair<std::string, boost::json::object>>& domains,
                                         const NameSet& controlled) {
  std::vector<std::string> out;
  for (const auto& [name, definition] : domains) {
    const boost::json::value* always = definition.if_contains("always");
    const boost::json::value* from = definition.if_contains("from");
    // Only the JSON value true counts; a text "true" or the number 1 does not.
    const bool is_always = always && always->is_bool() && always->get_bool();
    const bool from_domain = from && from->is_string() && text_of(from->get_string()) == "domain";
    // With A "always" on, B "from" "domain", C named by an option and D plain, this takes A and D;
    // choosing C then gives A, D, C.
    if (is_always || (!from_domain && !controlled.contains(name))) out.push_back(name);
  }
  // The result may hold a name twice, or one the release does not define; hidden_domains_of drops
  // both.
  out.insert(out.end(), chosen.begin(), chosen.end());
  return out;
}

// Follows "brings" from the starting domains with a work list until nothing new turns up, then
// returns the domains that were not reached.
std::vector<std::string> hidden_domains_of(const Release& release, const OnboardingChoice& choice) {
  const auto domains = release_domains(release);
  NameSet controlled;
  onboarding_domains(*release.onboarding, controlled);
  std::vector<std::string> pending = initial_domains(choice.chosen, domains, controlled);
  NameSet on;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    auto domain = std::find_if(domains.begin(), domains.end(), [&](const auto& d) { return d.first == name; });
    // Skipping names already on is what ends the loop when domains bring each other: if A brings B
    // and B brings A, the second A is dropped here. A name without a definition is dropped too, so
    // it never enters `on`.
    if (domain == domains.end() || on.contains(name)) continue;
    on.insert(name);
    if (const boost::json::value* brings = domain->second.if_contains("brings"); brings && brings->is_array())
      for (const boost::json::value& brought : brings->get_array())
        if (brought.is_string()) pending.emplace_back(text_of(brought.get_string()));
  }
  std::vector<std::string> hidden;
  // Goes through the definitions rather than the work list, because the order in which domains
  // were reached is not the release's order.
  for (const auto& [name, definition] : domains)
    if (!on.contains(name)) hidden.push_back(name);
  return hidden;
}

std::expected<std::vector<std::string>, ApiError> apply_onboarding(ServerTables& state, Engine& administration,
                                                                   std::uint64_t administration_id,
                                                                   const TransactionContext& caller,
                                                                   const boost::json::object& answers, Origin origin) {
  OnboardingChoice choice;
  if (auto evaluated = evaluate_onboarding(*state.release.onboarding, "", answers, choice); !evaluated)
    return std::unexpected(make_invalid_error_from(std::move(evaluated.error())));
  // Can only run after the whole walk, when `asked` is complete. An answer left over below an
  // option that is no longer chosen is refused here too.
  for (const auto& answer : answers)
    if (!choice.asked.contains(key_text(answer)))
      return std::unexpected(make_invalid_error_from("no question " + std::string(key_text(answer))));
  const std::vector<std::string> hidden = hidden_domains_of(state.release, choice);
  const std::string language = administration_language(state, administration_id);

  TransactionContext context = caller;
  context.origin = origin;
  // Copied before `context` is moved into the transaction, because the set values are parsed with
  // these roles later.
  const std::vector<std::string> roles = context.roles;
  WriteTransaction w = begin_write(administration, std::move(context));
  // The catalogue is kept (it never changes), not its tables copied.
  const SharedCatalogue tables_catalogue = w.shared_catalogue();
  // Still needed to word a refusal after `w` has been moved into commit, so it refers to the
  // catalogue held here and not to the transaction.
  const std::vector<Table>& tables = tables_catalogue->tables;
  // Comes before shipping, because the domains help select the shipped rows and ship_rows_in is
  // handed the transaction, not this list.
  if (auto written = write_hidden_domains(w, hidden); !written) return std::unexpected(std::move(written.error()));
  // Asked before any row is shipped, so that a refusal of the domain rows is not reported as a
  // shipping error.
  if (w.refusal()) return std::unexpected(map_commit_error(tables, *w.refusal()));

  auto shipped = ship_rows_in(w, state.release, state.key, language, true, answers);
  if (!shipped) return std::unexpected(shipping_error(shipped.error()));

  // Built after shipping, so that an "@" value can also refer to a row shipped in this same
  // transaction.
  const KeyMap shipped_keys = shipped_key_map(w);
  const ServerValueContext values(tables, state.key);
  for (const auto& [key, value] : choice.assignments)
    if (auto applied = apply_assignment(w, tables, shipped_keys, key, value, roles, values); !applied)
      return std::unexpected(std::move(applied.error()));
  // Comes after the set values, since one of them may change the settings row whose zone decides
  // which date is today. A refusal is kept in the transaction instead of being returned here.
  if (std::optional<EngineError> refused = ensure_period_of_today(w)) w.keep_refusal(std::move(*refused));

  // The answers are prepared before either commit, so that the server's commit, which
  // follows the administration's at once, has nothing left to refuse.
  WriteTransaction server = begin_write(*state.server, upkeep_context());
  // The catalogue is kept (it never changes), not its tables copied.
  const SharedCatalogue server_tables_catalogue = server.shared_catalogue();
  const std::vector<Table>& server_tables = server_tables_catalogue->tables;
  std::optional<FoundTable> stored = find_table(server_tables, "onboarding_answer");
  // A missing table is thrown as a stop, not returned as a refusal to the caller; neither
  // transaction has been committed at this point.
  if (!stored) throw Stop("the server's onboarding_answer");
  const Value reference = Value::Reference{administration_id};
  // The new answers replace the old ones as a whole: a question absent from this request loses its
  // stored answer.
  for (const Row& row : server.find_by_index(stored->number, "administration", std::span<const Value>(&reference, 1)))
    remove_row(server, stored->number, row.id, row.tx);
  for (const auto& answer : answers) {
    // By now each answer is a text: the walk refused other types for questions it asked, and
    // answers to questions it did not ask were refused after it.
    const boost::json::value& option = answer.value();
    add_row(server, stored->number,
            row_from_named_values(stored->table,
                                  {{"administration", reference},
                                   {"question", Value::Text{std::string(key_text(answer))}},
                                   {"option", Value::Text{option.is_string() ? std::string(text_of(option.get_string()))
                                                                             : std::string()}}}));
  }
  // The last check before the first commit; returning here still leaves both engines unchanged.
  if (server.refusal()) return std::unexpected(map_commit_error(server_tables, *server.refusal()));

  auto committed = commit(std::move(w));
  if (!committed) {
    // `shipped` was kept for this moment: a refusal on one of its rows becomes a 500 about the
    // shipped rows, any other goes through the usual mapping.
    if (refusal_names_written_row(committed.error(), *shipped))
      return std::unexpected(shipping_error(commit_refusal_text(shipped->written, tables, committed.error())));
    return std::unexpected(map_commit_error(tables, committed.error()));
  }
  auto stored_answers = commit(std::move(server));
  if (!stored_answers) return std::unexpected(map_commit_error(server_tables, stored_answers.error()));
  return hidden;
}

std::optional<EngineError> ensure_period_of_today(WriteTransaction& transaction) {
  // Called for its effect on the transaction; of the result only success or failure is used.
  auto made = period_of_date(transaction, today_for_administration(transaction).today);
  if (!made) return EngineError(EngineError::Other{std::move(made.error())});
  return std::nullopt;
}

std::string administration_language(const ServerTables& state, std::uint64_t administration_id) {
  ReadTransaction reader = begin_read(*state.server, upkeep_context());
  std::optional<FoundTable> table = reader.table_by_name("administration");
  if (table) {
    if (std::optional<Row> row = reader.read_row(table->number, administration_id)) {
      std::optional<std::size_t> at = visible_column_position(table->table, "language");
      if (at && *at < row->values.size()) {
        const std::vector<std::string>& names = table->table.columns[*at].values;
        // The cell holds a position in the column's list of names. With the names "nl" and "en", 1
        // gives "en", while 2 lies outside the list and falls through to the default language.
        if (const auto* choice = row->values[*at].get_if<Value::Enum>(); choice && choice->index < names.size())
          return names[choice->index];
      }
    }
  }
  return default_language(state.release);
}

boost::json::object onboarding_answers(const ServerTables& state, std::uint64_t administration_id) {
  boost::json::object out;
  ReadTransaction reader = begin_read(*state.server, upkeep_context());
  std::optional<FoundTable> table = reader.table_by_name("onboarding_answer");
  if (!table) return out;
  const Value reference = Value::Reference{administration_id};
  for (std::uint64_t id :
       find_server_row_ids(reader, table->number, "administration", std::span<const Value>(&reference, 1))) {
    std::optional<Row> row = reader.read_row(table->number, id);
    if (!row) continue;
    // Assigns by key, so if a question were stored twice, the row read last would count.
    out[cell_text(cell(table->table, *row, "question"))] = cell_text(cell(table->table, *row, "option"));
  }
  return out;
}

std::expected<std::string, ApiError> put_onboarding(ServerTables& state, Engine& administration,
                                                    std::uint64_t administration_id, const TransactionContext& caller,
                                                    std::string_view body) {
  auto answers = parse_json_object_body(body);
  if (!answers) return std::unexpected(std::move(answers.error()));
  auto hidden = apply_onboarding(state, administration, administration_id, caller, *answers, Origin::Client);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  boost::json::object reply;
  // `answers` was only read by apply_onboarding, so it can be moved into the reply unchanged.
  reply["answers"] = std::move(*answers);
  boost::json::array names;
  for (std::string& name : *hidden) names.emplace_back(std::move(name));
  reply["hidden"] = std::move(names);
  return compact_json(reply);
}

std::string get_onboarding(const ServerTables& state, std::uint64_t administration_id) {
  boost::json::object reply;
  reply["answers"] = onboarding_answers(state, administration_id);
  return compact_json(reply);
}

std::expected<std::string, ApiError> put_onboarding_route(ServerTables& state, const std::string* authorization,
                                                          std::uint64_t administration_id, std::string_view body) {
  auto session = authenticate_session(state, authorization);
  if (!session) return std::unexpected(std::move(session.error()));
  auto access = require_owner(state, *session, administration_id);
  if (!access) return std::unexpected(std::move(access.error()));
  return put_onboarding(state, *access->administration, administration_id, access->caller, body);
}

std::expected<std::string, ApiError> get_onboarding_route(const ServerTables& state, const std::string* authorization,
                                                          std::uint64_t administration_id) {
  auto session = authenticate_session(state, authorization);
  if (!session) return std::unexpected(std::move(session.error()));
  // Serves only as the check here: the answers are read from the server's engine, not from the
  // administration's.
  auto access = require_owner(state, *session, administration_id);
  if (!access) return std::unexpected(std::move(access.error()));
  return get_onboarding(state, administration_id);
}

void ship_rows_at_open(ServerTables& state, Engine& administration, std::uint64_t administration_id,
                       std::string_view name) {
  const boost::json::object answers = onboarding_answers(state, administration_id);
  // Answers alone do not settle this: an onboarding with the body {} stores no answer rows, and
  // then only the hidden domains it wrote show that it took place.
  const bool onboarded = !answers.empty() || !read_hidden_domains(administration).empty();
  const std::string language = administration_language(state, administration_id);
  // A fault is printed and not passed on, so the administration still opens without the missing
  // rows. When nothing was lacking, nothing is printed.
  auto added = add_shipped_rows(state.release, state.key, administration, language, onboarded, std::nullopt, answers);
  if (!added)
    print_line(stderr, "administration " + std::string(name) + ": the rows the product ships were not added: " +
                           added.error());
  else if (*added > 0)
    print_line(stdout, "administration " + std::string(name) + ": " + std::to_string(*added) +
                           " rows the product ships added");
}

void ship_rows_after_single_insert(ServerTables& state, Engine& administration, std::uint64_t administration_id) {
  const boost::json::object answers = onboarding_answers(state, administration_id);
  // Here stored answers alone decide whether the administration counts as onboarded; hidden
  // domains are not consulted as they are in ship_rows_at_open. Success prints nothing.
  auto added = add_shipped_rows(state.release, state.key, administration,
                                administration_language(state, administration_id), !answers.empty(), std::nullopt,
                                answers);
  if (!added)
    print_line(stderr, "administration " + std::to_string(administration_id) +
                           ": the rows the product ships were not added: " + added.error());
}

ApiError shipping_error(std::string_view text) {
  boost::json::object params;
  params["why"] = "the rows the product ships: " + std::string(text);
  // A 500 and not a 400, because the rows come from the release and not from the caller's request.
  return set_error_params(ApiError(500, "invalid"), std::move(params));
}

}  // namespace tarnivel
