// A small administration for the logic tests: a release document with a few tables,
// actions, reports, words and reference conditions, an engine opened on it in a scratch
// directory with the commit-hook pass over a module list the test chooses, and short
// ways to write and read rows.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_hooks.h"
#include "logic/core/logic_state.h"
#include "logic/core/reference_conditions.h"
#include "logic/registry/registry.h"
#include "release/release_document.h"

namespace tarnivel::logic_test {

inline std::string make_scratch_dir() {
  const char* base = std::getenv("TARNIVEL_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  std::filesystem::create_directories(root);
  std::string pattern = root + "/logic-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Tables:
//   settings (single): name, language (Text), time_zone, receivables_account -> ledger_account
//   ledger_account: name, group (Boolean), kind (Enum asset, liability)
//   relation: name, note (restricted to "owner")
//   sales_document: state [draft, sent, paid, accepted], type [quote, invoice], number,
//                   relation -> relation, total (Amount)
//   period: name, closed (Boolean)
//   journal: name, type [sales, purchase, bank, cash, general]
//   shipped: table, key, row; index key (table, key)
//   hidden_domain: domain [sales, stock, pos]
//   secret_table: name (readable by no role of the rights below)
// Reference conditions: settings.receivables_account asks group false and kind asset of
// its ledger account; sales_document.relation asks name 5 (which no Text reads, so only
// a relation without a name passes) and a column `nothing` that relation lacks.
inline constexpr std::string_view kReleaseText = R"({
  "version": "1.0",
  "server": {"account": {"columns": {}}, "administration": {"columns": {}}, "access": {"columns": {}},
             "session": {"columns": {}}, "device": {"columns": {}}, "invitation": {"columns": {}},
             "pairing": {"columns": {}}, "onboarding_answer": {"columns": {}}},
  "tables": {
    "settings": {"single": true, "columns": {
      "name": {"type": "Text"}, "language": {"type": "Text"}, "time_zone": {"type": "TimeZone"},
      "receivables_account": {"type": "Reference", "table": "ledger_account"}}},
    "ledger_account": {"columns": {
      "name": {"type": "Text", "required": true}, "group": {"type": "Boolean"},
      "kind": {"type": "Enum", "values": ["asset", "liability"]}}},
    "relation": {"columns": {"name": {"type": "Text"}, "note": {"type": "Text", "restricted": "owner"}}},
    "sales_document": {"columns": {
      "state": {"type": "Enum", "values": ["draft", "sent", "paid", "accepted"], "default": "draft"},
      "type": {"type": "Enum", "values": ["quote", "invoice"], "default": "invoice"},
      "number": {"type": "Text"},
      "relation": {"type": "Reference", "table": "relation"},
      "total": {"type": "Amount"}},
      "indexes": {"by_relation": {"on": "relation"}, "by_type_number": {"on": ["type", "number"]}}},
    "period": {"columns": {"name": {"type": "Text"}, "closed": {"type": "Boolean"}}},
    "journal": {"columns": {"name": {"type": "Text"},
      "type": {"type": "Enum", "values": ["sales", "purchase", "bank", "cash", "general"]}}},
    "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}},
      "indexes": {"key": {"on": ["table", "key"]}}},
    "hidden_domain": {"columns": {"domain": {"type": "Enum", "values": ["sales", "stock", "pos"]}}},
    "secret_table": {"columns": {"name": {"type": "Text"}}}
  },
  "client": {
    "schema": {
      "app": {"languages": ["en", "nl"]},
      "roles": {"owner": {"includes": ["staff"]}, "staff": {}},
      "actions": {
        "send": {"table": "sales_document", "from": ["draft"], "to": "sent"},
        "accept": {"table": "sales_document", "where": {"type": "quote"}, "from": ["sent"], "to": "accepted"},
        "archive": {"table": "sales_document", "to": "archived"},
        "close_period": {"table": "period", "where": {"closed": false}},
        "export_xaf": {"confirm": true},
        "stamp": {},
        "stamp_and_fail": {},
        "touch_nothing": {},
        "write_secret": {},
        "delete_relation": {"table": "relation"},
        "unhandled": {},
        "ghost": {"table": "nowhere", "to": "gone"},
        "set_receivables": {},
        "forbidden": {}
      },
      "reports": {"overview": {}, "plain": {}, "unhandled_report": {}, "forbidden_report": {}},
      "tables": {
        "settings": {"columns": {"receivables_account": {"where": {"group": false, "kind": "asset"}},
                                 "name": {"auto": true}}},
        "sales_document": {"columns": {"number": {"auto": true}, "state": {"auto": true},
                                       "relation": {"where": {"name": 5, "nothing": 1}}}}
      }
    },
    "words": {
      "en": {"tables.warehouse": ["Warehouse", "Warehouses"], "reports.total": "Total", "odd": [1, "x"],
             "empty": []},
      "nl": {"tables.warehouse": ["Magazijn", "Magazijnen"], "reports.total": "Totaal",
             "tables.location.usage.transit": "Onderweg"}
    }
  }
})";

