// An employer's books for the payroll tests: the payroll tables, actions, reports and
// shipped wage components exactly as the product's payroll source defines them, on a
// small base (fiscal calendar, ledger, journals, relations, contracts, bank accounts,
// attachments), with the periods, ledger and payroll modules of the registry. Short ways
// to set up an employer, employees, contracts, periods and runs, to run actions and
// reports, and to read rows as a bookkeeper (payslip amounts are restricted to that
// role).
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/db/attachments.h"
#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_error.h"
#include "logic/core/commit_hooks.h"
#include "logic/core/logic_fixture.h"
#include "logic/common/pdf_checks.h"
#include "logic/core/run_action.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"
#include "release/release_document.h"
#include "release/release_fixture.h"
#include "release/shipped_rows.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::payroll_test {

using logic_test::caller;
using logic_test::make_scratch_dir;
using logic_test::serial;
using logic_test::system_context;
using Cells = std::initializer_list<std::pair<std::string_view, Value>>;

// Several tables are kept narrower than the tests need: relation has no bsn or wage_tax_credit
// here and contract has no salary. The payroll source brings such columns when it is merged in.
// The pieces from ledger_tables are table members without outer braces or a trailing comma, so the
// text around them has to supply the commas.
inline const std::string kBaseTables = R"({
  "settings": {"single": true, "columns": {"name": {"type": "Text"}, "language": {"type": "Text"},
    "time_zone": {"type": "TimeZone"}, "fiscal_year_start": {"type": "Integer"},
    "lock_date": {"type": "Date"}, "hard_lock_date": {"type": "Date"}}},
  )" + logic_test::ledger_tables({"fiscal_year", "period", "ledger_account"}) + R"(,
  "journal": {"columns": {"code": {"type": "Code"},
    "type": {"type": "Enum", "values": ["sales", "purchase", "bank", "cash", "general"]},
    "account": {"type": "Reference", "table": "ledger_account"}}},
  )" + logic_test::ledger_tables({"entry"}) + R"(,
  "ledger_line": {"columns": {"entry": {"type": "Reference", "table": "entry", "required": true, "parent": true},
    "position": {"type": "Integer", "required": true},
    "account": {"type": "Reference", "table": "ledger_account", "required": true},
    "amount": {"type": "Amount", "required": true}, "date": {"type": "Date"}, "period": {"type": "Period"},
    "description": {"type": "Text"}, "document": {"type": "Text"},
    "relation": {"type": "Reference", "table": "relation"}},
    "indexes": {"entry": {"on": ["entry", "position"]}}},
  )" + logic_test::ledger_tables({"number_series"}) + R"(,
  "shipped": {"columns": {"table": {"type": "Text", "required": true}, "key": {"type": "Code", "required": true},
    "row": {"type": "AnyReference", "required": true}},
    "indexes": {"key": {"on": ["table", "key"], "unique": true}}},
  "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
    "size": {"type": "Integer", "required": true}, "media_type": {"type": "MediaType", "required": true},
    "attached_to": {"type": "AnyReference"},
    "role": {"type": "Enum", "values": ["upload", "pdf", "export"], "default": "upload"}},
    "indexes": {"attached_to": {"on": "attached_to"}}},
  "relation": {"columns": {
    "kind": {"type": "Enum", "values": ["client", "supplier", "employee"], "required": true, "default": "employee"},
    "name": {"type": "Text"}}},
  "contract": {"columns": {"relation": {"type": "Reference", "table": "relation", "required": true},
    "valid": {"type": "Validity", "required": true}, "hours_per_week": {"type": "Duration"}}},
  "bank_account": {"columns": {"name": {"type": "Text"}, "iban": {"type": "Iban"},
    "account": {"type": "Reference", "table": "ledger_account"}, "journal": {"type": "Reference", "table": "journal"}}},
  "payment": {"columns": {"amount": {"type": "Amount"}}},
  "rd_reduction": {"columns": {"period": {"type": "Period"}, "amount": {"type": "Amount"}}}
})";

// Reads the product's own file at run time, so a change to that file reaches these tests without a
// change here. A file that cannot be opened leaves the text empty, and the JSON parser then
// throws.
inline boost::json::object payroll_source() {
  std::ifstream in(std::string(TARNIVEL_SOURCE_DIR) + "/release/core/payroll.json");
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str()).as_object();
}

