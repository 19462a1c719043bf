// The books of subsystem 26 for its tests: the small shop of the documents tests (ledger,
// periods, documents, journals, VAT codes) with the tables of property, settlements,
// owners' associations, lending, pawn loans, second-hand trade, non-profits, municipal
// care, guardianship and insurance as the product defines them (every column optional,
// so that the tests can leave any of them empty), the action definitions the product
// gives, the subscriptions, memberships, objects and addresses the modules read of other
// subsystems, and the modules of the subsystem in the registry's order.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "logic/core/run_report.h"
#include "logic/staff/staff_fixture.h"
#include "logic/registry/registry.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::property_test {

using namespace documents_test;
using staff_test::cell_words;
using staff_test::row_texts;
using staff_test::ref_text;

inline boost::json::object product_property_source() {
  std::ifstream file(std::string(TARNIVEL_SOURCE_DIR) + "/release/core/property.json");
  std::stringstream text;
  text << file.rdbuf();
  return boost::json::parse(text.str()).as_object();
}

// Tables the modules read of other subsystems, in the shape those subsystems give them.
inline constexpr std::string_view kNeighbourTables = R"({
  "settings": {"columns": {"name": {"type": "Text"}, "address": {"type": "Address"}, "email": {"type": "Text"},
    "phone": {"type": "Text"}, "deposit_account": {"type": "Reference", "table": "ledger_account"}}},
  "ledger_account": {"columns": {"name": {"type": "Text"}}},
  "relation": {"columns": {"kind": {"type": "Enum", "values": ["client", "supplier"]}, "is_person": {"type": "Boolean"},
    "address": {"type": "Address"}}},
  "product": {"columns": {"code": {"type": "Code"}, "subscription": {"type": "Boolean"},
    "interval": {"type": "Enum", "values": ["monthly", "yearly"]}}},
  "object": {"columns": {"product": {"type": "Reference", "table": "product"}, "serial": {"type": "Code"}}},
  "address": {"columns": {"relation": {"type": "Reference", "table": "relation"}, "address": {"type": "Address"}},
    "indexes": {"relation": {"on": "relation"}}},
  "subscription": {"columns": {"number": {"type": "SerialNumber"}, "client": {"type": "Reference", "table": "relation"},
    "plan": {"type": "Reference", "table": "product"},
    "state": {"type": "Enum", "values": ["active", "paused", "non_renewing", "cancelled"]},
    "start": {"type": "Date"}, "end": {"type": "Date"}, "interval": {"type": "Enum", "values": ["monthly", "yearly"]},
    "reference": {"type": "Text"}}},
  "subscription_line": {"columns": {"subscription": {"type": "Reference", "table": "subscription", "parent": true},
    "position": {"type": "Integer"}, "product": {"type": "Reference", "table": "product"},
    "description": {"type": "Text"}, "quantity": {"type": "Quantity"}, "price": {"type": "Price"},
    "discount": {"type": "Percentage"}, "vat_code": {"type": "Reference", "table": "vat_code"},
    "account": {"type": "Reference", "table": "ledger_account"}, "valid": {"type": "Validity"}},
    "indexes": {"subscription": {"on": ["subscription", "position"]}}},
  "ledger_line": {"indexes": {"card": {"on": ["account", "date"]}}},
  "purchase_document": {"columns": {"supplier_number": {"type": "Text"},
    "source": {"type": "Enum", "values": ["manual", "ubl", "scan"], "default": "manual"}}},
  "membership": {"columns": {"member": {"type": "Reference", "table": "relation"},
    "state": {"type": "Enum", "values": ["applied", "active", "lapsed"]}, "valid": {"type": "Validity"}}}
})";

// Object members of `from` merged into `into`, member by member.
inline void merge_into(boost::json::object& into, const boost::json::object& from) {
  for (const auto& [key, value] : from) {
    if (value.is_object() && into.contains(key) && into.at(key).is_object()) {
      merge_into(into.at(key).as_object(), value.as_object());
    } else {
      into[key] = value;
    }
  }
}

inline std::string property_release_text() {
  boost::json::object tables = boost::json::parse("{" + kShopTables + "}").as_object();
  tables.erase("secondhand_purchase");
  merge_into(tables, boost::json::parse(kNeighbourTables).as_object());
  const boost::json::object product = product_property_source();
  boost::json::object own = product.at("tables").as_object();
  for (auto& [name, table] : own)
    for (auto& [column, definition] : table.at("columns").as_object()) definition.as_object().erase("required");
  merge_into(tables, own);

  boost::json::object actions = boost::json::parse(R"({
    "convert": {"table": "sales_document", "where": {"type": ["quote", "order"]}, "from": ["sent", "accepted"]},
    "credit": {"table": "sales_document", "where": {"type": "invoice"}, "from": ["sent", "paid"]}})").as_object();
  merge_into(actions, product.at("client").at("schema").at("actions").as_object());
  boost::json::object client = {
      {"schema", {{"app", {{"languages", {"nl", "en"}}}},
                  {"actions", actions},
                  {"reports", product.at("client").at("schema").at("reports")}}},
      {"words", product.at("client").at("words")}};
  boost::json::object release = boost::json::parse(R"({"version": "1.0", )" + kServerTables + R"("tables": {}})").as_object();
  release["tables"] = tables;
  release["client"] = client;
  return boost::json::serialize(release);
}

