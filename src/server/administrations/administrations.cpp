/*
 * Creates and removes administrations and answers the request that creates one. The request
 * function checks the body and the owner's account; create_administration then adds the server's
 * rows in an open write, fills a new engine directory, commits the server last and only after that
 * enters the engine among the open ones. Once the directory is being opened, a refusal removes it
 * again, and the server's write is left uncommitted. remove_administration starts at the other
 * end: first the open entry, then the rows, then the directory.
 */
#include "server/administrations/administrations.h"

#include <boost/json.hpp>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transactions.h"
#include "logic/core/commit_error.h"
#include "platform/console.h"
#include "platform/files.h"
#include "release/release_json.h"
#include "release/shipped_rows.h"
#include "server/administrations/open_server.h"
#include "server/state/rows_json.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/accounts/session_auth.h"
#include "types/identifiers.h"
#include "types/stop.h"
#include "server/state/account_rows.h"
#include "server/administrations/onboarding.h"
#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

// Throws instead of returning a refusal, because a table missing from the server's own catalogue
// is nothing the caller of a request could correct.
FoundTable server_table(const std::vector<Table>& tables, std::string_view name) {
  std::optional<FoundTable> found = find_table(tables, name);
  if (!found) throw Stop("the server's " + std::string(name));
  return std::move(*found);
}

std::string administration_directory(const ServerTables& state, std::string_view name) {
  return join_path(join_path(state.dir, "administrations"), name);
}

// Removes an administration's directory, durably: a name that came back after a crash
// would be taken for the administration of the id the next creation foresees.
void remove_engine_directory(const std::string& path) {
  (void)remove_tree(path);
  (void)sync_directory(parent_directory(path));
}

// The one row of a single table at creation, or none when a required column of a row of
// no kind has neither a value nor a default that holds for every kind.
std::optional<std::vector<Value>> single_row(const Table& table, std::string_view name, std::string_view language) {
  // Starts with a null for every column, so positions in `values` match those in `table.columns`.
  // A table without a visible "name" or "language" column just skips that assignment.
  std::vector<Value> values(table.columns.size());
  if (auto at = visible_column_position(table, "name")) values[*at] = Value::Text{std::string(name)};
  if (auto at = visible_column_position(table, "language")) values[*at] = Value::Checked{std::string(language)};
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const Column& column = table.columns[c];
    // The row has no kind, hence the nullopt: a column that applies only to certain kinds is
    // passed over and cannot hold the row back, even when it is required.
    if (column.hidden || !column_applies_to_kind(table.columns, c, std::nullopt)) continue;
    // A default given per kind does not count, since a row without a kind has nothing to choose it
    // by. A required column with only such a default makes the function answer none.
    const bool no_single_default =
        !column.default_value || std::holds_alternative<Kinds<Value>::PerKind>(column.default_value->v);
    if (column.required && values[c].is_null() && no_single_default) return std::nullopt;
  }
  // Columns that rely on their default are still null here; this function only checks that the
  // default exists.
  return values;
}

}  // namespace

// The number in each pair is the index in the full list, not in the result, because
// create_administration passes it to add_row as the table number. With a visible single table at
// index 4 and a hidden one at 5, the result is one pair, numbered 4.
std::vector<std::pair<std::uint32_t, Table>> single_tables(const std::vector<Table>& tables) {
  std::vector<std::pair<std::uint32_t, Table>> out;
  for (std::size_t i = 0; i < tables.size(); ++i)
    if (tables[i].single && !tables[i].hidden) out.emplace_back(static_cast<std::uint32_t>(i), tables[i]);
  return out;
}

