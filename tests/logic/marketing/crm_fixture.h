// A sales office for the CRM tests: the documents tests' shop (relations, sales documents
// for quotes) with the pipeline, lead sources, lost reasons, campaigns, opportunities with
// their stage history and chained activities, and the module's actions and reports, over
// the real registry's documents, periods, ledger and CRM modules.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"

namespace tarnivel::crm_test {

using namespace documents_test;

// A complete JSON object, braces included, unlike kShopTables, which is a bare list of members.
// Its references to relation and sales_document resolve only once crm_release_text has merged it
// with the shop's tables. An activity's "about" is an AnyReference, so tests build it from a table
// number and a row id instead of an id alone.
inline const std::string kCrmTables = R"TABLES({
  "pipeline_stage": {"columns": {"name": {"type": "Text", "required": true}, "position": {"type": "Integer", "required": true}, "probability": {"type": "Percentage", "required": true, "default": "0"}, "requirements": {"type": "Text"}, "active": {"type": "Boolean", "required": true, "default": true}}, "indexes": {"position": {"on": "position"}}},
  "lead_source": {"columns": {"code": {"type": "Code", "required": true}, "name": {"type": "Text", "required": true}}, "indexes": {"code": {"on": "code", "unique": true}}},
  "lost_reason": {"columns": {"name": {"type": "Text", "required": true}, "active": {"type": "Boolean", "required": true, "default": true}}},
  "campaign": {"columns": {"code": {"type": "Code", "required": true}, "name": {"type": "Text", "required": true}, "valid": {"type": "Validity"}, "budget": {"type": "Amount"}, "cost": {"type": "Amount"}, "active": {"type": "Boolean", "required": true, "default": true}}, "indexes": {"code": {"on": "code", "unique": true}}},
  "opportunity": {"columns": {"name": {"type": "Text", "required": true}, "kind": {"type": "Enum", "required": true, "default": "lead", "values": ["lead", "opportunity"]}, "relation": {"type": "Reference", "table": "relation"}, "company_name": {"type": "Text"}, "contact_name": {"type": "Text"}, "email": {"type": "Email"}, "phone": {"type": "Phone"}, "stage": {"type": "Reference", "table": "pipeline_stage"}, "owner": {"type": "Reference", "table": "relation"}, "state": {"type": "Enum", "required": true, "default": "open", "values": ["open", "won", "lost"]}, "priority": {"type": "Enum", "required": true, "default": "normal", "values": ["low", "normal", "high"]}, "expected": {"type": "Amount"}, "probability": {"type": "Percentage"}, "recurring": {"type": "Amount"}, "close_date": {"type": "Date"}, "source": {"type": "Reference", "table": "lead_source"}, "campaign": {"type": "Reference", "table": "campaign"}, "created": {"type": "Date", "required": true}, "stage_since": {"type": "Date"}, "closed_on": {"type": "Date"}, "lost_reason": {"type": "Reference", "table": "lost_reason"}, "competitor": {"type": "Text"}, "quote": {"type": "Reference", "table": "sales_document"}, "description": {"type": "Text"}, "notes": {"type": "Text"}}, "indexes": {"state": {"on": ["state", "stage", "close_date"]}, "owner": {"on": ["owner", "state"]}, "relation": {"on": "relation"}, "pipeline": {"on": ["stage", "state"], "sum": "expected"}, "source": {"on": ["source", "state"], "sum": "expected"}, "campaign": {"on": ["campaign", "state"], "sum": "expected"}, "name": {"on": "name", "text": true}}},
  "stage_change": {"columns": {"opportunity": {"type": "Reference", "table": "opportunity", "required": true, "parent": true}, "date": {"type": "Date", "required": true}, "from": {"type": "Reference", "table": "pipeline_stage"}, "to": {"type": "Reference", "table": "pipeline_stage", "required": true}, "by": {"type": "Reference", "table": "relation"}}, "indexes": {"opportunity": {"on": ["opportunity", "date"]}}},
  "activity_type": {"columns": {"name": {"type": "Text", "required": true}, "kind": {"type": "Enum", "required": true, "default": "task", "values": ["call", "meeting", "email", "task", "visit"]}, "default_delay": {"type": "Span"}, "next": {"type": "Reference", "table": "activity_type"}, "active": {"type": "Boolean", "required": true, "default": true}}},
  "activity": {"columns": {"about": {"type": "AnyReference", "required": true}, "type": {"type": "Reference", "table": "activity_type", "required": true}, "summary": {"type": "Text", "required": true}, "due": {"type": "Date", "required": true}, "assignee": {"type": "Reference", "table": "relation", "required": true}, "state": {"type": "Enum", "required": true, "default": "planned", "values": ["planned", "done", "cancelled"]}, "done_on": {"type": "Timestamp"}, "outcome": {"type": "Text"}, "notes": {"type": "Text"}}, "indexes": {"about": {"on": ["about", "due"]}, "assignee": {"on": ["assignee", "state", "due"]}, "due": {"on": ["state", "due"]}}}
})TABLES";

