// A small administration for the tests of shipped rows and rows from JSON: a release with
// a single `settings` table, the `shipped` and `hidden_domain` tables, ledger accounts
// with groups, journals and links, and the rows it ships; an engine opened on it in a
// fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "release/release_document.h"
#include "release/release_fixture.h"

namespace tarnivel::shipping_test {

// Ships at creation: cash, the cash journal and the base settings (equity and the
// payroll group are groups nobody names yet). Onboarding selects owners_capital (sole)
// or share_capital (company), pos_cash and the pos settings (domain pos), wages (payroll).
inline constexpr std::string_view kTables = R"("tables": {
    "settings": {"single": true, "columns": {
      "name": {"type": "Text", "required": true}, "language": {"type": "Text"},
      "cash_account": {"type": "Reference", "table": "ledger_account"},
      "pos_account": {"type": "Reference", "table": "ledger_account"},
      "note": {"type": "Text", "restricted": "owner"}}},
    "shipped": {"columns": {"table": {"type": "Text", "required": true}, "key": {"type": "Code", "required": true},
      "row": {"type": "AnyReference", "required": true}},
      "indexes": {"key": {"on": ["table", "key"], "unique": true}, "row": {"on": "row"}}},
    "hidden_domain": {"columns": {"domain": {"type": "Enum", "values": ["ledger", "pos", "payroll"], "required": true}},
      "indexes": {"domain": {"on": "domain", "unique": true}}},
    "ledger_account": {"columns": {
      "code": {"type": "Text", "required": true}, "name": {"type": "Text", "required": true},
      "group": {"type": "Boolean", "required": true, "default": false},
      "parent": {"type": "Reference", "table": "ledger_account"}}},
    "journal": {"columns": {"name": {"type": "Text", "required": true},
      "account": {"type": "Reference", "table": "ledger_account"}}},
    "link": {"columns": {"target": {"type": "AnyReference"}, "kind": {"type": "Enum", "values": ["plain", "secret"]},
      "secret": {"type": "Text", "restricted": {"by_kind": {"secret": "owner"}}}}}
  })";

// A row is named by its "$key", and "@key" in a reference column points to such a row. Keys need
// to differ within a table only: "cash" is both a ledger account and a journal. A name is either
// one text or a text for each language, so equity shipped in "nl" is "Eigen vermogen". Changing a
// selector or adding a row here changes the counts the shipping tests expect.
inline constexpr std::string_view kRows = R"("rows": {
    "ledger_account": [
      {"$key": "equity", "group": true, "code": "05", "name": {"nl": "Eigen vermogen", "en": "Equity"}},
      {"$key": "owners_capital", "$answers": {"organisation": ["sole"], "organisation.employer.legal_form": ["natural"]},
       "code": "0500", "name": "Owner's capital", "parent": "@equity"},
      {"$key": "share_capital", "$answers": {"organisation": ["company"]}, "code": "0510", "name": "Shares",
       "parent": "@equity"},
      {"$key": "cash", "code": "1000", "name": {"nl": "Kas", "en": "Cash"}},
      {"$key": "pos_cash", "$headers": ["pos"], "code": "1010", "name": "Till"},
      {"$key": "payroll", "group": true, "code": "40", "name": "Payroll"},
      {"$key": "wages", "$headers": ["payroll"], "code": "4000", "name": "Wages", "parent": "@payroll"}
    ],
    "journal": [{"$key": "cash", "name": "Cash book", "account": "@cash"}],
    "settings": [
      {"$key": "base", "cash_account": "@cash"},
      {"$key": "pos", "$headers": ["pos"], "pos_account": "@pos_cash"}
    ]
  })";

// A JSON member without outer braces, like the tables and rows, so that make_release can join them
// with commas. "owner" includes "staff", and the product has words in two languages only.
inline constexpr std::string_view kClient = R"("client": {"schema": {
    "roles": {"owner": {"includes": ["staff"]}, "staff": {}},
    "app": {"languages": ["nl", "en"]}},
    "words": {"nl": {"app.product": "Boekje"}, "en": {"app.product": "Booklet"}}})";

// `rows` must be a whole member such as "rows": 5, not just its value, because it is spliced into
// the document text as it stands. Tests use this to ship other rows, or malformed ones, against
// the same tables.
inline Release make_release(std::string_view rows = kRows) {
  std::string more = std::string(kTables) + "," + std::string(kClient) + ",\"product\":\"booklet\"";
  // An empty argument leaves the member out altogether; adding the comma regardless would break
  // the JSON.
  if (!rows.empty()) more += "," + std::string(rows);
  auto release = read_release_document(release_test::release_text("1.0", more), "the shipping tests");
  // Throws because gtest's ASSERT macros work only in functions returning void, and this one also
  // runs in a constructor's initializer list.
  if (!release) throw std::runtime_error(release.error());
  return std::move(*release);
}

