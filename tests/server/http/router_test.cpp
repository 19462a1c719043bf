/*
 * Checks the router in memory, with no socket or TLS: requests are built by hand and the answers
 * compared field by field. Most matching and body tests share one sample table whose handlers echo
 * their name and parsed parameters, so an answer's body shows which route won and what it was
 * given. The remaining tests cover registration, the cutting of a request target down to its path,
 * and header replacement. Each test builds its own objects, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "server/http/router.h"
#include "types/stop.h"

namespace tarnivel::router_test {
namespace {

// A router whose handlers answer their name and their parameters.
Router sample_router() {
  Router r;
  // Builds a handler that owns a copy of its name, since it outlives this call inside the returned
  // router.
  auto named = [](std::string name) {
    return [name](RouteRequest& rr) {
      std::string out = name;
      // The text is echoed after percent-decoding, and "#" adds the parsed number: "/sessions/%37"
      // gives "id=7#7". A number of 0 prints no "#", just like a text segment.
      for (const RouteParam& p : rr.params)
        out += " " + std::string(p.name) + "=" + p.text + (p.number ? "#" + std::to_string(p.number) : "");
      return HttpResponse::text(200, out);
    };
  };
  r.add("GET", "/status", named("status"));
  r.add("POST", "/session", named("login"));
  r.add("DELETE", "/session", named("logout"));
  r.add("DELETE", "/sessions/{id:u64}", named("remove"));
  r.add("GET", "/a/{adm:u64}/rows/{table}", named("rows"));
  r.add("PATCH", "/a/{adm:u64}/rows/{table}/{id:u64}", named("change"));
  r.add("POST", "/a/{adm:u64}/attachments", named("upload"), RouteOptions{kUploadBodyLimit, RunOn::Blocking});
  r.add("POST", "/a/{adm:u64}/rows/{table}", named("insert"));
  // Reached only when no pattern fits the path; a known path with the wrong method gets a 405
  // instead.
  r.set_fallback([](const HttpRequest&) { return HttpResponse::text(404, "fallback"); });
  return r;
}

// Sends one request through matching and its handler. The path is derived from the target here
// because the router is handed both, so a query such as "?x=1" is already gone when routes are
// compared.
HttpResponse call(const Router& r, std::string method, std::string path, std::string body = {}) {
  HttpRequest req;
  req.method = std::move(method);
  req.target = path;
  req.path = path_of_target(path);
  req.body = std::move(body);
  return r.handle(req);
}

TEST(RouterMatch, Table) {
  Router r = sample_router();
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // The rows fix the order of judgement: path, then method, then segments. "/sessions/" still fits
  // its pattern with an empty id, hence 400 and not the fallback. 18446744073709551615 is the
  // largest 64-bit value and one more is refused. "%zz" is no valid escape and stays as written,
  // while "%ff" decodes to a byte that is not UTF-8.
  Case cases[] = {
      {"GET", "/status", 200, "status"},
      {"GET", "/status?x=1", 200, "status"},
      {"GET", "/status/", 404, "fallback"},
      {"GET", "//status", 404, "fallback"},
      {"GET", "/Status", 404, "fallback"},
      {"GET", "/", 404, "fallback"},
      {"GET", "", 404, "fallback"},
      {"POST", "/session", 200, "login"},
      {"DELETE", "/session", 200, "logout"},
      {"PUT", "/status", 405, R"({"code":"unknown","params":{"allow":"GET"},"column":null})"},
      {"HEAD", "/status", 405, R"({"code":"unknown","params":{"allow":"GET"},"column":null})"},
      {"DELETE", "/sessions/7", 200, "remove id=7#7"},
      {"DELETE", "/sessions/+7", 200, "remove id=+7#7"},
      {"DELETE", "/sessions/007", 200, "remove id=007#7"},
      {"DELETE", "/sessions/%37", 200, "remove id=7#7"},
      {"DELETE", "/sessions/18446744073709551615", 200, "remove id=18446744073709551615#18446744073709551615"},
      {"DELETE", "/sessions/18446744073709551616", 400, "the path segment id is not a number"},
      {"DELETE", "/sessions/-7", 400, "the path segment id is not a number"},
      {"DELETE", "/sessions/abc", 400, "the path segment id is not a number"},
      {"DELETE", "/sessions/", 400, "the path segment id is not a number"},
      {"DELETE", "/sessions/+", 400, "the path segment id is not a number"},
      {"GET", "/sessions/abc", 405, R"({"code":"unknown","params":{"allow":"DELETE"},"column":null})"},  // the method is judged before the segment
      {"GET", "/a/1/rows/my%20table", 200, "rows adm=1#1 table=my table"},
      {"GET", "/a/1/rows/%zz", 200, "rows adm=1#1 table=%zz"},
      {"GET", "/a/1/rows/%ff", 400, "the path segment table is not UTF-8 text"},
      {"GET", "/a/x/rows/t", 400, "the path segment adm is not a number"},
      {"PATCH", "/a/2/rows/t/9", 200, "change adm=2#2 table=t id=9#9"},
      {"PATCH", "/a/2/rows/t/9/", 404, "fallback"},
      {"POST", "/a/3/rows/t", 200, "insert adm=3#3 table=t"},
  };
  for (const Case& c : cases) {
    HttpResponse res = call(r, c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
  }
}

TEST(RouterMatch, MethodNotAllowedListsTheMethods) {
  Router r = sample_router();
  // The path exists for two other methods, and they are expected in the order they were added, not
  // alphabetically.
  HttpResponse res = call(r, "GET", "/session");
  EXPECT_EQ(res.status, 405);
  ASSERT_NE(res.header("allow"), nullptr);
  EXPECT_EQ(*res.header("allow"), "POST, DELETE");
  ASSERT_NE(res.header("content-type"), nullptr);
  EXPECT_EQ(*res.header("content-type"), "application/json");
  EXPECT_EQ(res.body, R"({"code":"unknown","params":{"allow":"POST, DELETE"},"column":null})");
}

TEST(RouterMatch, OptionsOfTheMatchedRoute) {
  Router r = sample_router();
  HttpRequest req;
  req.method = "POST";
  req.path = "/a/4/attachments";
  // Matching alone runs no handler and needs no body, so the limit and the place to run are known
  // beforehand. An empty answer means a route was found.
  RouteMatch m = r.match(req);
  ASSERT_FALSE(m.answer);
  EXPECT_EQ(m.options.body_limit, kUploadBodyLimit);
  EXPECT_EQ(m.options.run_on, RunOn::Blocking);
  // This route was added without options and so shows the defaults.
  req.path = "/a/4/rows/t";
  m = r.match(req);
  EXPECT_EQ(m.options.body_limit, kGeneralBodyLimit);
  EXPECT_EQ(m.options.run_on, RunOn::Worker);
}

TEST(RouterBody, RouteLimits) {
  Router r = sample_router();
  // The limit is inclusive: 1048576 bytes pass and 1048577 do not.
  EXPECT_EQ(call(r, "POST", "/a/1/rows/t", std::string(kGeneralBodyLimit, 'x')).status, 200);
  HttpResponse over = call(r, "POST", "/a/1/rows/t", std::string(kGeneralBodyLimit + 1, 'x'));
  EXPECT_EQ(over.status, 413);
  // The router's own size refusal is plain text, unlike its JSON 405.
  EXPECT_EQ(over.body, "the body is longer than 1048576 bytes");
  EXPECT_EQ(*over.header("content-type"), "text/plain; charset=utf-8");
  // 2 MiB is within the upload route's own limit.
  EXPECT_EQ(call(r, "POST", "/a/1/attachments", std::string(2 * 1048576, 'x')).status, 200);
}

TEST(RouterBuild, SameMethodTwiceIsRefused) {
  Router r;
  r.add("GET", "/x", [](RouteRequest&) { return HttpResponse::empty(204); });
  // The clash is the pair of method and path; one path may still carry several methods, as
  // "/session" does above.
  EXPECT_THROW(r.add("GET", "/x", [](RouteRequest&) { return HttpResponse::empty(204); }), Stop);
}

TEST(RouterTargets, PathOfTarget) {
  struct Case {
    std::string target, path;
  };
  // Query and fragment are cut, an absolute URL loses its scheme and host, and an empty remainder
  // becomes "/". "*" passes unchanged.
  Case cases[] = {
      {"/status", "/status"},       {"/status?x=1", "/status"},        {"", "/"},
      {"?x", "/"},                  {"/a#frag", "/a"},                 {"https://host:1/x/y?q", "/x/y"},
      {"http://host", "/"},         {"*", "*"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_of_target(c.target), c.path) << c.target;
}

TEST(RouterTargets, SetHeaderReplacesEveryValue) {
  HttpResponse r;
  // The repeated name sits on both sides of "b", so the result shows that the new value takes the
  // first place and the later duplicate is dropped.
  r.headers = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  r.set_header("a", "4");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].value, "4");
  EXPECT_EQ(r.headers[1].name, "b");
  // A name not yet present is added.
  r.set_header("c", "5");
  EXPECT_EQ(*r.header("c"), "5");
}

}  // namespace
}  // namespace tarnivel
