// A haulier, taxi company, service firm and helpdesk in one set of books: the shop of the
// documents tests (chart of accounts, journals with accounts, VAT codes, sales documents)
// with the tables of the transport and field-service modules, run over the registry's
// documents, periods and ledger modules and the transport and field-service modules.
// Handlers can be run through the runners or directly on a day the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "engine/db/attachments.h"
#include "logic/core/run_report.h"
#include "logic/core/small_administration.h"
#include "logic/staff/staff_fixture.h"
#include "logic/registry/registry.h"
#include "platform/files.h"
#include "types/decimal.h"
#include "types/hex.h"

namespace tarnivel::transport_test {

using namespace staff_test;

// Opens with a comma because transport_release_text puts it straight after the shop's last table,
// inside the same "tables" object. References to relation, product and sales_document lead to
// tables the shop brings, so those have to stay there under these names. A job, a maintenance
// request and a ticket get a first state or stage by default; a ride and a repair order have no
// default, so a test that depends on their state sets it itself.
inline const std::string kTransportTables = R"(,
    "address": {"columns": {"relation": {"type": "Reference", "table": "relation"},
      "kind": {"type": "Enum", "values": ["visit", "postal", "invoice", "delivery"]},
      "address": {"type": "Address"}}, "indexes": {"relation": {"on": "relation"}}},
    "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
      "size": {"type": "Integer"}, "media_type": {"type": "MediaType"}, "attached_to": {"type": "AnyReference"},
      "role": {"type": "Enum", "values": ["upload", "pdf", "export"], "required": true, "default": "upload"}},
      "indexes": {"attached_to": {"on": "attached_to"}}},
    "transport_order": {"columns": {"number": {"type": "SerialNumber"}, "load_at": {"type": "Timestamp"},
      "deliver_at": {"type": "Timestamp"}, "from": {"type": "Address"}, "to": {"type": "Address"},
      "customer": {"type": "Reference", "table": "relation"}, "consignee": {"type": "Reference", "table": "relation"},
      "goods": {"type": "Text"}, "packages": {"type": "Integer"}, "weight": {"type": "Quantity"},
      "price": {"type": "Amount"}, "reference": {"type": "Text"},
      "note_kind": {"type": "Enum", "values": ["none", "national", "cmr"], "default": "none"},
      "note_number": {"type": "Code"}}},
    "driving_time": {"columns": {"driver": {"type": "Reference", "table": "relation"}, "date": {"type": "Date"},
      "driving": {"type": "Duration"}, "rest": {"type": "Duration"}}},
    "alarm": {"columns": {"number": {"type": "SerialNumber"}, "received": {"type": "Timestamp"},
      "dispatched": {"type": "Timestamp"}, "arrived": {"type": "Timestamp"}, "finished": {"type": "Timestamp"}}},
    "object": {"columns": {"name": {"type": "Text"}, "licence_plate": {"type": "Text"}, "bct_serial": {"type": "Code"},
      "address": {"type": "Address"}, "next_maintenance": {"type": "Date"}}},
    "driver": {"columns": {"relation": {"type": "Reference", "table": "relation"}, "taxi_card": {"type": "Code"}}},
    "taxi_tariff": {"columns": {"start_rate": {"type": "Price"}, "per_km": {"type": "Price"},
      "per_minute": {"type": "Price"}, "active": {"type": "Boolean"}, "valid": {"type": "Validity"}}},
    "ride": {"columns": {"number": {"type": "SerialNumber"}, "start": {"type": "Timestamp"}, "end": {"type": "Timestamp"},
      "fare": {"type": "Amount"}, "tariff": {"type": "Reference", "table": "taxi_tariff"},
      "distance": {"type": "Distance"}, "duration": {"type": "Duration"},
      "payment": {"type": "Enum", "values": ["cash", "card", "invoice"]},
      "state": {"type": "Enum", "values": ["planned", "driven", "invoiced"]},
      "kind": {"type": "Enum", "values": ["street", "contract"]},
      "customer": {"type": "Reference", "table": "relation"}, "invoice": {"type": "Reference", "table": "sales_document"},
      "bct_ride": {"type": "Code"}, "bct_registered": {"type": "Boolean"},
      "vehicle": {"type": "Reference", "table": "object"}, "driver": {"type": "Reference", "table": "relation"}},
      "indexes": {"bct_ride": {"on": "bct_ride"}}},
    "service_contract": {"columns": {"number": {"type": "SerialNumber"}, "valid": {"type": "Validity"},
      "customer": {"type": "Reference", "table": "relation"}, "object": {"type": "Reference", "table": "object"},
      "next_visit": {"type": "Date"}, "active": {"type": "Boolean"}, "frequency": {"type": "Recurrence"},
      "interval": {"type": "Enum", "values": ["monthly", "quarterly", "half_yearly", "yearly"]},
      "kind": {"type": "Enum", "values": ["maintenance", "inspection"]}, "prepaid": {"type": "Boolean"}}},
    "job": {"columns": {"number": {"type": "SerialNumber"}, "requested": {"type": "Date"},
      "customer": {"type": "Reference", "table": "relation"}, "principal": {"type": "Reference", "table": "relation"},
      "principal_reference": {"type": "Text"}, "contract": {"type": "Reference", "table": "service_contract"},
      "object": {"type": "Reference", "table": "object"}, "address": {"type": "Address"},
      "description": {"type": "Text"}, "fixed_price": {"type": "Amount"}, "arrived": {"type": "Timestamp"},
      "finished": {"type": "Timestamp"}, "signature": {"type": "Hash"}, "signed_by": {"type": "Text"},
      "invoice": {"type": "Reference", "table": "sales_document"},
      "state": {"type": "Enum", "values": ["open", "done", "cancelled"], "default": "open"}}},
    "job_line": {"columns": {"job": {"type": "Reference", "table": "job"}, "position": {"type": "Integer"},
      "kind": {"type": "Enum", "values": ["labour", "travel", "material"]}, "description": {"type": "Text"},
      "quantity": {"type": "Quantity"}, "price": {"type": "Price"}, "product": {"type": "Reference", "table": "product"},
      "billable": {"type": "Boolean"}}, "indexes": {"job": {"on": ["job", "position"]}}},
    "checklist_item": {"columns": {"job": {"type": "Reference", "table": "job"}, "position": {"type": "Integer"},
      "description": {"type": "Text"}, "required": {"type": "Boolean"}, "done": {"type": "Boolean"}},
      "indexes": {"job": {"on": "job"}}},
    "maintenance_plan": {"columns": {"object": {"type": "Reference", "table": "object"},
      "description": {"type": "Text"}, "interval": {"type": "Span"}, "next": {"type": "Date"},
      "last_done": {"type": "Date"}, "active": {"type": "Boolean"}, "estimated_cost": {"type": "Amount"}},
      "indexes": {"object": {"on": "object"}}},
    "maintenance_request": {"columns": {"number": {"type": "SerialNumber"},
      "object": {"type": "Reference", "table": "object"}, "plan": {"type": "Reference", "table": "maintenance_plan"},
      "kind": {"type": "Enum", "values": ["preventive", "corrective"]}, "subject": {"type": "Text"},
      "requested": {"type": "Date"}, "scheduled": {"type": "Date"}, "done_on": {"type": "Date"},
      "state": {"type": "Enum", "values": ["new", "planned", "in_progress", "done"], "default": "new"},
      "cost": {"type": "Amount"}}},
    "repair_order": {"columns": {"number": {"type": "SerialNumber"}, "received": {"type": "Date"},
      "customer": {"type": "Reference", "table": "relation"}, "complaint": {"type": "Text"},
      "estimate": {"type": "Amount"}, "warranty": {"type": "Boolean"},
      "quote": {"type": "Reference", "table": "sales_document"}, "invoice": {"type": "Reference", "table": "sales_document"},
      "finished": {"type": "Date"}, "state": {"type": "Enum", "values": ["received", "repairing", "done", "cancelled"]}}},
    "repair_part": {"columns": {"order": {"type": "Reference", "table": "repair_order"}, "position": {"type": "Integer"},
      "kind": {"type": "Enum", "values": ["add", "remove"]}, "billable": {"type": "Boolean"},
      "product": {"type": "Reference", "table": "product"}, "description": {"type": "Text"},
      "quantity": {"type": "Quantity"}, "price": {"type": "Price"}}, "indexes": {"order": {"on": ["order", "position"]}}},
    "repair_work": {"columns": {"order": {"type": "Reference", "table": "repair_order"}, "billable": {"type": "Boolean"},
      "description": {"type": "Text"}, "duration": {"type": "Duration"}, "rate": {"type": "Price"}},
      "indexes": {"order": {"on": "order"}}},
    "helpdesk_team": {"columns": {"name": {"type": "Text"}}},
    "sla": {"columns": {"priority": {"type": "Enum", "values": ["low", "normal", "high", "urgent"]},
      "plan": {"type": "Reference", "table": "product"}, "respond_within": {"type": "Duration"},
      "solve_within": {"type": "Duration"}, "business_hours_only": {"type": "Boolean"}}},
    "ticket": {"columns": {"number": {"type": "SerialNumber"}, "opened": {"type": "Timestamp"},
      "stage": {"type": "Enum", "values": ["new", "in_progress", "solved", "closed"], "default": "new"},
      "priority": {"type": "Enum", "values": ["low", "normal", "high", "urgent"]},
      "product": {"type": "Reference", "table": "product"}, "sla": {"type": "Reference", "table": "sla"},
      "respond_by": {"type": "Timestamp"}, "solve_by": {"type": "Timestamp"}, "first_response": {"type": "Timestamp"},
      "solved": {"type": "Timestamp"}, "closed": {"type": "Timestamp"}, "escalated": {"type": "Boolean"},
      "team": {"type": "Reference", "table": "helpdesk_team"}}},
    "ticket_message": {"columns": {"ticket": {"type": "Reference", "table": "ticket"},
      "direction": {"type": "Enum", "values": ["in", "out"]}, "time": {"type": "Timestamp"},
      "author": {"type": "Text"}, "body": {"type": "Text"}}, "indexes": {"ticket": {"on": "ticket"}}}
)";