// Sets no roles; a reader that must see restricted columns has to add them, as `cell` does.
inline TransactionContext system_context() {
  TransactionContext context;
  context.origin = Origin::System;
  return context;
}

// Each instance has its own directory and engine, so tests do not see each other's rows. The
// helpers open a new transaction for every call: they see what is committed, not the writes of a
// transaction a test still holds open.
struct Administration {
  explicit Administration(std::string_view rows = kRows) : release(make_release(rows)) {
    // The engine is given a clone of the tables, since `release` must stay whole: tests pass it on
    // to the shipping calls after the engine is open.
    ReleaseSchema schema{release.version, clone_tables(release.tables), {}};
    auto opened = open_engine(directory, "administration", schema);
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = std::move(*opened);
  }
  // A copy would name the same directory, and whichever was destroyed first would delete it under
  // the other.
  Administration(const Administration&) = delete;
  ~Administration() {
    // The engine is let go before its files are removed; as a plain member it would be destroyed
    // only after this body. A test that keeps its own shared pointer to the engine would defeat
    // this order.
    engine.reset();
    std::error_code ec;
    // The error code overload reports a failed removal through `ec`, where the other would throw
    // out of a destructor.
    std::filesystem::remove_all(directory, ec);
  }

  FoundTable table(std::string_view name) {
    auto reader = begin_read(*engine, system_context());
    auto found = find_table(reader.catalogue().tables, name);
    if (!found) throw std::runtime_error("no table " + std::string(name));
    return *found;
  }

  // Adds one row in a transaction of its own and returns its id. The named columns must exist in
  // the table, because the position found is used unchecked.
  std::uint64_t insert(std::string_view table_name, std::vector<std::pair<std::string_view, Value>> cells) {
    FoundTable t = table(table_name);
    // Columns that are not named keep a default Value. A required one left that way shows up at
    // commit, as an exception from here.
    std::vector<Value> values(t.table.columns.size());
    for (auto& [name, cell] : cells) values[*visible_column_position(t.table, name)] = std::move(cell);
    auto write = begin_write(*engine, system_context());
    std::uint64_t id = add_row(write, t.number, std::move(values));
    auto committed = commit(std::move(write));
    if (!committed) throw std::runtime_error(engine_error_text(committed.error()));
    return id;
  }

  std::vector<Row> rows(std::string_view table_name) {
    FoundTable t = table(table_name);
    return begin_read(*engine, system_context()).rows_of_table(t.number);
  }

  // Read as the owner, who sees the restricted columns.
  Value cell(std::string_view table_name, std::uint64_t id, std::string_view column) {
    FoundTable t = table(table_name);
    TransactionContext owner = system_context();
    owner.roles = {"owner"};
    auto row = begin_read(*engine, owner).get_row(t.number, id);
    // A row that does not exist gives the same empty Value as an empty cell might, so a test that
    // cares about the difference should check `rows` too.
    if (!row) return Value{};
    return row->values[*visible_column_position(t.table, column)];
  }

  // The id of the row shipped under the key, from the table `shipped`.
  std::optional<std::uint64_t> shipped(std::string_view table_name, std::string_view key) {
    FoundTable s = table("shipped");
    for (const Row& row : rows("shipped")) {
      // Reads both kinds of text column: "table" is declared as Text and "key" as Code. A value of
      // another type gives an empty string.
      auto text = [&](std::string_view column) -> std::string {
        const Value& v = row.values[*visible_column_position(s.table, column)];
        if (auto* t = v.get_if<Value::Text>()) return t->text;
        if (auto* c = v.get_if<Value::Code>()) return c->text;
        return {};
      };
      // Both parts must match, as the same key may be recorded for several tables. The id returned
      // belongs to the table asked for, not to `shipped`.
      if (text("table") == table_name && text("key") == key)
        return row.values[*visible_column_position(s.table, "row")].get<Value::AnyReference>().id;
    }
    return std::nullopt;
  }

  // Declared before `release` and `engine`, as members are initialized in this order; the
  // constructor body needs the first two to open the engine.
  std::string directory = release_test::make_temp_dir();
  Release release;
  std::shared_ptr<Engine> engine;
  SealingKey key{};
};

inline boost::json::object answers(std::string_view text) { return boost::json::parse(text).as_object(); }

}  // namespace tarnivel::shipping_test
