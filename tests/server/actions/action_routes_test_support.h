// A server for the action and report route tests: a small release with actions,
// reports, rights from its screens and a reference condition; the server's state over
// its own engine, with the registry the test gives; administration 1 (language "nl")
// opened the way the server opens administrations, so its commits run the hook pass
// with the release's reference conditions; sessions by role.
//
// Administration tables:
//   settings (single): time_zone, receivables_account -> ledger_account, which asks
//     {"group": false} of the account it names; row 1 is there from the start
//   ledger_account: name, group (Boolean)
//   sales_document: number, state [draft, sent, paid]
//   note: text
// Actions: "send" (sales_document, draft -> sent, no handler in any registry), "echo",
// "set_receivables", "unhandled" (table-less). Reports: "summary", "unhandled_report".
// Rights: staff and owner write sales_document (so may "send"); owner also writes
// ledger_account, settings and note, runs the table-less actions and both reports;
// bookkeeper may do nothing; "auditor" is an access role the client schema has no
// rights for.
#pragma once

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/module.h"
#include "platform/test_dir.h"
#include "release/release_document.h"
#include "server/state/account_rows.h"
#include "server/administrations/open_server.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"

namespace tarnivel::action_route_test {

inline constexpr std::string_view kActionsRelease = R"({
  "version": "1.0",
  "server": {
    "account": {"columns": {"email": {"type": "Text"}, "password": {"type": "Password"},
                            "administrator": {"type": "Boolean"}, "active": {"type": "Boolean"}}},
    "administration": {"columns": {"name": {"type": "Text"}, "directory": {"type": "Text"},
                                   "language": {"type": "Enum", "values": ["en", "nl"]}}},
    "access": {"columns": {"account": {"type": "Reference", "table": "account"},
                           "administration": {"type": "Reference", "table": "administration"},
                           "role": {"type": "Enum", "values": ["owner", "staff", "bookkeeper", "auditor"]},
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
    "settings": {"single": true, "columns": {
      "time_zone": {"type": "TimeZone"},
      "receivables_account": {"type": "Reference", "table": "ledger_account"}}},
    "ledger_account": {"columns": {"name": {"type": "Text"}, "group": {"type": "Boolean"}}},
    "sales_document": {"columns": {"number": {"type": "Text"},
                                   "state": {"type": "Enum", "values": ["draft", "sent", "paid"]}}},
    "note": {"columns": {"text": {"type": "Text"}}}
  },
  "client": {
    "schema": {
      "app": {"languages": ["en", "nl"]},
      "roles": {"owner": {"includes": ["staff"]}, "staff": {}, "bookkeeper": {}},
      "actions": {
        "send": {"table": "sales_document", "from": ["draft"], "to": "sent"},
        "echo": {},
        "set_receivables": {},
        "unhandled": {}
      },
      "reports": {"summary": {}, "unhandled_report": {}},
      "domains": {
        "sales": {"role": "staff", "screens": {"documents": {"table": "sales_document", "show": "overview"}}},
        "books": {"role": "owner", "screens": {
          "accounts": {"table": "ledger_account", "show": "overview"},
          "settings": {"table": "settings", "show": "form"},
          "notes": {"table": "note", "show": "overview"},
          "echo": {"show": "action", "action": "echo"},
          "set_receivables": {"show": "action", "action": "set_receivables"},
          "summary": {"show": "report", "report": "summary"},
          "unhandled_report": {"show": "report", "report": "unhandled_report"}}}
      },
      "tables": {"settings": {"columns": {"receivables_account": {"where": {"group": false}}}}}
    },
    "words": {"en": {"reports.count": "Count"}, "nl": {"reports.count": "Aantal"}}
  }
})";

inline std::string make_scratch_dir() { return make_test_dir("actions"); }

class ActionsServer {
 public:
  explicit ActionsServer(std::span<const Module> modules) : dir_(make_scratch_dir()) {
    auto release = read_release_document(kActionsRelease, "the action route tests");
    if (!release) throw std::runtime_error(release.error());
    auto server = open_engine(dir_ + "/server", "server", server_schema(*release));
    if (!server) throw std::runtime_error("server: " + engine_error_text(server.error()));
    auto rules = std::make_shared<const SchemaRules>(derive_schema_rules(*release));
    SealingKey key{};
    key.fill(7);
    state_ = std::make_shared<ServerTables>(dir_, std::move(*release), std::move(*server), 4730, false, "", key,
                                            std::move(rules));
    state_->modules = modules;

    Engine& own = *state_->server;
    std::uint64_t adm = add(own, "administration", {{"name", Value::Text{"One"}},
                                                    {"directory", Value::Text{"one"}},
                                                    {"language", choice(own, "administration", "language", "nl")}});
    auto administration = open_administration(*state_, "one");
    if (!administration) throw std::runtime_error("administration: " + engine_error_text(administration.error()));
    administration_ = std::move(*administration);
    state_->administrations.insert(adm, administration_);
    add(*administration_, "settings", {});
  }
  ~ActionsServer() {
    administration_.reset();
    state_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ActionsServer(const ActionsServer&) = delete;
  ActionsServer& operator=(const ActionsServer&) = delete;

  const std::shared_ptr<ServerTables>& state() const { return state_; }
  Engine& administration() const { return *administration_; }

  // A new active account with a fresh session and, with a role, its access row to
  // administration 1. Answers the session's token.
  std::string session(std::optional<std::string_view> role, bool administrator = false) {
    Engine& server = *state_->server;
    std::string token = "ACTION-TOKEN-" + std::to_string(++sessions_);
    std::uint64_t account = add(server, "account", {{"email", Value::Text{token + "@example.nl"}},
                                                    {"administrator", Value::Boolean{administrator}},
                                                    {"active", Value::Boolean{true}}});
    add(server, "session",
        {{"token", token_digest(token)}, {"account", Value::Reference{account}}, {"seen", Value::Timestamp{now_micros()}}});
    if (role) {
      add(server, "access", {{"account", Value::Reference{account}},
                             {"administration", Value::Reference{1}},
                             {"role", choice(server, "access", "role", *role)}});
    }
    return token;
  }

  // Adds a row to a table of administration 1 and commits; answers its id.
  std::uint64_t add(std::string_view table, std::initializer_list<std::pair<std::string_view, Value>> cells) {
    return add(*administration_, table, cells);
  }

  // A cell of a row of administration 1 as the system sees it.
  Value cell_of(std::string_view table, std::uint64_t id, std::string_view column) const {
    ReadTransaction reader = begin_read(*administration_, TransactionContext{});
    auto found = reader.table_by_name(table);
    if (!found) throw std::runtime_error("no table " + std::string(table));
    auto row = reader.read_row(found->number, id);
    return row ? clone_value(cell(found->table, *row, column)) : Value{};
  }

 private:
  // The Enum cell of the choice of that name in a table of the engine.
  static Value choice(Engine& engine, std::string_view table, std::string_view column, std::string_view name) {
    ReadTransaction reader = begin_read(engine, TransactionContext{});
    auto found = reader.table_by_name(table);
    if (!found) throw std::runtime_error("no table " + std::string(table));
    Value value = enum_value(found->table, column, name);
    if (value.is_null()) throw std::runtime_error("no choice " + std::string(name));
    return value;
  }

  static std::uint64_t add(Engine& engine, std::string_view table,
                           std::initializer_list<std::pair<std::string_view, Value>> cells) {
    WriteTransaction write = begin_write(engine, TransactionContext{});
    auto found = write.table_by_name(table);
    if (!found) throw std::runtime_error("no table " + std::string(table));
    std::uint64_t id = add_row(write, found->number, make_row(found->table, cells));
    std::vector<Table> tables = write.catalogue().tables;
    auto done = commit(std::move(write));
    if (!done) throw std::runtime_error("commit: " + engine_error_text(done.error(), &tables));
    return id;
  }

  std::string dir_;
  std::shared_ptr<ServerTables> state_;
  std::shared_ptr<Engine> administration_;
  std::uint64_t sessions_ = 0;
};

}  // namespace tarnivel::action_route_test
