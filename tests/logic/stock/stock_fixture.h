// A small trading business for the stock and orders tests: the books of the ledger tests
// with products, sales and purchase documents and a valuation register, to which the
// stock module's own release source (release/core/stock.json: its tables, the columns it
// adds to others, its actions, reports and words) is merged as the product merges it.
// The periods, ledger, orders, valuation and stock modules of the registry run at
// commit; the documents module does not, so documents stay as the test writes them.
//
// The constructor gives the business a main warehouse with one location of every usage,
// the stock accounts and a general journal; valuation is manual until a test says
// otherwise.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "logic/core/run_report.h"
#include "types/decimal.h"

namespace tarnivel::stock_test {

using namespace ledger_test;

// A complete JSON object, braces included, so it parses as it stands. A table that the books also
// have gets the columns of both, and where a plain value is in both, this one wins.
inline const std::string kTradeTables = R"({
    "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}, "currency": {"type": "Currency"},
      "work_in_progress_account": {"type": "Reference", "table": "ledger_account"}}},
    "hidden_domain": {"columns": {"domain": {"type": "Enum", "values": ["documents", "orders", "stock"]}}},
    "product_group": {"columns": {"name": {"type": "Text"}}},
    "product": {"columns": {"name": {"type": "Text"}, "group": {"type": "Reference", "table": "product_group"},
      "vat_code": {"type": "Reference", "table": "vat_code"}, "sales_price": {"type": "Price"}}},
    "sales_document": {"columns": {
      "type": {"type": "Enum", "values": ["quote", "order", "invoice", "credit_note"], "default": "invoice"},
      "state": {"type": "Enum", "values": ["draft", "sent", "accepted", "rejected", "paid", "void"], "default": "draft"},
      "number": {"type": "SerialNumber"}, "date": {"type": "Date"},
      "client": {"type": "Reference", "table": "relation"}, "addressee": {"type": "Reference", "table": "relation"},
      "currency": {"type": "Currency"}, "reference": {"type": "Text"}, "net": {"type": "Amount"},
      "entry": {"type": "Reference", "table": "entry"}, "origin": {"type": "Reference", "table": "sales_document"}},
      "indexes": {"number": {"on": "number"}}},
    "sales_line": {"columns": {
      "document": {"type": "Reference", "table": "sales_document", "required": true, "parent": true},
      "position": {"type": "Integer"}, "product": {"type": "Reference", "table": "product"},
      "description": {"type": "Text"}, "quantity": {"type": "Quantity"}, "price": {"type": "Price"},
      "discount": {"type": "Percentage"}, "vat_code": {"type": "Reference", "table": "vat_code"},
      "account": {"type": "Reference", "table": "ledger_account"}, "net": {"type": "Amount"}},
      "indexes": {"document": {"on": ["document", "position"]}}},
    "purchase_document": {"columns": {
      "type": {"type": "Enum", "values": ["bill", "credit_note", "receipt"], "default": "bill"},
      "state": {"type": "Enum", "values": ["new", "open", "paid", "void"], "default": "new"},
      "source": {"type": "Enum", "values": ["manual", "ubl", "scan"], "default": "manual"},
      "supplier": {"type": "Reference", "table": "relation"}, "date": {"type": "Date"}}},
    "purchase_line": {"columns": {
      "document": {"type": "Reference", "table": "purchase_document", "required": true, "parent": true},
      "product": {"type": "Reference", "table": "product"}, "quantity": {"type": "Quantity"}, "price": {"type": "Price"}},
      "indexes": {"document": {"on": "document"}}},
    "object": {"columns": {"name": {"type": "Text"}}},
    "valuation": {"columns": {"number": {"type": "SerialNumber"}, "date": {"type": "Date"},
      "customer": {"type": "Reference", "table": "relation"}, "object": {"type": "Reference", "table": "object"},
      "description": {"type": "Text"}, "purpose": {"type": "Enum", "values": ["sale", "insurance"]},
      "value": {"type": "Amount"}, "valuer": {"type": "Reference", "table": "relation"}},
      "indexes": {"number": {"on": "number"}}}
})";

// A path that cannot be opened gives an empty text, so a missing file shows up as a JSON parse
// error. The top level of the file has to be an object.
inline boost::json::object read_json_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str()).as_object();
}