// The release's client part, a bare member with no comma before it: transport_release_text writes
// that comma. An action with a "table" belongs to a row of that table, while import_bct,
// plan_contract_visits and generate_requests name none. Only complete_job gives both the states it
// may start from and the one it ends in. A handler tested through the runners needs its action or
// report listed here under the same name.
inline const std::string kTransportClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "print_consignment_note": {"table": "transport_order"},
        "dispatch_alarm": {"table": "alarm"}, "arrive_at_alarm": {"table": "alarm"}, "close_alarm": {"table": "alarm"},
        "import_bct": {}, "invoice_ride": {"table": "ride"},
        "start_job": {"table": "job"}, "complete_job": {"table": "job", "from": ["open"], "to": "done"},
        "sign_off": {"table": "job"}, "invoice_job": {"table": "job"}, "plan_contract_visits": {},
        "generate_requests": {}, "start_request": {"table": "maintenance_request"},
        "finish_request": {"table": "maintenance_request", "to": "done"},
        "quote_repair": {"table": "repair_order"}, "invoice_repair": {"table": "repair_order"},
        "finish_repair": {"table": "repair_order"},
        "escalate": {"table": "ticket"}, "reply": {"table": "ticket"}
      },
      "reports": {"driving_time_breaches": {}, "job_sheet": {}, "job_margin": {}, "contract_visits_due": {},
                  "maintenance_calendar": {}, "long_term_plan": {}, "repair_card": {}, "repair_margin": {},
                  "sla_breaches": {}, "response_times": {}}
    },
    "words": {}
  }
)";

