// A shop with expense claims for the expenses tests: the documents tests' shop (chart,
// journals, VAT codes, sales documents) with the expense tables, the expense settings,
// the payroll tables the work-related costs scheme reads, and the client schema of the
// module's actions and reports, over the real registry's documents, periods, ledger and
// expenses modules.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"

namespace tarnivel::expenses_test {

using namespace documents_test;

// A JSON object of table definitions that expenses_release_text lays over the shop's tables. It
// can't stand alone: its references to ledger_account, vat_code, relation, entry and sales_line
// name tables that are not defined in it.
inline const std::string kExpenseTables = R"({
  "expense_category": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"},
    "kind": {"type": "Enum", "values": ["general", "mileage", "per_diem"], "default": "general"},
    "account": {"type": "Reference", "table": "ledger_account"}, "vat_code": {"type": "Reference", "table": "vat_code"},
    "rate": {"type": "Price"}, "receipt_required_over": {"type": "Amount"}, "maximum": {"type": "Amount"},
    "tax_free": {"type": "Boolean", "default": true}}},
  "advance": {"columns": {"employee": {"type": "Reference", "table": "relation", "required": true},
    "date": {"type": "Date"}, "amount": {"type": "Amount", "required": true},
    "state": {"type": "Enum", "values": ["requested", "approved", "paid", "settled", "refused"], "default": "requested"},
    "settled_on": {"type": "Date"}, "returned": {"type": "Amount"}}},
  "expense_report": {"columns": {"number": {"type": "SerialNumber", "required": true},
    "employee": {"type": "Reference", "table": "relation", "required": true}, "date": {"type": "Date", "required": true},
    "state": {"type": "Enum", "values": ["draft", "submitted", "approved", "refused", "posted", "paid"], "default": "draft"},
    "paid_by": {"type": "Enum", "values": ["employee", "company"], "default": "employee"},
    "total": {"type": "Amount", "default": "0.00"}, "approver": {"type": "Reference", "table": "relation"},
    "approved_on": {"type": "Timestamp"}, "refusal": {"type": "Text"}, "entry": {"type": "Reference", "table": "entry"},
    "advance": {"type": "Reference", "table": "advance"}},
    "indexes": {"number": {"on": "number", "unique": true}}},
  "expense": {"columns": {"report": {"type": "Reference", "table": "expense_report", "required": true, "parent": true},
    "date": {"type": "Date", "required": true}, "category": {"type": "Reference", "table": "expense_category"},
    "description": {"type": "Text"}, "quantity": {"type": "Quantity", "default": "1"}, "rate": {"type": "Price"},
    "amount": {"type": "Amount"}, "vat_code": {"type": "Reference", "table": "vat_code"}, "vat": {"type": "Amount"},
    "receipt": {"type": "Hash"}, "cost_centre": {"type": "Reference", "table": "cost_centre"},
    "customer": {"type": "Reference", "table": "relation"}, "reinvoice": {"type": "Boolean", "default": false},
    "sales_line": {"type": "Reference", "table": "sales_line"}},
    "indexes": {"report": {"on": ["report", "date"]}}},
  "payroll_period": {"columns": {"pay_date": {"type": "Date"}}},
  "payroll_run": {"columns": {"period": {"type": "Reference", "table": "payroll_period"},
    "state": {"type": "Enum", "values": ["draft", "calculated", "approved", "paid", "closed"]}}},
  "wage_component": {"columns": {"taxation": {"type": "Enum", "values": ["table", "final_levy", "free"]}}},
  "payslip": {"columns": {"run": {"type": "Reference", "table": "payroll_run", "parent": true},
    "taxable_wage": {"type": "Amount"}, "special_wage": {"type": "Amount"}},
    "indexes": {"run": {"on": "run"}}},
  "payslip_line": {"columns": {"payslip": {"type": "Reference", "table": "payslip", "parent": true},
    "component": {"type": "Reference", "table": "wage_component"}, "amount": {"type": "Amount"}},
    "indexes": {"payslip": {"on": "payslip"}}}
})";

// Not a JSON document but one member without braces around it, to be pasted in as the last member
// of the release text. The from and to states must be values of the state columns in
// kExpenseTables, so a renamed state has to change in both texts.
inline const std::string kExpensesClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "submit_expenses": {"table": "expense_report", "from": ["draft", "refused"], "to": "submitted"},
        "approve_expenses": {"table": "expense_report", "from": ["submitted"], "to": "approved"},
        "refuse_expenses": {"table": "expense_report", "from": ["submitted"], "to": "refused"},
        "post_expenses": {"table": "expense_report", "from": ["approved"], "to": "posted"},
        "pay_expenses": {"table": "expense_report", "from": ["posted"], "to": "paid"},
        "pay_advance": {"table": "advance", "from": ["approved"], "to": "paid"},
        "settle_advance": {"table": "advance", "from": ["paid"], "to": "settled"}
      },
      "reports": {"expenses_per_employee": {}, "work_cost_scheme": {}}
    },
    "words": {}
  }
)";

