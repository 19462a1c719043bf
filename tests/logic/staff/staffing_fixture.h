// An agency for the staffing tests: the documents tests' shop with placements and their
// hours, the shipped ledger account of staffing, and the module's actions, over the
// real registry's documents, periods, ledger and staffing modules. Actions that read the
// date run through call_on with a day the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::staffing_test {

using namespace documents_test;

inline const std::string kStaffingTables = R"({
  "placement": {"columns": {"client": {"type": "Reference", "table": "relation"},
    "candidate": {"type": "Reference", "table": "relation"}, "function": {"type": "Text"},
    "valid": {"type": "Validity"}, "rate": {"type": "Price"}, "annual_salary": {"type": "Amount"},
    "fee_percentage": {"type": "Percentage"}, "fee": {"type": "Amount"}, "guarantee": {"type": "Span"},
    "guarantee_until": {"type": "Date"}, "fee_invoice": {"type": "Reference", "table": "sales_document"}}},
  "placement_hour": {"columns": {"placement": {"type": "Reference", "table": "placement", "parent": true},
    "date": {"type": "Date"}, "duration": {"type": "Duration"},
    "kind": {"type": "Enum", "values": ["normal", "overtime", "night"]},
    "approval": {"type": "Enum", "values": ["pending", "approved"], "default": "pending"},
    "invoice_line": {"type": "Reference", "table": "sales_line"}}}
})";

inline std::string staffing_release_text() {
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  const boost::json::value extra = boost::json::parse(kStaffingTables);
  for (const auto& entry : extra.as_object()) tables[entry.key()] = entry.value();
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) + R"(,
    "client": {"schema": {"app": {"languages": ["nl", "en"]},
      "actions": {"start_placement": {"table": "placement"}, "prepare_weekly_invoices": {}}}, "words": {}}})";
}

inline std::span<const Module> staffing_modules() {
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[38]};
  return modules;
}

struct Agency : Shop {
  Agency() : Shop(staffing_modules(), staffing_release_text()) {
    candidate = insert("relation", {{"name", text("Jan Smit")}});
    staffing_account = account("8400", "result", "credit");
    insert("shipped", {{"table", text("ledger_account")}, {"key", code("staffing.secondment_and_staffing")},
                       {"row", any(table("ledger_account").number, staffing_account)}});
  }

  // The commit's answer for a placement written with these cells, and its id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> add(std::string_view table_name, Cells cells) {
    FoundTable t = table(table_name);
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    return {commit_answer(std::move(w)), id};
  }

  // Runs the handler in a write transaction as the action runner would, on that day.
  std::expected<void, ApiError> call_on(ActionHandler handler, std::string_view today,
                                        std::optional<std::uint64_t> row = std::nullopt) {
    const boost::json::object arguments;
    auto w = write();
    ActionCall call{row, w, state, arguments, day_number(today)};
    if (auto done = handler(call); !done) return done;
    return commit_answer(std::move(w));
  }

  std::uint64_t candidate = 0, staffing_account = 0;
};

}  // namespace tarnivel::staffing_test