// The documents, periods and ledger modules, then the modules of subsystem 26, in the
// registry's order.
inline std::span<const Module> property_modules() {
  static const std::vector<Module> modules{MODULES[1], MODULES[2], MODULES[3], MODULES[15], MODULES[21],
                                           MODULES[33], MODULES[34], MODULES[50], MODULES[52], MODULES[55],
                                           MODULES[56], MODULES[64], MODULES[72]};
  return modules;
}

// A decimal text ("-0.0015", "12.3456789012", "3") as the scaled integer of the scale;
// digits beyond the scale are a mistake of the test.
inline i128 exact_units(std::string_view text, int scale) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  i128 units = 0;
  int decimals = -1;
  for (char c : text) {
    if (c == '.') {
      decimals = 0;
      continue;
    }
    units = units * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  EXPECT_LE(decimals, scale) << text;
  for (int i = decimals < 0 ? 0 : decimals; i < scale; ++i) units *= 10;
  return negative ? -units : units;
}
inline Value exact_percentage(std::string_view text) { return Value::Percentage{exact_units(text, 6)}; }
inline Value exact_price(std::string_view text) { return Value::Price{exact_units(text, 10)}; }
inline Value exact_quantity(std::string_view text) { return Value::Quantity{exact_units(text, 10)}; }

inline Value span_of(std::uint16_t every, TimeUnit unit) { return Value::Span{SpanData{every, unit}}; }
inline Value validity(std::string_view from, std::optional<std::string_view> to = std::nullopt) {
  return Value::Validity{day_number(from), to ? std::optional(day_number(*to)) : std::nullopt};
}
inline std::string date_text(std::int32_t day) { return format_date(day); }

struct PropertyBooks : Shop {
  explicit PropertyBooks(std::span<const Module> modules = property_modules())
      : Shop(modules, property_release_text()) {
    vma = vat_code("VMA", "0.21", {});
    i0 = vat_code("I0", "0", {});
    ship("vat_code", "VMA", vma);
    ship("vat_code", "I0", i0);
  }

  // Records the row as shipped under the key.
  void ship(std::string_view table_name, std::string_view key, std::uint64_t id) {
    insert("shipped", {{"table", text(table_name)}, {"key", code(key)}, {"row", any(table(table_name).number, id)}});
  }
  // A ledger account shipped under the key.
  std::uint64_t shipped_account(std::string_view key, std::string_view code_text, std::string_view type,
                                std::string_view side = "debit") {
    const std::uint64_t id = account(code_text, type, side);
    ship("ledger_account", key, id);
    return id;
  }

  std::int32_t today() { return today_of(begin_read(*engine, system_context())); }

  // The report as a client asks for it: run_report's answer.
  std::expected<boost::json::object, ApiError> run_report_json(std::string_view name, std::string_view params = "{}",
                                                               std::string_view language = "en") {
    return run_report(state, *engine, logic_test::caller({}), language, name, logic_test::parse_object(params));
  }

  // An entry in the given state: the line on the account (with cost centre, relation and
  // description as given) and its counterpart on the bank.
  std::uint64_t line(std::uint64_t account_id, std::string_view sum, std::string_view date,
                     Value cost_centre = Value(), Value relation = Value(), Value description = Value(),
                     std::string_view state = "final") {
    FoundTable entries = table("entry");
    FoundTable lines = table("ledger_line");
    auto w = write();
    const std::uint64_t entry = add_row(w, entries.number, make_row(entries.table, {{"journal", ref(general_journal)},
                                                                                    {"date", day(date)},
                                                                                    {"state", choice("entry", "state", state)}}));
    const i128 units = cell_decimal(amount(sum));
    const std::uint64_t id = add_row(
        w, lines.number,
        make_row(lines.table, {{"entry", ref(entry)}, {"account", ref(account_id)}, {"amount", cents(units)},
                               {"date", day(date)}, {"cost_centre", std::move(cost_centre)},
                               {"relation", std::move(relation)}, {"description", std::move(description)}}));
    add_row(w, lines.number, make_row(lines.table, {{"entry", ref(entry)}, {"account", ref(bank_account_ledger)},
                                                    {"amount", cents(-units)}, {"date", day(date)}}));
    if (auto done = commit_answer(std::move(w)); !done) ADD_FAILURE() << body(done.error());
    return id;
  }

  // The rows of the table whose column refers to the id, in id order.
  std::vector<Row> rows_referring(std::string_view table_name, std::string_view column, std::uint64_t id) {
    FoundTable t = table(table_name);
    std::vector<Row> out;
    for (Row& row : rows(table_name))
      if (cell(t.table, row, column) == ref(id)) out.push_back(std::move(row));
    return out;
  }

  // "code amount" of each line of the entry, by position.
  std::vector<std::string> entry_texts(std::uint64_t entry) {
    std::vector<std::string> out;
    for (const LedgerLineView& line : entry_lines(entry)) out.push_back(line.account + " " + line.amount);
    return out;
  }

  std::uint64_t vma = 0, i0 = 0;
};

}  // namespace tarnivel::property_test
