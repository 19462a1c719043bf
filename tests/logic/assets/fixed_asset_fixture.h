// Books for the fixed-assets, R&D credit and excise tests: the ledger tests' tables with
// the module tables exactly as the product defines them (release/core/assets.json), its
// actions, the whole registry's hooks (the excise books: the periods, ledger and excise
// modules only), and short ways to make assets, applications, rates and returns, run
// handlers on a chosen day, run reports as a client and read plans, entries and report
// rows as plain texts.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "logic/assets/depreciation_schedule.h"
#include "logic/assets/fixed_asset_tables.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "logic/core/run_report.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::fixed_asset_test {

using namespace ledger_test;

inline const boost::json::object& assets_source() {
  static const boost::json::object source = [] {
    std::ifstream in(std::string(TARNIVEL_SOURCE_DIR) + "/release/core/assets.json");
    std::stringstream text;
    text << in.rdbuf();
    return boost::json::parse(text.str()).as_object();
  }();
  return source;
}

using Adjust = std::function<void(boost::json::object& tables)>;

// The ledger tests' tables (settings with the module's settings columns and a time
// zone), then `extra` (a JSON object of table definitions, replacing same-named ones),
// then the named tables of the module's source; `adjust` may change the result. The
// client schema holds the module's actions and reports whose tables are there.
inline std::string module_release_text(std::initializer_list<std::string_view> names, std::string_view extra = "{}",
                                       const Adjust& adjust = {}) {
  const boost::json::object& source = assets_source();
  boost::json::object tables = boost::json::parse("{" + kBooksTables + "}").as_object();
  boost::json::object& settings = tables["settings"].as_object()["columns"].as_object();
  settings["time_zone"] = boost::json::parse(R"({"type": "TimeZone"})");
  for (const auto& column : source.at("tables").at("settings").at("columns").as_object())
    settings[column.key()] = column.value();
  const boost::json::value extras = boost::json::parse(extra);  // kept alive through the loop
  for (const auto& table : extras.as_object()) tables[table.key()] = table.value();
  for (std::string_view name : names) tables[name] = source.at("tables").at(name);
  if (adjust) adjust(tables);

  const boost::json::object& schema = source.at("client").at("schema").as_object();
  boost::json::object actions;
  for (const auto& action : schema.at("actions").as_object()) {
    const boost::json::value* table = action.value().as_object().if_contains("table");
    if (table == nullptr || tables.contains(table->as_string())) actions[action.key()] = action.value();
  }
  // Reports whose parameters name a table the release lacks are left out.
  boost::json::object reports;
  for (const auto& report : schema.at("reports").as_object()) {
    bool whole = true;
    if (const boost::json::value* parameters = report.value().as_object().if_contains("parameters"))
      for (const auto& parameter : parameters->as_object())
        if (const boost::json::value* table = parameter.value().as_object().if_contains("table"))
          whole = whole && tables.contains(table->as_string());
    if (whole) reports[report.key()] = report.value();
  }
  boost::json::object client{{"schema", {{"app", {{"languages", {"nl", "en"}}}}, {"actions", actions},
                                         {"reports", reports}}},
                             {"words", boost::json::object{}}};
  return R"({"version": "1.0",)" + kServerTables + R"("tables": )" + boost::json::serialize(tables) +
         R"(, "client": )" + boost::json::serialize(client) + "}";
}

inline const std::string kAssetExtras = R"({
  "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}},
              "indexes": {"key": {"on": ["table", "key"]}}},
  "purchase_document": {"columns": {"state": {"type": "Enum", "values": ["new", "open", "paid", "void"],
                                              "default": "new"},
                                    "entry": {"type": "Reference", "table": "entry"}}},
  "purchase_line": {"columns": {"document": {"type": "Reference", "table": "purchase_document"},
                                "account": {"type": "Reference", "table": "ledger_account"}}},
  "sales_line": {"columns": {"description": {"type": "Text"}}}
})";

inline std::string asset_release_text(const Adjust& adjust = {}) {
  return module_release_text({"asset_group", "asset", "depreciation", "asset_revaluation"}, kAssetExtras, adjust);
}

inline Value amount(std::string_view text) { return Value::Amount{*parse_decimal(text, 2, 2)}; }
inline Value percentage(std::string_view text) { return Value::Percentage{*parse_decimal(text, 6, 6)}; }
inline Value price(std::string_view text) { return Value::Price{*parse_decimal(text, 10, 10)}; }
inline Value quantity(std::string_view text) { return Value::Quantity{*parse_decimal(text, 10, 10)}; }
inline Value months(std::uint16_t count) { return Value::Span{SpanData{count, TimeUnit::Month}}; }
inline Value years(std::uint16_t count) { return Value::Span{SpanData{count, TimeUnit::Year}}; }
inline std::string money(const Value& value) { return format_decimal(cell_decimal(value), 2, 2); }

