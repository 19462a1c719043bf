// A small plant for the trade and production tests: the trading business of the stock
// tests (books, products, warehouses, sales and purchase documents) with the release
// sources of the stock module and of the trade and production modules merged in as the
// product merges them, a few till and relation columns those modules read, and the
// `shipped` table. The periods, ledger, food-safety, manufacturing, consignment, parcels,
// wholesale, importer and stock modules of the registry run at commit, in registry
// order (with the trace, bakery and farm modules, which have no hooks); the documents
// and point-of-sale modules do not, so their rows stay as the test writes them.
//
// The constructor gives the plant a main warehouse with one location of every usage,
// the stock accounts and a general journal; valuation is manual until a test says
// otherwise.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "logic/stock/stock_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::trade_test {

using namespace stock_test;

inline const std::string kPlantTables = R"({
    "relation": {"columns": {"kind": {"type": "Enum", "values": ["client", "supplier", "employee"], "default": "client"},
      "vat_number": {"type": "VatNumber"}}},
    "sales_document": {"columns": {"gross": {"type": "Amount"}, "open": {"type": "Amount"}},
      "indexes": {"addressee": {"on": ["addressee", "state"]}}},
    "sales_line": {"columns": {"vat": {"type": "Amount"}}},
    "purchase_document": {"columns": {"supplier_number": {"type": "Text"}}},
    "purchase_line": {"columns": {"description": {"type": "Text"}, "vat_code": {"type": "Reference", "table": "vat_code"},
      "account": {"type": "Reference", "table": "ledger_account"}}},
    "vat_code": {"columns": {"box": {"type": "Enum", "values": ["1a", "1b", "3a", "3b", "4a"]}}},
    "till_order": {"columns": {"state": {"type": "Enum", "values": ["draft", "paid", "posted"], "default": "draft"},
      "time": {"type": "Timestamp"}}},
    "till_line": {"columns": {"order": {"type": "Reference", "table": "till_order", "required": true, "parent": true},
      "position": {"type": "Integer"}, "product": {"type": "Reference", "table": "product"},
      "quantity": {"type": "Quantity"}, "net": {"type": "Amount"}, "vat": {"type": "Amount"}},
      "indexes": {"order": {"on": ["order", "position"]}}},
    "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}},
      "indexes": {"key": {"on": ["table", "key"]}}}
})";

inline std::string plant_release_text() {
  const std::string root = std::string(TARNIVEL_SOURCE_DIR) + "/release/core/";
  const boost::json::object stock = read_json_file(root + "stock.json");
  const boost::json::object trade = read_json_file(root + "trade.json");
  boost::json::object tables = boost::json::parse("{" + kBooksTables + "}").as_object();
  merge_objects(tables, boost::json::parse(kTradeTables).as_object());
  merge_objects(tables, stock.at("tables").as_object());
  merge_objects(tables, trade.at("tables").as_object());
  merge_objects(tables, boost::json::parse(kPlantTables).as_object());
  boost::json::object client = stock.at("client").as_object();
  merge_objects(client, trade.at("client").as_object());
  client.erase("headers");
  client["schema"].as_object().erase("domains");
  client["schema"].as_object()["app"] = boost::json::parse(R"({"languages": ["nl", "en"]})");
  auto& words = client["words"].as_object();
  words["en"].as_object()["tables.warehouse"] = boost::json::parse(R"(["Warehouse", "Warehouses"])");
  words["nl"].as_object()["tables.warehouse"] = boost::json::parse(R"(["Magazijn", "Magazijnen"])");
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) +
         R"(, "client": )" + boost::json::serialize(client) + "}";
}

// The periods, ledger, food-safety, manufacturing, consignment, parcels, trace, bakery,
// wholesale, importer, farm and stock modules, in registry order. Trace, bakery and farm
// have no commit hooks; they are here for their actions and reports.
inline std::span<const Module> plant_modules() {
  static const std::array<Module, 12> modules{MODULES[2],  MODULES[3],  MODULES[51], MODULES[60],
                                              MODULES[63], MODULES[67], MODULES[68], MODULES[69],
                                              MODULES[73], MODULES[74], MODULES[76], MODULES[77]};
  return modules;
}

inline Value stamp(std::string_view text) { return Value::Timestamp{*parse_timestamp(text)}; }
inline Value seconds(std::int64_t count) { return Value::Duration{count}; }
inline Value whole(std::int64_t value) { return Value::Integer{value}; }

struct Plant : Books {
  explicit Plant(std::span<const Module> modules = plant_modules()) : Books(modules, plant_release_text()) {
    stock_account = account("3000", "balance");
    input_account = account("1610", "balance", "credit");
    cogs_account = account("7000", "result");
    difference_account = account("7100", "result");
    wip_account = account("3100", "balance");
    labour_account = account("4000", "result");
    general = journal("MEM", "general");
    settings({{"currency", Value::Checked{"EUR"}},
              {"stock_account", ref(stock_account)},
              {"stock_input_account", ref(input_account)},
              {"cost_of_goods_account", ref(cogs_account)},
              {"stock_difference_account", ref(difference_account)}});
    warehouse = insert("warehouse", {{"code", code("HQ")}, {"name", text("Main")}, {"main", yes()}});
    storage = location("STORE", "internal");
    receiving = location("IN", "receiving");
    shipping = location("OUT", "shipping");
    production = location("PROD", "production");
    supplier = insert("relation", {{"name", text("Groothandel")}, {"kind", choice("relation", "kind", "supplier")}});
    client = insert("relation", {{"name", text("Jansen")}});
  }

  std::uint64_t location(std::string_view code_text, std::string_view usage) {
    return insert("location", {{"warehouse", ref(warehouse)}, {"code", code(code_text)}, {"name", text(code_text)},
                               {"usage", choice("location", "usage", usage)}});
  }

  void automatic() {
    settings({{"stock_valuation", choice("settings", "stock_valuation", "automatic")},
              {"work_in_progress_account", ref(wip_account)},
              {"labour_account", ref(labour_account)}});
  }

  std::uint64_t product(std::string_view name, Value cost = Value(), std::string_view tracking = "none",
                        bool stock = true) {
    return insert("product", {{"name", text(name)}, {"stock", Value::Boolean{stock}},
                              {"costing", choice("product", "costing", "fifo")}, {"cost", std::move(cost)},
                              {"tracking", choice("product", "tracking", tracking)}});
  }

  // Ships a row's id under the key, as the release's shipping records it.
  void ship(std::string_view table_name, std::string_view key, std::uint64_t id) {
    insert("shipped", {{"table", text(table_name)}, {"key", code(key)}, {"row", any(table(table_name).number, id)}});
  }

  std::string text_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    return decimal(cell_of(table_name, id, column));
  }

  // The action's error body; "" when it succeeded.
  std::string refusal(std::string_view name, std::optional<std::uint64_t> id, std::string_view params = "{}") {
    auto answer = run(name, id, params);
    return answer ? "" : body(answer.error());
  }

  std::uint64_t stock_account = 0, input_account = 0, cogs_account = 0, difference_account = 0, wip_account = 0,
                labour_account = 0, general = 0;
  std::uint64_t warehouse = 0, storage = 0, receiving = 0, shipping = 0, production = 0;
  std::uint64_t supplier = 0, client = 0;
};

}  // namespace tarnivel::trade_test