// Adds what `from` defines to `into`, member by member (objects merge, the rest is set).
inline void merge_json(boost::json::object& into, const boost::json::object& from) {
  for (const auto& member : from) {
    // The pointer is null when the member is not there yet.
    auto* present = into.if_contains(member.key());
    if (present && present->is_object() && member.value().is_object()) {
      // Both sides are objects, so the merge goes one level deeper. This is how the columns of
      // relation in the base and those in the payroll source end up in one table.
      merge_json(present->as_object(), member.value().as_object());
    } else {
      // A new member is added. An existing one is replaced as a whole unless both sides are
      // objects, so arrays are not joined.
      into[member.key()] = member.value();
    }
  }
}

// The fixture's release: the base tables with the payroll source merged in, the payroll
// actions and reports, and the shipped wage components and settings. `edit` may change
// the tables before the release is read; rows of a table it drops are not shipped.
template <class Edit>
std::string payroll_release_text(Edit edit) {
  boost::json::object source = payroll_source();
  boost::json::object tables = boost::json::parse(kBaseTables).as_object();
  merge_json(tables, source.at("tables").as_object());
  // The edit comes after the merge, so it sees the complete tables, and before the rows are
  // filtered, so a dropped table takes its rows with it.
  edit(tables);
  boost::json::object schema;
  schema["app"] = boost::json::parse(R"({"languages": ["nl", "en"]})");
  schema["actions"] = source.at("client").at("schema").at("actions");
  schema["reports"] = source.at("client").at("schema").at("reports");
  boost::json::object client;
  client["schema"] = std::move(schema);
  client["words"] = source.at("client").at("words");
  boost::json::object document;
  document["version"] = "1.0";
  document["server"] = boost::json::parse(release_test::kServerSection);
  boost::json::object rows = source.at("rows").as_object();
  // Erasing gives back the position to look at next, so the loop steps forward by itself just when
  // it keeps the member.
  for (auto it = rows.begin(); it != rows.end();) it = tables.contains(it->key()) ? std::next(it) : rows.erase(it);
  // The accounts and the journal that the rows name come from the product's chart, which
  // this release does not ship: the rows go without those cells.
  for (auto& [table, list] : rows)
    for (auto& row : list.as_array())
      for (auto it = row.as_object().begin(); it != row.as_object().end();)
        it = it->value().is_string() && it->value().as_string().starts_with("@") ? row.as_object().erase(it) : std::next(it);
  // The row filter above looks names up in tables, so the object can be moved away only now.
  document["tables"] = std::move(tables);
  document["rows"] = std::move(rows);
  document["client"] = std::move(client);
  return boost::json::serialize(document);
}
// The release as the payroll source defines it, with an edit that changes nothing.
inline std::string payroll_release_text() {
  return payroll_release_text([](boost::json::object&) {});
}

// The periods, ledger and payroll modules, in registry order.
inline std::vector<Module> payroll_modules() { return {MODULES[2], MODULES[3], MODULES[9]}; }

