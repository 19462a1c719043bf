/*
 * Prepares servers whose sessions are rows in the server engine. A JSON release is extended,
 * serialised, read back as a Release and opened on a test directory that already holds an
 * installed layout. Accounts and sessions are then written straight into the server engine, and a
 * test sends the returned authorization value with its requests. Destroying the server deletes the
 * directory, so nothing carries over to the next one.
 */
#include "server/administrations/administration_test_support.h"

#include <filesystem>
#include <stdexcept>

#include "crypto/codes.h"
#include "release/client_schema.h"
#include "server/accounts/access.h"
#include "server/state/account_rows.h"
#include "release/release_json.h"
#include "server/state/scan_steps.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::administration_test {

boost::json::object test_release_document() {
  auto document = read_release_json(startup_test::release_file());
  if (!document) throw std::runtime_error(document.error());
  boost::json::object& top = document->as_object();
  top["tables"].as_object()["settings"].as_object()["columns"].as_object()["main_supplier"] =
      boost::json::parse(R"({"type": "Reference", "table": "relation"})");
  boost::json::object& client = top["client"].as_object();
  client["schema"].as_object()["onboarding"] = boost::json::parse(R"({
    "organisation": {"options": {
      "sole": {"domains": ["bookkeeping"], "set": {"settings.main_supplier": "@tax_office",
                                                   "settings.name": "@tax_office"}},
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
  // The dotted path in `$answers` follows the tree above: question `organisation`, option
  // `company`, question `employees`. The list holds the options that bring the row in, here
  // `some`.
  top["rows"] = boost::json::parse(R"({
    "relation": [
      {"$key": "tax_office", "kind": "supplier", "name": "Belastingdienst"},
      {"$key": "accountant", "$headers": ["bookkeeping"], "kind": "supplier", "name": "Accountant"},
      {"$key": "bank", "$answers": {"organisation.company.employees": ["some"]}, "kind": "supplier", "name": "Bank"}
    ],
    "settings": [{"$key": "base", "backup_path": {"nl": "/kopie", "en": "/copies"}}]
  })");
  // The move takes the object out of the local document; returning the reference as it is would
  // copy it.
  return std::move(top);
}

// Serialising first sends a test's edits through the release reader. A document it refuses throws
// with the reader's own message, so the test stops here and not at a later open.
Release release_of(const boost::json::object& document) {
  auto release = read_release_document(compact_json(document), "the administration tests");
  if (!release) throw std::runtime_error(release.error());
  return std::move(*release);
}

Server::Server(const boost::json::object& document) : dir(make_test_dir("adm")) {
  // The installed layout has to be on disk before the first open.
  startup_test::lay_out_installed(dir);
  open(document);
}

Server::~Server() {
  // Resetting comes before the removal so that this struct no longer holds tables on a directory
  // being deleted. A removal error is dropped, as a destructor must not throw.
  state.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void Server::open(const boost::json::object& document) {
  // Letting go of the old state before opening is what makes this a restart: what the new state
  // knows has to come from the directory. If the open fails, `state` stays empty.
  state.reset();
  auto opened = open_server(dir, release_of(document), true, 4730);
  if (!opened) throw std::runtime_error(opened.error());
  state = *opened;
}

std::uint64_t Server::account(const std::string& email, bool administrator) {
  return startup_test::add_account(*state->server, email, administrator, true);
}

std::string Server::session(std::uint64_t account) {
  // The caller gets the token in plain and the table gets its digest, so the return value is the
  // one place to obtain it.
  const std::string token = random_code(8);
  // The device is inserted first because the session row needs its id. Its secret is random and
  // kept only as a digest, so a test cannot present it later.
  const std::uint64_t device = insert_row(*state->server, "device",
                                          {{"name", Value::Text{"phone"}},
                                           {"secret", token_digest(random_code(8))},
                                           {"account", Value::Reference{account}},
                                           {"paired", Value::Timestamp{now_micros()}},
                                           {"seen", Value::Timestamp{now_micros()}}});
  insert_row(*state->server, "session",
             {{"account", Value::Reference{account}},
              {"device", Value::Reference{device}},
              {"token", token_digest(token)},
              {"created", Value::Timestamp{now_micros()}},
              {"seen", Value::Timestamp{now_micros()}}});
  return "Bearer " + token;
}

// The context is made by hand, so the account needs no session row; a refusal of whatever kind
// reads as false.
bool Server::reaches(std::uint64_t account, std::uint64_t administration) {
  return resolve_access(*state, SessionContext{0, account, false}, administration).has_value();
}

std::vector<Row> rows(Engine& engine, std::string_view table) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  std::optional<FoundTable> found = reader.table_by_name(table);
  // An unknown table looks the same as an empty one.
  return found ? reader.rows_of_table(found->number) : std::vector<Row>{};
}

Value cell(Engine& engine, std::string_view table, std::uint64_t id, std::string_view column) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  FoundTable found = *reader.table_by_name(table);
  std::optional<Row> row = reader.read_row(found.number, id);
  return row ? cell_by_name(found.table, *row, column) : Value{};
}

std::uint64_t insert_row(Engine& engine, std::string_view table, std::vector<std::pair<std::string_view, Value>> cells) {
  return startup_test::insert_row(engine, table, std::move(cells));
}

std::uint64_t row_tx(Engine& engine, std::string_view table, std::uint64_t id) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  FoundTable found = *reader.table_by_name(table);
  std::optional<Row> row = reader.read_row(found.number, id);
  // 0 stands for a row that is not there.
  return row ? row->tx : 0;
}

}  // namespace tarnivel::administration_test