// A bare "client" member without outer braces, because crm_release_text pastes it into the release
// object. Each action's "from" lists the values it may start from: "lose" accepts an open row, so
// going from won to lost takes a plain write. make_quote, move_stage and merge declare no "to", so
// their effect has to come from the module's code.
inline const std::string kCrmClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "convert_lead": {"table": "opportunity", "column": "kind", "from": ["lead"], "to": "opportunity"},
        "win": {"table": "opportunity", "where": {"kind": "opportunity"}, "from": ["open"], "to": "won"},
        "lose": {"table": "opportunity", "from": ["open"], "to": "lost"},
        "reopen_opportunity": {"table": "opportunity", "from": ["won", "lost"], "to": "open"},
        "make_quote": {"table": "opportunity", "where": {"kind": "opportunity"}, "from": ["open"]},
        "move_stage": {"table": "opportunity", "where": {"kind": "opportunity"}, "from": ["open"]},
        "merge": {"table": "opportunity", "from": ["open"]},
        "complete_activity": {"table": "activity", "from": ["planned"], "to": "done"}
      },
      "reports": {"forecast": {}, "won_lost": {}, "campaign_result": {}}
    },
    "words": {"en": {}, "nl": {}}
  }
)";

// Builds the release as JSON text. The two sets of tables are merged as parsed objects, so that a
// shop table can be extended, and are then serialised again between the other parts.
inline std::string crm_release_text() {
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  const boost::json::value extra = boost::json::parse(kCrmTables);
  // Assigning by key means that a CRM table with the name of a shop table would replace it
  // entirely.
  for (const auto& entry : extra.as_object()) tables[entry.key()] = entry.value();
  // Gives the shop's sales documents a link back to the opportunity, by which the tests find the
  // quotes made for it. The table must already be in the merged object: for a missing one,
  // operator[] would insert a null and as_object would throw.
  tables["sales_document"].as_object()["columns"].as_object()["opportunity"] =
      boost::json::parse(R"({"type": "Reference", "table": "opportunity"})");
  // kServerTables is pasted in unparsed between two members, so it has to end with its own comma.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) + "," +
         kCrmClient + "}";
}

// The documents, periods, ledger and CRM modules, in registry order.
inline std::span<const Module> crm_modules() {
  // The span returned here does not own its elements, so the vector is static to outlive the call.
  // The indexes are positions in MODULES: a module inserted before one of them shifts it, and the
  // office would then run with the wrong modules.
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[42]};
  return modules;
}

// The shop with the CRM modules and tables added, plus a relation that serves as assignee of
// activities. It starts without pipeline stages, so a test that needs them adds them before its
// opportunities, as a new opportunity picks its stage when it is written.
struct SalesOffice : Shop {
  // The insert needs a working administration, so it stands in the body, after Shop has been
  // constructed.
  SalesOffice() : Shop(crm_modules(), crm_release_text()) { seller = insert("relation", {{"name", text("Verkoper")}}); }

  // Adds a pipeline stage and returns its id. Positions may repeat; among equal positions the
  // lower id comes first, so the order of these calls matters to the tests. The probability is a
  // fraction written as text, "0.1" for ten percent.
  std::uint64_t stage(std::string_view name, std::int64_t position, std::string_view probability, bool active = true) {
    return insert("pipeline_stage", {{"name", text(name)},
                                     {"position", Value::Integer{position}},
                                     {"probability", percentage(probability)},
                                     {"active", Value::Boolean{active}}});
  }
  // An opportunity (or lead) written in its own transaction; its id.
  std::uint64_t opportunity(std::string_view name, std::string_view kind = "opportunity", Cells more = {},
                            TransactionContext context = system_context()) {
    std::vector<std::pair<std::string_view, Value>> cells{{"name", text(name)},
                                                          {"kind", choice("opportunity", "kind", kind)}};
    // Extra cells come after the name and kind, which are filled for every row.
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("opportunity");
    // The context travels with the transaction, which is how a test can write as an import.
    auto w = write(std::move(context));
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto done = commit_answer(std::move(w));
    // Reports the refusal without stopping, because a fatal gtest assertion cannot be used in a
    // function that returns a value. The id was handed out before the commit, so after a failure
    // the caller still receives one, for a row that was not stored.
    if (!done) ADD_FAILURE() << name << ": " << body(done.error());
    return id;
  }

  // The opportunity's stage changes as (from, to) pairs, in id order.
  std::vector<std::pair<Value, Value>> changes_of(std::uint64_t opportunity_id) {
    std::vector<std::pair<Value, Value>> out;
    // The first stage an opportunity enters has an empty "from", so its pair starts with a null
    // value.
    for (std::uint64_t id : ids_where("stage_change", "opportunity", ref(opportunity_id)))
      out.emplace_back(cell_of("stage_change", id, "from"), cell_of("stage_change", id, "to"));
    return out;
  }
  // Asks the administration for its date through a fresh read, so expected dates follow its
  // calendar and not the clock of the test machine.
  std::int32_t today() { return today_of(begin_read(*engine, system_context())); }

  // This initialiser runs before the constructor's body, which then replaces the zero with the id
  // of the inserted relation.
  std::uint64_t seller = 0;
};

// Turns each row of a report's answer into JSON text, so a test can compare rows as plain strings.
// An answer without a "rows" array throws here instead of passing as an empty report.
inline std::vector<std::string> report_rows(const boost::json::object& answer) {
  std::vector<std::string> out;
  for (const auto& row : answer.at("rows").as_array()) out.push_back(boost::json::serialize(row));
  return out;
}

}  // namespace tarnivel::crm_test
