/*
 * Holds ApiError values to the exact status, content type and JSON body they render to, and checks
 * that an error can be moved from and then used again. The table rows build their errors through
 * chained calls, and one loop renders them and compares the bodies as whole strings. The order of
 * the members therefore counts as much as their values: code, params and column come first, then
 * added fields in the order in which they first appeared.
 */
#include "types/api_error.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace tarnivel::api_error_test {
namespace {

TEST(ApiErrorRender, ShapesAndTexts) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing. The error is built
    // when the loop calls it.
    ApiError (*make)();
    std::uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"bare", [] { return make_error(404, "missing"); }, 404,
       R"({"code":"missing","params":{},"column":null})"},
      {"invalid with column",
       [] { return set_error_column(make_invalid_error("a string"), "name"); }, 400,
       R"({"code":"invalid","params":{"why":"a string"},"column":"name"})"},
      {"empty reason", [] { return make_invalid_error(""); }, 400,
       R"({"code":"invalid","params":{"why":""},"column":null})"},
      {"owned reason", [] { return make_invalid_error_from(std::string("x \"y\"\n")); }, 400,
       R"({"code":"invalid","params":{"why":"x \"y\"\n"},"column":null})"},
      {"fmt1", [] { return make_invalid_error_fmt1("vat_code"); }, 400,
       R"({"code":"invalid","params":{"why":"set vat_code"},"column":null})"},
      {"fmt2", [] { return make_invalid_error_fmt2("vat_code", "high"); }, 400,
       R"({"code":"invalid","params":{"why":"set vat_code: no shipped row high"},"column":null})"},
      {"column twice", [] { return set_error_column(set_error_column(make_error(400, "required"), "a"), "b"); },
       400, R"({"code":"required","params":{},"column":"b"})"},
      {"field named column replaces the column",
       [] { return add_error_field(set_error_column(make_error(409, "unique"), "a"), "column", 5); }, 409,
       R"({"code":"unique","params":{},"column":5})"},
      {"field named code keeps the first place",
       [] { return add_error_field(add_error_field(make_error(409, "state"), "id", 7), "code", "other"); },
       409, R"({"code":"other","params":{},"column":null,"id":7})"},
      {"same field twice keeps the first place with the second value",
       [] {
         // The field "by" starts as [1] and ends as [2,"x"], yet it stays ahead of "row", which
         // was added between the two calls.
         auto e = add_error_field(make_error(409, "referenced"), "by", boost::json::array{1});
         e = add_error_field(std::move(e), "row", boost::json::object{{"a", nullptr}});
         return add_error_field(std::move(e), "by", boost::json::array{2, "x"});
       },
       409, R"({"code":"referenced","params":{},"column":null,"by":[2,"x"],"row":{"a":null}})"},
      {"set params drops why",
       [] {
         boost::json::object p;
         p["min"] = 1;
         p["max"] = -2;
         return set_error_params(make_invalid_error("gone"), std::move(p));
       },
       400, R"({"code":"invalid","params":{"min":1,"max":-2},"column":null})"},
      {"set params may keep why",
       [] { return set_error_params(make_invalid_error("gone"), boost::json::object{{"why", "kept"}}); }, 400,
       R"({"code":"invalid","params":{"why":"kept"},"column":null})"},
      {"status as it stands", [] { return make_invalid_error_fmt1("x"); }, 400,
       R"({"code":"invalid","params":{"why":"set x"},"column":null})"},
      {"escapes and non-ASCII in values",
       [] { return add_error_field(make_error(500, "server"), "server", "caf\xc3\xa9\x01/"); }, 500,
       "{\"code\":\"server\",\"params\":{},\"column\":null,\"server\":\"caf\xc3\xa9\\u0001/\"}"},
  };
  for (const auto& c : cases) {
    ErrorResponse r = render_error_response(c.make());
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.content_type, "application/json") << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST(ApiErrorValue, AccessorsAndMoves) {
  ApiError e = set_error_column(make_invalid_error("why not"), "amount");
  EXPECT_EQ(e.code, "invalid");
  EXPECT_EQ(e.status, 400);
  // Stops here when there is no column, since the next line dereferences it.
  ASSERT_TRUE(e.column());
  EXPECT_EQ(*e.column(), "amount");
  EXPECT_EQ(e.params().at("why").as_string(), "why not");
  EXPECT_TRUE(e.fields().empty());

  ApiError moved = std::move(e);
  EXPECT_EQ(*moved.column(), "amount");
  // A moved-from error still reads as empty and can be reused.
  EXPECT_TRUE(e.params().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(e.column());
  // Assigning over the moved-from error must leave nothing of the old one: a leftover column or
  // why would show up in the body below.
  e = make_error(503, "busy");
  EXPECT_EQ(render_error_body(e), R"({"code":"busy","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