inline Release fixture_release() {
  auto release = read_release_document(kReleaseText, "the logic tests");
  if (!release) throw std::runtime_error(release.error());
  return std::move(*release);
}

inline TransactionContext system_context() {
  TransactionContext context;
  context.origin = Origin::System;
  return context;
}

inline TransactionContext caller(std::vector<std::string> roles) {
  TransactionContext context;
  context.account = 7;
  context.roles = std::move(roles);
  return context;
}

// Rights: "owner" writes every table but `secret_table` and runs the table-less actions
// and the reports it is given; "clerk" reads only `sales_document`.
inline RoleRights fixture_rights() {
  RoleRights rights;
  Rights owner;
  for (const char* table : {"settings", "ledger_account", "relation", "sales_document", "period", "journal"}) {
    owner.writable.insert(table);
    owner.readable.insert(table);
  }
  owner.actions = {"export_xaf", "stamp", "stamp_and_fail", "touch_nothing", "write_secret", "unhandled",
                   "ghost", "set_receivables"};
  owner.reports = {"overview", "plain", "unhandled_report"};
  rights.by_role["owner"] = owner;
  Rights clerk;
  clerk.readable.insert("sales_document");
  clerk.writable.insert("sales_document");
  rights.by_role["clerk"] = clerk;
  for (const char* action : {"send", "accept", "archive"}) rights.action_tables[action] = "sales_document";
  rights.action_tables["close_period"] = "period";
  rights.action_tables["delete_relation"] = "relation";
  return rights;
}

struct Administration {
  explicit Administration(std::span<const Module> modules = MODULES)
      : release(fixture_release()),
        rights(fixture_rights()),
        auto_columns(read_auto_columns(*release.client)),
        check(std::make_shared<ReferenceCheck>(read_reference_conditions(*release.client))),
        state{release, rights, auto_columns, modules} {
    ReleaseSchema schema{release.version, release.tables, {}};
    auto opened = open_engine(directory, "administration", schema, make_commit_hook(check, modules));
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = std::move(*opened);
  }
  Administration(const Administration&) = delete;
  ~Administration() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  FoundTable table(std::string_view name) {
    auto reader = begin_read(*engine, system_context());
    auto found = find_table(reader.catalogue().tables, name);
    if (!found) throw std::runtime_error("no table " + std::string(name));
    return *found;
  }

  // Inserts a row and commits; the row's id.
  std::uint64_t insert(std::string_view table_name, std::initializer_list<std::pair<std::string_view, Value>> cells) {
    FoundTable t = table(table_name);
    auto write = begin_write(*engine, system_context());
    std::uint64_t id = add_row(write, t.number, make_row(t.table, cells));
    auto committed = commit(std::move(write));
    if (!committed) throw std::runtime_error(engine_error_text(committed.error()));
    return id;
  }

  std::optional<Row> row(std::string_view table_name, std::uint64_t id) {
    FoundTable t = table(table_name);
    auto reader = begin_read(*engine, system_context());
    return reader.get_row(t.number, id);
  }

  Value enum_of(std::string_view table_name, std::string_view column, std::string_view choice) {
    return enum_value(table(table_name).table, column, choice);
  }

  std::uint64_t last_tx() { return begin_read(*engine, system_context()).tx(); }

  std::string directory = make_scratch_dir();
  Release release;
  RoleRights rights;
  AutoColumns auto_columns;
  std::shared_ptr<const ReferenceCheck> check;
  LogicState state;
  std::shared_ptr<Engine> engine;
};

inline boost::json::object parse_object(std::string_view text) { return boost::json::parse(text).as_object(); }

// For its lifetime, a file stands where the engine's pending attachments directory
// belongs, so that storing a generated file fails as on a full or broken disk.
class BlockedPendingFiles {
 public:
  explicit BlockedPendingFiles(const Engine& engine) : pending_(engine.pending_dir) {
    std::filesystem::rename(pending_, pending_ + ".away");
    std::ofstream(pending_) << "in the way";
  }
  BlockedPendingFiles(const BlockedPendingFiles&) = delete;
  BlockedPendingFiles& operator=(const BlockedPendingFiles&) = delete;
  ~BlockedPendingFiles() {
    std::error_code ec;
    std::filesystem::remove(pending_, ec);
    std::filesystem::rename(pending_ + ".away", pending_, ec);
  }

 private:
  std::string pending_;
};

}  // namespace tarnivel::logic_test