// The text must be a date that parse_date accepts, since the result is used without a check.
inline Value day(std::string_view text) { return Value::Date{*parse_date(text)}; }
inline std::int32_t day_number(std::string_view text) { return *parse_date(text); }
inline Value ref(std::uint64_t id) { return Value::Reference{id}; }
inline Value text(std::string_view t) { return Value::Text{std::string(t)}; }
inline Value code(std::string_view t) { return Value::Code{std::string(t)}; }
// For columns of the Checked kind, such as the bsn and iban cells of the tests; a plain Text is a
// different kind of value.
inline Value checked(std::string_view t) { return Value::Checked{std::string(t)}; }
inline Value yes() { return Value::Boolean{true}; }
inline Value no() { return Value::Boolean{false}; }
inline Value month(std::int16_t year, std::uint8_t number) { return Value::Period{year, number}; }
// Without an end date the validity stays open, as in the contracts that run from 2025-01-01.
inline Value valid(std::string_view from, std::optional<std::string_view> to = std::nullopt) {
  return Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt};
}
// Turns decimal text into whole units at the given scale: "12.50" at scale 2 is 1250. The text
// must be a valid decimal for that scale, because the result is not checked.
inline i128 scaled(std::string_view decimal, std::uint32_t scale) { return *parse_decimal(decimal, scale, scale); }
inline Value amount(std::string_view decimal) { return Value::Amount{scaled(decimal, 2)}; }
// Percentages are held with six decimals, so "1.5" becomes 1500000 units.
inline Value percentage(std::string_view decimal) { return Value::Percentage{scaled(decimal, 6)}; }
inline Value quantity(std::string_view decimal) { return Value::Quantity{scaled(decimal, 10)}; }
// A Duration counts seconds here: 40 hours become 144000.
inline Value hours(std::int64_t whole) { return Value::Duration{whole * 3600}; }
// "12.50" of an Amount cell (any decimal cell at scale 2); "" for anything else.
inline std::string money(const Value& value) {
  const auto* held = value.get_if<Value::Amount>();
  // 38683 units become "386.83".
  return held ? format_decimal(held->units, 2, 2) : "";
}
inline std::string body(const ApiError& error) { return render_error_body(error); }

inline TransactionContext bookkeeper() { return caller({"bookkeeper"}); }

// xmllint's complaints about the document: against the schema of that name in
// tests/logic/data, or, with no schema, about its well-formedness; empty when it passes.
inline std::string xml_errors(const std::string& document, std::string_view schema = "") {
  logic_test::PdfFile file(document);  // a scratch file; its name does not matter to xmllint
  std::string command = "xmllint --noout ";
  if (!schema.empty()) command += "--schema " + std::string(TARNIVEL_SOURCE_DIR) + "/tests/logic/data/" + std::string(schema) + " ";
  auto result = logic_test::run_command(command + "'" + file.path + "'");
  // The exit status decides and not the output, so remarks printed for a document that passes are
  // dropped.
  return result.status == 0 ? "" : result.output;
}

