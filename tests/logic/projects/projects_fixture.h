// A contractor's administration for the tests of projects, construction, contracting,
// cost calculation and the small service trades: the documents tests' shop with
// projects, hours, instalments, phases, change requests, calculation lines and the
// manufacturing and stock tables they read, and the tables of the service trades, over
// the real registry's documents, periods and ledger modules and the modules under test.
// Handlers run on a day the test chooses (the runners take today from the clock).
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/registry/registry.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::projects_test {

using namespace documents_test;
using logic_test::cell_words;

// A complete JSON object, but not a complete set of tables: references to relation, product,
// sales_document and sales_line need the shop's tables beside it. Columns with a default, such as
// hour.approval and instalment.state, may be left out by a test that wants the starting state.
// stock_move and production_order name their source through an AnyReference, so the row they point
// to may be of more than one table.
inline const std::string kContractorTables = R"({
  "project": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"},
    "client": {"type": "Reference", "table": "relation"}, "rate": {"type": "Price"},
    "contract_sum": {"type": "Amount"},
    "billing": {"type": "Enum", "values": ["fixed", "hours", "subscription"]}}},
  "assignment": {"columns": {"project": {"type": "Reference", "table": "project", "parent": true},
    "employee": {"type": "Reference", "table": "relation"}, "valid": {"type": "Validity"}, "rate": {"type": "Price"}},
    "indexes": {"project": {"on": ["project", "employee", "valid"]}}},
  "object": {"columns": {"name": {"type": "Text"}, "hourly_rate": {"type": "Price"}}},
  "hour": {"columns": {"employee": {"type": "Reference", "table": "relation"}, "date": {"type": "Date"},
    "project": {"type": "Reference", "table": "project"}, "duration": {"type": "Duration"},
    "approval": {"type": "Enum", "values": ["entered", "submitted", "approved", "declined"], "default": "entered"},
    "billing": {"type": "Enum", "values": ["not_billable", "billable", "billed"], "default": "billable"},
    "invoice_line": {"type": "Reference", "table": "sales_line"},
    "change_request": {"type": "Reference", "table": "change_request"},
    "hours_type": {"type": "Reference", "table": "product"}, "machine": {"type": "Reference", "table": "object"}}},
  "phase": {"columns": {"project": {"type": "Reference", "table": "project"}, "name": {"type": "Text"},
    "delivered": {"type": "Date"}, "accepted_on": {"type": "Date"}, "warranty": {"type": "Span"},
    "warranty_until": {"type": "Date"}}},
  "instalment": {"columns": {"project": {"type": "Reference", "table": "project", "parent": true},
    "position": {"type": "Integer"}, "description": {"type": "Text"}, "amount": {"type": "Amount"},
    "invoice": {"type": "Reference", "table": "sales_document"}, "phase": {"type": "Reference", "table": "phase"},
    "on_acceptance": {"type": "Boolean"}, "planned": {"type": "Date"},
    "state": {"type": "Enum", "values": ["planned", "due", "invoiced"], "default": "planned"}}},
  "change_request": {"columns": {"number": {"type": "SerialNumber"}, "requested": {"type": "Date"},
    "project": {"type": "Reference", "table": "project"}, "title": {"type": "Text"}, "price": {"type": "Amount"},
    "billing": {"type": "Enum", "values": ["hours", "fixed", "free"]},
    "quote": {"type": "Reference", "table": "sales_document"}, "approved_on": {"type": "Date"},
    "invoice": {"type": "Reference", "table": "sales_document"}}},
  "work_centre": {"columns": {"name": {"type": "Text"}, "cost_per_hour": {"type": "Price"},
    "machine": {"type": "Boolean"}}},
  "bom": {"columns": {"product": {"type": "Reference", "table": "product"}, "quantity": {"type": "Quantity"},
    "active": {"type": "Boolean", "default": true}},
    "indexes": {"product": {"on": ["product", "active"]}}},
  "bom_line": {"columns": {"bom": {"type": "Reference", "table": "bom", "parent": true},
    "product": {"type": "Reference", "table": "product"}, "quantity": {"type": "Quantity"}},
    "indexes": {"bom": {"on": "bom"}}},
  "operation": {"columns": {"bom": {"type": "Reference", "table": "bom", "parent": true}, "name": {"type": "Text"},
    "work_centre": {"type": "Reference", "table": "work_centre"}, "duration": {"type": "Duration"}},
    "indexes": {"bom": {"on": "bom"}}},
  "production_order": {"columns": {"source": {"type": "AnyReference"}, "product": {"type": "Reference", "table": "product"}},
    "indexes": {"source": {"on": "source"}}},
  "stock_move": {"columns": {"source": {"type": "AnyReference"},
    "kind": {"type": "Enum", "values": ["consumption", "production", "receipt"]},
    "state": {"type": "Enum", "values": ["draft", "reserved", "done"]},
    "product": {"type": "Reference", "table": "product"}, "done_quantity": {"type": "Quantity"}},
    "indexes": {"source": {"on": "source"}}},
  "valuation_layer": {"columns": {"move": {"type": "Reference", "table": "stock_move"}, "value": {"type": "Amount"}},
    "indexes": {"move": {"on": "move"}}},
  "work_order": {"columns": {"production": {"type": "Reference", "table": "production_order", "parent": true},
    "work_centre": {"type": "Reference", "table": "work_centre"}, "duration": {"type": "Duration"}},
    "indexes": {"production": {"on": "production"}}},
  "calculation_line": {"columns": {"document": {"type": "Reference", "table": "sales_document", "parent": true},
    "position": {"type": "Integer"}, "kind": {"type": "Enum", "values": ["material", "hours", "machine_hours"]},
    "description": {"type": "Text"}, "product": {"type": "Reference", "table": "product"},
    "work_centre": {"type": "Reference", "table": "work_centre"}, "quantity": {"type": "Quantity"},
    "hours": {"type": "Duration"}, "rate": {"type": "Price"}, "amount": {"type": "Amount"},
    "actual_quantity": {"type": "Quantity"}, "actual_hours": {"type": "Duration"}, "actual_amount": {"type": "Amount"}},
    "indexes": {"document": {"on": ["document", "position"]}}},
  "obligation": {"columns": {"client": {"type": "Reference", "table": "relation"},
    "type": {"type": "Enum", "values": ["vat_return", "wage_tax_return", "income_tax_return"]},
    "period": {"type": "Validity"}, "deadline": {"type": "Date"},
    "state": {"type": "Enum", "values": ["to_do", "filed"]}}},
  "tattoo_design": {"columns": {"client": {"type": "Reference", "table": "relation"}, "description": {"type": "Text"},
    "deposit": {"type": "Amount"}, "deposit_invoice": {"type": "Reference", "table": "sales_document"}}},
  "hosted_service": {"columns": {"name": {"type": "Text"}, "renews_on": {"type": "Date"}, "term": {"type": "Span"},
    "supplier": {"type": "Reference", "table": "relation"}, "purchase_price": {"type": "Price"}}},
  "exam": {"columns": {"client": {"type": "Reference", "table": "relation"}, "level": {"type": "Text"}}},
  "certificate": {"columns": {"exam": {"type": "Reference", "table": "exam"},
    "client": {"type": "Reference", "table": "relation"}, "level": {"type": "Text"}, "number": {"type": "Code"},
    "issued": {"type": "Date"}}},
  "till_order": {"columns": {"state": {"type": "Enum", "values": ["draft", "paid", "posted", "invoiced", "cancelled"]},
    "time": {"type": "Timestamp"}}},
  "till_line": {"columns": {"order": {"type": "Reference", "table": "till_order", "parent": true},
    "stylist": {"type": "Reference", "table": "relation"}, "net": {"type": "Amount"}},
    "indexes": {"order": {"on": "order"}}}
})";