// Merges `from` into `into` object by object, as the release sources are merged.
inline void merge_objects(boost::json::object& into, const boost::json::object& from) {
  // Works in place on `into` and copies from `from`. Merging {"a": {"x": 2, "y": [3]}} into {"a":
  // {"x": 1, "y": [1, 2], "z": 4}} gives {"a": {"x": 2, "y": [3], "z": 4}}: arrays and plain
  // values are replaced whole, and keys found only in `into` stay.
  for (const auto& entry : from) {
    // Null for a key that is not there yet, which leads to the plain insertion below. The pointer
    // is not used after that insertion, which may move the members of `into`.
    auto* present = into.if_contains(entry.key());
    if (present && present->is_object() && entry.value().is_object())
      merge_objects(present->as_object(), entry.value().as_object());
    else
      into[entry.key()] = entry.value();
  }
}

// Builds the release as one JSON text. The order of the merges settles clashes: the trade tables
// win over those of the books, and the stock module's tables win over both.
inline std::string trade_release_text() {
  const boost::json::object stock = read_json_file(std::string(TARNIVEL_SOURCE_DIR) + "/release/core/stock.json");
  // kBooksTables is a bare list of members, so it needs braces around it before it can be parsed.
  boost::json::object tables = boost::json::parse("{" + kBooksTables + "}").as_object();
  merge_objects(tables, boost::json::parse(kTradeTables).as_object());
  merge_objects(tables, stock.at("tables").as_object());
  // A copy, so the additions below leave the parsed source as it was read. They count on the
  // source having a schema with reports, and words in both en and nl: operator[] would make a null
  // for a missing key, and as_object() fails on that.
  boost::json::object client = stock.at("client").as_object();
  client["schema"].as_object()["app"] = boost::json::parse(R"({"languages": ["nl", "en"]})");
  client["schema"].as_object()["reports"].as_object()["valuation_report"] =
      boost::json::parse(R"({"parameters": {"valuation": {"type": "Integer"}}})");
  client["words"].as_object()["en"].as_object()["tables.warehouse"] = boost::json::parse(R"(["Warehouse", "Warehouses"])");
  client["words"].as_object()["nl"].as_object()["tables.warehouse"] = boost::json::parse(R"(["Magazijn", "Magazijnen"])");
  client["words"].as_object()["en"].as_object()["tables.valuation.purpose.sale"] = "Sale";
  // Put together as text because kServerTables is a fragment of JSON too. It stands between two
  // members and must therefore bring its own closing comma.
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) +
         R"(, "client": )" + boost::json::serialize(client) + "}";
}

// The periods, ledger, orders, valuation and stock modules, in registry order.
inline std::span<const Module> trade_modules() {
  // The numbers are positions in MODULES: a module registered ahead of one of these shifts it, and
  // the fixture would then run another module without any error here. The array is static because
  // the returned span only points to it.
  static const std::array<Module, 5> modules{MODULES[2], MODULES[3], MODULES[59], MODULES[71], MODULES[77]};
  return modules;
}

// Decimal text as the payload of the scale ("2.5" at 10 is 25000000000).
inline i128 units(std::string_view text, unsigned scale) {
  auto parsed = parse_decimal(text, scale, scale);
  // A mistyped number in a test stops it here instead of passing on as some other value.
  if (!parsed) throw std::runtime_error("not a decimal: " + std::string(text));
  return *parsed;
}
// The scale belongs to the type, so one text gives different payloads: "2.5" is 25000000000 as a
// quantity or a price, but 250 as an amount.
inline Value qty(std::string_view text) { return Value::Quantity{units(text, 10)}; }
inline Value price(std::string_view text) { return Value::Price{units(text, 10)}; }
inline Value amount(std::string_view text) { return Value::Amount{units(text, 2)}; }
// Percentages are written as fractions: 21% is "0.21", held as 210000 at scale 6.
inline Value fraction(std::string_view text) { return Value::Percentage{units(text, 6)}; }
// Carries the table's number next to the id, for columns such as a move's source that can point
// into more than one table.
inline Value any(std::uint32_t table, std::uint64_t id) { return Value::AnyReference{table, id}; }

