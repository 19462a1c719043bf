// A small set of books for the ledger tests: a release with the fiscal calendar, the
// chart of accounts, journals, entries with their lines and number series, an engine
// opened on it with the commit-hook pass over a module list the test chooses (the real
// registry unless told otherwise), and short ways to book, change and read rows.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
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
#include "logic/core/commit_error.h"
#include "logic/core/commit_hooks.h"
#include "logic/ledger/journal_entries.h"
#include "logic/ledger/ledger_entry_guard.h"
#include "logic/core/logic_fixture.h"
#include "logic/core/logic_state.h"
#include "logic/core/run_action.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"
#include "release/release_document.h"
#include "release/release_fixture.h"
#include "types/time.h"

namespace tarnivel::ledger_test {

using logic_test::caller;
using logic_test::make_scratch_dir;
using logic_test::serial;
using logic_test::system_context;

// Tables (all columns optional unless said):
//   settings (single): language, fiscal_year_start, lock_date, hard_lock_date, result_account
//   fiscal_year, period: as the product has them
//   ledger_account: code (required), group, parent, type [balance, result], side [debit, credit]
//   journal: code, type [sales, purchase, bank, cash, general]
//   relation, cost_centre, vat_code: name or code
//   vat_percentage: vat_code, percentage, valid; index vat_code (vat_code, valid)
//   entry: journal (required), number (required, unique), date (required), period,
//          description, state [provisional, final, reversed], source, reversal_of
//   ledger_line: entry (required), position (required), account (required), amount
//                (required), date, period, description, document, relation, vat_code,
//                vat_amount, cost_centre
//   number_series: code, numbers, journal, next, valid
//   document: number (SerialNumber), for numbering other than entries
inline const std::string kServerTables = std::string(R"("server": )") + release_test::kServerSection + ",";

inline const std::string kBooksTables = R"(
    "settings": {"single": true, "columns": {"language": {"type": "Text"}, "fiscal_year_start": {"type": "Integer"},
      "lock_date": {"type": "Date"}, "hard_lock_date": {"type": "Date"},
      "result_account": {"type": "Reference", "table": "ledger_account"}}},
    )" + logic_test::ledger_tables({"fiscal_year", "period", "ledger_account"}) + R"(,
    "journal": {"columns": {"code": {"type": "Code"},
      "type": {"type": "Enum", "values": ["sales", "purchase", "bank", "cash", "general"]}}},
    "relation": {"columns": {"name": {"type": "Text"}}},
    )" + logic_test::ledger_tables({"cost_centre"}) + R"(,
    "vat_code": {"columns": {"code": {"type": "Code"}}},
    )" + logic_test::ledger_tables({"vat_percentage"}) + R"(,
    "entry": {"columns": {"journal": {"type": "Reference", "table": "journal", "required": true},
      "number": {"type": "SerialNumber", "required": true}, "date": {"type": "Date", "required": true},
      "period": {"type": "Period"}, "description": {"type": "Text"},
      "state": {"type": "Enum", "values": ["provisional", "final", "reversed"], "default": "provisional"},
      "source": {"type": "AnyReference"}, "reversal_of": {"type": "Reference", "table": "entry"}},
      "indexes": {"number": {"on": "number", "unique": true}, "period": {"on": ["period", "journal"]}}},
    )" + logic_test::ledger_tables({"ledger_line", "number_series"}) + R"(,
    "document": {"columns": {"number": {"type": "SerialNumber"}}}
)";

inline const std::string kBooksClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "reverse": {"table": "entry", "from": ["final"], "confirm": true},
        "close_period": {"table": "period", "where": {"closed": false}, "confirm": true},
        "reopen_period": {"table": "period", "where": {"closed": true}, "confirm": true},
        "close_year": {"table": "fiscal_year", "where": {"closed": false}, "confirm": true}
      }
    },
    "words": {"en": {"tables.entry.reversal_of": "Reversal of"}, "nl": {"tables.entry.reversal_of": "Tegenboeking van"}}
  }
)";

inline std::string books_release_text() {
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + kBooksTables + "}," + kBooksClient + "}";
}