// Columns the contractor's release adds to the shop's tables.
inline const std::string kContractorColumns = R"({
  "ledger_account": {"name": {"type": "Text"}},
  "ledger_line": {"project": {"type": "Reference", "table": "project"}},
  "relation": {"kind": {"type": "Enum", "values": ["client", "supplier", "employee"]},
    "employer": {"type": "Reference", "table": "relation"}, "birth_date": {"type": "Date"},
    "nationality": {"type": "Country"},
    "id_document": {"type": "Enum", "values": ["passport", "identity_card", "residence_permit"]},
    "id_valid_until": {"type": "Date"},
    "client_vat_period": {"type": "Enum", "values": ["month", "quarter", "year"]},
    "wage_tax_number": {"type": "Text"}, "payroll_service": {"type": "Boolean"}},
  "product": {"cost": {"type": "Price"}, "purchase_price": {"type": "Price"}},
  "sales_document": {"project": {"type": "Reference", "table": "project"},
    "variation": {"type": "Enum", "values": ["extra", "less"]}},
  "sales_line": {"stylist": {"type": "Reference", "table": "relation"}},
  "purchase_document": {"project": {"type": "Reference", "table": "project"}},
  "purchase_line": {"project": {"type": "Reference", "table": "project"}}
})";

// One member of the release object, without braces around it; contractor_release_text adds the
// comma before and the closing brace after. invoice_instalment is the one action here that
// declares a move between states: from planned or due to invoiced. generate_obligations names no
// table, so it is not tied to a row.
inline const std::string kContractorClient = R"(
  "client": {"schema": {"app": {"languages": ["nl", "en"]},
    "actions": {
      "invoice_instalment": {"table": "instalment", "from": ["planned", "due"], "to": "invoiced"},
      "deliver_phase": {"table": "phase"}, "accept_phase": {"table": "phase"}, "reject_delivery": {"table": "phase"},
      "quote_change": {"table": "change_request"}, "approve_change": {"table": "change_request"},
      "invoice_change": {"table": "change_request"},
      "pre_calculate": {"table": "sales_document"}, "post_calculate": {"table": "sales_document"},
      "generate_obligations": {}, "invoice_deposit": {"table": "tattoo_design"},
      "renew_service": {"table": "hosted_service"}, "issue_certificate": {"table": "exam"}},
    "reports": {"urencriterium": {}, "mandagenstaat": {}, "nacalculatie": {}, "calculation": {},
      "revenue_per_stylist": {}}},
    "words": {}})";