// Owns a scratch directory, an engine opened on it and the logic state needed to run actions and
// reports. Every read, write and lookup below opens a transaction of its own, so a test sees what
// has been committed up to that call. Setup errors in the constructor throw; the later setup
// helpers report a test failure and go on, while change, remove, run and report hand the error
// back for the test to inspect.
struct Employer {
  explicit Employer(const std::string& text = payroll_release_text(), std::vector<Module> modules = payroll_modules())
      : release(read(text)), modules_(std::move(modules)), state{release, rights, auto_columns, modules_} {
    Rights all;
    for (const Table& t : release.tables) {
      all.readable.insert(t.name);
      all.writable.insert(t.name);
    }
    for (const std::string& report : release.reports) all.reports.insert(report);
    // An action that belongs to a table is listed with that table, so it falls under the rights on
    // that table. An action without one, having no table to go by, is granted by name.
    for (const auto& [name, rule] : release.actions) {
      if (rule.table) rights.action_tables[name] = *rule.table;
      else all.actions.insert(name);
    }
    rights.by_role["bookkeeper"] = all;
    // Staff gets a copy of the same rights, so a difference between what the two roles see does
    // not come from these sets.
    Rights staff = all;
    rights.by_role["staff"] = staff;
    // The commit hook of the modules is handed over when the engine opens, so it is already in
    // place for the shipped rows and everything after them. It is also what fills the dates of a
    // new payroll period.
    auto opened = open_engine(directory, "administration", ReleaseSchema{release.version, release.tables, {}},
                              make_commit_hook(nullptr, modules_));
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = std::move(*opened);
    auto w = write();
    // The first commit holds the shipped rows. Later helpers count on it: component looks its ids
    // up in the shipped table, and books changes payroll settings row 1 and does not insert it.
    auto shipped = ship_rows_in(w, release, SealingKey{}, "nl", false, {});
    if (!shipped) throw std::runtime_error(shipped.error());
    if (auto done = commit_answer(std::move(w)); !done) throw std::runtime_error(body(done.error()));
  }
  // Each object removes its own directory at the end, so a copy would share a directory that the
  // first destructor deletes.
  Employer(const Employer&) = delete;
  ~Employer() {
    // The engine is let go before its directory is deleted from under it.
    engine.reset();
    // With an error code remove_all reports a failure there and does not throw, which a destructor
    // must not do.
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  // Static, because the constructor calls it to initialise release before the object is complete.
  static Release read(const std::string& text) {
    auto release = read_release_document(text, "the payroll tests");
    if (!release) throw std::runtime_error(release.error());
    return std::move(*release);
  }

  // Throws on an unknown name, so callers can use the result without a check.
  FoundTable table(std::string_view name) {
    auto found = find_table(begin_read(*engine, system_context()).catalogue().tables, name);
    if (!found) throw std::runtime_error("no table " + std::string(name));
    return *found;
  }
  WriteTransaction write() { return begin_write(*engine, system_context()); }
  // Reads run as the bookkeeper while writes run as the system, so what a test reads has passed
  // the role's restrictions.
  ReadTransaction read() { return begin_read(*engine, bookkeeper()); }

  std::expected<void, ApiError> commit_answer(WriteTransaction&& transaction) {
    // The tables are copied first because commit takes the transaction over, and they are still
    // needed to translate its error into one that the tests can compare.
    const std::vector<Table> tables = transaction.catalogue().tables;
    auto committed = commit(std::move(transaction));
    if (!committed) return std::unexpected(map_commit_error(tables, committed.error()));
    return {};
  }

  std::uint64_t insert(std::string_view table_name, Cells cells) {
    FoundTable t = table(table_name);
    auto w = write();
    // The id is known before the commit. When the commit fails the test is marked as failed, but
    // the id is still returned although no such row was stored.
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    if (auto done = commit_answer(std::move(w)); !done) ADD_FAILURE() << table_name << ": " << body(done.error());
    return id;
  }
  // The cells are set in one transaction, so they are accepted or refused together. A null Value
  // clears a cell.
  std::expected<void, ApiError> change(std::string_view table_name, std::uint64_t id, Cells cells) {
    FoundTable t = table(table_name);
    auto w = write();
    for (const auto& [column, value] : cells) set_row_column(w, t, id, column, value);
    return commit_answer(std::move(w));
  }
  std::expected<void, ApiError> remove(std::string_view table_name, std::uint64_t id) {
    FoundTable t = table(table_name);
    auto w = write();
    auto stored = w.get_row(t.number, id);
    // Removal needs the transaction mark of the stored row, which is read in the same write
    // transaction. The row must exist.
    remove_row(w, t.number, id, stored->tx);
    return commit_answer(std::move(w));
  }

  std::optional<Row> row(std::string_view table_name, std::uint64_t id) {
    return read().get_row(table(table_name).number, id);
  }
  Value cell_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    auto r = row(table_name, id);
    // A missing row gives a null Value as well, so a test for null cannot tell an empty cell from
    // a row that is not there.
    return r ? cell(table(table_name).table, *r, column) : Value();
  }
  std::string money_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    return money(cell_of(table_name, id, column));
  }
  std::vector<Row> rows(std::string_view table_name) { return read().rows_of_table(table(table_name).number); }
  // Translates a choice by its name in the schema, so tests need not know how the enum is stored.
  Value choice(std::string_view table_name, std::string_view column, std::string_view name) {
    return enum_value(table(table_name).table, column, name);
  }
  // The way back from choice: the name of the stored choice, or "" when there is no row or no
  // choice is set.
  std::string choice_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    auto r = row(table_name, id);
    const FoundTable t = table(table_name);
    auto held = r ? enum_choice_of(t.table, r->values, column) : std::nullopt;
    return held ? std::string(*held) : "";
  }

  // The id is left out for an action that does not work on one row, such as
  // make_annual_statements. The parameters are the text of a JSON object.
  std::expected<boost::json::object, ApiError> run(std::string_view name, std::optional<std::uint64_t> id,
                                                   std::string_view params = "{}") {
    return run_action(state, *engine, system_context(), name, id, logic_test::parse_object(params));
  }
  // Runs as the given role and not as the system, so a test can compare what different roles get
  // to see.
  std::expected<boost::json::object, ApiError> report(std::string_view name, std::string_view params,
                                                      std::string_view role = "bookkeeper") {
    return run_report(state, *engine, caller({std::string(role)}), "en", name, logic_test::parse_object(params));
  }

  // ---- A standard employer ----

  std::uint64_t component(std::string_view purpose) {
    // Shipped rows get their ids while they are stored, so a component is found through its
    // lasting key: "wage_tax" is looked up as "payroll.wage_tax".
    for (const Row& r : rows("shipped")) {
      const FoundTable t = table("shipped");
      if (cell_text(cell(t.table, r, "key")) == "payroll." + std::string(purpose))
        return cell(t.table, r, "row").get<Value::AnyReference>().id;
    }
    throw std::runtime_error("no shipped component " + std::string(purpose));
  }

  // Accounts are made with side debit in each case, the payables too; the type is what sets cost
  // accounts apart from balance accounts.
  std::uint64_t account(std::string_view code_text, std::string_view type = "balance") {
    return insert("ledger_account", {{"code", code(code_text)},
                                     {"type", choice("ledger_account", "type", type)},
                                     {"side", choice("ledger_account", "side", "debit")}});
  }

  // The ledger accounts of the shipped chart's payroll part, the journal SAL, and the
  // payroll settings and wage components naming them.
  // A text for the column: Checked for a checked column, else Text.
  Value text_for(std::string_view table_name, std::string_view column, std::string_view value) {
    // The kind is taken from the release as it was read, so the tests go on working when the
    // payroll source turns a text column into a checked one. A column that is not found falls back
    // to Text.
    const FoundTable t = table(table_name);
    auto at = visible_column_position(t.table, column);
    if (at && t.table.columns[*at].ty.kind == ColumnType::Kind::Checked) return checked(value);
    return text(value);
  }

  // Must run before a payroll is approved. The shipped settings and components lost their accounts
  // and journal when the release text was built, and this puts them back. Accounts and the journal
  // are inserted first, because the later steps refer to their ids.
  void books() {
    insert("settings", {{"name", text("Bakkerij Jansen")}, {"phone", text_for("settings", "phone", "0201234567")}});
    // The map key is the name under which tests find the account again; the code is just what the
    // row shows.
    accounts["hr.wages_and_salaries"] = account("4000", "result");
    accounts["hr.social_charges"] = account("4100", "result");
    accounts["hr.pension_costs"] = account("4110", "result");
    accounts["hr.holiday_pay"] = account("4120", "result");
    accounts["hr.travel_allowances"] = account("4130", "result");
    accounts["hr.net_wages_payable"] = account("1600");
    accounts["hr.wage_tax_payable"] = account("1610");
    accounts["hr.pension_premiums_payable"] = account("1620");
    accounts["hr.holiday_pay_accrued"] = account("1630");
    journal = insert("journal", {{"code", code("SAL")}, {"type", choice("journal", "type", "general")}});
    // Row 1 is the settings row that was shipped, so it is changed and not added.
    auto settings = change("payroll_settings", 1,
                           {{"journal", ref(journal)},
                            {"gross_wages_account", ref(accounts["hr.wages_and_salaries"])},
                            {"employer_cost_account", ref(accounts["hr.social_charges"])},
                            {"net_wages_payable_account", ref(accounts["hr.net_wages_payable"])},
                            {"wage_tax_payable_account", ref(accounts["hr.wage_tax_payable"])},
                            {"pension_payable_account", ref(accounts["hr.pension_premiums_payable"])},
                            {"holiday_pay_reserve_account", ref(accounts["hr.holiday_pay_accrued"])},
                            {"wage_tax_number", text_for("payroll_settings", "wage_tax_number", "123456789L01")}});
    if (!settings) ADD_FAILURE() << body(settings.error());
    // Several components share an account. The five employer charges go to social charges, so the
    // January run posts 82.20 + 188.10 + 15.00 + 183.00 as one line of 468.30.
    const std::pair<const char*, const char*> component_accounts[] = {
        {"gross_wage", "hr.wages_and_salaries"}, {"holiday_pay", "hr.holiday_pay"},
        {"pension", "hr.pension_costs"}, {"travel_allowance", "hr.travel_allowances"},
        {"wage_tax", "hr.wage_tax_payable"}, {"zvw_employee", "hr.wage_tax_payable"},
        {"pension_employee", "hr.pension_premiums_payable"}, {"awf", "hr.social_charges"},
        {"aof", "hr.social_charges"}, {"wko", "hr.social_charges"}, {"whk", "hr.social_charges"},
        {"zvw_employer", "hr.social_charges"}};
    for (const auto& [purpose, key] : component_accounts) {
      // The keys must be among those set above: a map adds 0 for a key it does not know, and that
      // would be stored as a reference.
      auto done = change("wage_component", component(purpose), {{"account", ref(accounts[key])}});
      if (!done) ADD_FAILURE() << body(done.error());
    }
  }

  // The kind is not given, since its column is declared with the default employee. Extra cells are
  // written in a second commit, so they can also replace the name or the tax credit set by the
  // first.
  std::uint64_t employee(std::string_view name, Cells cells = {}) {
    const std::uint64_t id = insert("relation", {{"name", text(name)}, {"wage_tax_credit", yes()}});
    if (cells.size() > 0) {
      auto done = change("relation", id, cells);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // The salary is decimal text such as "3000.00". Whether a run finds the employee depends on the
  // validity covering its period.
  std::uint64_t contract(std::uint64_t employee_id, std::string_view salary, Value validity,
                         std::string_view kind = "permanent") {
    return insert("contract", {{"relation", ref(employee_id)}, {"valid", std::move(validity)},
                               {"salary", amount(salary)}, {"kind", choice("contract", "kind", kind)}});
  }
  // A monthly period; its dates come from the payroll hook.
  std::uint64_t period(std::int16_t year, std::uint8_t number) {
    // No pay date is given here. A test that needs another one, such as December paid in January,
    // inserts the period row itself.
    return insert("payroll_period", {{"period", month(year, number)}});
  }
  // Leaves the run a draft: there are no payslips until calculate_run has been called, and it does
  // not count in the totals of a year before it is approved.
  std::uint64_t new_run(std::uint64_t period_id, std::string_view kind = "regular") {
    return insert("payroll_run", {{"period", ref(period_id)}, {"kind", choice("payroll_run", "kind", kind)}});
  }
  // A run of the period, calculated and approved; its id.
  std::uint64_t approved_run(std::uint64_t period_id, std::string_view kind = "regular") {
    const std::uint64_t id = new_run(period_id, kind);
    // A refusal of either action fails the test but does not stop it, and the id is returned all
    // the same.
    if (auto done = run("calculate_run", id); !done) ADD_FAILURE() << body(done.error());
    if (auto done = run("approve_run", id); !done) ADD_FAILURE() << body(done.error());
    return id;
  }

  // A run of the period already approved, holding one payslip of the employee with the
  // given cells and lines (component, amount), as if an earlier payroll had been kept
  // here.
  std::uint64_t counted_payslip(std::uint64_t period_id, std::uint64_t employee_id, Cells cells,
                                std::vector<std::pair<std::uint64_t, Value>> lines = {}) {
    const FoundTable runs = table("payroll_run");
    const FoundTable payslips = table("payslip");
    const FoundTable line_table = table("payslip_line");
    // Looked up before the write transaction begins, because any_contract may have to insert and
    // commit a contract of its own.
    const std::uint64_t contract_id = any_contract(employee_id);
    auto w = write();
    // The state is written directly, without calculate_run or approve_run, so this run has no
    // ledger entry, no payslip file and just the amounts the test gives.
    const std::uint64_t run_id = add_row(w, runs.number, make_row(runs.table, {{"period", ref(period_id)},
                                                                               {"state", choice("payroll_run", "state", "approved")}}));
    std::vector<Value> values = make_row(payslips.table, cells);
    // These three are set after the caller's cells and so win over them; the payslip always
    // belongs to this run, employee and contract.
    set_cell(payslips.table, values, "run", ref(run_id));
    set_cell(payslips.table, values, "employee", ref(employee_id));
    set_cell(payslips.table, values, "contract", ref(contract_id));
    const std::uint64_t id = add_row(w, payslips.number, std::move(values));
    for (auto& [component, value] : lines)
      add_row(w, line_table.number, make_row(line_table.table, {{"payslip", ref(id)}, {"component", ref(component)},
                                                                {"amount", std::move(value)}}));
    // Run, payslip and lines are committed together, so the hook does not meet an approved run
    // that still lacks its payslip.
    if (auto done = commit_answer(std::move(w)); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  std::uint64_t any_contract(std::uint64_t employee_id) {
    const FoundTable contracts = table("contract");
    for (const Row& r : rows("contract"))
      if (cell(contracts.table, r, "relation") == ref(employee_id)) return r.id;
    // A payslip needs a contract to refer to. This one is valid for a single day in 2000 with
    // salary 0.00, so it plays no part in the periods the tests pay.
    return contract(employee_id, "0.00", valid("2000-01-01", "2000-01-01"));
  }

  // Where the store writes new files stands a plain file: storing any file fails.
  void block_file_store() {
    // The directory has to go first, since a file cannot be created under a name that a directory
    // holds. The unnamed stream closes at the end of its statement, which leaves the file in
    // place.
    std::filesystem::remove_all(engine->pending_dir);
    std::ofstream(engine->pending_dir) << "in the way";
  }

  // The bytes of the stored attachment file of the hash cell; empty when there is none.
  std::string file_bytes(const Value& hash) {
    auto path = find_attachment_file(*engine, cell_text(hash));
    if (!path) return "";
    // Binary mode keeps the bytes of a PDF as they are on platforms that would otherwise translate
    // line ends.
    std::ifstream in(*path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The attachments of the row, by id.
  std::vector<Row> attachments_of(std::string_view table_name, std::uint64_t id) {
    const FoundTable attachments = table("attachment");
    // The key joins table number and row id, because rows of different tables can have the same
    // id.
    const Value key[] = {Value::AnyReference{table(table_name).number, id}};
    return read().find_by_index(attachments.number, "attached_to", key);
  }

  // Empty for a run that has not been calculated, or one that found nobody to pay.
  std::vector<Row> payslips_of(std::uint64_t run_id) {
    const Value key[] = {Value::Reference{run_id}};
    return read().find_by_index(table("payslip").number, "run", key);
  }
  std::uint64_t payslip_of(std::uint64_t run_id, std::uint64_t employee_id) {
    const FoundTable t = table("payslip");
    for (const Row& r : payslips_of(run_id))
      if (cell(t.table, r, "employee") == ref(employee_id)) return r.id;
    // Returning 0 lets the test go on; the failure recorded here explains the mismatches that
    // follow.
    ADD_FAILURE() << "no payslip of employee " << employee_id;
    return 0;
  }
  // (component code, amount) of the payslip's lines, in line order.
  std::vector<std::pair<std::string, std::string>> lines_of(std::uint64_t payslip) {
    const FoundTable lines = table("payslip_line");
    const FoundTable components = table("wage_component");
    const Value key[] = {Value::Reference{payslip}};
    std::vector<std::pair<std::string, std::string>> out;
    // One reader serves both the lines and their components, so the codes and amounts come from
    // the same state of the data.
    auto reader = read();
    for (const Row& line : reader.find_by_index(lines.number, "payslip", key)) {
      // The component of a line must exist, because the row is used without a check.
      auto component = reader.get_row(components.number, cell(lines.table, line, "component").get<Value::Reference>().id);
      out.emplace_back(std::string(cell_text(cell(components.table, *component, "code"))),
                       money(cell(lines.table, line, "amount")));
    }
    return out;
  }

  // Members are initialised in the order they are declared. The directory therefore exists before
  // the constructor body opens the engine in it, and release, rights, auto_columns and modules_
  // must stay above state, which is built from them.
  std::string directory = make_scratch_dir();
  Release release;
  RoleRights rights;
  AutoColumns auto_columns;
  std::vector<Module> modules_;
  LogicState state;
  std::shared_ptr<Engine> engine;
  // Account ids by names such as "hr.wage_tax_payable"; empty until books has run.
  std::map<std::string, std::uint64_t> accounts;
  // The SAL journal, 0 until books has run.
  std::uint64_t journal = 0;
};

using Lines = std::vector<std::pair<std::string, std::string>>;

}  // namespace tarnivel::payroll_test