// A cell as a test reads it: "-" for Null, amounts with two decimals, dates, periods,
// "#id" for references, Enum cells as "choice<index>", durations in seconds.
inline std::string words(const Value& value) {
  if (value.is_null()) return "-";
  if (value.is<Value::Amount>()) return money(value);
  if (const auto* v = value.get_if<Value::Quantity>()) return format_decimal(v->units, 10, 0);
  if (const auto* v = value.get_if<Value::Price>()) return format_decimal(v->units, 10, 2);
  if (const auto* v = value.get_if<Value::Percentage>()) return format_decimal(v->units, 6, 0);
  if (const auto* v = value.get_if<Value::Integer>()) return std::to_string(v->value);
  if (const auto* v = value.get_if<Value::Duration>()) return std::to_string(v->seconds) + "s";
  if (const auto* v = value.get_if<Value::Date>()) return format_date(v->day);
  if (const auto* v = value.get_if<Value::Period>()) return format_period(v->year, v->number);
  if (const auto* v = value.get_if<Value::Reference>()) return "#" + std::to_string(v->id);
  if (const auto* v = value.get_if<Value::Enum>()) return "choice" + std::to_string(v->index);
  if (value.is<Value::SerialNumber>()) return serial(value);
  if (const auto* v = value.get_if<Value::Text>()) return v->text;
  return "?";
}

inline std::vector<std::string> row_words(const ReportResult& result) {
  std::vector<std::string> out;
  for (const auto& row : result.rows) {
    std::string line;
    for (const Value& value : row) line += (line.empty() ? "" : " ") + words(value);
    out.push_back(line);
  }
  return out;
}

// Each row of a report answer as its JSON text.
inline std::vector<std::string> json_rows(const boost::json::object& answer) {
  std::vector<std::string> out;
  for (const auto& row : answer.at("rows").as_array()) out.push_back(boost::json::serialize(row));
  return out;
}
// The keys of a report answer's columns, joined by spaces.
inline std::string json_keys(const boost::json::object& answer) {
  std::string out;
  for (const auto& column : answer.at("columns").as_array())
    out += (out.empty() ? "" : " ") + std::string(column.at("key").as_string());
  return out;
}

struct ModuleBooks : Books {
  explicit ModuleBooks(const std::string& text, std::span<const Module> modules = MODULES) : Books(modules, text) {}

  std::int32_t today() { return today_of(begin_read(*engine, system_context())); }

  // The handler in a write transaction as the runner runs it (without its state checks)
  // on the given day, committed when it succeeds.
  std::expected<void, ApiError> call(ActionHandler handler, std::optional<std::uint64_t> row,
                                     std::string_view params = "{}", std::optional<std::int32_t> day = std::nullopt) {
    const boost::json::object arguments = logic_test::parse_object(params);
    auto w = write();
    ActionCall action{row, w, state, arguments, day.value_or(today())};
    if (auto done = handler(action); !done) return done;
    return commit_answer(std::move(w));
  }
  std::expected<ReportResult, ApiError> report(ReportHandler handler, std::string_view params = "{}",
                                               std::optional<std::int32_t> day = std::nullopt,
                                               TransactionContext context = system_context()) {
    const boost::json::object arguments = logic_test::parse_object(params);
    const ReadTransaction read = begin_read(*engine, std::move(context));
    const ReportCall call{"en", read, state, *engine, "report", arguments, day.value_or(today())};
    return handler(call);
  }

  // The report as a client with the roles gets it (run_report in English).
  std::expected<boost::json::object, ApiError> report_json(std::string_view name, std::string_view params = "{}",
                                                           std::vector<std::string> roles = {}) {
    return run_report(state, *engine, caller(std::move(roles)), "en", name, logic_test::parse_object(params));
  }

  // "account amount" of each line of the entry, by position.
  std::vector<std::string> entry_lines(std::uint64_t entry) {
    FoundTable lines = table("ledger_line");
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (const Row& line : rows("ledger_line")) {
      if (cell(lines.table, line, "entry") != ref(entry)) continue;
      const auto* position = cell(lines.table, line, "position").get_if<Value::Integer>();
      found.emplace_back(position ? position->value : 0,
                         words(cell(lines.table, line, "account")) + " " + money(cell(lines.table, line, "amount")));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [position, text] : found) out.push_back(std::move(text));
    return out;
  }
  // The entries whose source is the row, in id order.
  std::vector<std::uint64_t> entries_of(std::string_view table_name, std::uint64_t id) {
    FoundTable entries = table("entry");
    const Value source = Value::AnyReference{table(table_name).number, id};
    std::vector<std::uint64_t> out;
    for (const Row& entry : rows("entry"))
      if (cell(entries.table, entry, "source") == source) out.push_back(entry.id);
    return out;
  }
};

