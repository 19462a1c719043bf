/*
 * Drives the administration routes through a Router in process, with no socket, on a server opened
 * with the extended test release. The fixture makes one administrator and one ordinary account,
 * keeps their authorization values and registers the routes on the opened state. Each test builds
 * its own fixture, so the first administration it makes has id 1, and the paths under `/a/1` rely
 * on that.
 */
#include "server/administrations/administration_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>

#include "server/administrations/administration_test_support.h"
#include "server/http/http_message.h"
#include "server/http/router.h"
#include "server/state/server_state.h"

namespace tarnivel::administration_routes_test {
namespace {

// The routes served in place by a router, as the route table registers them.
struct Routes : administration_test::Server {
  // The base constructor has opened the server by now. The accounts come before the sessions
  // because a session row refers to its account.
  Routes() {
    admin = account("admin@example.nl", true);
    staff = account("staff@example.nl", false);
    sessions[admin] = session(admin);
    sessions[staff] = session(staff);
    register_administration_routes(router, state);
  }

  HttpResponse call(std::string method, std::string path, std::string body = "",
                    std::optional<std::uint64_t> caller = std::nullopt) {
    HttpRequest request;
    request.method = std::move(method);
    // The target takes a copy because `path` is moved away on the next line, so the two must stay
    // in this order.
    request.target = path;
    request.path = std::move(path);
    request.body = std::move(body);
    // Without a caller the header is left out altogether, as the 401 cases need; an account with
    // no entry in `sessions` makes `at` throw.
    if (caller) request.headers.push_back({"authorization", sessions.at(*caller)});
    return router.handle(request);
  }

  // Members of this struct are destroyed before the base destructor runs, so the router is gone
  // when the directory is deleted.
  Router router;
  std::uint64_t admin = 0;
  std::uint64_t staff = 0;
  std::map<std::uint64_t, std::string> sessions;
};

TEST(AdministrationRoutes, CreateOnboardAndReadBack) {
  Routes routes;
  HttpResponse made = routes.call("POST", "/administrations",
                                  R"({"name": "Shop", "owner": )" + std::to_string(routes.admin) + R"(, "language": "nl"})",
                                  routes.admin);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.body, R"({"id":1,"name":"Shop","language":"nl"})");
  EXPECT_EQ(*made.header("content-type"), "application/json");

  // `company` turns bookkeeping on, but documents also needs the follow-up `employees` answered
  // with `some`. That question is still open, so documents is the one domain hidden.
  HttpResponse put = routes.call("PUT", "/a/1/onboarding", R"({"organisation": "company"})", routes.admin);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, R"({"answers":{"organisation":"company"},"hidden":["documents"]})");
  HttpResponse get = routes.call("GET", "/a/1/onboarding", "", routes.admin);
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.body, R"({"answers":{"organisation":"company"}})");

  // A question the tree does not ask: 400, and the stored answers stay.
  HttpResponse unasked =
      routes.call("PUT", "/a/1/onboarding", R"({"organisation": "company", "shop": "yes"})", routes.admin);
  EXPECT_EQ(unasked.status, 400);
  EXPECT_EQ(unasked.body, R"({"code":"invalid","params":{"why":"no question shop"},"column":null})");
  EXPECT_EQ(routes.call("GET", "/a/1/onboarding", "", routes.admin).body, get.body);
}

TEST(AdministrationRoutes, CallersAreCheckedFirst) {
  Routes routes;
  ASSERT_EQ(routes.call("POST", "/administrations",
                        R"({"name": "Shop", "owner": )" + std::to_string(routes.admin) + R"(, "language": "nl"})",
                        routes.admin)
                .status,
            201);
  // An accountant of the administration is no owner.
  administration_test::insert_row(*routes.state->server, "access",
                                  {{"account", Value::Reference{routes.staff}},
                                   {"administration", Value::Reference{1}},
                                   {"role", Value::Enum{1}}});
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    std::optional<std::uint64_t> caller;
    std::uint16_t status;
    const char* answer;
  };
  const std::optional<std::uint64_t> none;
  // Several refused callers send bodies that would fail as well, so the status shows which check
  // ran first: staff sending `not json` gets 403 for the role, not 400 for the body. The
  // administrator's `[]` passes the caller checks and is refused for not being an object.
  // Administration 2 was not made, so even the administrator gets 404.
  const Case cases[] = {
      {"POST", "/administrations", "", routes.staff, 403, R"({"code":"role","params":{},"column":null})"},
      {"POST", "/administrations", "{}", none, 401, R"({"code":"session","params":{},"column":null})"},
      {"PUT", "/a/1/onboarding", "not json", routes.staff, 403, R"({"code":"role","params":{},"column":null})"},
      {"GET", "/a/1/onboarding", "", routes.staff, 403, R"({"code":"role","params":{},"column":null})"},
      {"PUT", "/a/2/onboarding", "{}", routes.admin, 404, R"({"code":"missing","params":{},"column":null})"},
      {"PUT", "/a/1/onboarding", "{}", none, 401, R"({"code":"session","params":{},"column":null})"},
      {"PUT", "/a/1/onboarding", "[]", routes.admin, 400,
       R"({"code":"invalid","params":{"why":"a JSON object"},"column":null})"},
      {"GET", "/release", "", none, 401, R"({"code":"session","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    HttpResponse answer = routes.call(c.method, c.path, c.body, c.caller);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.body, c.answer) << c.method << " " << c.path;
  }
  // A path that does not read is the router's own refusal, before any session.
  EXPECT_EQ(routes.call("GET", "/a/abc/onboarding").status, 400);
}

TEST(AdministrationRoutes, ReleaseIsTheSameForEveryCaller) {
  Routes routes;
  HttpResponse staff = routes.call("GET", "/release", "", routes.staff);
  HttpResponse admin = routes.call("GET", "/release", "", routes.admin);
  ASSERT_EQ(staff.status, 200);
  // Both accounts must get identical bytes; beyond that, just the opening of the body is pinned,
  // not the tables in it.
  EXPECT_EQ(staff.body, admin.body);
  EXPECT_TRUE(staff.body.starts_with(R"({"version":"1.0","product":"tarnivel","catalogue":{"tables":)"));
}

}  // namespace
}  // namespace tarnivel
