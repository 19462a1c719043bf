// A shop with a till for the point-of-sale, voucher and fuel-station tests: the books and
// documents of the documents tests, the till, voucher and fuel tables exactly as
// release/core/pos.json defines them (with its actions, reports and words), small
// warehouse, location and stock-move tables in place of the stock module's, and the
// documents, periods, ledger, pos, vouchers and fuel_station modules of the registry.
//
// Made ready: cash ("CONT", in the cash journal on the cash account), card ("PIN", its
// own transit account) and pay-later ("REK") methods; the till K1 in the cash journal;
// bread (9 %, keeps stock) and coffee (21 %) in a product group with its own revenue
// account; settings with every till and voucher account.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/registry/registry.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::pos_test {

using namespace documents_test;

// Stand-ins for the stock module's tables, and the columns the till reads of others.
inline const std::string kStockTables = R"({
  "warehouse": {"columns": {"code": {"type": "Code"}, "name": {"type": "Text"}, "main": {"type": "Boolean"},
                            "active": {"type": "Boolean"}}},
  "location": {"columns": {"warehouse": {"type": "Reference", "table": "warehouse"}, "code": {"type": "Code"},
      "name": {"type": "Text"},
      "usage": {"type": "Enum", "values": ["internal", "shipping", "receiving", "transit"]},
      "active": {"type": "Boolean"}},
    "indexes": {"code": {"on": ["warehouse", "code"]}}},
  "stock_move": {"columns": {"kind": {"type": "Enum", "values": ["receipt", "delivery", "transfer", "adjustment"]},
      "state": {"type": "Enum", "values": ["draft", "reserved", "done", "cancelled"], "default": "draft"},
      "date": {"type": "Date"}, "product": {"type": "Reference", "table": "product"},
      "quantity": {"type": "Quantity"}, "done_quantity": {"type": "Quantity"},
      "from": {"type": "Reference", "table": "location"}, "to": {"type": "Reference", "table": "location"},
      "source": {"type": "AnyReference"}, "transfer": {"type": "Integer"}},
    "indexes": {"source": {"on": "source"}, "product": {"on": ["product", "date"]}}},
  "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
      "size": {"type": "Integer", "required": true}, "media_type": {"type": "MediaType", "required": true},
      "attached_to": {"type": "AnyReference"},
      "role": {"type": "Enum", "values": ["upload", "pdf", "export"], "default": "upload"}},
    "indexes": {"attached_to": {"on": "attached_to"}}},
  "product": {"columns": {"stock": {"type": "Boolean"}}},
  "settings": {"columns": {"name": {"type": "Text"}, "vat_number": {"type": "Text"}}},
  "relation": {"columns": {"kind": {"type": "Enum", "values": ["client", "supplier"]}}}
})";

inline boost::json::object pos_source() {
  std::ifstream in(std::string(TARNIVEL_SOURCE_DIR) + "/release/core/pos.json");
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str()).as_object();
}

// Adds the tables of `more` to `tables`; a table both have gets the columns and indexes
// of `more` besides its own.
inline void merge_tables(boost::json::object& tables, const boost::json::object& more) {
  for (const auto& [name, definition] : more) {
    if (!tables.contains(name)) {
      tables[name] = definition;
      continue;
    }
    boost::json::object& held = tables[name].as_object();
    for (const char* part : {"columns", "indexes"}) {
      if (!definition.as_object().contains(part)) continue;
      boost::json::object& into = held[part].is_object() ? held[part].as_object() : held[part].emplace_object();
      for (const auto& [key, value] : definition.at(part).as_object()) into[key] = value;
    }
  }
}

// The release without `tables_left_out`, for tests of what a missing table does.
inline std::string till_release_text(const std::vector<std::string>& tables_left_out = {}) {
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  const boost::json::object pos = pos_source();
  merge_tables(tables, pos.at("tables").as_object());
  merge_tables(tables, boost::json::parse(kStockTables).as_object());
  for (const std::string& name : tables_left_out) tables.erase(name);
  const boost::json::object& schema = pos.at("client").at("schema").as_object();
  boost::json::object client;
  client["schema"] = {
      {"app", {{"languages", {"nl", "en"}}}}, {"actions", schema.at("actions")}, {"reports", schema.at("reports")}};
  client["words"] = pos.at("client").at("words");
  std::string server = kServerTables;
  server.pop_back();  // its trailing comma
  return "{\"version\": \"1.0\", " + server + ", \"tables\": " + boost::json::serialize(tables) +
         ", \"client\": " + boost::json::serialize(client) + "}";
}

inline std::span<const Module> till_modules() {
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[61], MODULES[62], MODULES[70]};
  return modules;
}

// A decimal text at a scale: "0.350" as a Quantity gives 3500000000.
inline i128 decimal(std::string_view text, std::uint32_t scale) {
  auto parsed = parse_decimal(text, scale, scale);
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}
inline Value cash(std::string_view text) { return Value::Amount{decimal(text, 2)}; }
inline Value qty(std::string_view text) { return Value::Quantity{decimal(text, 10)}; }
inline Value unit_price(std::string_view text) { return Value::Price{decimal(text, 10)}; }
inline Value rate(std::string_view text) { return Value::Percentage{decimal(text, 6)}; }
// "0.35" of a Quantity cell, "" for Null.
inline std::string volume(const Value& value) {
  return value.is_null() ? "" : format_decimal(cell_decimal(value), 10, 0);
}

inline std::int64_t micros(std::string_view timestamp) {
  auto parsed = parse_timestamp(timestamp);
  if (!parsed) throw std::runtime_error(parsed.error());
  return *parsed;
}
inline Value at(std::string_view timestamp) { return Value::Timestamp{micros(timestamp)}; }