// The contractor's tables; `adjust` may change them before the release is written.
inline std::string contractor_release_text(const std::function<void(boost::json::object&)>& adjust = {}) {
  // kShopTables is a list of members without outer braces, so they are added before parsing;
  // kContractorTables brings its own. Working on parsed JSON lets the steps below replace, extend
  // and drop parts by name.
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  // The parsed value needs a name of its own: looping straight over parse(...).as_object() could
  // leave the loop reading a temporary that is already gone.
  const boost::json::value extra_tables = boost::json::parse(kContractorTables);
  // A table under a name the shop also uses replaces the shop's table whole; columns are not
  // merged here.
  for (const auto& entry : extra_tables.as_object()) tables[entry.key()] = entry.value();
  const boost::json::value extra_columns = boost::json::parse(kContractorColumns);
  for (const auto& entry : extra_columns.as_object()) {
    // The tables must have been merged before this step. operator[] adds a null for a name that is
    // absent, and as_object then throws, so a table named in kContractorColumns has to exist by
    // now.
    boost::json::object& columns = tables[entry.key()].as_object()["columns"].as_object();
    // A column that exists already takes the new definition, and the table's other columns stay.
    // The relation table, for instance, keeps what the shop gave it and gains kind, employer and
    // the rest.
    for (const auto& column : entry.value().as_object()) columns[column.key()] = column.value();
  }
  // Runs last, so a test's change sees the merged tables and is not overwritten by a later step.
  // The default is an empty function, which must be skipped because calling it would throw.
  if (adjust) adjust(tables);
  // The release is joined as text. kServerTables has to end in its own comma, since none is added
  // between it and "tables"; the comma after the tables and the last brace are added here.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) + "," +
         kContractorClient + "}";
}