// Two databases are written, and the order of commits matters: the new engine's rows are committed
// first, the server's row last. A crash in between leaves a directory that no row names, which a
// later creation sets aside, and not a row whose directory is incomplete.
std::expected<NewAdministration, ApiError> create_administration(
    ServerTables& state, std::string_view name, std::string_view language, const std::vector<std::uint64_t>& owners,
    const std::optional<SessionContext>& requested_by) {
  WriteTransaction server = begin_write(*state.server, upkeep_context());
  if (requested_by)
    if (auto current = recheck_administrator(server, *requested_by); !current)
      return std::unexpected(std::move(current.error()));
  // The catalogue is kept (it never changes), not its tables copied.
  const SharedCatalogue server_tables_catalogue = server.shared_catalogue();
  // Refers into the catalogue held above. The last map_commit_error still reads it after `server`
  // has been moved into commit, so the shared catalogue must stay alive until the end.
  const std::vector<Table>& server_tables = server_tables_catalogue->tables;
  const FoundTable administration = server_table(server_tables, "administration");

  // Resolved before an id is foreseen or the disk is touched, so an unknown language costs nothing
  // to refuse.
  std::optional<Value> language_cell = enum_value_by_name(administration.table, "language", language);
  if (!language_cell)
    return std::unexpected(
        set_error_column(make_invalid_error("not a language of this package"), "language"));

  // Only foreseen, and used just to choose the directory name; the access rows and the open entry
  // use the id that add_row returns.
  const std::uint64_t id =
      administration.table.single ? 1 : next_row_id(server.table_write().pages, administration.number);
  // The directory is the new id's number, unless an administration holds that name: one
  // restored from another server keeps the directory it had there, and the id that
  // meets it would otherwise be refused for good (a refused creation takes no id). Then
  // the number is followed by "-2", "-3", ..., the first that none holds.
  std::set<std::string, std::less<>> held;
  for (const Row& row : server.rows_of_table(administration.number))
    held.emplace(cell_text(cell(administration.table, row, "directory")));
  // With id 7 and the names "7" and "7-2" held, k runs from 2 to 3 and the directory becomes
  // "7-3". The loop ends because `held` is finite.
  std::string directory = std::to_string(id);
  for (int k = 2; held.contains(directory); ++k) directory = std::to_string(id) + "-" + std::to_string(k);
  const std::uint64_t added = add_row(server, administration.number,
                                      row_from_named_values(administration.table, {{"name", Value::Text{std::string(name)}},
                                                                                   {"language", std::move(*language_cell)},
                                                                                   {"directory", Value::Text{directory}}}));

  const FoundTable access = server_table(server_tables, "access");
  // Resolved once and copied into each owner's row. An empty list of owners adds no access row and
  // is not refused here.
  std::optional<Value> owner = enum_value_by_name(access.table, "role", "owner");
  if (!owner) throw Stop("owner");
  for (std::uint64_t account : owners)
    add_row(server, access.number,
            row_from_named_values(access.table, {{"account", Value::Reference{account}},
                                                 {"administration", Value::Reference{added}},
                                                 {"role", *owner}}));

  // A directory of that name, which no administration holds, is what a creation cut
  // short by a crash left, and is set aside.
  const std::string path = administration_directory(state, directory);
  if (path_exists(path)) {
    auto aside = set_aside_administration_directory(state.dir, directory);
    // When setting aside fails, the leftover is not removed: the cause goes to the console, the
    // caller gets a plain 500, and the server's row is dropped with its uncommitted write.
    if (!aside) {
      error_line(aside.error());
      return std::unexpected(make_error(500, "unknown"));
    }
    error_line(*aside);
  }

  // From here on a failure removes the directory again, so that the next creation, which
  // foresees the same id, starts afresh.
  auto opened = open_administration(state, directory);
  if (!opened) {
    // Opening failed, so there is no catalogue of the new engine to take tables from, and the
    // mapping gets an empty list.
    ApiError error = map_commit_error({}, opened.error());
    remove_engine_directory(path);
    return std::unexpected(std::move(error));
  }
  std::shared_ptr<Engine> engine = std::move(*opened);
  // Gives up this function's hold on the engine before deleting the files under it. Every refusal
  // after the opening must go through here, or the directory would stay behind.
  auto fail = [&](ApiError error) -> std::expected<NewAdministration, ApiError> {
    engine.reset();
    remove_engine_directory(path);
    return std::unexpected(std::move(error));
  };

  {
    // The block ends this write before add_shipped_rows is given the same engine.
    WriteTransaction singles = begin_write(*engine, upkeep_context());
    // The catalogue is kept (it never changes), not its tables copied.
    const SharedCatalogue tables_catalogue = singles.shared_catalogue();
    const std::vector<Table>& tables = tables_catalogue->tables;
    // A table for which single_row answers none is left without its row, and the creation goes on.
    for (auto& [number, table] : single_tables(tables))
      if (auto values = single_row(table, name, language)) add_row(singles, number, std::move(*values));
    auto committed = commit(std::move(singles));
    if (!committed) return fail(map_commit_error(tables, committed.error()));
  }

  // Runs before the server's commit, so that a refusal here can still undo everything by removing
  // the directory.
  auto shipped = add_shipped_rows(state.release, state.key, *engine, language, false, std::nullopt,
                                  boost::json::object());
  if (!shipped) return fail(shipping_error(shipped.error()));

  // The point of no return: until this succeeds the server has no committed row for the
  // administration, and afterwards no step can refuse.
  auto committed = commit(std::move(server));
  if (!committed) return fail(map_commit_error(server_tables, committed.error()));

  // Entered only after the commit, so that a lookup cannot find an administration whose row might
  // still be refused. The map and the answer share the one engine.
  state.administrations.insert(added, engine);
  return NewAdministration{added, std::move(engine)};
}

