// Actions run with the arguments their declarations in the release ask for, as a client
// that builds its form from the client schema sends them: every required parameter
// filled in, nothing more. A parameter of type "RowMap" asks one value (of the type its
// "value" names) for every row of its "table" that meets its "where", sent as an object
// whose member names are the rows' ids in decimal.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "logic/core/shipped_administration.h"

namespace tarnivel::declared_arguments_product_release_test {
namespace {

using logic_test::ShippedShop;

// A value of the declared type, as a client's form would hold it.
boost::json::value sample_of(const boost::json::value& declared) {
  const boost::json::string& type = declared.at("type").as_string();
  if (type == "Temperature") return "4";
  if (type == "Quantity") return "1000";
  ADD_FAILURE() << "no sample of the type " << type;
  return nullptr;
}

// Whether the row, as the role sees it, meets the declaration's "where": each named
// column holds the value, or one of the values of a list.
bool meets(const boost::json::value& row, const boost::json::value* where) {
  if (where == nullptr) return true;
  for (const auto& [column, wanted] : where->as_object()) {
    const boost::json::value& held = row.at(column);
    const bool found = wanted.is_array() ? std::find(wanted.as_array().begin(), wanted.as_array().end(), held) !=
                                               wanted.as_array().end()
                                         : held == wanted;
    if (!found) return false;
  }
  return true;
}

// The arguments the action's declaration asks for, filled in for the rows there are.
boost::json::object declared_arguments(ShippedShop& shop, std::string_view action) {
  boost::json::object arguments;
  const boost::json::value& definition =
      logic_test::shipped_release().client->at("schema").at("actions").at(action);
  const boost::json::object* parameters = definition.as_object().if_contains("parameters")
                                              ? &definition.at("parameters").as_object()
                                              : nullptr;
  if (parameters == nullptr) return arguments;
  for (const auto& [name, declared] : *parameters) {
    const boost::json::value* required = declared.as_object().if_contains("required");
    if (required == nullptr || !required->is_bool() || !required->get_bool()) continue;
    if (declared.at("type") != "RowMap") {
      arguments[name] = sample_of(declared);
      continue;
    }
    const std::string table(declared.at("table").as_string());
    boost::json::object per_row;
    for (const Row& row : shop.rows(table))
      if (meets(shop.seen(table, row.id), declared.as_object().if_contains("where")))
        per_row[std::to_string(row.id)] = sample_of(declared.at("value"));
    arguments[name] = std::move(per_row);
  }
  return arguments;
}

TEST(DeclaredArguments, AnActionSucceedsWithExactlyWhatItDeclares) {
  struct Case {
    const char* action;
    // Makes the rows the action works over; its target row.
    std::function<std::optional<std::uint64_t>(ShippedShop&)> prepare;
    const char* written;  // the table it writes one row per row read to
    std::size_t rows;
  };
  const Case cases[] = {
      {"temperature_round",
       [](ShippedShop& shop) -> std::optional<std::uint64_t> {
         shop.made("food_safety_unit", {{"name", "Koeling"}, {"maximum", "7"}});
         shop.made("food_safety_unit", {{"name", "Vriezer"}, {"maximum", "-18"}});
         return std::nullopt;
       },
       "food_safety_temperature", 2},
      {"read_pumps",
       [](ShippedShop& shop) -> std::optional<std::uint64_t> {
         const std::uint64_t diesel = shop.made(
             "product", {{"name", "Diesel"}, {"vat_code", shop.shipped("vat_code", "V21")}, {"stock", true}});
         const std::uint64_t tank = shop.made(
             "fuel_tank", {{"code", "T1"}, {"name", "Diesel"}, {"product", diesel}, {"location", shop.store()}});
         shop.made("fuel_pump", {{"code", "P1"}, {"tank", tank}});
         shop.made("fuel_pump", {{"code", "P2"}, {"tank", tank}, {"active", false}});  // not read
         const std::uint64_t till =
             shop.made("till", {{"code", "K1"}, {"name", "Toonbank"}, {"journal", shop.shipped("journal", "KAS")}});
         const std::uint64_t session = shop.made("till_session", {{"till", till}});
         shop.act("open_session", session);
         return session;
       },
       "pump_reading", 1},
  };
  for (const Case& c : cases) {
    ShippedShop shop;
    const std::optional<std::uint64_t> target = c.prepare(shop);
    const boost::json::object arguments = declared_arguments(shop, c.action);
    EXPECT_TRUE(shop.act(c.action, target, arguments)) << c.action << " " << boost::json::serialize(arguments);
    EXPECT_EQ(shop.rows(c.written).size(), c.rows) << c.action;
  }
}

}  // namespace
}  // namespace tarnivel::declared_arguments_product_release_test
