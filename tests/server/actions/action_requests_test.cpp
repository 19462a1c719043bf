/*
 * Checks how the JSON body of an action request is taken apart: one set of bodies goes through
 * target_id_of for the row id, another through params_of for the arguments. Both take an object
 * that is already parsed, so a body that is no JSON object does not come up here.
 */
#include "server/actions/action_requests.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>

namespace tarnivel::action_requests_test {
namespace {

TEST(ActionBody, TargetIdIsAWholeNumberFromZeroUp) {
  struct Case {
    std::string_view body;
    std::optional<std::uint64_t> id;
  };
  // 18446744073709551615 is the largest id that fits 64 unsigned bits; one more gives none. 2.0
  // and 1e2 are whole in value, but the parser reads them as doubles, so they give none either.
  const Case cases[] = {
      {R"({"id": 0})", 0},
      {R"({"id": 7, "id2": 8})", 7},
      {R"({"id": 18446744073709551615})", std::numeric_limits<std::uint64_t>::max()},
      {R"({})", std::nullopt},
      {R"({"id": -1})", std::nullopt},
      {R"({"id": -9223372036854775808})", std::nullopt},
      {R"({"id": 1.5})", std::nullopt},
      {R"({"id": 2.0})", std::nullopt},
      {R"({"id": 1e2})", std::nullopt},
      {R"({"id": 18446744073709551616})", std::nullopt},
      {R"({"id": "7"})", std::nullopt},
      {R"({"id": null})", std::nullopt},
      {R"({"id": true})", std::nullopt},
      {R"({"id": [7]})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_id_of(boost::json::parse(c.body).as_object()), c.id) << c.body;
  }
}

TEST(ActionBody, ParamsAreAnObjectOrNothing) {
  auto params = [](std::string_view body) {
    return boost::json::serialize(params_of(boost::json::parse(body).as_object()));
  };
  // The keys come back in the order they were sent, "b" before "a".
  EXPECT_EQ(params(R"({"params": {"b": 1, "a": [2]}})"), R"({"b":1,"a":[2]})");
  // The last body shows that the key is matched by case: "Params" counts as absent.
  for (std::string_view body : {R"({})", R"({"params": [1]})", R"({"params": "x"})", R"({"params": 5})",
                                R"({"params": null})", R"({"Params": {"a": 1}})"}) {
    EXPECT_EQ(params(body), "{}") << body;
  }
}

}  // namespace
}  // namespace tarnivel
