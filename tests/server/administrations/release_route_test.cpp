/*
 * Checks the text that describes the release to clients: which members it has, in which order, and
 * that the definitions of private columns are in it while the rows the product ships are not.
 */
#include "server/administrations/release_route.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/administrations/administration_test_support.h"
#include "server/state/server_state.h"

namespace tarnivel::release_route_test {
namespace {

TEST(ReleaseRoute, KeysInOrderAndNothingElse) {
  administration_test::Server server;
  const std::string text = server.state->release_text();
  boost::json::object body = boost::json::parse(text).as_object();
  std::vector<std::string> keys;
  // Boost.JSON objects iterate in the order their members were inserted, so comparing the key
  // lists also checks the order in the text itself.
  for (const auto& member : body) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "product", "catalogue", "client"}));
  EXPECT_EQ(body["version"], "1.0");
  EXPECT_EQ(body["product"], "tarnivel");
  std::vector<std::string> catalogue_keys;
  for (const auto& member : body["catalogue"].as_object()) catalogue_keys.emplace_back(member.key());
  EXPECT_EQ(catalogue_keys, (std::vector<std::string>{"tables", "server"}));
  // Private columns keep their definitions; the shipped rows are never sent.
  EXPECT_TRUE(body["catalogue"].at("server").at("account").at("columns").as_object().contains("password"));
  EXPECT_EQ(text.find("Belastingdienst"), std::string::npos);
  EXPECT_FALSE(body.contains("rows"));
  EXPECT_TRUE(body["client"].as_object().contains("schema"));
}

}  // namespace
}  // namespace tarnivel