// The books release with one column of a table made optional (and no longer a parent).
inline std::string books_release_with_optional(std::string_view table, std::string_view column) {
  boost::json::value release = boost::json::parse(books_release_text());
  auto& columns = release.at("tables").at(table).at("columns").as_object();
  columns.at(column).as_object().erase("required");
  columns.at(column).as_object().erase("parent");
  return boost::json::serialize(release);
}

inline Value day(std::string_view text) { return Value::Date{*parse_date(text)}; }
inline std::int32_t day_number(std::string_view text) { return *parse_date(text); }
inline Value cents(i128 units) { return Value::Amount{units}; }
inline Value ref(std::uint64_t id) { return Value::Reference{id}; }
inline Value text(std::string_view t) { return Value::Text{std::string(t)}; }
inline Value code(std::string_view t) { return Value::Code{std::string(t)}; }
inline Value period(std::int16_t year, std::uint8_t number) { return Value::Period{year, number}; }
inline Value yes() { return Value::Boolean{true}; }

inline std::string period_text(const Value& value) {
  const auto* p = value.get_if<Value::Period>();
  return p ? format_period(p->year, p->number) : "";
}

// One line for book_entry: account and amount only.
inline EntryLine line(std::uint64_t account, i128 amount) {
  EntryLine l;
  l.account = account;
  l.amount = amount;
  return l;
}

using Cells = std::initializer_list<std::pair<std::string_view, Value>>;

// The modules with the ledger's guard left out, which holds every line it writes to
// thirty whole digits: books as a store may hold them from before that bound, for the
// refusals of sums beyond the range. (The guard also numbers entries; such books need no
// number.) Kept for the books' lifetime by the caller.
inline std::vector<Module> without_ledger_guard(std::span<const Module> modules) {
  std::vector<Module> kept(modules.begin(), modules.end());
  for (Module& module : kept)
    if (module.second_hook == &ledger_guard_on_commit) module.second_hook = nullptr;
  return kept;
}

struct Books {
  explicit Books(std::span<const Module> modules = MODULES, const std::string& text = books_release_text())
      : release(read(text)), state{release, rights, auto_columns, modules} {
    auto opened = open_engine(directory, "administration", ReleaseSchema{release.version, release.tables, {}},
                              make_commit_hook(nullptr, modules));
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = std::move(*opened);
  }
  Books(const Books&) = delete;
  ~Books() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  static Release read(const std::string& text) {
    auto release = read_release_document(text, "the ledger tests");
    if (!release) throw std::runtime_error(release.error());
    return std::move(*release);
  }

  FoundTable table(std::string_view name) {
    auto reader = begin_read(*engine, system_context());
    auto found = find_table(reader.catalogue().tables, name);
    if (!found) throw std::runtime_error("no table " + std::string(name));
    return *found;
  }

  WriteTransaction write(TransactionContext context = system_context()) {
    return begin_write(*engine, std::move(context));
  }

  // The commit as a client would see it: nothing, or the ApiError of the refusal.
  std::expected<void, ApiError> commit_answer(WriteTransaction&& transaction) {
    const std::vector<Table> tables = transaction.catalogue().tables;
    auto committed = commit(std::move(transaction));
    if (!committed) return std::unexpected(map_commit_error(tables, committed.error()));
    return {};
  }

  // Adds the row in its own transaction and commits; the id. A refusal fails the test.
  std::uint64_t insert(std::string_view table_name, Cells cells, TransactionContext context = system_context()) {
    FoundTable t = table(table_name);
    auto w = write(std::move(context));
    std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto committed = commit(std::move(w));
    if (!committed) ADD_FAILURE() << table_name << ": " << engine_error_text(committed.error(), &release.tables);
    return id;
  }

  // Sets the cells of a stored row in its own transaction; the commit's answer.
  std::expected<void, ApiError> change(std::string_view table_name, std::uint64_t id, Cells cells,
                                       TransactionContext context = system_context()) {
    FoundTable t = table(table_name);
    auto w = write(std::move(context));
    for (const auto& [column, value] : cells) set_row_column(w, t, id, column, value);
    return commit_answer(std::move(w));
  }