// The shop's tables with a carrier's name and address in the settings and purchase prices
// on products, and the tables above.
inline std::string transport_release_text() {
  // A copy of the shop's text, so the two insertions below leave the tables of the documents tests
  // as they are.
  std::string tables = documents_test::kShopTables;
  const std::string settings = R"("settings": {"single": true, "columns": {)";
  // The shop's text must hold this marker to the letter, spaces included. If it is respelled
  // there, find gives npos and replace throws std::out_of_range, so each test that builds this
  // release stops at once instead of running without the columns. The new columns go in front of
  // the existing ones, which is why the insertion ends in a comma.
  tables.replace(tables.find(settings), settings.size(),
                 settings + R"("name": {"type": "Text"}, "address": {"type": "Address"}, )");
  const std::string product = R"("sales_price": {"type": "Price"},)";
  // Only the first match is widened. The marker ends in a comma and so does the added column, so
  // whatever column came after sales_price still follows correctly.
  tables.replace(tables.find(product), product.size(), product + R"( "purchase_price": {"type": "Price"},)");
  // The pieces have to join into one JSON object. Nothing is written between kServerTables and
  // "tables", so kServerTables must end in its own comma; the brace after kTransportTables closes
  // "tables", and the last one closes the release.
  return R"({"version": "1.0",)" + ledger_test::kServerTables + R"("tables": {)" + tables + kTransportTables + "}," +
         kTransportClient + "}";
}

