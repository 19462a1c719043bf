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
#include <vector>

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

struct Case {
  const char* action;
  // Makes the rows the action works over; its target row.
  std::function<std::optional<std::uint64_t>(ShippedShop&)> prepare;
  const char* written;  // the table it writes one row per row read to
  std::size_t rows;
};

// The actions of the shipped release that take a RowMap, each with rows of its table
// inside and outside the declaration's "where".
std::vector<Case> row_map_actions() {
  return {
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
}

TEST(DeclaredArguments, AnActionSucceedsWithExactlyWhatItDeclares) {
  for (const Case& c : row_map_actions()) {
    ShippedShop shop;
    const std::optional<std::uint64_t> target = c.prepare(shop);
    const boost::json::object arguments = declared_arguments(shop, c.action);
    EXPECT_TRUE(shop.act(c.action, target, arguments)) << c.action << " " << boost::json::serialize(arguments);
    EXPECT_EQ(shop.rows(c.written).size(), c.rows) << c.action;
  }
}

// A value for a row the declaration does not ask about is refused, naming the argument
// and the member, and nothing of the action is stored: a row outside the "where" (the
// inactive pump), an id of no row (unit 999), and an id not written as ids are. Before,
// the handler read what it asked for and the rest was dropped unseen.
TEST(DeclaredArguments, AValueForARowItDoesNotAskAboutIsRefused) {
  for (const Case& c : row_map_actions()) {
    ShippedShop shop;
    const std::optional<std::uint64_t> target = c.prepare(shop);
    const boost::json::object arguments = declared_arguments(shop, c.action);
    const boost::json::value& definition = logic_test::shipped_release().client->at("schema").at("actions").at(c.action);
    for (const auto& [name, declared] : definition.at("parameters").as_object()) {
      if (declared.at("type") != "RowMap") continue;
      const std::string table(declared.at("table").as_string());
      const boost::json::object& asked = arguments.at(name).as_object();
      ASSERT_FALSE(asked.empty()) << c.action;
      std::vector<std::string> foreign = {"999", "0" + std::string(asked.begin()->key()), "+" + std::string(asked.begin()->key()), "x"};
      for (const Row& row : shop.rows(table))
        if (!asked.contains(std::to_string(row.id))) foreign.push_back(std::to_string(row.id));
      EXPECT_GE(foreign.size(), std::string_view(c.action) == "read_pumps" ? 5u : 4u) << c.action;
      for (const std::string& key : foreign) {
        boost::json::object with = arguments;
        with[name].as_object()[key] = asked.begin()->value();
        auto refused = shop.run("staff", c.action, target, with);
        ASSERT_FALSE(refused) << c.action << " " << key;
        EXPECT_EQ(logic_test::answer_text(refused),
                  R"({"code":"invalid","params":{"why":"the id of a row it asks a value for","key":")" + key +
                      R"("},"column":")" + std::string(name) + R"("})")
            << c.action;
        EXPECT_EQ(shop.rows(c.written).size(), 0u) << c.action << " " << key;
      }
    }
    EXPECT_TRUE(shop.act(c.action, target, arguments)) << c.action;
    EXPECT_EQ(shop.rows(c.written).size(), c.rows) << c.action;
  }
}

// A Reference argument whose declaration carries a "where" names a row that meets it, as
// the client's form offers: a row outside it is refused on the argument in the words of
// the rows' reference conditions, and the action stores nothing. Before, a handler took
// any row of the table: a revaluation booked on a group account, a client clocked in or
// given a lease car as its driver.
TEST(DeclaredArguments, AReferenceOutsideItsConditionIsRefused) {
  struct ReferenceCase {
    const char* action;
    const char* parameter;
    // Makes the rows the action works over; its target row and its other arguments.
    std::function<std::pair<std::optional<std::uint64_t>, boost::json::object>(ShippedShop&)> prepare;
    const char* written;  // the table the action adds its row to
  };
  const std::vector<ReferenceCase> cases = {
      {"clock", "employee",
       [](ShippedShop&) { return std::pair{std::optional<std::uint64_t>{}, boost::json::object{}}; }, "attendance"},
      {"assign_driver", "driver",
       [](ShippedShop& shop) {
         const std::uint64_t car =
             shop.made("object", {{"kind", "vehicle"}, {"name", "Bestelbus"}, {"licence_plate", "VGK12B"}});
         return std::pair{std::optional<std::uint64_t>{car}, boost::json::object{}};
       },
       "driver_assignment"},
      {"revalue", "account",
       [](ShippedShop& shop) {
         const std::uint64_t computers = shop.shipped("asset_group", "fixed_assets.computers_and_equipment");
         const std::uint64_t server =
             shop.made("asset", {{"name", "Server"}, {"group", computers}, {"purchased", "2026-01-10"},
                                 {"start", "2026-01-10"}, {"cost", "4800.00"},
                                 {"life", {{"every", 12}, {"unit", "month"}}}});
         shop.act("activate_asset", server);
         return std::pair{std::optional<std::uint64_t>{server},
                          boost::json::object{{"kind", "appreciation"}, {"amount", "100.00"}, {"date", "2026-04-02"}}};
       },
       "asset_revaluation"},
  };
  for (const ReferenceCase& c : cases) {
    ShippedShop shop("owner");
    auto [target, arguments] = c.prepare(shop);
    const boost::json::value& declared = logic_test::shipped_release()
                                             .client->at("schema")
                                             .at("actions")
                                             .at(c.action)
                                             .at("parameters")
                                             .at(c.parameter);
    const std::string table(declared.at("table").as_string());
    const boost::json::object& where = declared.at("where").as_object();
    ASSERT_EQ(where.size(), 1u) << c.action;
    // A row of the table outside the condition: a client, a group account.
    std::optional<std::uint64_t> outside;
    for (const Row& row : shop.rows(table))
      if (shop.seen(table, row.id).at(where.begin()->key()) != where.begin()->value()) outside = row.id;
    if (!outside) outside = shop.made("relation", {{"kind", "client"}, {"name", "Jansen Horeca"}});
    const std::size_t before = shop.rows(c.written).size();
    arguments[c.parameter] = *outside;
    auto refused = shop.run("owner", c.action, target, arguments);
    EXPECT_FALSE(refused) << c.action;
    const std::string why = table + " " + std::to_string(*outside) + " has not " + std::string(where.begin()->key()) +
                            " " + boost::json::serialize(where.begin()->value()) + ", which this column asks";
    const boost::json::object expected{
        {"code", "invalid"}, {"params", {{"why", why}}}, {"column", c.parameter}};
    EXPECT_EQ(logic_test::answer_text(refused), boost::json::serialize(expected)) << c.action;
    EXPECT_EQ(shop.rows(c.written).size(), before) << c.action;
  }
}

}  // namespace
}  // namespace tarnivel::declared_arguments_product_release_test
