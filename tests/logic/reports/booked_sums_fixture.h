// Books for the tests of the bookkeeping reports and the audit file: the ledger of the
// ledger tests with what the reports read besides (names, VAT boxes and accounts, the
// VAT system, the company's identity, sales documents, payments, attachments), the
// reports and the export declared in the client schema, and words in nl and en for a
// few keys. Only the periods and ledger hooks run at commit, so entries get their period
// and number and nothing else happens behind a test's back.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "logic/core/run_report.h"

namespace tarnivel::report_test {

using namespace ledger_test;

// Only the members of the "tables" object, without its braces; report_release_text adds those.
// Tables the reports need extra columns from are written out here, while the others are pasted in
// from ledger_tables. That text stands between commas written here, so it must not bring a comma
// at either end. The enum values are the names tests hand to choice(), so renaming one means
// changing the tests that use it.
inline const std::string kReportTables = R"(
    "settings": {"single": true, "columns": {"language": {"type": "Text"}, "fiscal_year_start": {"type": "Integer"},
      "result_account": {"type": "Reference", "table": "ledger_account"},
      "vat_system": {"type": "Enum", "values": ["invoice", "cash"]},
      "name": {"type": "Text"}, "kvk": {"type": "Text"}, "vat_number": {"type": "Text"},
      "address": {"type": "Address"}, "currency": {"type": "Code"}, "country": {"type": "Code"}}},
    )" + logic_test::ledger_tables({"fiscal_year", "period"}) + R"(,
    "ledger_account": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"},
      "group": {"type": "Boolean"}, "parent": {"type": "Reference", "table": "ledger_account"},
      "type": {"type": "Enum", "values": ["balance", "result"]},
      "side": {"type": "Enum", "values": ["debit", "credit"]}, "rgs": {"type": "Code"}}},
    "journal": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"},
      "type": {"type": "Enum", "values": ["sales", "purchase", "bank", "cash", "general"]},
      "account": {"type": "Reference", "table": "ledger_account"}}},
    "relation": {"columns": {"name": {"type": "Text"}, "kvk": {"type": "Text"}, "vat_number": {"type": "Text"}}},
    )" + logic_test::ledger_tables({"cost_centre"}) + R"(,
    "vat_code": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"},
      "box": {"type": "Enum", "values": ["1a", "1b", "1c", "1d", "1e", "2a", "3a", "3b", "3c", "4a", "4b"]},
      "payable_account": {"type": "Reference", "table": "ledger_account"},
      "receivable_account": {"type": "Reference", "table": "ledger_account"}}},
    )" + logic_test::ledger_tables({"vat_percentage"}) + R"(,
    "entry": {"columns": {"journal": {"type": "Reference", "table": "journal"},
      "number": {"type": "SerialNumber"}, "date": {"type": "Date", "required": true},
      "period": {"type": "Period"}, "description": {"type": "Text"},
      "state": {"type": "Enum", "values": ["provisional", "final", "reversed"], "default": "provisional"},
      "source": {"type": "AnyReference"}, "reversal_of": {"type": "Reference", "table": "entry"}},
      "indexes": {"number": {"on": "number", "unique": true}, "period": {"on": ["period", "journal"]}}},
    "ledger_line": {"columns": {"entry": {"type": "Reference", "table": "entry", "required": true, "parent": true},
      "position": {"type": "Integer"},
      "account": {"type": "Reference", "table": "ledger_account"},
      "amount": {"type": "Amount"}, "date": {"type": "Date"}, "period": {"type": "Period"},
      "description": {"type": "Text"}, "document": {"type": "Text"},
      "relation": {"type": "Reference", "table": "relation"},
      "vat_code": {"type": "Reference", "table": "vat_code"}, "vat_amount": {"type": "Amount"},
      "cost_centre": {"type": "Reference", "table": "cost_centre"}, "foreign": {"type": "Money"},
      "settled": {"type": "Date"}},
      "indexes": {"entry": {"on": ["entry", "position"]}, "card": {"on": ["account", "date"]}}},
    )" + logic_test::ledger_tables({"number_series"}) + R"(,
    "sales_document": {"columns": {
      "type": {"type": "Enum", "values": ["quote", "order", "invoice", "credit_note"]},
      "state": {"type": "Enum", "values": ["draft", "sent", "accepted", "rejected", "paid", "void"]},
      "addressee": {"type": "Reference", "table": "relation"}, "date": {"type": "Date"},
      "due_date": {"type": "Date"}, "gross": {"type": "Amount"}, "open": {"type": "Amount"},
      "entry": {"type": "Reference", "table": "entry"}}},
    "payment": {"columns": {"date": {"type": "Date"}, "document": {"type": "AnyReference"},
      "amount": {"type": "Amount"}}},
    "attachment": {"columns": {"hash": {"type": "Hash"}, "name": {"type": "Text"}, "size": {"type": "Integer"},
      "media_type": {"type": "MediaType"}, "attached_to": {"type": "AnyReference"},
      "role": {"type": "Enum", "values": ["upload", "pdf", "export"], "default": "upload"}}}
)";

