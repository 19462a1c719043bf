// The rows the product ships, as the release sources assemble them: a new administration
// gets a chart of accounts, VAT codes with their rates, journals and the settings that
// point into them; and with every domain on, every keyed row ships in one transaction
// (so no two rows share a unique value and every "@" names a row that ships with it).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "release/release_document.h"
#include "release/release_fixture.h"
#include "release/release_sources.h"
#include "release/shipped_rows.h"
#include "types/decimal.h"

namespace tarnivel::product_rows_test {
namespace {

using release_test::product_release;

TransactionContext system_context() {
  TransactionContext context;
  context.origin = Origin::System;
  return context;
}

// An administration on the product's tables with its settings row, as creation makes it.
struct ProductAdministration {
  ProductAdministration() : release(product_release()) {
    ReleaseSchema schema{release.version, clone_tables(release.tables), {}};
    auto opened = open_engine(directory, "administration", schema);
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = std::move(*opened);
    FoundTable settings = table("settings");
    std::vector<Value> values(settings.table.columns.size());
    values[*visible_column_position(settings.table, "name")] = Value::Text{"Bakkerij"};
    auto write = begin_write(*engine, system_context());
    add_row(write, settings.number, std::move(values));
    auto committed = commit(std::move(write));
    if (!committed) throw std::runtime_error(engine_error_text(committed.error()));
  }
  ProductAdministration(const ProductAdministration&) = delete;
  ~ProductAdministration() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  FoundTable table(std::string_view name) {
    auto reader = begin_read(*engine, system_context());
    auto found = find_table(reader.catalogue().tables, name);
    if (!found) throw std::runtime_error("no table " + std::string(name));
    return *found;
  }
  std::vector<Row> rows(std::string_view name) {
    return begin_read(*engine, system_context()).rows_of_table(table(name).number);
  }
  Value cell(std::string_view name, std::uint64_t id, std::string_view column) {
    FoundTable t = table(name);
    auto row = begin_read(*engine, system_context()).get_row(t.number, id);
    if (!row) return Value{};
    return row->values[*visible_column_position(t.table, column)];
  }
  static std::string text(const Value& v) {
    if (auto* t = v.get_if<Value::Text>()) return t->text;
    if (auto* c = v.get_if<Value::Code>()) return c->text;
    return {};
  }
  // Row id by the text of a column (the code of an account, a VAT code, a journal).
  std::optional<std::uint64_t> by(std::string_view name, std::string_view column, std::string_view wanted) {
    for (const Row& row : rows(name))
      if (text(cell(name, row.id, column)) == wanted) return row.id;
    return std::nullopt;
  }
  std::string code_of_reference(std::string_view name, std::uint64_t id, std::string_view column) {
    const Value v = cell(name, id, column);
    auto* ref = v.get_if<Value::Reference>();
    if (ref == nullptr) return "(none)";
    return text(cell("ledger_account", ref->id, "code"));
  }
  // (table, key) of every `shipped` row.
  std::set<std::pair<std::string, std::string>> shipped() {
    std::set<std::pair<std::string, std::string>> keys;
    for (const Row& row : rows("shipped"))
      keys.emplace(text(cell("shipped", row.id, "table")), text(cell("shipped", row.id, "key")));
    return keys;
  }