using CellList = std::vector<std::pair<std::string_view, Value>>;

struct Till : Shop {
  explicit Till(const std::vector<std::string>& tables_left_out = {})
      : Shop(till_modules(), till_release_text(tables_left_out)) {
    card_transit = account("1050", "balance");
    tips = account("4990", "result", "credit");
    differences = account("8990", "result");
    liability = account("1700", "balance", "credit");
    breakage = account("8100", "result", "credit");
    bakery_revenue = account("8010", "result", "credit");
    settings({{"tips_account", ref(tips)},
              {"pos_difference_account", ref(differences)},
              {"voucher_liability_account", ref(liability)},
              {"voucher_breakage_account", ref(breakage)}});
    cash_method = method("CONT", "Contant", "cash", cash_journal);
    card_method = method("PIN", "Pin", "card", general_journal, card_transit);
    later_method = method("REK", "Op rekening", "pay_later", general_journal);
    till = insert("till", {{"code", code("K1")}, {"name", text("Toonbank")}, {"journal", ref(cash_journal)}});
    bakery = insert("product_group", {{"name", text("Bakkerij")}, {"revenue_account", ref(bakery_revenue)}});
    bread = insert("product", {{"name", text("Brood")},
                               {"group", ref(bakery)},
                               {"vat_code", ref(v9)},
                               {"sales_price", unit_price("2.50")},
                               {"stock", yes()}});
    coffee = insert("product", {{"name", text("Koffie")}, {"vat_code", ref(v21)}, {"sales_price", unit_price("2.50")}});
  }

  std::uint64_t method(std::string_view code_text, std::string_view name, std::string_view kind, std::uint64_t journal,
                       std::optional<std::uint64_t> own_account = std::nullopt) {
    return insert("pos_payment_method", {{"code", code(code_text)},
                                         {"name", text(name)},
                                         {"kind", choice("pos_payment_method", "kind", kind)},
                                         {"journal", ref(journal)},
                                         {"account", own_account ? ref(*own_account) : Value()}});
  }

  // A session of the till, opened by the action; the session's id.
  std::uint64_t open_session(std::optional<std::uint64_t> of_till = std::nullopt) {
    const std::uint64_t id = insert("till_session", {{"till", ref(of_till.value_or(till))}});
    auto opened = run("open_session", id);
    if (!opened) ADD_FAILURE() << body(opened.error());
    return id;
  }

  struct Sale {
    std::expected<void, ApiError> answer;
    std::uint64_t order = 0;
    std::vector<std::uint64_t> lines;
    std::vector<std::uint64_t> payments;
  };
  // An order with its lines and payments written in one transaction, as a till client
  // does. Each payment is (method, amount); its time is the order's.
  Sale sell(std::uint64_t session, std::vector<CellList> lines,
            std::vector<std::pair<std::uint64_t, std::string>> payments = {}, CellList order = {},
            std::string_view time = "2026-03-07T09:05:00Z") {
    FoundTable orders = table("till_order");
    FoundTable line_table = table("till_line");
    FoundTable payment_table = table("till_payment");
    order.emplace_back("session", ref(session));
    order.emplace_back("time", at(time));
    auto w = write();
    Sale sale;
    sale.order = add_row(w, orders.number, make_row(orders.table, order));
    for (CellList& line : lines) {
      line.emplace_back("order", ref(sale.order));
      sale.lines.push_back(add_row(w, line_table.number, make_row(line_table.table, line)));
    }
    for (const auto& [payment_method, sum] : payments) {
      sale.payments.push_back(add_row(w, payment_table.number,
                                      make_row(payment_table.table, {{"order", ref(sale.order)},
                                                                     {"method", ref(payment_method)},
                                                                     {"amount", cash(sum)},
                                                                     {"time", at(time)}})));
    }
    sale.answer = commit_answer(std::move(w));
    return sale;
  }
  // A sale paid by the action `pay`; a refusal fails the test.
  std::uint64_t paid_sale(std::uint64_t session, std::vector<CellList> lines,
                          std::vector<std::pair<std::uint64_t, std::string>> payments, CellList order = {}) {
    Sale sale = sell(session, std::move(lines), std::move(payments), std::move(order));
    if (!sale.answer) ADD_FAILURE() << body(sale.answer.error());
    auto paid = run("pay", sale.order);
    if (!paid) ADD_FAILURE() << body(paid.error());
    return sale.order;
  }
  CellList line_of(std::uint64_t product, std::string_view quantity_text = "1") {
    return {{"product", ref(product)}, {"quantity", qty(quantity_text)}};
  }

  std::expected<boost::json::object, ApiError> report(std::string_view name, std::string_view params = "{}",
                                                      std::string_view language = "en") {
    return run_report(state, *engine, caller({}), language, name, logic_test::parse_object(params));
  }

  // The rows of a report answer, each cell as the client gets it, joined by "|".
  static std::vector<std::string> report_rows(const boost::json::object& answer) {
    std::vector<std::string> rows;
    for (const auto& row : answer.at("rows").as_array()) {
      std::string line;
      for (const auto& item : row.as_array()) {
        if (!line.empty()) line += "|";
        line += item.is_string() ? std::string(item.get_string()) : boost::json::serialize(item);
      }
      rows.push_back(line);
    }
    return rows;
  }

  std::string state_of(std::string_view table_name, std::uint64_t id) { return choice_of(table_name, id, "state"); }

  std::uint64_t card_transit = 0, tips = 0, differences = 0, liability = 0, breakage = 0, bakery_revenue = 0;
  std::uint64_t cash_method = 0, card_method = 0, later_method = 0;
  std::uint64_t till = 0, bakery = 0, bread = 0, coffee = 0;
};

}  // namespace tarnivel::pos_test
