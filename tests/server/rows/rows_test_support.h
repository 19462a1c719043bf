// Helpers of the rows interface tests: a small release (server tables and an
// administration's), the server's engine and one administration's opened in a scratch
// directory, role rights made by hand, and short ways to write and read rows.
//
// Administration tables:
//   settings (single): time_zone, language, note (restricted to owner), logo (Hash)
//   relation: kind [person, company, employee], name, code (Code), note (owner), tax_id
//     (accountant for persons); indexes by_name, by_kind_name (kind, name), search (Text)
//   address: relation -> relation (parent), street
//   sales_document: relation -> relation (not a parent), number (auto), date, booked
//     (Timestamp), total (Amount), state [draft, sent]; index by_relation
//   sales_line: document -> sales_document (parent), amount
//   reminder: document -> sales_document (parent), note
//   ledger_account: code, name
//   ledger_line: account -> ledger_account, period, amount, hours (Duration), count
//     (Integer), rate (Percentage), note; Sum indexes balance (account, period: amount),
//     time (account: hours), tally (account: count), rates (account: rate); Ordered plain
//   stock: item, quantity (Quantity), old (hidden Integer); Sum indexes levels (item:
//     quantity) and old_levels (item: old)
//   secret_table: name
//   old_table (hidden), and a hidden column `legacy` of relation
//   attachment: hash (Hash), name, size, media_type, attached_to (AnyReference), role
//     [upload, pdf, ubl, statement, export]; indexes attached_to, hash, name (Text)
// Rights: owner writes every table but secret_table; staff writes relation and reads
// relation, address, sales_document and settings; bookkeeper may do nothing. Roles: owner includes
// staff. Kinds: employee -> relation, ghost -> no_such_table, plain -> ledger_account.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/logic_state.h"
#include "logic/core/role_rights.h"
#include "platform/test_dir.h"
#include "release/release_document.h"
#include "server/administrations/open_server.h"
#include "server/rows/rows_server.h"
#include "types/stop.h"
#include "types/time.h"