// Books with the asset tables, a chart of the accounts the groups need, a general
// journal and one group "MACH" without defaults.
struct AssetBooks : ModuleBooks {
  explicit AssetBooks(const std::string& text = asset_release_text()) : ModuleBooks(text) {
    asset_account = account("0500", "balance");
    accumulated = account("0510", "balance", "credit");
    depreciation_cost = account("4840", "result");
    disposal_account = account("4940", "result");
    creditors = account("1600", "balance", "credit");
    general = journal("MEM");
    machines = group("MACH");
  }

  std::uint64_t group(std::string_view code_text, Cells cells = {}) {
    std::vector<std::pair<std::string_view, Value>> all{
        {"code", code(code_text)},       {"name", text(code_text)},
        {"asset_account", ref(asset_account)}, {"depreciation_account", ref(accumulated)},
        {"depreciation_cost_account", ref(depreciation_cost)}, {"disposal_account", ref(disposal_account)}};
    for (const auto& c : cells) all.push_back(c);
    return insert_cells("asset_group", all);
  }
  // An asset of the group MACH bought and depreciated from the date, at the cost.
  std::uint64_t asset(std::string_view purchased, std::string_view cost, Cells cells = {}) {
    std::vector<std::pair<std::string_view, Value>> all{
        {"name", text("Machine")}, {"group", ref(machines)}, {"purchased", day(purchased)},
        {"start", day(purchased)}, {"cost", amount(cost)}};
    for (const auto& c : cells) all.push_back(c);
    return insert_cells("asset", all);
  }

  AssetTables tables() {
    auto reader = begin_read(*engine, system_context());
    return *load_asset_tables(reader.catalogue().tables);
  }
  // "period amount book_value_after state" of the asset's rows of the book.
  std::vector<std::string> plan(std::uint64_t asset_id, std::string_view book = "commercial") {
    auto reader = begin_read(*engine, system_context());
    const AssetTables t = *load_asset_tables(reader.catalogue().tables);
    std::vector<std::string> out;
    for (const Row& row : depreciation_rows_of_book(reader, t, asset_id, book)) {
      const Table& d = t.depreciation.table;
      out.push_back(words(cell(d, row, "period")) + " " + money(cell(d, row, "amount")) + " " +
                    money(cell(d, row, "book_value_after")) + " " + std::string(*enum_choice_of(d, row.values, "state")));
    }
    return out;
  }
  // Plans the book in a transaction of its own.
  std::expected<void, ApiError> schedule(std::uint64_t asset_id, std::string_view book = "commercial") {
    auto w = write();
    const AssetTables t = *load_asset_tables(w.catalogue().tables);
    if (auto planned = build_depreciation_schedule(w, t, asset_id, book); !planned) return planned;
    return commit_answer(std::move(w));
  }
  // Posts the asset's planned rows of the book up to and including the period.
  std::expected<void, ApiError> post_through(std::uint64_t asset_id, std::string_view period_text,
                                             std::string_view book = "commercial") {
    auto w = write();
    const AssetTables t = *load_asset_tables(w.catalogue().tables);
    const Value::Period last = *parse_period(period_text);
    for (const Row& row : depreciation_rows_of_book(w, t, asset_id, book)) {
      const auto* p = cell(t.depreciation.table, row, "period").get_if<Value::Period>();
      if (p && std::pair(p->year, p->number) <= std::pair(last.year, last.number))
        set_row_column(w, t.depreciation, row.id, "state", enum_value(t.depreciation.table, "state", "posted"));
    }
    return commit_answer(std::move(w));
  }

  std::uint64_t asset_account = 0, accumulated = 0, depreciation_cost = 0, disposal_account = 0, creditors = 0;
  std::uint64_t general = 0, machines = 0;
};

// Books with the R&D credit tables (the employees of the hours are relations).
inline std::string rd_release_text() {
  return module_release_text({"rd_project", "rd_application", "rd_rate", "rd_allocation", "rd_hour", "rd_cost",
                              "rd_realisation", "rd_realisation_line", "rd_reduction", "rd_asset", "rd_asset_year"},
                             kAssetExtras, [](boost::json::object& tables) {
                               for (const char* name : {"rd_hour", "rd_realisation_line"})
                                 tables[name].as_object()["columns"].as_object()["employee"].as_object().erase("kind");
                             });
}

