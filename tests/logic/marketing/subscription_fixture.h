// A subscription business for the subscriptions tests: the documents tests' shop (chart,
// journals, VAT codes, sales documents, products) with the subscription tables, plan
// columns on products, the revenue-spread settings and the module's actions and reports,
// over the real registry's documents, periods, ledger and subscriptions modules.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"

namespace tarnivel::subscription_test {

using namespace documents_test;

// A complete JSON object, merged table by table into the shop's tables by
// subscription_release_text(). The number of a subscription and the position of a line are
// required and have no default, yet Business leaves them out when it adds rows: the tests count on
// the subscriptions module to fill them in.
inline const std::string kSubscriptionTables = R"({
  "subscription": {"columns": {"number": {"type": "SerialNumber", "required": true},
    "client": {"type": "Reference", "table": "relation", "required": true},
    "plan": {"type": "Reference", "table": "product", "required": true},
    "state": {"type": "Enum", "required": true, "default": "active",
              "values": ["trial", "active", "paused", "dunning", "non_renewing", "cancelled", "expired"]},
    "start": {"type": "Date", "required": true}, "end": {"type": "Date"},
    "interval": {"type": "Enum", "required": true, "default": "monthly",
                 "values": ["weekly", "monthly", "quarterly", "half_yearly", "yearly"]},
    "next_invoice": {"type": "Date"}, "invoiced_until": {"type": "Date"}, "term": {"type": "Span"},
    "reference": {"type": "Text"}, "cancelled_on": {"type": "Date"}, "cancel_reason": {"type": "Text"}},
    "indexes": {"number": {"on": "number", "unique": true}, "state": {"on": ["state", "next_invoice"]}}},
  "subscription_line": {"columns": {
    "subscription": {"type": "Reference", "table": "subscription", "required": true, "parent": true},
    "position": {"type": "Integer", "required": true}, "product": {"type": "Reference", "table": "product"},
    "description": {"type": "Text", "required": true}, "quantity": {"type": "Quantity", "required": true, "default": "1"},
    "price": {"type": "Price", "required": true}, "discount": {"type": "Percentage"},
    "vat_code": {"type": "Reference", "table": "vat_code", "required": true},
    "account": {"type": "Reference", "table": "ledger_account"}, "valid": {"type": "Validity", "required": true},
    "amount": {"type": "Amount", "required": true, "default": "0.00"}},
    "indexes": {"subscription": {"on": ["subscription", "position"]}}},
  "subscription_charge": {"columns": {
    "subscription": {"type": "Reference", "table": "subscription", "required": true, "parent": true},
    "date": {"type": "Date", "required": true}, "description": {"type": "Text", "required": true},
    "quantity": {"type": "Quantity", "required": true, "default": "1"}, "price": {"type": "Price", "required": true},
    "vat_code": {"type": "Reference", "table": "vat_code", "required": true},
    "invoice_line": {"type": "Reference", "table": "sales_line"}},
    "indexes": {"subscription": {"on": ["subscription", "date"]}}},
  "subscription_invoice": {"columns": {
    "subscription": {"type": "Reference", "table": "subscription", "required": true, "parent": true},
    "invoice": {"type": "Reference", "table": "sales_document", "required": true},
    "period": {"type": "Validity", "required": true}, "amount": {"type": "Amount", "required": true}},
    "indexes": {"subscription": {"on": ["subscription", "period"]}, "invoice": {"on": "invoice"}}}
})";

// A bare "client" member without enclosing braces or a trailing comma, so it only fits as the last
// member of the object that subscription_release_text() puts together. The "from" lists give the
// states an action starts from, and "to" the state it leads to; a test that expects a refusal for
// the state leans on them. generate_subscription_invoices has no table and is therefore run
// without a row id.
inline const std::string kSubscriptionClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "invoice_subscription": {"table": "subscription", "from": ["active", "trial", "non_renewing"]},
        "generate_subscription_invoices": {},
        "change_plan": {"table": "subscription", "from": ["active", "trial"]},
        "activate": {"table": "subscription", "from": ["trial", "paused", "dunning"], "to": "active"},
        "cancel_now": {"table": "subscription", "from": ["active", "trial", "paused", "dunning", "non_renewing"],
                       "to": "cancelled"},
        "cancel_at_term": {"table": "subscription", "from": ["active", "trial"], "to": "non_renewing"},
        "reactivate": {"table": "subscription", "from": ["non_renewing"], "to": "active"}
      },
      "reports": {"recurring_revenue": {}, "churn": {}, "deferred_revenue": {}}
    },
    "words": {"en": {}, "nl": {}}
  }
)";