  std::string directory = release_test::make_temp_dir();
  Release release;
  std::shared_ptr<Engine> engine;
  SealingKey key{};
};

TEST(ProductRows, ANewAdministrationGetsItsChartVatCodesJournalsAndSettings) {
  ProductAdministration books;
  auto shipped = add_shipped_rows(books.release, books.key, *books.engine, "nl", false, std::nullopt, {});
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_GT(*shipped, 50u);

  auto receivables = books.by("ledger_account", "code", "1300");
  ASSERT_TRUE(receivables);
  EXPECT_EQ(books.text(books.cell("ledger_account", *receivables, "name")), "Debiteuren");
  const Value parent = books.cell("ledger_account", *receivables, "parent");
  ASSERT_TRUE(parent.is<Value::Reference>());
  EXPECT_EQ(books.cell("ledger_account", parent.get<Value::Reference>().id, "group"), Value(Value::Boolean{true}));

  // The settings name an account for every purpose the modules book on.
  const std::pair<const char*, const char*> settings[] = {
      {"receivables_account", "1300"}, {"payables_account", "1600"},       {"revenue_account", "8000"},
      {"expense_account", "4500"},     {"vat_payable_account", "1800"},    {"vat_receivable_account", "1810"},
      {"result_account", "0950"},      {"private_account", "0990"},        {"rounding_account", "4710"},
      {"stock_account", "3000"},       {"cost_of_goods_account", "7000"},  {"pos_difference_account", "4700"},
  };
  for (const auto& [column, code] : settings) EXPECT_EQ(books.code_of_reference("settings", 1, column), code) << column;

  // VAT codes carry their accounts, boxes and rates through time.
  auto v21 = books.by("vat_code", "code", "V21");
  auto v9 = books.by("vat_code", "code", "V9");
  ASSERT_TRUE(v21 && v9);
  EXPECT_EQ(books.code_of_reference("vat_code", *v21, "payable_account"), "1800");
  std::map<std::uint64_t, std::vector<std::pair<std::string, std::string>>> rates;
  for (const Row& row : books.rows("vat_percentage")) {
    const Value code = books.cell("vat_percentage", row.id, "vat_code");
    const Value percentage = books.cell("vat_percentage", row.id, "percentage");
    const Value valid = books.cell("vat_percentage", row.id, "valid");
    ASSERT_TRUE(code.is<Value::Reference>() && percentage.is<Value::Percentage>() && valid.is<Value::Validity>());
    const auto& validity = valid.get<Value::Validity>();
    rates[code.get<Value::Reference>().id].emplace_back(format_decimal(percentage.get<Value::Percentage>().units, 6, 2),
                                                        validity.to ? "closed" : "open");
  }
  EXPECT_EQ(rates[*v21], (std::vector<std::pair<std::string, std::string>>{{"0.21", "open"}}));
  EXPECT_EQ(rates[*v9], (std::vector<std::pair<std::string, std::string>>{{"0.06", "closed"}, {"0.09", "open"}}));

  // One journal of every type; the bank and cash books hold their accounts.
  std::vector<std::string> journals;
  for (const Row& row : books.rows("journal")) journals.push_back(books.text(books.cell("journal", row.id, "code")));
  EXPECT_EQ(journals, (std::vector<std::string>{"MEM", "VK", "IK", "BNK", "KAS", "SAL"}));
  EXPECT_EQ(books.code_of_reference("journal", *books.by("journal", "code", "BNK"), "account"), "1100");

  // A second shipping finds nothing new.
  auto again = add_shipped_rows(books.release, books.key, *books.engine, "nl", false, std::nullopt, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

TEST(ProductRows, WithEveryDomainOnEveryKeyedRowShipsAtOnce) {
  ProductAdministration books;
  auto shipped = add_shipped_rows(books.release, books.key, *books.engine, "en", true, std::vector<std::string>{}, {});
  ASSERT_TRUE(shipped) << shipped.error();

  // Every row has a key, and every one that no onboarding answer selects is there;
  // grouping rows only when some row names them.
  std::set<std::string> parents;
  const boost::json::object& tables = books.release.rows->as_object();
  for (const auto& [table, rows] : tables)
    if (rows.is_array())
      for (const auto& row : rows.as_array())
        if (const auto* parent = row.as_object().if_contains("parent"); parent && parent->is_string())
          parents.insert(std::string(parent->as_string()).substr(1));
  const auto keys = books.shipped();
  for (const auto& [table, rows] : tables) {
    if (!rows.is_array()) continue;
    for (const auto& row : rows.as_array()) {
      const boost::json::object& members = row.as_object();
      const auto* key = members.if_contains("$key");
      // A row without a key would be shipped again at every start.
      EXPECT_TRUE(key != nullptr && key->is_string()) << table << ": " << boost::json::serialize(row);
      if (key == nullptr || !key->is_string() || members.contains("$answers")) continue;
      const std::string name(key->as_string());
      if (members.contains("group") && !parents.contains(name)) continue;
      EXPECT_TRUE(keys.contains({std::string(table), name})) << table << " $" << name;
    }
  }
}

}  // namespace
}  // namespace tarnivel