void remove_administration(ServerTables& state, std::uint64_t id) {
  // Must be asked before the entry is removed, as the answer decides at the end whether the
  // directory may be deleted.
  const bool was_open = state.administrations.find(id) != nullptr;
  state.administrations.remove(id);

  WriteTransaction server = begin_write(*state.server, upkeep_context());
  std::optional<FoundTable> administration = server.table_by_name("administration");
  // The fallback when the row is gone or its directory cell is empty: id 7 gives "7". A name in
  // the row wins, since it may differ from the id, as "7-2" does.
  std::string directory = std::to_string(id);
  if (administration) {
    if (std::optional<Row> row = server.get_row(administration->number, id)) {
      if (auto at = visible_column_position(administration->table, "directory"); at && *at < row->values.size())
        if (std::string named(cell_text(row->values[*at])); !named.empty()) directory = std::move(named);
      // The rows that refer to the administration go before the row itself. Each is read again
      // first, both to skip one that is no longer there and to get the `tx` that remove_row is
      // given.
      for (const TableRowId& referring : server.references_to(administration->number, id))
        if (std::optional<Row> other = server.get_row(referring.table, referring.id))
          remove_row(server, referring.table, referring.id, other->tx);
      remove_row(server, administration->number, id, row->tx);
    }
  }
  (void)commit(std::move(server));

  // Only a plain name inside `administrations` is removed.
  if (was_open && directory.find('/') == std::string::npos && directory != "." && directory != "..")
    remove_engine_directory(administration_directory(state, directory));
}

// The administrator flag is tested before the body is parsed, so a caller without it learns
// nothing about the body's errors.
std::expected<std::string, ApiError> post_administration(ServerTables& state, const SessionContext& caller,
                                                         std::string_view body) {
  if (!caller.administrator) return std::unexpected(make_error(403, "role"));

  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const boost::json::object* object = parsed->if_object();
  if (!object) return std::unexpected(make_invalid_error("a JSON object"));

  // Absent, not a string and only white space all come out as none, and so give the same
  // "required" refusal; "  Books " gives "Books".
  auto trimmed_text = [&](std::string_view key) -> std::optional<std::string> {
    const boost::json::value* member = object->if_contains(key);
    if (!member || !member->is_string()) return std::nullopt;
    std::string_view text = trim_white_space(std::string_view(member->get_string().data(), member->get_string().size()));
    if (text.empty()) return std::nullopt;
    return std::string(text);
  };
  std::optional<std::string> name = trimmed_text("name");
  if (!name) return std::unexpected(set_error_column(make_error(400, "required"), "name"));

  std::optional<std::uint64_t> owner;
  // Boost.JSON parses an integer that fits a signed 64-bit number as int64 and only a larger one
  // as uint64, so both kinds are needed: 5 comes through the second test, 9223372036854775808
  // through the first. For -1, 5.0 or "5" neither matches, and the owner counts as missing.
  if (const boost::json::value* member = object->if_contains("owner")) {
    if (member->is_uint64()) owner = member->get_uint64();
    if (member->is_int64() && member->get_int64() >= 0) owner = static_cast<std::uint64_t>(member->get_int64());
  }
  if (!owner) return std::unexpected(set_error_column(make_error(400, "required"), "owner"));

  std::optional<std::string> language = trimmed_text("language");
  if (!language) return std::unexpected(set_error_column(make_error(400, "required"), "language"));

  {
    // A read of its own, closed with the block before the creation begins its write. It is there
    // to give a clear refusal; an account that goes away in between is left to the server's
    // commit.
    TransactionContext reader_context;
    reader_context.origin = Origin::System;
    ReadTransaction reader = begin_read(*state.server, reader_context);
    std::optional<FoundTable> account = reader.table_by_name("account");
    if (!account || !reader.read_row(account->number, *owner))
      return std::unexpected(set_error_column(make_invalid_error("no such account"), "owner"));
  }

  // Passing the caller makes create_administration check it again inside the write. The account
  // named in the body becomes the single owner, not the caller.
  auto made = create_administration(state, *name, *language, {*owner}, caller);
  if (!made) return std::unexpected(std::move(made.error()));

  // Name and language are the trimmed texts of the request, while the id is the one the creation
  // returned.
  boost::json::object answer;
  answer["id"] = made->id;
  answer["name"] = *name;
  answer["language"] = *language;
  return compact_json(answer);
}

}  // namespace tarnivel

namespace tarnivel {

std::expected<std::string, ApiError> post_administration_route(ServerTables& state, const std::string* authorization,
                                                               std::string_view body) {
  // Runs first, so a request without a valid session is refused before its body is looked at.
  auto session = authenticate_session(state, authorization);
  if (!session) return std::unexpected(std::move(session.error()));
  return post_administration(state, *session, body);
}

}  // namespace tarnivel
