/*
 * Sets up a server for tests from a release held as JSON. The release is parsed, extended in
 * memory, turned back into text and read by the release reader, then opened on a freshly laid out
 * test directory. The access check reads the account's rows straight from the server engine and
 * hands back the administration's engine with the caller's roles. The row helpers open a
 * transaction per call, so a test holds none between calls.
 */
#include "server/administration_test_support.h"

#include <filesystem>
#include <stdexcept>

#include "release/client_schema.h"
#include "release/release_json.h"
#include "server/scan_steps.h"
#include "server/server_rows.h"
#include "server/server_state.h"
#include "server/startup_test_support.h"

namespace tarnivel::administration_test {

boost::json::object test_release_document() {
  auto document = read_release_json(startup_test::release_file());
  if (!document) throw std::runtime_error(document.error());
  boost::json::object& top = document->as_object();
  // The option `sole` below stores a reference to a relation row in this column, so the column has
  // to be in the document too.
  top["tables"].as_object()["settings"].as_object()["columns"].as_object()["main_supplier"] =
      boost::json::parse(R"({"type": "Reference", "table": "relation"})");
  boost::json::object& client = top["client"].as_object();
  client["schema"].as_object()["onboarding"] = boost::json::parse(R"({
    "organisation": {"options": {
      "sole": {"domains": ["bookkeeping"], "set": {"settings.main_supplier": "@tax_office",
                                                   "settings.backup_path": "@tax_office"}},
      "company": {"domains": ["bookkeeping"], "then": {
        "employees": {"options": {"none": {}, "some": {"domains": ["documents"]}}}}},
      "broken": {"set": {"nodot": 1}},
      "unknown_row": {"set": {"settings.main_supplier": "@nobody"}},
      "bad_value": {"set": {"settings.backup_schedule": "hourly"}}
    }}
  })");
  client["headers"] = boost::json::parse(R"({
    "administration": {"from": "base", "always": true}, "relations": {"from": "base"},
    "bookkeeping": {"from": "domain"}, "documents": {"from": "domain"}
  })");
  // `$key` gives a row the name that the tree above uses after `@`: `@tax_office` means the first
  // relation, while `@nobody` matches no row here.
  top["rows"] = boost::json::parse(R"({
    "relation": [
      {"$key": "tax_office", "kind": "supplier", "name": "Belastingdienst"},
      {"$key": "accountant", "$headers": ["bookkeeping"], "kind": "supplier", "name": "Accountant"},
      {"$key": "bank", "$answers": {"organisation.company.employees": ["some"]}, "kind": "supplier", "name": "Bank"}
    ],
    "settings": [{"$key": "base", "backup_path": {"nl": "/kopie", "en": "/copies"}}]
  })");
  // `top` is a reference into `document`, so a plain return would copy the whole object instead of
  // moving it.
  return std::move(top);
}

Release release_of(const boost::json::object& document) {
  auto release = read_release_document(compact_json(document), "the administration tests");
  if (!release) throw std::runtime_error(release.error());
  return std::move(*release);
}

// An account without a row gives nullopt, which the hooks turn into a 401, while a row whose cell
// holds no Boolean counts as not an administrator.
std::optional<bool> account_is_administrator(ServerTables& state, std::uint64_t account) {
  ReadTransaction reader = begin_read(*state.server, TransactionContext{});
  FoundTable table = *reader.table_by_name("account");
  std::optional<Row> row = reader.read_row(table.number, account);
  if (!row) return std::nullopt;
  const auto* administrator = cell_by_name(table.table, *row, "administrator").get_if<Value::Boolean>();
  return administrator && administrator->value;
}

std::expected<AdministrationGrant, ApiError> test_access(ServerTables& state, const RouteCaller& caller,
                                                         std::uint64_t administration) {
  ReadTransaction reader = begin_read(*state.server, TransactionContext{});
  FoundTable access = *reader.table_by_name("access");
  const Value key[] = {Value::Reference{caller.account}, Value::Reference{administration}};
  std::vector<std::uint64_t> ids = find_server_row_ids(reader, access.number, "account", key);
  // A missing access row, a missing role and a missing engine all end in the same 404, so the
  // answer does not tell them apart.
  if (ids.empty()) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> row = reader.read_row(access.number, ids.front());
  const auto* role = row ? cell_by_name(access.table, *row, "role").get_if<Value::Enum>() : nullptr;
  if (!role) return std::unexpected(make_error(404, "missing"));
  std::shared_ptr<Engine> engine = read_administrations(state, administration);
  if (!engine) return std::unexpected(make_error(404, "missing"));
  // The cell stores a position in the column's list of values: index 1 picks the second name,
  // which is then expanded through the release.
  const std::vector<std::string>& roles = access.table.columns[*visible_column_position(access.table, "role")].values;
  AdministrationGrant grant;
  grant.engine = std::move(engine);
  grant.caller.account = caller.account;
  grant.caller.roles = expand_roles(state.release, roles[role->index]);
  return grant;
}

Server::Server(const boost::json::object& document) : dir(make_test_dir("adm")) {
  startup_test::lay_out_installed(dir);
  open(document);
}

Server::~Server() {
  // The tables are let go before their directory is deleted, and the error code overload keeps a
  // failed removal from throwing out of the destructor.
  state.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void Server::open(const boost::json::object& document) {
  // The old state goes first so that this struct does not hold the directory open twice. Another
  // holder of the pointer, such as the lambdas of test_hooks, keeps the old tables alive past this
  // line. A failed open throws and leaves `state` empty.
  state.reset();
  auto opened = open_server(dir, release_of(document), true, 4730);
  if (!opened) throw std::runtime_error(opened.error());
  state = *opened;
}

std::uint64_t Server::account(const std::string& email, bool administrator) {
  return startup_test::add_account(*state->server, email, administrator, true);
}

std::vector<Row> rows(Engine& engine, std::string_view table) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  std::optional<FoundTable> found = reader.table_by_name(table);
  return found ? reader.rows_of_table(found->number) : std::vector<Row>{};
}

Value cell(Engine& engine, std::string_view table, std::uint64_t id, std::string_view column) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  FoundTable found = *reader.table_by_name(table);
  std::optional<Row> row = reader.read_row(found.number, id);
  // A missing row gives a default Value, but the table has to exist.
  return row ? cell_by_name(found.table, *row, column) : Value{};
}

std::uint64_t insert_row(Engine& engine, std::string_view table, std::vector<std::pair<std::string_view, Value>> cells) {
  return startup_test::insert_row(engine, table, std::move(cells));
}

std::uint64_t row_tx(Engine& engine, std::string_view table, std::uint64_t id) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  FoundTable found = *reader.table_by_name(table);
  std::optional<Row> row = reader.read_row(found.number, id);
  return row ? row->tx : 0;
}

}  // namespace tarnivel::administration_test