// Drops a column of a table of the release.
inline std::function<void(boost::json::object&)> without_column(std::string table, std::string column) {
  // The names are captured by copy, because the returned function runs after the parameters are
  // gone. Dropping an absent column does nothing, but an absent table throws. An index that names
  // the column is left in place, so dropping assignment's valid would leave its index still naming
  // it.
  return [table, column](boost::json::object& tables) { tables[table].as_object()["columns"].as_object().erase(column); };
}
// For a test of a release that lacks a whole table. References to it in other tables remain:
// without phase, instalment.phase still names that table. A name that is not there changes
// nothing.
inline std::function<void(boost::json::object&)> without_table(std::string table) {
  return [table](boost::json::object& tables) { tables.erase(table); };
}

// The documents, periods and ledger modules and the modules under test, in registry order.
inline std::span<const Module> contractor_modules() {
  // The modules are picked by their place in the registry, so a module put in or taken out before
  // one of these shifts the numbers after it and they must be changed along. The vector is static
  // because the returned span only points into it and must stay valid after the call.
  static const std::vector<Module> modules{MODULES[1],  MODULES[2],  MODULES[3],  MODULES[16], MODULES[18],
                                           MODULES[19], MODULES[20], MODULES[30], MODULES[31], MODULES[32],
                                           MODULES[39], MODULES[75]};
  return modules;
}
// The same without the documents module: documents stay as the test writes them.
inline std::span<const Module> modules_without_documents() {
  // Differs from contractor_modules in MODULES[1] alone. A module added to one list normally
  // belongs in the other too, or tests that use the two no longer differ just by the documents
  // module.
  static const std::vector<Module> modules{MODULES[2],  MODULES[3],  MODULES[16], MODULES[18], MODULES[19],
                                           MODULES[20], MODULES[30], MODULES[31], MODULES[32], MODULES[39],
                                           MODULES[75]};
  return modules;
}

using Grid = std::vector<std::vector<std::string>>;