// The words are incomplete on purpose of the tests' expectations: a label without a word comes
// back as its key, as days_1_30 does in the aging columns, so adding a word here can change
// expected text elsewhere. To reclaim exists in English but not in Dutch. Besides plain strings
// there is a pair for one and many, and three entries of other shapes: a list that starts with a
// number, a bare number and an empty list.
inline const std::string kReportClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {"export_xaf": {"parameters": {"year": {"type": "Integer"}}}},
      "reports": {"vat_return": {}, "ledger_card": {}, "aging": {}, "trial_balance": {}, "balance_sheet": {},
                  "profit_loss": {}}
    },
    "words": {
      "en": {"tables.vat_code.box": "Box on the return", "tables.vat_code.box.1a": "1a High rate",
             "reports.vat_return.section_1": "1 Domestic supplies", "reports.vat_return.pay": "To pay",
             "reports.vat_return.reclaim": "To reclaim", "reports.trial_balance.total": "Total",
             "tables.ledger_account.side.debit": "Debit", "tables.ledger_account.side.credit": "Credit",
             "tables.ledger_line": ["Ledger line", "Ledger lines"], "reports.aging.current": "Not yet due",
             "reports.odd": [1, "x"], "reports.number": 5, "reports.empty": []},
      "nl": {"tables.vat_code.box": "Rubriek", "tables.vat_code.box.1a": "1a Hoog tarief",
             "reports.vat_return.section_1": "1 Prestaties binnenland", "reports.vat_return.pay": "Te betalen",
             "reports.trial_balance.total": "Totaal",
             "tables.ledger_account.side.debit": "Debet", "tables.ledger_account.side.credit": "Credit"}
    }
  }
)";

inline std::string report_release_text(std::string tables = kReportTables) {
  // The release is glued together as text, so the commas matter: kServerTables is followed
  // directly by "tables" and has to end with its own comma, while the tables text must not end
  // with one. A test can pass other tables and keep the same client part.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + tables + "}," + kReportClient + "}";
}

// The periods and ledger hooks, and the reports, statements and audit-file modules, in
// registry order.
inline std::span<const Module> report_modules() {
  // The modules are picked by their position in MODULES, so inserting or reordering entries in the
  // registry changes which hooks run here unless these indexes move along. The array is static
  // because the returned span only points at it and has to stay valid after the call.
  static const std::array<Module, 5> modules{MODULES[2], MODULES[3], MODULES[4], MODULES[5], MODULES[6]};
  return modules;
}

// The same with the ledger's guard left out (without_ledger_guard), for the reports' own
// refusals of sums beyond the range.
inline std::span<const Module> report_modules_unbounded() {
  // Built on the first call and kept for the whole run, since a span over a local vector would
  // dangle once the function returned.
  static const std::vector<Module> modules = without_ledger_guard(report_modules());
  return modules;
}

// Books with the report schema and modules, plus shorthands for charts, journals, schema changes
// and report calls. The text comes first in the constructor, ahead of the modules, so a test can
// replace the schema alone; the base takes them the other way round.
struct ReportBooks : Books {
  explicit ReportBooks(const std::string& text = report_release_text(),
                       std::span<const Module> modules = report_modules())
      : Books(modules, text) {}