// The documents, periods and ledger modules and the modules of transport and field
// service, in registry order.
inline std::vector<Module> transport_modules() {
  // These are positions in the registry's MODULES, so adding, removing or moving an entry there
  // changes which modules run here without a compile error. Adjust the numbers together with the
  // registry and keep them ascending, as that is what keeps the registry's order.
  return {MODULES[1], MODULES[2], MODULES[3], MODULES[24], MODULES[25], MODULES[26],
          MODULES[36], MODULES[40], MODULES[41], MODULES[44]};
}

// A decimal text at a scale, such as a Price's 10 decimals.
inline i128 scaled_text(std::string_view text, std::uint32_t scale) {
  // The scale is passed both times, so a text may use as many decimals as the scale holds: "0.125"
  // at scale 10 becomes 1250000000. A text that does not parse throws, which ends the test at the
  // bad literal rather than at a later comparison.
  auto value = parse_decimal(text, scale, scale);
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

// A refusal in words: its code, its column and its "why" when it has them.
inline std::string refusal_words(const ApiError& error) {
  // Built up as "code column: why", with each absent part left out together with its separator: a
  // refusal without a column reads "code: why", and one with neither is the code alone.
  std::string words(error.code);
  if (error.column()) words += " " + *error.column();
  // The parameter counts only when it is a string; one of another type is dropped from the words,
  // not converted.
  if (const auto* why = error.params().if_contains("why"); why && why->is_string())
    words += ": " + std::string(why->get_string());
  // Other parameters of the refusal do not appear here, so a test that cares about them has to
  // look at the error itself.
  return words;
}
// Folds success and refusal into one string, so a test needs a single comparison for either
// outcome. The value of a successful answer is dropped: "accepted" says nothing about what the
// handler returned.
template <typename T>
std::string refusal_words(const std::expected<T, ApiError>& answer) {
  return answer ? std::string("accepted") : refusal_words(answer.error());
}

// A report's columns as "key label", the label "-" when the key serves as label.
inline std::vector<std::string> column_words(const ReportResult& result) {
  // Keeps the report's own column order, so comparing the list checks the order as well as the
  // names. A column with key "margin" and no label gives "margin -".
  std::vector<std::string> out;
  for (const ReportColumn& column : result.columns)
    out.push_back(std::string(column.key) + " " + column.label.value_or("-"));
  return out;
}

// The refusal words of a handler run in an administration of these tables alone (a
// release "tables" object), with no hooks at commit.
inline std::string bare_action(std::string_view tables, ActionHandler handler, std::optional<std::uint64_t> row,
                               std::string_view params = "{}") {
  // Built anew for each call, so no row from an earlier call can influence the answer. The tables
  // text decides what the handler finds, which lets a test leave out a table or column and see how
  // the handler answers.
  logic_test::SmallAdministration bare(tables);
  const boost::json::object arguments = logic_test::parse_object(params);
  // This transaction is never committed here: the words returned are the handler's own answer,
  // with nothing added by a commit.
  auto w = bare.write();
  // The day is fixed at 1 June 2026, so a handler that works from the call's day answers the same
  // whenever the tests run.
  ActionCall call{row, w, bare.state, arguments, day_number("2026-06-01")};
  return refusal_words(handler(call));
}
// The counterpart of bare_action for reports: the same fresh administration, parameters and fixed
// day, but with a read transaction and no row.
inline std::string bare_report(std::string_view tables, ReportHandler handler, std::string_view params = "{}") {
  logic_test::SmallAdministration bare(tables);
  const boost::json::object arguments = logic_test::parse_object(params);
  const ReadTransaction read = bare.read();
  // Language and report name are constants here, so a test of translated output or of the report's
  // name has to run the report another way.
  const ReportCall call{"en", read, bare.state, *bare.engine, "report", arguments, day_number("2026-06-01")};
  return refusal_words(handler(call));
}

// A Price of any number of decimals up to ten, such as "0.125".
inline Value exact_price(std::string_view text) { return Value::Price{scaled_text(text, 10)}; }

// The text must be a complete valid timestamp such as "2026-03-02T08:00:00Z", because the parse
// result is used without a check.
inline Value when(std::string_view text) { return Value::Timestamp{*parse_timestamp(text)}; }
inline Value seconds(std::int64_t count) { return Value::Duration{count}; }
inline Value place(std::string street, std::string number, std::string postcode, std::string city,
                   std::string country) {
  // The field between number and postcode stays empty. A test that needs it filled has to build
  // the Address itself.
  return Value::AddressCell{Address{std::move(street), std::move(number), std::nullopt, std::move(postcode),
                                    std::move(city), std::move(country)}};
}

// The shop of the documents tests opened with the transport release and modules, plus helpers that
// insert rows, find them again and turn stored cells into words a test can compare. The helpers go
// through the engine the Shop holds, so they see what has been committed, not what a test still
// has open in a write transaction.
struct Depot : documents_test::Shop {
  // A test may pass a release text of its own, for instance one with a table left out; the modules
  // stay the same. The default text is put together again for each Depot.
  explicit Depot(const std::string& release_text = transport_release_text()) : Shop(modules_, release_text) {}

  // The engine's present day, read afresh at each call, unlike the fixed day of bare_action and
  // bare_report. Expected values that depend on it have to be derived from it, as the year in an
  // undated order's number is.
  std::int32_t today() { return today_of(begin_read(*engine, system_context())); }


  // The lines of a sales document by position: "description | quantity | price | VAT code
  // | account code", "-" for an empty cell.
  std::vector<std::string> sales_lines(std::uint64_t document) {
    const FoundTable t = table("sales_line");
    // The map does the sorting: lines stored at positions 3 and 1 come back as 1, 3. Two lines at
    // one position would leave only the later one read, so the number of lines returned counts
    // distinct positions.
    std::map<std::int64_t, std::string> by_position;
    for (const Row& row : rows("sales_line")) {
      // The scan covers the sales lines of all documents, so the other documents' lines are passed
      // over here.
      if (cell(t.table, row, "document") != ref(document)) continue;
      // VAT code and account are references, so each is followed to its row and shown by its code.
      // That keeps row ids, which depend on the order of inserts, out of the expected texts. The
      // null checks must come first, since an empty cell has no id to follow.
      const Value& vat = cell(t.table, row, "vat_code");
      const Value& account = cell(t.table, row, "account");
      // Each line needs an Integer position, as it is read without a null check.
      by_position[cell(t.table, row, "position").get<Value::Integer>().value] =
          std::string(cell_text(cell(t.table, row, "description"))) + " | " +
          cell_words(cell(t.table, row, "quantity")) + " | " + cell_words(cell(t.table, row, "price")) + " | " +
          (vat.is_null() ? "-" : std::string(cell_text(cell_of("vat_code", vat.get<Value::Reference>().id, "code")))) +
          " | " + (account.is_null() ? "-" : code_of(account.get<Value::Reference>().id));
    }
    // The positions themselves are not in the words, so gaps in the numbering do not show:
    // positions 10 and 20 give the same list as 1 and 2.
    std::vector<std::string> out;
    for (auto& [position, line] : by_position) out.push_back(std::move(line));
    return out;
  }
  // The row id a Reference cell holds; 0 for any other cell.
  static std::uint64_t id_in(const Value& value) {
    return value.is<Value::Reference>() ? value.get<Value::Reference>().id : 0;
  }

  // The id of the only row of the table whose column holds the value; 0 when not one.
  std::uint64_t only(std::string_view table_name, std::string_view column, const Value& value) {
    // Scans the whole table instead of using an index, so it works for each column, indexed or
    // not.
    FoundTable t = table(table_name);
    std::vector<std::uint64_t> found;
    for (const Row& row : rows(table_name))
      if (cell(t.table, row, column) == value) found.push_back(row.id);
    // None and several both give 0, so a test that gets an id back has also shown that no second
    // row holds the value.
    return found.size() == 1 ? found.front() : 0;
  }

  std::uint64_t relation(std::string_view name) { return insert("relation", {{"name", text(name)}}); }
  // The relation goes in first because the address row refers to its id. The kind has to be one of
  // the address table's choices. A relation made with relation() has no address row at all, which
  // is a different case from a row whose address is empty.
  std::uint64_t relation_at(std::string_view name, Value address, std::string_view kind = "visit") {
    const std::uint64_t id = relation(name);
    insert("address", {{"relation", ref(id)}, {"kind", choice("address", "kind", kind)}, {"address", std::move(address)}});
    return id;
  }
  void ship(std::string_view table_name, std::string_view key, std::uint64_t id) {
    // The cell carries the table's number next to the row id, since an id alone does not tell
    // which table it belongs to. The row must exist before this is called, as its id is passed in.
    insert("shipped", {{"table", text(table_name)}, {"key", code(key)}, {"row", any(table(table_name).number, id)}});
  }

  // The bytes of a stored attachment, by its hash cell.
  std::string attachment_bytes(const Value& hash) {
    // No such file, a file that cannot be read and an empty file all give an empty string, so a
    // test should compare with bytes that are not empty.
    auto path = find_attachment_file(*engine, cell_text(hash));
    if (!path) return {};
    auto bytes = read_file(*path);
    return bytes ? *bytes : std::string();
  }
  // The attachment rows attached to the row, ascending id.
  std::vector<Row> attachments_of(std::string_view table_name, std::uint64_t id) {
    // An attachment matches on table number and row id together, so one attached to a row with the
    // same id in another table is left out.
    FoundTable t = table("attachment");
    std::vector<Row> found;
    for (Row& row : rows("attachment"))
      if (cell(t.table, row, "attached_to") == any(table(table_name).number, id)) found.push_back(std::move(row));
    return found;
  }
  // Stores the bytes as a pending upload, as the attachments route does; their hash.
  std::string upload(std::string_view bytes) {
    // Only the bytes are stored: no attachment row is inserted, so attachments_of does not list
    // the upload until something adds a row for it. The hash comes back as hexadecimal text, and a
    // failed write throws.
    auto digest = write_pending_attachment(*engine, bytes);
    if (!digest) throw std::runtime_error(digest.error());
    return to_hex(*digest);
  }

  // Static because the base class takes the modules in its constructor, before a non-static member
  // of Depot would exist. It is built once and shared by all Depots, hence const.
  inline static const std::vector<Module> modules_ = transport_modules();
};

}  // namespace tarnivel::transport_test
