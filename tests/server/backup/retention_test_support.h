// A server for the backup, retention and erasure tests: the product's release with a few
// tables that belong to a relation, an installed directory opened in this process,
// administration 1 ("Shop") owned by an administrator, and rows written at chosen times
// (the time the log records for their transaction).
//
// Tables added to the release:
//   address        relation -> relation (parent), street
//   address_note   address -> address (an ordinary reference), text
//   invoice        relation -> relation (an ordinary reference), number
//   invoice_line   invoice -> invoice (parent), text
//   dossier        relation -> relation (parent), retention_until (Date)
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "server/administrations/administration_test_support.h"
#include "server/administrations/administrations.h"
#include "server/state/server_state.h"
#include "types/time.h"

namespace tarnivel::retention_test {

inline boost::json::object release_with_relation_tables() {
  boost::json::object document = administration_test::test_release_document();
  boost::json::object& tables = document["tables"].as_object();
  tables["address"] = boost::json::parse(R"({"columns": {
      "relation": {"type": "Reference", "table": "relation", "parent": true}, "street": {"type": "Text"}}})");
  tables["address_note"] = boost::json::parse(R"({"columns": {
      "address": {"type": "Reference", "table": "address"}, "text": {"type": "Text"}}})");
  tables["invoice"] = boost::json::parse(R"({"columns": {
      "relation": {"type": "Reference", "table": "relation"}, "number": {"type": "Text"}}})");
  tables["invoice_line"] = boost::json::parse(R"({"columns": {
      "invoice": {"type": "Reference", "table": "invoice", "parent": true}, "text": {"type": "Text"}}})");
  tables["dossier"] = boost::json::parse(R"({"columns": {
      "relation": {"type": "Reference", "table": "relation", "parent": true},
      "retention_until": {"type": "Date"}}})");
  return document;
}

// Microseconds of a UTC instant "YYYY-MM-DDTHH:MM:SSZ".
inline std::int64_t at(std::string_view text) { return *parse_timestamp(text); }
inline std::int32_t day(std::string_view text) { return *parse_date(text); }

struct Shop {
  Shop() : server(release_with_relation_tables()) {
    admin = server.account("admin@example.nl", true);
    owner = server.session(admin);
    auto made = create_administration(*server.state, "Shop", "nl", {admin});
    if (!made) ADD_FAILURE() << render_error_body(made.error());
    engine = made ? made->engine : nullptr;
  }

  // The bearer token of the owner's session.
  std::string owner_token() const { return owner.substr(std::string("Bearer ").size()); }

  // Adds a row of named cells in a transaction that the log dates `when` (UTC).
  std::uint64_t add(std::string_view table, std::vector<std::pair<std::string_view, Value>> cells,
                    std::string_view when) {
    const std::int64_t micros = at(when);
    engine->now = [micros] { return micros; };
    std::uint64_t id = administration_test::insert_row(*engine, table, std::move(cells));
    engine->now = system_now_micros;
    return id;
  }

  // A relation; inactive unless told otherwise.
  std::uint64_t relation(std::string_view name, std::string_view when, bool active = false) {
    return add("relation", {{"name", Value::Text{std::string(name)}}, {"active", Value::Boolean{active}}}, when);
  }

  FoundTable table(std::string_view name) const {
    ReadTransaction reader = begin_read(*engine, TransactionContext{});
    return *reader.table_by_name(name);
  }

  administration_test::Server server;
  std::uint64_t admin = 0;
  std::string owner;  // "Bearer " + token
  std::shared_ptr<Engine> engine;
};

}  // namespace tarnivel::retention_test