// The shop's tables with the expense and payroll tables and the expense settings.
inline std::string expenses_release_text() {
  // kShopTables holds bare members, so it needs braces around it before it can be parsed.
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  const boost::json::value extra = boost::json::parse(kExpenseTables);
  // Assigning by key replaces a table of the same name as a whole and doesn't merge its columns.
  // That is why the extra settings columns are added one by one below instead of standing in
  // kExpenseTables.
  for (const auto& entry : extra.as_object()) tables[entry.key()] = entry.value();
  // This is a reference, so the columns added through it end up in the tables object that is
  // serialized at the end. The shop's tables must already hold settings with its columns:
  // operator[] would make a null for a missing key, and as_object can't take that.
  boost::json::object& settings = tables["settings"].as_object()["columns"].as_object();
  for (const char* column : {"expense_claims_account", "advances_account"})
    settings[column] = boost::json::parse(R"({"type": "Reference", "table": "ledger_account"})");
  settings["expense_journal"] = boost::json::parse(R"({"type": "Reference", "table": "journal"})");
  settings["expense_approver"] = boost::json::parse(R"({"type": "Reference", "table": "relation"})");
  // kServerTables is pasted in as text right before the "tables" key, so it has to bring its own
  // trailing comma. The comma before the client member is added here.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) + "," +
         kExpensesClient + "}";
}

// The documents, periods, ledger and expenses modules, in registry order.
inline std::span<const Module> expenses_modules() {
  // The modules are picked by their position in MODULES, so a module put in or moved in the
  // registry means new indexes here. The vector is static because the returned span only points
  // into it; a local one would be gone when the caller reads the span.
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[10]};
  return modules;
}

// The shop with the rows the expenses tests start from. Its helpers come in two kinds: claim, line
// and set_state record a test failure when the commit is refused, while add_line hands the refusal
// back for tests that expect one.
struct Claims : Shop {
  // The base has to be built from the expenses release first, because the inserts below write to
  // tables and settings columns that exist only there.
  Claims() : Shop(expenses_modules(), expenses_release_text()) {
    claims_account = account("1540", "balance", "credit");
    advances_account = account("1150", "balance");
    mileage_account = account("4331", "result");
    // The kind is left out and falls to the column's default, "general". Neither this category nor
    // the mileage one names a VAT code, so a line's VAT stays empty unless the test gives a code
    // or an amount.
    general = insert("expense_category", {{"code", code("ALG")}, {"account", ref(expense)}});
    mileage = insert("expense_category", {{"code", code("KM")},
                                          {"kind", choice("expense_category", "kind", "mileage")},
                                          {"account", ref(mileage_account)},
                                          {"rate", price("0.23")}});
    employee = insert("relation", {{"name", text("Anna de Wit")}});
    // Both accounts are filled in here so that payments can be booked; a test that wants the
    // refusal clears one again by setting it to an empty Value.
    settings({{"expense_claims_account", ref(claims_account)}, {"advances_account", ref(advances_account)}});
  }

  std::uint64_t claim(std::string_view date, Cells cells = {}) {
    // The number is not filled in here although the column requires one: it is given during the
    // commit, unless the cells bring their own.
    std::vector<std::pair<std::string_view, Value>> all{{"employee", ref(employee)}, {"date", day(date)}};
    for (const auto& cell : cells) all.push_back(cell);
    FoundTable t = table("expense_report");
    auto w = write();
    // The id is known before the commit, so it is returned even after a refusal. ADD_FAILURE does
    // not stop the test, which then goes on with an id whose row was not committed.
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, all));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // A line of the report; the commit's answer and the line's id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> add_line(std::uint64_t report, std::uint64_t category,
                                                                    std::string_view gross, Cells cells = {}) {
    // The date is fixed and does not follow the report's date. A test may name one of these
    // columns again in its cells, as with an empty category; the given cells are appended last and
    // are meant to replace the default.
    std::vector<std::pair<std::string_view, Value>> all{{"report", ref(report)},
                                                        {"date", day("2026-03-02")},
                                                        {"category", ref(category)},
                                                        {"description", text("Taxi")},
                                                        {"amount", amount(gross)}};
    for (const auto& cell : cells) all.push_back(cell);
    FoundTable t = table("expense");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, all));
    // Check the answer before using the id: after a refusal the line was not committed.
    return {commit_answer(std::move(w)), id};
  }
  // For lines that are only preparation and must be accepted. A test that expects a refusal calls
  // add_line itself, since this one would mark the test as failed.
  std::uint64_t line(std::uint64_t report, std::uint64_t category, std::string_view gross, Cells cells = {}) {
    auto [answer, id] = add_line(report, category, gross, cells);
    if (!answer) ADD_FAILURE() << body(answer.error());
    return id;
  }
  // Moves the row's state as a client could, without an action.
  void set_state(std::string_view table_name, std::uint64_t id, std::string_view state) {
    // The write goes through an ordinary commit, but no from state is asked for and nothing is
    // booked. A draft report can thus go straight to "posted" or "paid" without having an entry,
    // which the payment tests build on.
    auto done = change(table_name, id, {{"state", choice(table_name, "state", state)}});
    if (!done) ADD_FAILURE() << body(done.error());
  }

  // Ids of the rows made in the constructor, zero until it has inserted them.
  std::uint64_t claims_account = 0, advances_account = 0, mileage_account = 0;
  std::uint64_t general = 0, mileage = 0, employee = 0;
};

// The rows of a report's answer as compact JSON, one text per row.
inline std::vector<std::string> report_rows(const boost::json::object& answer) {
  // The order of the rows is kept, so a comparison with the result also checks the report's
  // sorting. The answer must have a "rows" array; at() throws without it.
  std::vector<std::string> out;
  for (const auto& row : answer.at("rows").as_array()) out.push_back(boost::json::serialize(row));
  return out;
}

}  // namespace tarnivel::expenses_test
