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
#include <limits>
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
#include "logic/core/module.h"
#include "logic/core/reference_conditions.h"
#include "logic/registry/registry.h"
#include "platform/test_dir.h"
#include "release/release_document.h"
#include "release/release_fixture.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::logic_test {

inline std::string make_scratch_dir() { return make_test_dir("logic"); }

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
inline const std::string kReleaseText = R"({
  "version": "1.0",
  "server": )" + std::string(release_test::kServerSection) + R"(,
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

// The ledger's tables as the test releases define them, each once. A fixture splices
// the ones it holds into its release's "tables" object with ledger_tables.
inline constexpr std::string_view kLedgerTables = R"({
  "fiscal_year": {"columns": {"year": {"type": "Integer"}, "start": {"type": "Date"}, "end": {"type": "Date"},
                                "closed": {"type": "Boolean", "default": false}},
                    "indexes": {"year": {"on": "year", "unique": true}}},
  "period": {"columns": {"period": {"type": "Period"}, "start": {"type": "Date"}, "end": {"type": "Date"},
                           "closed": {"type": "Boolean", "default": false}},
               "indexes": {"period": {"on": "period", "unique": true}}},
  "ledger_account": {"columns": {"code": {"type": "Code", "required": true}, "group": {"type": "Boolean"},
      "parent": {"type": "Reference", "table": "ledger_account"},
      "type": {"type": "Enum", "values": ["balance", "result"], "required": true},
      "side": {"type": "Enum", "values": ["debit", "credit"], "required": true}}},
  "cost_centre": {"columns": {"code": {"type": "Code"}}},
  "vat_percentage": {"columns": {"vat_code": {"type": "Reference", "table": "vat_code"},
      "percentage": {"type": "Percentage"}, "valid": {"type": "Validity"}},
      "indexes": {"vat_code": {"on": ["vat_code", "valid"]}}},
  "entry": {"columns": {"journal": {"type": "Reference", "table": "journal", "required": true},
      "number": {"type": "SerialNumber", "required": true}, "date": {"type": "Date", "required": true},
      "period": {"type": "Period"}, "description": {"type": "Text"},
      "state": {"type": "Enum", "values": ["provisional", "final", "reversed"], "default": "provisional"},
      "source": {"type": "AnyReference"}, "reversal_of": {"type": "Reference", "table": "entry"}},
      "indexes": {"number": {"on": "number", "unique": true}, "source": {"on": "source"}}},
  "ledger_line": {"columns": {"entry": {"type": "Reference", "table": "entry", "required": true, "parent": true},
      "position": {"type": "Integer", "required": true},
      "account": {"type": "Reference", "table": "ledger_account", "required": true},
      "amount": {"type": "Amount", "required": true}, "date": {"type": "Date"}, "period": {"type": "Period"},
      "description": {"type": "Text"}, "document": {"type": "Text"},
      "relation": {"type": "Reference", "table": "relation"},
      "vat_code": {"type": "Reference", "table": "vat_code"}, "vat_amount": {"type": "Amount"},
      "cost_centre": {"type": "Reference", "table": "cost_centre"}},
      "indexes": {"entry": {"on": ["entry", "position"]}}},
  "number_series": {"columns": {"code": {"type": "Code", "required": true},
      "numbers": {"type": "Enum", "values": ["quote", "order", "invoice", "credit_note", "purchase", "entry"]},
      "journal": {"type": "Reference", "table": "journal"}, "next": {"type": "Integer", "default": 1},
      "valid": {"type": "Validity"}},
      "indexes": {"code": {"on": "code", "unique": true}, "numbers": {"on": ["numbers", "valid"]}}}
})";

// The named tables of kLedgerTables as members of a "tables" object ("name": {...},
// comma-separated, no braces), in the order given.
inline std::string ledger_tables(std::initializer_list<std::string_view> names) {
  static const boost::json::object tables = boost::json::parse(kLedgerTables).as_object();
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += boost::json::serialize(boost::json::value(name)) + ": " + boost::json::serialize(tables.at(name));
  }
  return out;
}

// "MEM2026-0001" of a SerialNumber cell; "" for any other cell.
inline std::string serial(const Value& value) {
  const auto* number = value.get_if<Value::SerialNumber>();
  if (number == nullptr) return "";
  std::string digits = std::to_string(number->number);
  if (digits.size() < number->width) digits.insert(0, number->width - digits.size(), '0');
  return number->series + digits;
}

// A cell as a test reads it: "-" for Null, decimals without trailing zeros (two decimals
// for an Amount), seconds with "s", millimetres with "mm", yes or no, dates, timestamps,
// "#id" for a reference, "choice<index>" for an Enum, texts as they are, a serial number
// whole, a validity as "from..to"; "?" for any other cell.
inline std::string cell_words(const Value& value) {
  if (value.is_null()) return "-";
  if (const auto* v = value.get_if<Value::Amount>()) return format_decimal(v->units, 2, 2);
  if (const auto* v = value.get_if<Value::Quantity>()) return format_decimal(v->units, 10, 0);
  if (const auto* v = value.get_if<Value::Price>()) return format_decimal(v->units, 10, 2);
  if (const auto* v = value.get_if<Value::Percentage>()) return format_decimal(v->units, 6, 0);
  if (const auto* v = value.get_if<Value::Integer>()) return std::to_string(v->value);
  if (const auto* v = value.get_if<Value::Duration>()) return std::to_string(v->seconds) + "s";
  if (const auto* v = value.get_if<Value::Distance>()) return std::to_string(v->millimetres) + "mm";
  if (const auto* v = value.get_if<Value::Boolean>()) return v->value ? "yes" : "no";
  if (const auto* v = value.get_if<Value::Date>()) return format_date(v->day);
  if (const auto* v = value.get_if<Value::Timestamp>()) return format_timestamp(v->micros);
  if (const auto* v = value.get_if<Value::Reference>()) return "#" + std::to_string(v->id);
  if (const auto* v = value.get_if<Value::Enum>()) return "choice" + std::to_string(v->index);
  if (const auto* v = value.get_if<Value::Text>()) return v->text;
  if (const auto* v = value.get_if<Value::Code>()) return v->text;
  if (const auto* v = value.get_if<Value::Checked>()) return v->text;
  if (value.is<Value::SerialNumber>()) return serial(value);
  if (const auto* v = value.get_if<Value::Validity>())
    return format_date(v->from) + ".." + (v->to ? format_date(*v->to) : std::string());
  return "?";
}

// Each row of a report's result as its cells' words, joined by " | ".
inline std::vector<std::string> row_texts(const ReportResult& result) {
  std::vector<std::string> out;
  for (const auto& row : result.rows) {
    std::string line;
    for (const Value& value : row) line += (line.empty() ? "" : " | ") + cell_words(value);
    out.push_back(line);
  }
  return out;
}

// More than half the largest decimal payload: two stored amounts of it leave the range
// when summed.
inline constexpr i128 kOverHalfTheRange = std::numeric_limits<i128>::max() / 2 + 1;

// The body of 400 "invalid" "too large" on the column; a refused commit names the
// column's type too.
inline std::string too_large_text(std::string_view column, std::string_view type = "") {
  const std::string named = type.empty() ? "" : R"("type":")" + std::string(type) + R"(",)";
  return R"({"code":"invalid","params":{)" + named + R"("why":"too large"},"column":")" + std::string(column) + R"("})";
}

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