  // Inserts the account with its four basic cells and then applies the cells in more as a separate
  // change. The account therefore exists for a moment without them, and a parent given in more is
  // set after the insert. A refused change fails the test but still returns the id, so the test
  // runs on.
  std::uint64_t account(std::string_view code_text, std::string_view name, std::string_view type,
                        std::string_view side, Cells more = {}) {
    std::uint64_t id = insert("ledger_account", {{"code", code(code_text)},
                                                 {"name", text(name)},
                                                 {"type", choice("ledger_account", "type", type)},
                                                 {"side", choice("ledger_account", "side", side)}});
    if (more.size() != 0) {
      auto done = change("ledger_account", id, more);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // What makes an account a group is the flag, not its type, which is balance for the groups made
  // here. The parent is set in a further change after the flag, and without one the account is
  // left to the ledger hook's choice by code prefix.
  std::uint64_t group(std::string_view code_text, std::string_view name, std::string_view side,
                      std::optional<std::uint64_t> parent = std::nullopt) {
    std::uint64_t id = account(code_text, name, "balance", side, {{"group", yes()}});
    if (parent) (void)change("ledger_account", id, {{"parent", ref(*parent)}});
    return id;
  }
  std::uint64_t journal(std::string_view code_text, std::string_view name, std::string_view type = "general") {
    return insert("journal",
                  {{"code", code(code_text)}, {"name", text(name)}, {"type", choice("journal", "type", type)}});
  }

  // Commits the change in a write of its own, so a report run afterwards sees the new schema.
  // Nothing here undoes it: a test has to check what needs the full schema before it hides
  // anything.
  void alter(SchemaChange change) {
    // The write is moved into the commit and cannot be used again afterwards.
    auto w = write();
    w.alter_schema(std::move(change));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
  }
  void hide_table(std::string_view name) { alter(SchemaChange{SchemaChange::HideTable{std::string(name)}}); }
  void hide_column(std::string_view table_name, std::string_view column) {
    alter(SchemaChange{SchemaChange::HideColumn{std::string(table_name), std::string(column)}});
  }

  // Books a final entry; the test fails when it is refused.
  std::uint64_t booked(std::uint64_t journal_id, std::string_view date, std::vector<EntryLine> lines) {
    auto id = book(journal_id, date, std::move(lines));
    if (!id) ADD_FAILURE() << body(id.error());
    // ADD_FAILURE does not stop the test, so a refused entry still needs a return value; 0 takes
    // the place of the id.
    return id.value_or(0);
  }

  // Runs the report as an API caller would, with the parameters given as JSON text and a caller
  // who has no roles unless the test names some. A refusal is returned as it is, without failing
  // the test, so that tests can examine it; the three helpers below turn either outcome into a
  // string.
  std::expected<boost::json::object, ApiError> report(std::string_view name, std::string_view params = "{}",
                                                      std::string_view language = "en",
                                                      std::vector<std::string> roles = {}) {
    return run_report(state, *engine, caller(std::move(roles)), language, name, logic_test::parse_object(params));
  }
  // The answer's rows or marks as compact JSON, for exact comparison.
  std::string rows_of(std::string_view name, std::string_view params = "{}", std::string_view language = "en") {
    auto answer = report(name, params, language);
    // A refusal becomes text instead of a failure, so a comparison with expected rows prints the
    // reason in its message.
    if (!answer) return "error " + body(answer.error());
    return boost::json::serialize(answer->at("rows"));
  }
  std::string marks_of(std::string_view name, std::string_view params = "{}") {
    auto answer = report(name, params);
    if (!answer) return "error " + body(answer.error());
    // "none" tells an answer without marks apart from one with an empty list, which would give
    // "[]".
    return answer->contains("marks") ? boost::json::serialize(answer->at("marks")) : "none";
  }
  std::string error_of(std::string_view name, std::string_view params = "{}") {
    auto answer = report(name, params);
    // The reverse of rows_of: a report that succeeds gives "no error", which cannot match an
    // expected refusal.
    return answer ? "no error" : body(answer.error());
  }
};

// A chart with a tree for the statements, booked over two years (the ledger hook gives an
// account without a parent the one whose code is the longest prefix of its own):
//
//   0    Equity (group, credit)        1      Assets (group, debit)
//     0500 Capital (credit)              10   Fixed assets (group)
//     0600 Drawings (debit)                1000 Machines
//   2600 Creditors (credit)              11   Bank
//   4000 Costs (result)                  12   Suspense (nets to 0)
//   8000 Sales (result, credit)          13   Receivables (group; its two children net to 0)
//                                          1300 Debtor A, 1310 Debtor B (credit)
//                                        1999 Odd result (result, under the assets)
struct StatementBooks : ReportBooks {
  // The fields are initialised in this order, which gives the accounts the ids 1 to 15 that the
  // balance sheet test expects in its marks; a new account belongs after debtor_b to keep them. A
  // parent has to be declared before its children, whose initialisers read its id. Creation does
  // not follow the codes, as group 0 has id 5, so a listing by id would not pass for one by code.
  std::uint64_t assets = group("1", "Assets", "debit");
  std::uint64_t fixed = group("10", "Fixed assets", "debit", assets);
  std::uint64_t machines = account("1000", "Machines", "balance", "debit", {{"parent", ref(fixed)}});
  std::uint64_t bank = account("11", "Bank", "balance", "debit", {{"parent", ref(assets)}});
  std::uint64_t equity = group("0", "Equity", "credit");
  std::uint64_t capital = account("0500", "Capital", "balance", "credit", {{"parent", ref(equity)}});
  // A debit account in a credit group: it is listed with the liabilities and lowers them, as
  // -50.00.
  std::uint64_t drawings = account("0600", "Drawings", "balance", "debit", {{"parent", ref(equity)}});
  std::uint64_t creditors = account("2600", "Creditors", "balance", "credit");
  std::uint64_t sales = account("8000", "Sales", "result", "credit");
  std::uint64_t costs = account("4000", "Costs", "result", "debit");
  // A result account hung under a balance group: its 20.00 has to count in the result and not in
  // the total of the assets.
  std::uint64_t odd = account("1999", "Odd result", "result", "debit", {{"parent", ref(assets)}});
  std::uint64_t suspense = account("12", "Suspense", "balance", "debit", {{"parent", ref(assets)}});
  std::uint64_t receivables = group("13", "Receivables", "debit", assets);
  std::uint64_t debtor_a = account("1300", "Debtor A", "balance", "debit", {{"parent", ref(receivables)}});
  // A credit account in a debit group stays with the assets of its parent, where it shows as
  // -50.00.
  std::uint64_t debtor_b = account("1310", "Debtor B", "balance", "credit", {{"parent", ref(receivables)}});
  std::uint64_t memorial = journal("MEM", "Memorial");

  StatementBooks() {
    // Amounts are in cents, debit positive and credit negative, and the lines of each entry add up
    // to zero.
    booked(memorial, "2025-03-01", {line(bank, 100000), line(capital, -100000)});
    // The only result booked in 2025. It is the current result in a sheet up to 2025-12 and the
    // earlier result, 500.00, once 2026 is the current year.
    booked(memorial, "2025-06-01", {line(bank, 50000), line(sales, -50000)});
    booked(memorial, "2026-01-10", {line(machines, 80000), line(creditors, -80000)});
    booked(memorial, "2026-02-10", {line(bank, 30000), line(sales, -30000)});
    booked(memorial, "2026-02-11", {line(costs, 10000), line(bank, -10000)});
    booked(memorial, "2026-02-12", {line(drawings, 5000), line(bank, -5000)});
    booked(memorial, "2026-02-13", {line(odd, 2000), line(bank, -2000)});
    // Debits and credits the same account, so it has lines but a balance of 0, unlike an account
    // that was never booked.
    booked(memorial, "2026-02-14", {line(suspense, 1000), line(suspense, -1000)});
    booked(memorial, "2026-02-15", {line(debtor_a, 5000), line(debtor_b, -5000)});
    // Falls after 2026-06, so a sheet up to that period leaves it out. Without a limit it lifts
    // the bank from 1630.00 to 2629.00 and the result from 180.00 to 1179.00.
    booked(memorial, "2026-07-01", {line(bank, 99900), line(sales, -99900)});
    // Stays provisional, and the expected balance sheets leave it out; counting it would raise
    // both the bank and the result by 777.00.
    provisional(memorial, "2026-02-16", {{bank, 77700}, {sales, -77700}});
  }
};

// A line with a VAT code and VAT amount.
inline EntryLine vat_line(std::uint64_t account, i128 amount, std::uint64_t vat_code, i128 vat) {
  EntryLine l = line(account, amount);
  // Both VAT fields are stored as given. Nothing is worked out from the amount, so the caller has
  // to supply a VAT amount with the sign and size the test needs.
  l.vat_code = vat_code;
  l.vat_amount = vat;
  return l;
}

}  // namespace tarnivel::report_test