namespace tarnivel::rows_test {

inline constexpr std::string_view kRowsRelease = R"({
  "version": "1.0",
  "server": {
    "account": {"columns": {"email": {"type": "Text"}, "password": {"type": "Password"},
                            "administrator": {"type": "Boolean"}, "active": {"type": "Boolean"}}},
    "administration": {"columns": {"name": {"type": "Text"}}},
    "access": {"columns": {"account": {"type": "Reference", "table": "account"},
                           "administration": {"type": "Reference", "table": "administration"},
                           "role": {"type": "Enum", "values": ["owner", "accountant", "bookkeeper", "staff", "practitioner"]},
                           "employee": {"type": "Integer"}},
               "indexes": {"account": {"on": ["account", "administration"], "unique": true}}},
    "session": {"columns": {"token": {"type": "Hash"}, "account": {"type": "Reference", "table": "account"},
                            "device": {"type": "Reference", "table": "device"}, "seen": {"type": "Timestamp"}},
                "indexes": {"token": {"on": "token", "unique": true}}},
    "device": {"columns": {"name": {"type": "Text"}, "seen": {"type": "Timestamp"}}},
    "invitation": {"columns": {"administration": {"type": "Reference", "table": "administration"},
                               "email": {"type": "Text"}}},
    "pairing": {"columns": {"code": {"type": "Text"}}},
    "onboarding_answer": {"columns": {"question": {"type": "Text"}}}
  },
  "tables": {
    "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}, "language": {"type": "Text"},
                                             "note": {"type": "Text", "restricted": "owner"},
                                             "logo": {"type": "Hash"}}},
    "relation": {"columns": {
      "kind": {"type": "Enum", "values": ["person", "company", "employee"]},
      "name": {"type": "Text"}, "code": {"type": "Code"},
      "note": {"type": "Text", "restricted": "owner"},
      "tax_id": {"type": "Text", "restricted": {"by_kind": {"person": "accountant"}}},
      "legacy": {"type": "Text"}},
      "indexes": {"by_name": {"on": "name"}, "by_kind_name": {"on": ["kind", "name"]},
                  "search": {"on": "name", "text": true}}},
    "address": {"columns": {"relation": {"type": "Reference", "table": "relation", "parent": true},
                            "street": {"type": "Text"}}},
    "sales_document": {"columns": {
      "relation": {"type": "Reference", "table": "relation"}, "number": {"type": "Text"},
      "date": {"type": "Date"}, "booked": {"type": "Timestamp"}, "total": {"type": "Amount"},
      "state": {"type": "Enum", "values": ["draft", "sent"]}},
      "indexes": {"by_relation": {"on": "relation"}}},
    "sales_line": {"columns": {"document": {"type": "Reference", "table": "sales_document", "parent": true},
                               "amount": {"type": "Amount"}}},
    "reminder": {"columns": {"document": {"type": "Reference", "table": "sales_document", "parent": true},
                             "note": {"type": "Text"}}},
    "ledger_account": {"columns": {"code": {"type": "Text"}, "name": {"type": "Text"}}},
    "ledger_line": {"columns": {
      "account": {"type": "Reference", "table": "ledger_account"}, "period": {"type": "Period"},
      "amount": {"type": "Amount"}, "hours": {"type": "Duration"}, "count": {"type": "Integer"},
      "rate": {"type": "Percentage"}, "note": {"type": "Text"}},
      "indexes": {"balance": {"on": ["account", "period"], "sum": "amount"},
                  "time": {"on": "account", "sum": "hours"}, "tally": {"on": "account", "sum": "count"},
                  "rates": {"on": "account", "sum": "rate"}, "plain": {"on": "account"}}},
    "stock": {"columns": {"item": {"type": "Text"}, "quantity": {"type": "Quantity"}, "old": {"type": "Integer"}},
              "indexes": {"levels": {"on": "item", "sum": "quantity"}, "old_levels": {"on": "item", "sum": "old"}}},
    "secret_table": {"columns": {"name": {"type": "Text"}}},
    "old_table": {"columns": {"name": {"type": "Text"}}},
    "attachment": {"columns": {
      "hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
      "size": {"type": "Integer", "required": true}, "media_type": {"type": "MediaType", "required": true},
      "attached_to": {"type": "AnyReference"},
      "role": {"type": "Enum", "values": ["upload", "pdf", "ubl", "statement", "export"], "required": true,
               "default": "upload"}},
      "indexes": {"attached_to": {"on": "attached_to"}, "hash": {"on": "hash"},
                  "name": {"on": "name", "text": true}}}
  },
  "client": {"schema": {
    "roles": {"owner": {"includes": ["staff"]}, "staff": {}, "bookkeeper": {}},
    "kinds": {"employee": {"table": "relation"}, "ghost": {"table": "no_such_table"},
              "plain": {"table": "ledger_account"}},
    "server": {"tables": {"account": {"columns": {"password": {"private": true}}},
                          "session": {"columns": {"token": {"private": true}}}}}
  }}
})";

inline std::string make_scratch_dir() { return make_test_dir("rows"); }

inline Release rows_release() {
  auto release = read_release_document(kRowsRelease, "the rows tests");
  if (!release) throw std::runtime_error(release.error());
  return std::move(*release);
}

inline TransactionContext caller_with(std::vector<std::string> roles, std::uint64_t account = 1) {
  TransactionContext context;
  context.account = account;
  context.roles = std::move(roles);
  return context;
}

inline boost::json::object json_object(std::string_view text) { return boost::json::parse(text).as_object(); }