  std::expected<void, ApiError> remove(std::string_view table_name, std::uint64_t id,
                                       TransactionContext context = system_context()) {
    FoundTable t = table(table_name);
    auto w = write(std::move(context));
    auto stored = w.get_row(t.number, id);
    remove_row(w, t.number, id, stored->tx);
    return commit_answer(std::move(w));
  }

  std::optional<Row> row(std::string_view table_name, std::uint64_t id) {
    FoundTable t = table(table_name);
    return begin_read(*engine, system_context()).get_row(t.number, id);
  }
  Value cell_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    auto r = row(table_name, id);
    return r ? cell(table(table_name).table, *r, column) : Value();
  }
  std::vector<Row> rows(std::string_view table_name) {
    return begin_read(*engine, system_context()).rows_of_table(table(table_name).number);
  }

  // The ids of the table's rows whose column holds the value, ascending.
  std::vector<std::uint64_t> ids_where(std::string_view table_name, std::string_view column, const Value& value) {
    FoundTable t = table(table_name);
    std::vector<std::uint64_t> found;
    for (const Row& row : rows(table_name))
      if (cell(t.table, row, column) == value) found.push_back(row.id);
    return found;
  }
  // The ids of the table's rows, ascending.
  std::vector<std::uint64_t> ids_of(std::string_view table_name) {
    std::vector<std::uint64_t> found;
    for (const Row& row : rows(table_name)) found.push_back(row.id);
    return found;
  }
  Value choice(std::string_view table_name, std::string_view column, std::string_view name) {
    return enum_value(table(table_name).table, column, name);
  }
  std::string choice_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    auto r = row(table_name, id);
    const FoundTable t = table(table_name);  // the choice's name borrows the table
    auto held = r ? enum_choice_of(t.table, r->values, column) : std::nullopt;
    return held ? std::string(*held) : "";
  }

  // Sets `closed` on every row of the table whose column holds the value.
  void close_where(std::string_view table_name, std::string_view column, const Value& value) {
    FoundTable t = table(table_name);
    for (const Row& row : rows(table_name)) {
      if (cell(t.table, row, column) != value) continue;
      auto done = change(table_name, row.id, {{"closed", Value::Boolean{true}}});
      if (!done) ADD_FAILURE() << render_error_body(done.error());
    }
  }

  // The settings row (id 1) with these cells.
  void settings(Cells cells) {
    if (row("settings", 1)) {
      auto done = change("settings", 1, cells);
      if (!done) ADD_FAILURE() << render_error_body(done.error());
    } else {
      insert("settings", cells);
    }
  }

  std::uint64_t account(std::string_view code_text, std::string_view type, std::string_view side = "debit") {
    // Not a group, as the rows interface stores an account made without one (its default).
    return insert("ledger_account", {{"code", code(code_text)},
                                     {"group", Value::Boolean{false}},
                                     {"type", choice("ledger_account", "type", type)},
                                     {"side", choice("ledger_account", "side", side)}});
  }
  std::uint64_t journal(std::string_view code_text, std::string_view type = "general") {
    return insert("journal", {{"code", code(code_text)}, {"type", choice("journal", "type", type)}});
  }

  // Books a final entry through book_entry in a transaction of its own.
  std::expected<std::uint64_t, ApiError> book(std::uint64_t journal_id, std::string_view date,
                                              std::vector<EntryLine> lines, TransactionContext context = system_context()) {
    auto w = write(std::move(context));
    auto id = book_entry(w, journal_id, day_number(date), Value(), Value(), Value(), Value(), std::move(lines));
    if (!id) throw std::runtime_error("book_entry booked nothing");
    auto done = commit_answer(std::move(w));
    if (!done) return std::unexpected(std::move(done.error()));
    return *id;
  }

  // A provisional entry with its lines (account, amount), written as a client would.
  std::uint64_t provisional(std::uint64_t journal_id, std::string_view date,
                            std::vector<std::pair<std::uint64_t, i128>> lines) {
    FoundTable entries = table("entry");
    FoundTable ledger_lines = table("ledger_line");
    auto w = write();
    std::uint64_t id = add_row(w, entries.number, make_row(entries.table, {{"journal", ref(journal_id)},
                                                                           {"date", day(date)}}));
    for (const auto& [account_id, amount] : lines)
      add_row(w, ledger_lines.number, make_row(ledger_lines.table, {{"entry", ref(id)},
                                                                    {"account", ref(account_id)},
                                                                    {"amount", cents(amount)}}));
    auto committed = commit(std::move(w));
    if (!committed) ADD_FAILURE() << engine_error_text(committed.error(), &release.tables);
    return id;
  }

  std::expected<boost::json::object, ApiError> run(std::string_view name, std::optional<std::uint64_t> id,
                                                   std::string_view params = "{}",
                                                   std::vector<std::string> roles = {}) {
    return run_action(state, *engine, caller(std::move(roles)), name, id, logic_test::parse_object(params));
  }

  // insert for cells held in a list; a refused commit fails the test.
  std::uint64_t insert_cells(std::string_view table_name, const std::vector<std::pair<std::string_view, Value>>& cells) {
    FoundTable t = table(table_name);
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << table_name << ": " << render_error_body(done.error());
    return id;
  }

  // The rows of the table whose column holds the value, ascending id.
  std::vector<Row> rows_where(std::string_view table_name, std::string_view column, const Value& value) {
    FoundTable t = table(table_name);
    std::vector<Row> out;
    for (Row& row : rows(table_name))
      if (cell(t.table, row, column) == value) out.push_back(std::move(row));
    return out;
  }

  // The report run by name as a client runs it; its JSON answer.
  std::expected<boost::json::object, ApiError> report(std::string_view name, std::string_view params = "{}",
                                                      std::string_view language = "en") {
    return run_report(state, *engine, caller({}), language, name, logic_test::parse_object(params));
  }
  // The report's rows as compact JSON, or the error's body.
  std::string report_rows(std::string_view name, std::string_view params = "{}", std::string_view language = "en") {
    auto answer = report(name, params, language);
    if (!answer) return render_error_body(answer.error());
    return boost::json::serialize(answer->at("rows"));
  }

  // The handler in a write transaction of the caller, as the action runner would run it
  // (without its state checks) on the day, committed when it succeeds.
  std::expected<void, ApiError> call_on(ActionHandler handler, std::int32_t day,
                                        std::optional<std::uint64_t> row = std::nullopt, std::string_view params = "{}",
                                        TransactionContext context = system_context()) {
    const boost::json::object arguments = logic_test::parse_object(params);
    auto w = write(std::move(context));
    ActionCall call{row, w, state, arguments, day};
    if (auto done = handler(call); !done) return done;
    return commit_answer(std::move(w));
  }
  std::expected<void, ApiError> call_on(ActionHandler handler, std::string_view day,
                                        std::optional<std::uint64_t> row = std::nullopt, std::string_view params = "{}",
                                        TransactionContext context = system_context()) {
    return call_on(handler, day_number(day), row, params, std::move(context));
  }

  // The report handler over a snapshot in the caller's view on the day, in the language.
  std::expected<ReportResult, ApiError> report_as(ReportHandler handler, std::string_view day, std::string_view params,
                                                  const TransactionContext& context, std::string language = "en") {
    const boost::json::object arguments = logic_test::parse_object(params);
    const ReadTransaction read = begin_read(*engine, context);
    const ReportCall call{std::move(language), read, state, *engine, "report", arguments, day_number(day)};
    return handler(call);
  }
  std::expected<ReportResult, ApiError> report_on(ReportHandler handler, std::string_view day,
                                                  std::string_view params = "{}", std::string language = "en") {
    return report_as(handler, day, params, system_context(), std::move(language));
  }

  std::string directory = make_scratch_dir();
  Release release;
  RoleRights rights;  // empty: every caller may do everything
  AutoColumns auto_columns;
  LogicState state;
  std::shared_ptr<Engine> engine;
};

inline std::string body(const ApiError& error) { return render_error_body(error); }

}  // namespace tarnivel::ledger_test