// Keeps the order of rows and cells, so a test that compares the grid also checks the report's
// sorting. Column names are not part of it.
inline Grid shown_rows(const ReportResult& result) {
  Grid rows;
  for (const auto& row : result.rows) {
    std::vector<std::string> cells;
    for (const Value& value : row) cells.push_back(cell_words(value));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The shop with the contractor's release and modules. The helpers that write rows return the new
// row's id, which the tests pass on as references; the reading helpers turn cells into text, so an
// expectation can be written as plain words.
struct Contractor : Shop {
  // A test that needs another release passes contractor_release_text with an adjustment, and one
  // that needs the documents left alone passes modules_without_documents. The settings are written
  // in the body, once the base has been built over both.
  explicit Contractor(const std::string& text = contractor_release_text(),
                      std::span<const Module> modules = contractor_modules())
      : Shop(modules, text) {
    settings({{"quantity_precision", Value::Integer{10}}});  // invoiced hours keep their ten decimals
  }

  // Hands back the refusal as well as the result, so this is the one for tests of errors. Without
  // a context the report runs as the system; a test of what a role may see gives its own.
  std::expected<ReportResult, ApiError> report_on(ReportHandler handler, std::string_view day,
                                                  std::string_view params = "{}",
                                                  TransactionContext context = system_context()) {
    return report_as(handler, day, params, context);
  }

  // The report's rows as texts; a refusal fails the test and gives no rows.
  Grid report_rows(ReportHandler handler, std::string_view day, std::string_view params = "{}") {
    auto result = report_on(handler, day, params);
    if (!result) {
      // ADD_FAILURE rather than an ASSERT, which returns without a value and so cannot stand in a
      // function that returns rows. The test goes on with an empty grid, and a comparison after it
      // may fail as well.
      ADD_FAILURE() << body(result.error());
      return {};
    }
    return shown_rows(*result);
  }

  // The text form of one stored cell, made by the same cell_words that shown_rows uses, so stored
  // cells and report cells can be compared in the same words.
  std::string shown_cell(std::string_view table_name, std::uint64_t id, std::string_view column) {
    return cell_words(cell_of(table_name, id, column));
  }

  // Works in two writes: the name is inserted, then the extra cells go in as a change to the
  // existing row. The modules therefore meet an insert and an update, not one complete row.
  std::uint64_t person(std::string_view name, Cells more = {}) {
    const std::uint64_t id = insert("relation", {{"name", text(name)}});
    if (more.size() > 0) {
      // A refused change marks the test as failed but does not stop it: the id of the row without
      // the extra cells is still returned.
      auto done = change("relation", id, more);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // The code doubles as the name, unless the extra cells bring another name. Passing nullopt for
  // the client stores a null, which gives a project that has nobody to bill.
  std::uint64_t project(std::string_view code_text, std::optional<std::uint64_t> for_client, Cells more = {}) {
    const std::uint64_t id =
        insert("project", {{"code", code(code_text)}, {"name", text(code_text)},
                           {"client", for_client ? ref(*for_client) : Value()}});
    if (more.size() > 0) {
      auto done = change("project", id, more);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // The duration is in whole seconds, so an hour and a half is 5400. Approval and billing are left
  // out of the insert and can be given as extra cells; these are written afterwards, as a change
  // to the hour.
  std::uint64_t hour(std::uint64_t employee, std::string_view date, std::uint64_t on_project, std::int64_t seconds,
                     Cells more = {}) {
    const std::uint64_t id = insert("hour", {{"employee", ref(employee)}, {"date", day(date)},
                                             {"project", ref(on_project)}, {"duration", Value::Duration{seconds}}});
    if (more.size() > 0) {
      auto done = change("hour", id, more);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // A product starts with a name alone; cost, purchase_price and the like come in as extra cells
  // through a second write, as in person.
  std::uint64_t product(std::string_view name, Cells more = {}) {
    const std::uint64_t id = insert("product", {{"name", text(name)}});
    if (more.size() > 0) {
      auto done = change("product", id, more);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // A shipped row of the table under the key.
  void ship(std::string_view table_name, std::string_view key, std::uint64_t id) {
    // The row is held as a reference that carries the table's number beside the id, because an id
    // by itself does not tell which table it belongs to. The table must therefore exist in the
    // release.
    insert("shipped", {{"table", text(table_name)}, {"key", code(key)}, {"row", any(table(table_name).number, id)}});
  }

  // The lines of a sales document by position: "description: quantity x price [vat code]".
  std::vector<std::string> document_lines(std::uint64_t document) {
    FoundTable lines = table("sales_line");
    // The map puts the lines in order of position, whatever order they were stored in. Two lines
    // with the same position would leave one entry, the last one read.
    std::map<std::int64_t, std::string> by_position;
    for (const Row& line : rows("sales_line")) {
      // rows gives the lines of the whole table, so those of other documents are passed over here.
      if (cell(lines.table, line, "document") != ref(document)) continue;
      const Value& vat = cell(lines.table, line, "vat_code");
      // Position must hold an Integer on each line of the document. The VAT code is looked up
      // through the reference and set after the price with a space; a line without one ends at the
      // price.
      by_position[cell(lines.table, line, "position").get<Value::Integer>().value] =
          std::string(cell_text(cell(lines.table, line, "description"))) + ": " +
          cell_words(cell(lines.table, line, "quantity")) + " x " + cell_words(cell(lines.table, line, "price")) +
          (vat.is<Value::Reference>() ? " " + std::string(cell_text(cell_of("vat_code", vat.get<Value::Reference>().id, "code")))
                                      : std::string());
    }
    std::vector<std::string> out;
    // The positions themselves are dropped: lines at 10 and 20 come out as the first and second
    // text, so a gap in the numbering does not show.
    for (auto& [position, line] : by_position) out.push_back(line);
    return out;
  }
  // The id a Reference cell holds; 0 for any other cell.
  std::uint64_t referred(std::string_view table_name, std::uint64_t id, std::string_view column) {
    // Kept in a variable so that the test of the type and the id are taken from one and the same
    // reading of the cell.
    const Value held = cell_of(table_name, id, column);
    return held.is<Value::Reference>() ? held.get<Value::Reference>().id : 0;
  }
};

}  // namespace tarnivel::projects_test