struct RowsFixture {
  RowsFixture() : dir(make_scratch_dir()), release(rows_release()) {
    auto opened_server = open_engine(dir + "/server", "server", server_schema(release));
    if (!opened_server) throw Stop("server: " + engine_error_text(opened_server.error()));
    server = *opened_server;
    ReleaseSchema schema = administration_schema(release);
    for (Table& table : schema.tables) {
      if (table.name == "old_table") table.hidden = true;
      for (Column& column : table.columns.edit()) {
        if ((table.name == "relation" && column.name == "legacy") || (table.name == "stock" && column.name == "old")) {
          column.hidden = true;
        }
      }
    }
    auto opened = open_engine(dir + "/administration", "administration", schema);
    if (!opened) throw Stop("administration: " + engine_error_text(opened.error()));
    administration = *opened;

    Rights owner;
    for (const char* t : {"settings", "relation", "address", "sales_document", "sales_line", "reminder",
                          "ledger_account", "ledger_line", "stock", "old_table", "attachment"}) {
      owner.writable.insert(t);
      owner.readable.insert(t);
    }
    Rights staff;
    staff.writable.insert("relation");
    for (const char* t : {"relation", "address", "sales_document", "settings"}) staff.readable.insert(t);
    rights.by_role["owner"] = owner;
    rights.by_role["staff"] = staff;
    rights.by_role["bookkeeper"] = Rights{};
    auto_columns["sales_document"].insert("number");
    key.fill(7);
  }
  ~RowsFixture() {
    administration.reset();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  RowsServer rows() const { return RowsServer{*server, release, rights, auto_columns, key}; }

  static FoundTable table_of(Engine& engine, std::string_view name) {
    ReadTransaction reader = begin_read(engine, TransactionContext{});
    auto found = reader.table_by_name(name);
    if (!found) throw Stop(std::string("no table ") + std::string(name));
    return *found;
  }
  std::uint32_t number(std::string_view name) const { return table_of(*administration, name).number; }

  // Adds a row of named cells to a table of the engine and commits; answers its id.
  static std::uint64_t add(Engine& engine, std::string_view table,
                           std::initializer_list<std::pair<std::string_view, Value>> cells) {
    WriteTransaction w = begin_write(engine, TransactionContext{});
    auto found = w.table_by_name(table);
    if (!found) throw Stop(std::string("no table ") + std::string(table));
    std::uint64_t id = add_row(w, found->number, make_row(found->table, cells));
    std::vector<Table> tables = w.catalogue().tables;
    auto done = commit(std::move(w));
    if (!done) throw Stop("commit: " + engine_error_text(done.error(), &tables));
    return id;
  }
  std::uint64_t add(std::string_view table, std::initializer_list<std::pair<std::string_view, Value>> cells) {
    return add(*administration, table, cells);
  }

  // The row with every restricted cell seen.
  std::optional<Row> row(std::string_view table, std::uint64_t id) const {
    ReadTransaction reader = begin_read(*administration, caller_with({"owner", "accountant"}));
    auto found = reader.table_by_name(table);
    if (!found) return std::nullopt;
    return reader.read_row(found->number, id);
  }

  std::string dir;
  Release release;
  std::shared_ptr<Engine> server;
  std::shared_ptr<Engine> administration;
  RoleRights rights;
  AutoColumns auto_columns;
  SealingKey key{};
};

inline Value text(std::string t) { return Value(Value::Text{std::move(t)}); }
inline Value code(std::string t) { return Value(Value::Code{std::move(t)}); }
inline Value ref(std::uint64_t id) { return Value(Value::Reference{id}); }
inline Value choice(std::uint16_t index) { return Value(Value::Enum{index}); }
inline Value amount(std::int64_t cents) { return Value(Value::Amount{cents}); }
inline Value date(std::string_view text) { return Value(Value::Date{*parse_date(text)}); }
inline Value stamp(std::string_view text) { return Value(Value::Timestamp{*parse_timestamp(text)}); }

inline Zone zone(std::string_view name) { return *parse_time_zone(name); }

inline std::string json_text(const boost::json::value& value) { return boost::json::serialize(value); }

}  // namespace tarnivel::rows_test