inline Value hours(std::int64_t whole) { return Value::Duration{whole * 3600}; }
inline Value validity(std::string_view from, std::optional<std::string_view> to = std::nullopt) {
  return Value::Validity{*parse_date(from), to ? std::optional<std::int32_t>(*parse_date(*to)) : std::nullopt};
}

struct RdBooks : ModuleBooks {
  RdBooks() : ModuleBooks(rd_release_text()) {}

  std::uint64_t project(std::string_view code_text) {
    return insert("rd_project", {{"code", code(code_text)}, {"name", text(code_text)}});
  }
  std::uint64_t employee(std::string_view name) { return insert("relation", {{"name", text(name)}}); }
  // An application of the year for the whole calendar year, with the cells.
  std::uint64_t application(std::int64_t year, Cells cells = {}) {
    const std::string y = std::to_string(year);
    std::vector<std::pair<std::string_view, Value>> all{{"year", Value::Integer{year}},
                                                        {"period", validity(y + "-01-01", y + "-12-31")}};
    for (const auto& c : cells) all.push_back(c);
    return insert_cells("rd_application", all);
  }
  void hour(std::string_view date, std::uint64_t who, std::uint64_t project_id, std::int64_t whole) {
    insert("rd_hour", {{"date", day(date)}, {"employee", ref(who)}, {"rd_project", ref(project_id)},
                       {"duration", hours(whole)}});
  }
};

// The stock tables that excise returns read, in their smallest form.
inline const std::string kExciseExtras = R"({
  "shipped": {"columns": {"table": {"type": "Text"}, "key": {"type": "Code"}, "row": {"type": "AnyReference"}},
              "indexes": {"key": {"on": ["table", "key"]}}},
  "warehouse": {"columns": {"name": {"type": "Text"}}},
  "location": {"columns": {"warehouse": {"type": "Reference", "table": "warehouse"},
    "usage": {"type": "Enum", "values": ["internal", "transit", "receiving", "shipping", "customer"]}}},
  "stock_transfer": {"columns": {"name": {"type": "Text"}}},
  "stock_move": {"columns": {"transfer": {"type": "Reference", "table": "stock_transfer"},
    "state": {"type": "Enum", "values": ["draft", "done"], "default": "draft"}, "date": {"type": "Date"},
    "product": {"type": "Reference", "table": "product"}, "quantity": {"type": "Quantity"},
    "done_quantity": {"type": "Quantity"}, "from": {"type": "Reference", "table": "location"},
    "to": {"type": "Reference", "table": "location"}},
    "indexes": {"transfer": {"on": ["transfer"]}}}
})";

// The periods, ledger and excise modules only: the stock module's own booking of done
// moves is not what these books are about.
inline std::span<const Module> excise_modules() {
  static const std::array<Module, 3> modules{MODULES[2], MODULES[3], MODULES[65]};
  return modules;
}

struct ExciseBooks : ModuleBooks {
  ExciseBooks()
      : ModuleBooks(module_release_text({"product", "excise_warehouse", "excise_rate", "excise_return",
                                         "excise_return_line"},
                                        kExciseExtras),
                    excise_modules()) {
    general = journal("MEM");
  }

  Value category(std::string_view table_name, std::string_view name) { return choice(table_name, "category", name); }
  // A rate row: category, from, to (empty: open), above ("" for none), rate, basis,
  // minimum ("" for none), small brewery.
  std::uint64_t rate(std::string_view name, std::string_view from, std::optional<std::string_view> to,
                     std::string_view above, std::string_view per, std::string_view basis = "hectolitre",
                     std::string_view minimum = "", bool small_brewery = false) {
    return insert("excise_rate", {{"category", category("excise_rate", name)},
                                  {"valid", Value::Validity{day_number(from),
                                                            to ? std::optional<std::int32_t>(day_number(*to))
                                                               : std::nullopt}},
                                  {"above", above.empty() ? Value() : percentage(above)},
                                  {"rate", price(per)},
                                  {"basis", choice("excise_rate", "basis", basis)},
                                  {"minimum", minimum.empty() ? Value() : price(minimum)},
                                  {"small_brewery", Value::Boolean{small_brewery}}});
  }
  std::uint64_t month(std::int16_t year, std::uint8_t number, std::string_view start, std::string_view end) {
    return insert("period", {{"period", period(year, number)}, {"start", day(start)}, {"end", day(end)}});
  }

  std::uint64_t general = 0;
};

}  // namespace tarnivel::fixed_asset_test