// The decimal text of a decimal cell ("2.5", "25.00"); "" for Null, "?" for another cell.
inline std::string decimal(const Value& value) {
  if (value.is_null()) return "";
  // The last argument is the fewest decimals to show. A quantity of ten reads "10", while a price
  // or an amount of ten reads "10.00", and expected texts have to follow that.
  if (const auto* q = value.get_if<Value::Quantity>()) return format_decimal(q->units, 10, 0);
  if (const auto* p = value.get_if<Value::Price>()) return format_decimal(p->units, 10, 2);
  if (const auto* a = value.get_if<Value::Amount>()) return format_decimal(a->units, 2, 2);
  return "?";
}

// The reason of a 400 "invalid"; "" for any other error.
inline std::string why_of(const ApiError& error) {
  const auto* why = error.params().if_contains("why");
  return why && why->is_string() ? std::string(why->as_string()) : "";
}

// Holds the ids of the rows that nearly every stock case needs, so that a test names `storage` or
// `supplier` without looking them up. Each object is a business of its own, and tests cannot see
// each other's rows or number series.
struct Trade : Books {
  Trade() : Books(trade_modules(), trade_release_text()) {
    // The accounts come first because the settings below refer to them by id.
    stock_account = account("3000", "balance");
    input_account = account("1610", "balance", "credit");
    cogs_account = account("7000", "result");
    difference_account = account("7100", "result");
    general = journal("MEM", "general");
    settings({{"currency", Value::Checked{"EUR"}},
              {"stock_account", ref(stock_account)},
              {"stock_input_account", ref(input_account)},
              {"cost_of_goods_account", ref(cogs_account)},
              {"stock_difference_account", ref(difference_account)}});
    // Has to come before the first location(), which falls back on this member; until here it is
    // still 0.
    warehouse = insert("warehouse", {{"code", code("HQ")}, {"name", text("Main")}, {"main", yes()}});
    storage = location("STORE", "internal");
    transit = location("VAN", "transit");
    receiving = location("IN", "receiving");
    shipping = location("OUT", "shipping");
    scrap_location = location("SCRAP", "scrap");
    differences = location("DIFF", "inventory");
    production = location("PROD", "production");
    supplier = insert("relation", {{"name", text("Groothandel")}});
    client = insert("relation", {{"name", text("Jansen")}});
    v21 = insert("vat_code", {{"code", code("V21")}});
    // Open-ended from 2019, so that it covers the dates the tests use.
    insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", fraction("0.21")},
                              {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  }

  // An `in` of 0 means the main warehouse. The code serves as the name too.
  std::uint64_t location(std::string_view code_text, std::string_view usage, std::uint64_t in = 0) {
    return insert("location", {{"warehouse", ref(in ? in : warehouse)}, {"code", code(code_text)},
                               {"name", text(code_text)}, {"usage", choice("location", "usage", usage)}});
  }

  void automatic() { settings({{"stock_valuation", choice("settings", "stock_valuation", "automatic")}}); }

  // Without further arguments the product is kept in stock, costed by fifo, without a cost of its
  // own and untracked. One tracked by lot needs a lot on its moves, which move_cells() leaves to
  // the caller.
  std::uint64_t product(std::string_view name, std::string_view costing = "fifo", Value cost = Value(),
                        std::string_view tracking = "none", bool stock = true) {
    return insert("product", {{"name", text(name)}, {"stock", Value::Boolean{stock}},
                              {"costing", choice("product", "costing", costing)}, {"cost", std::move(cost)},
                              {"tracking", choice("product", "tracking", tracking)}, {"vat_code", ref(v21)}});
  }

  // The cells of a stock move; the caller adds what the case needs.
  std::vector<std::pair<std::string_view, Value>> move_cells(std::string_view kind, std::string_view state,
                                                            std::uint64_t product_id, std::string_view quantity,
                                                            std::uint64_t from, std::uint64_t to,
                                                            std::string_view date = "2026-03-02") {
    // The direction lies in `from` and `to`, not in the sign of the quantity or in the kind. Lot,
    // source and transfer are left out, so they are Null unless the caller appends them.
    return {{"kind", choice("stock_move", "kind", kind)}, {"state", choice("stock_move", "state", state)},
            {"date", day(date)},
            {"product", ref(product_id)},
            {"quantity", qty(quantity)},
            {"from", ref(from)},
            {"to", ref(to)}};
  }

  // Adds rows of a table in one transaction; the commit's answer and the ids.
  struct Added {
    // To be checked before the ids are used: they are handed out while the rows are added, so they
    // are filled in even when the commit is refused.
    std::expected<void, ApiError> answer;
    std::vector<std::uint64_t> ids;
  };
  // All rows share one commit, so the modules meet them together and a single refusal answers for
  // the whole set. Ids come back in the order of the rows given.
  Added add_all(std::string_view table_name, const std::vector<std::vector<std::pair<std::string_view, Value>>>& rows) {
    FoundTable t = table(table_name);
    auto w = write();
    Added added;
    for (const auto& cells : rows) added.ids.push_back(add_row(w, t.number, make_row(t.table, cells)));
    added.answer = commit_answer(std::move(w));
    return added;
  }
  // One move in its own transaction; the commit's answer and its id.
  Added add_move(std::vector<std::pair<std::string_view, Value>> cells) { return add_all("stock_move", {cells}); }
  // Inserts the move as done straight away, so the level changes at this commit. This is how tests
  // stock a location: a receipt of 10 and a delivery of 3 leave 7 on hand.
  std::uint64_t done_move(std::string_view kind, std::uint64_t product_id, std::string_view quantity, std::uint64_t from,
                          std::uint64_t to, std::string_view date = "2026-03-02") {
    auto added = add_move(move_cells(kind, "done", product_id, quantity, from, to, date));
    // Marks the test as failed but lets it run on, with the id of a row that was not kept; the
    // first failure printed is the one to read.
    if (!added.answer) ADD_FAILURE() << body(added.answer.error());
    return added.ids.front();
  }

  // Writes the row again with the values it holds.
  std::expected<void, ApiError> rewrite(std::string_view table_name, std::uint64_t id) {
    FoundTable t = table(table_name);
    auto w = write();
    // The row must exist. Its own values and tx go back unchanged, so whatever differs after the
    // commit was done by the modules.
    auto stored = w.get_row(t.number, id);
    change_row(w, t.number, id, stored->tx, stored->values);
    return commit_answer(std::move(w));
  }

  // The level's row of (product, location, lot); none when there is none.
  std::optional<Row> level_row(std::uint64_t product_id, std::uint64_t location_id, Value lot = Value()) {
    FoundTable t = table("stock_level");
    // The lot is compared even when it is Null: a call without a lot finds only the level that has
    // none, and levels of several lots are never added up.
    for (const Row& row : rows("stock_level"))
      if (cell(t.table, row, "product") == ref(product_id) && cell(t.table, row, "location") == ref(location_id) &&
          cell(t.table, row, "lot") == lot)
        return row;
    return std::nullopt;
  }
  // "" when there is no level.
  std::string on_hand(std::uint64_t product_id, std::uint64_t location_id, Value lot = Value()) {
    auto row = level_row(product_id, location_id, std::move(lot));
    // Tells a level that ran empty from one that never was: 3 in and 3 out reads "0", a product
    // that never came reads "".
    return row ? decimal(cell(table("stock_level").table, *row, "quantity")) : "";
  }
  // Looks only at the level without a lot, as it has no argument for one.
  std::string reserved(std::uint64_t product_id, std::uint64_t location_id) {
    auto row = level_row(product_id, location_id);
    return row ? decimal(cell(table("stock_level").table, *row, "reserved")) : "";
  }

  // For quantity, price and amount columns. An empty cell reads "", and a column of another type
  // reads "?".
  std::string text_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    return decimal(cell_of(table_name, id, column));
  }

  // Zero until the constructor body fills them in, in the order it needs them.
  std::uint64_t stock_account = 0, input_account = 0, cogs_account = 0, difference_account = 0, general = 0;
  std::uint64_t warehouse = 0, storage = 0, transit = 0, receiving = 0, shipping = 0, scrap_location = 0,
                differences = 0, production = 0;
  std::uint64_t supplier = 0, client = 0, v21 = 0;
};

}  // namespace tarnivel::stock_test