// Builds the release by parsing the shop's tables, laying the subscription tables over them,
// adding columns to product and settings, and writing the result out as text again. kShopTables is
// a list of members without braces, hence the pair added around it.
inline std::string subscription_release_text() {
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  const boost::json::value extra = boost::json::parse(kSubscriptionTables);
  // A table with a name that already exists is replaced as a whole, not merged by column.
  for (const auto& entry : extra.as_object()) tables[entry.key()] = entry.value();
  // Gives a reference into tables, so that columns can be added in place. The table must be there
  // already: operator[] would add a null for an unknown name, and a null has no object to return.
  auto columns = [&tables](const char* table) -> boost::json::object& {
    return tables[table].as_object()["columns"].as_object();
  };
  columns("product")["subscription"] = boost::json::parse(R"({"type": "Boolean"})");
  columns("product")["trial"] = boost::json::parse(R"({"type": "Span"})");
  columns("product")["setup_fee"] = boost::json::parse(R"({"type": "Price"})");
  // The default "none" means that a test gets no deferral entries unless it sets revenue_spread
  // itself, as Spread does.
  columns("settings")["revenue_spread"] =
      boost::json::parse(R"({"type": "Enum", "values": ["none", "pro_rata", "even"], "default": "none"})");
  columns("settings")["deferred_revenue_account"] =
      boost::json::parse(R"({"type": "Reference", "table": "ledger_account"})");
  // The pieces are joined as text, so the commas have to work out: kServerTables is followed
  // directly by "tables" and must bring its own closing comma, while the one before "client" is
  // added here.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) + "," +
         kSubscriptionClient + "}";
}

// The documents, periods, ledger and subscriptions modules, in registry order.
inline std::span<const Module> subscription_modules() {
  // Static because the returned span only points at the elements; with a local vector it would
  // dangle on return. The numbers are positions in MODULES, so they have to be adjusted when a
  // module is inserted before them or moved.
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[29]};
  return modules;
}

// Both days belong to the validity: a line up to 2026-06-30 is followed by one from 2026-07-01.
// Without a second day it is open-ended.
inline Value validity(std::string_view from, std::string_view to = "") {
  return Value::Validity{day_number(from), to.empty() ? std::nullopt : std::optional<std::int32_t>(day_number(to))};
}
inline Value span(std::uint16_t every, TimeUnit unit) { return Value::Span{SpanData{every, unit}}; }

// Adds one product, the plan, to the shop and uses it as the default for the rows that
// subscription() and line() write. Both commit before they return, so a following action or read
// sees the row.
struct Business : Shop {
  Business() : Shop(subscription_modules(), subscription_release_text()) {
    plan = insert("product", {{"name", text("Basis")}, {"subscription", yes()}, {"sales_price", price("20.00")},
                              {"vat_code", ref(v21)}});
  }

  // A subscription of the shop's client written in its own transaction; its id.
  std::uint64_t subscription(std::string_view start, std::string_view interval = "monthly",
                             std::string_view state = "active", Cells more = {}) {
    // Leaves out number and next_invoice, so that the module's own values are what a test sees
    // unless it passes others.
    std::vector<std::pair<std::string_view, Value>> cells{{"client", ref(client)},
                                                          {"plan", ref(plan)},
                                                          {"state", choice("subscription", "state", state)},
                                                          {"start", day(start)},
                                                          {"interval", choice("subscription", "interval", interval)}};
    // Appended after the defaults on purpose: tests pass a column such as plan a second time and
    // count on the later cell to win.
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("subscription");
    auto w = write();
    // The id is known before the commit. When the commit is refused the test is marked as failed,
    // but the id is still returned; an ASSERT cannot be used in a function that returns a value.
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // A recurring line of the plan; its id.
  std::uint64_t line(std::uint64_t subscription_id, std::string_view price_text, Value valid, Cells more = {}) {
    // Position and amount are left out for the module to fill. The price comes from the caller and
    // not from the plan's sales price, so a test can give each line its own.
    std::vector<std::pair<std::string_view, Value>> cells{{"subscription", ref(subscription_id)},
                                                          {"product", ref(plan)},
                                                          {"description", text("Basis")},
                                                          {"quantity", quantity("1")},
                                                          {"price", price(price_text)},
                                                          {"vat_code", ref(v21)},
                                                          {"valid", std::move(valid)}};
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("subscription_line");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }

  // Takes the day from the shop's own engine through today_of rather than from a C++ clock, so
  // expected dates start from the database's idea of today.
  std::int32_t today() { return today_of(begin_read(*engine, system_context())); }

  std::uint64_t plan = 0;
};

}  // namespace tarnivel::subscription_test
