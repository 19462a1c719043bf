#include <gtest/gtest.h>

#include "server/http/api_middleware.h"
#include "server/startup/route_table.h"

namespace tarnivel::api_middleware_test {
namespace {

TEST(ApiMiddlewareVersion, ParsesCodeVersions) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> want;
  };
  Case cases[] = {
      {"0.1.0", {0, 1, 0}},      {"2", {2}},
      {"1.x.3", {1, 0, 3}},      {"", {0}},
      {"+4.+5", {4, 5}},         {"-1.2", {0, 2}},
      {"+.-", {0, 0}},           {"1..2", {1, 0, 2}},
      {" 1", {0}},               {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.1", {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_code_version(c.text), c.want) << c.text;
}

TEST(ApiMiddlewareOrigin, LocalHosts) {
  struct Case {
    std::string origin;
    bool local;
  };
  Case cases[] = {
      {"http://localhost:5173", true},   {"https://127.0.0.1", true},       {"http://[::1]:8080", true},
      {"https://localhost/x", true},     {"http://LOCALHOST:5173", false},  {"http://localhost.evil.test", false},
      {"ftp://localhost", false},        {"http://[::1", false},            {"HTTP://localhost", false},
      {"app://tarnivel", false},         {"http://127.0.0.2", false},       {"http://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_host(c.origin), c.local) << c.origin;
}

// The middleware's decision for one request's head.
struct Decision {
  int status = 0;  // 0: passed on to the router
  std::string body;
  bool cors = false;
  std::uint64_t limit = kGeneralBodyLimit;
};

struct Setting {
  bool dev = false;
  bool enrolled = false;
  std::vector<std::string> mcp_origins;
};

Decision decide(const Setting& setting, const std::string& method, const std::string& path, Headers headers) {
  MemoryApiState state(setting.dev, setting.mcp_origins);
  state.set_enrolled(setting.enrolled);
  HttpRequest head;
  head.method = method;
  head.target = path;
  head.path = path_of_target(path);
  head.headers = std::move(headers);
  Admission a = admit_api_request(state, head);
  Decision d;
  d.limit = a.limit;
  d.cors = a.trusted;
  if (a.answer) {
    HttpResponse r = std::move(*a.answer);
    finish_api_response(a, r);
    d.status = r.status;
    d.body = r.body;
    d.cors = r.header("access-control-allow-origin") != nullptr;
  }
  return d;
}

const HeaderField kCode{"tarnivel-code", "0.1.0"};
const std::string kVersion = R"({"code":"version","params":{},"column":null,"server":"0.1.0"})";
const std::string kEnrol = R"({"code":"enrol","params":{},"column":null})";
const std::string kSize = R"({"code":"size","params":{"limit":1048576},"column":null})";
const std::string kUploadSize = R"({"code":"size","params":{"limit":33554432},"column":null})";

TEST(ApiMiddlewareDecisions, Refusals) {
  struct Case {
    std::string name;
    Setting setting;
    std::string method, path;
    Headers headers;
    int status;
    std::string body;
  };
  const Setting fresh, enrolled{false, true, {}};
  Case cases[] = {
      {"no version header", fresh, "GET", "/status", {}, 426, kVersion},
      {"current version", fresh, "GET", "/status", {kCode}, 0, ""},
      {"0.1 is older", fresh, "GET", "/status", {{"tarnivel-code", "0.1"}}, 426, kVersion},
      {"0.1.0.0 is newer", fresh, "GET", "/status", {{"tarnivel-code", "0.1.0.0"}}, 0, ""},
      {"0.2", fresh, "GET", "/status", {{"tarnivel-code", "0.2"}}, 0, ""},
      {"0.1.1 is newer", fresh, "GET", "/status", {{"tarnivel-code", "0.1.1"}}, 0, ""},
      {"0.0.99 is older", fresh, "GET", "/status", {{"tarnivel-code", "0.0.99"}}, 426, kVersion},
      {"an empty version is 0", fresh, "GET", "/status", {{"tarnivel-code", ""}}, 426, kVersion},
      {"1", fresh, "GET", "/status", {{"tarnivel-code", "1"}}, 0, ""},
      {"letters read as 0", fresh, "GET", "/status", {{"tarnivel-code", "abc"}}, 426, kVersion},
      {"not visible ASCII", fresh, "GET", "/status", {{"tarnivel-code", "0.1.0\x01"}}, 426, kVersion},
      {"only the first header counts", fresh, "GET", "/status", {{"tarnivel-code", "0.0.9"}, kCode}, 426, kVersion},
      {"version before size", fresh, "POST", "/status", {{"content-length", "99999999"}}, 426, kVersion},
      {"mcp is not version-checked", enrolled, "POST", "/mcp", {}, 0, ""},
      {"mcp is gated before enrolment", fresh, "POST", "/mcp", {}, 403, kEnrol},
      {"one byte over", enrolled, "POST", "/a/1/rows/x", {kCode, {"content-length", "1048577"}}, 413, kSize},
      {"exactly the limit", enrolled, "POST", "/a/1/rows/x", {kCode, {"content-length", "1048576"}}, 0, ""},
      {"plus sign", enrolled, "POST", "/a/1/rows/x", {kCode, {"content-length", "+1048577"}}, 413, kSize},
      {"unreadable length", enrolled, "POST", "/a/1/rows/x", {kCode, {"content-length", "9x"}}, 0, ""},
      {"overflowing length", enrolled, "POST", "/x", {kCode, {"content-length", "18446744073709551616"}}, 0, ""},
      {"upload within", enrolled, "POST", "/a/1/attachments", {kCode, {"content-length", "33554432"}}, 0, ""},
      {"upload over", enrolled, "POST", "/a/1/attachments", {kCode, {"content-length", "33554433"}}, 413,
       kUploadSize},
      {"size before enrolment", fresh, "POST", "/release", {kCode, {"content-length", "1048577"}}, 413, kSize},
      {"gate", fresh, "GET", "/release", {kCode}, 403, kEnrol},
      {"gate on unknown paths", fresh, "GET", "/nothing", {kCode}, 403, kEnrol},
      {"pair open", fresh, "POST", "/pair", {kCode}, 0, ""},
      {"enrol open", fresh, "POST", "/enrol", {kCode}, 0, ""},
      {"trailing slash is another path", fresh, "GET", "/status/", {kCode}, 403, kEnrol},
      {"query is not part of the path", fresh, "GET", "/status?x=1", {kCode}, 0, ""},
      {"after enrolment", enrolled, "GET", "/release", {kCode}, 0, ""},
      {"untrusted preflight is tested", fresh, "OPTIONS", "/status", {{"origin", "https://example.test"}}, 426,
       kVersion},
  };
  for (const Case& c : cases) {
    Decision d = decide(c.setting, c.method, c.path, c.headers);
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.body, c.body) << c.name;
  }
}

TEST(ApiMiddlewareDecisions, OriginsAndCors) {
  struct Case {
    std::string name;
    Setting setting;
    std::string method, path, origin;
    int status;
    bool cors;
  };
  const Setting prod{false, true, {}}, dev{true, true, {}}, fresh{false, false, {}};
  const Setting mcp{false, true, {"https://assistant.example"}};
  const Setting mcp_client{false, true, {"app://tarnivel"}};
  Case cases[] = {
      {"client preflight", fresh, "OPTIONS", "/a/1/rows/x", "app://tarnivel", 204, true},
      {"client request", prod, "GET", "/status", "app://tarnivel", 0, true},
      {"origin compared byte for byte", prod, "GET", "/status", "app://Tarnivel", 0, false},
      {"no origin", prod, "GET", "/status", "", 0, false},
      {"local dev server outside dev mode", prod, "OPTIONS", "/status", "http://localhost:5173", 0, false},
      {"local dev server in dev mode", dev, "OPTIONS", "/status", "http://localhost:5173", 204, true},
      {"longer host in dev mode", dev, "GET", "/status", "http://localhost.evil.test", 0, false},
      {"bracketed ::1 in dev mode", dev, "GET", "/status", "https://[::1]", 0, true},
      {"capitals in dev mode", dev, "GET", "/status", "http://LOCALHOST", 0, false},
      {"listed mcp origin", mcp, "POST", "/mcp", "https://assistant.example", 0, true},
      {"client origin on mcp", mcp, "POST", "/mcp", "app://tarnivel", 0, false},
      {"client origin listed for mcp", mcp_client, "OPTIONS", "/mcp", "app://tarnivel", 204, true},
      {"dev adds nothing on mcp", dev, "POST", "/mcp", "http://localhost", 0, false},
      {"mcp origin elsewhere", mcp, "GET", "/status", "https://assistant.example", 0, false},
      {"trusted refusal carries cors", fresh, "GET", "/release", "app://tarnivel", 403, true},
      {"untrusted refusal carries none", fresh, "GET", "/release", "https://example.test", 403, false},
  };
  for (const Case& c : cases) {
    Headers headers{kCode};
    if (!c.origin.empty()) headers.push_back(HeaderField{"origin", c.origin});
    Decision d = decide(c.setting, c.method, c.path, headers);
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.cors, c.cors) << c.name;
  }
}

TEST(ApiMiddlewareDecisions, CorsHeaderValues) {
  MemoryApiState state(false, {"https://assistant.example"});
  for (const std::string path : {"/status", "/mcp"}) {
    HttpRequest head;
    head.method = "OPTIONS";
    head.target = head.path = path;
    head.headers = {{"origin", path == "/mcp" ? "https://assistant.example" : "app://tarnivel"}};
    Admission a = admit_api_request(state, head);
    ASSERT_TRUE(a.answer);
    HttpResponse r = std::move(*a.answer);
    r.headers.push_back(HeaderField{"access-control-allow-origin", "*"});  // replaced, not doubled
    finish_api_response(a, r);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    Headers want = {
        {"access-control-allow-origin", head.headers[0].value},
        {"access-control-allow-headers",
         path == "/mcp" ? "authorization, content-type, accept, mcp-protocol-version, mcp-method, mcp-name"
                        : "authorization, content-type, tarnivel-code, tarnivel-name"},
        {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE"},
        {"access-control-expose-headers", "content-disposition"},
    };
    ASSERT_EQ(r.headers.size(), want.size()) << path;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(r.headers[i].name, want[i].name);
      EXPECT_EQ(r.headers[i].value, want[i].value);
    }
  }
}

TEST(ApiMiddlewareWayBack, RouterPlainTextSizeBecomesTheErrorValue) {
  struct Case {
    std::string path;
    HttpResponse answer;
    std::string body;
  };
  Case cases[] = {
      {"/a/1/rows/x", body_too_long_response(kGeneralBodyLimit), kSize},
      {"/a/1/attachments", body_too_long_response(kUploadBodyLimit), kUploadSize},
      // A handler's own JSON 413 passes unchanged.
      {"/a/1/rows/x", HttpResponse::json(413, R"({"code":"size","params":{"limit":5},"column":null})"),
       R"({"code":"size","params":{"limit":5},"column":null})"},
      {"/a/1/rows/x", HttpResponse::empty(413), kSize},
      {"/a/1/rows/x", HttpResponse::text(400, "bad"), "bad"},
  };
  MemoryApiState state;
  state.set_enrolled(true);
  for (Case& c : cases) {
    HttpRequest head;
    head.method = "POST";
    head.target = head.path = c.path;
    head.headers = {kCode};
    Admission a = admit_api_request(state, head);
    ASSERT_FALSE(a.answer);
    finish_api_response(a, c.answer);
    EXPECT_EQ(c.answer.body, c.body) << c.path;
  }
}

TEST(ApiMiddlewareService, WholeRequestsInPlace) {
  auto state = std::make_shared<MemoryApiState>();
  auto service = build_router(state);
  auto call = [&](std::string method, std::string path, Headers headers, std::string body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = path;
    r.path = path_of_target(path);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return service->handle(r);
  };
  HttpResponse status = call("GET", "/status", {kCode});
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"code":"0.1.0","enrolled":false})");
  EXPECT_EQ(*status.header("content-type"), "application/json");
  EXPECT_EQ(call("GET", "/nothing", {kCode}).body, kEnrol);
  state->set_enrolled(true);
  EXPECT_EQ(call("GET", "/status", {kCode}).body, R"({"code":"0.1.0","enrolled":true})");
  HttpResponse unknown = call("GET", "/nothing", {kCode});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"code":"unknown","params":{},"column":null})");
  HttpResponse put = call("PUT", "/status", {kCode});
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body, R"({"code":"unknown","params":{"allow":"GET"},"column":null})");
  EXPECT_EQ(*put.header("content-type"), "application/json");
}

TEST(ApiMiddlewareService, TheDevelopmentLogGivesEachAnswersStatusAndTime) {
  auto state = std::make_shared<MemoryApiState>(true);
  auto service = build_router(state);
  struct Case {
    std::string method, path;
    std::string logged;  // the line up to the time
  };
  const Case cases[] = {
      {"GET", "/status", "GET /status 200 "},
      {"GET", "/release", "GET /release 403 "},  // the enrolment gate: no success
      {"PUT", "/status", "PUT /status 405 "},
      {"OPTIONS", "/status", "OPTIONS /status 426 "},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.target = c.path;
    r.path = c.path;
    if (c.method != "OPTIONS") r.headers = {kCode};
    testing::internal::CaptureStdout();
    service->handle(r);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(line.starts_with(c.logged)) << line;
    EXPECT_TRUE(line.ends_with(" ms\n")) << line;
  }
}

TEST(ApiMiddlewareService, ALaterAnswerIsFinishedOnceItsRestHasRun) {
  // A handler on the worker leaves the rest for the pool; the way back (the size
  // refusal's shape, CORS) applies to what the rest answers.
  auto state = std::make_shared<MemoryApiState>();
  state->set_enrolled(true);
  auto router = std::make_shared<Router>();
  int runs = 0;
  router->add("POST", "/later/{what}", [&runs](RouteRequest& r) {
    return HttpResponse::later([&runs, what = std::string(r.param("what"))] {
      ++runs;
      return what == "size" ? body_too_long_response(kGeneralBodyLimit) : HttpResponse::json(200, "{}");
    });
  });
  ApiService service(state, router);
  for (const char* what : {"size", "json"}) {
    HttpRequest request;
    request.method = "POST";
    request.target = request.path = std::string("/later/") + what;
    request.headers = {kCode, {"origin", std::string(kClientOrigin)}};
    ApiDispatch dispatch = service.begin(request);
    ASSERT_FALSE(dispatch.immediate);
    HttpResponse pending = service.complete(dispatch, request);
    ASSERT_TRUE(pending.rest) << what;
    EXPECT_TRUE(pending.headers.empty()) << what;
    HttpResponse done = service.complete_later(dispatch, std::move(pending));
    EXPECT_FALSE(done.rest);
    EXPECT_EQ(done.body, what == std::string_view("size") ? kSize : "{}") << what;
    ASSERT_NE(done.header("access-control-allow-origin"), nullptr) << what;
    EXPECT_EQ(*done.header("access-control-allow-origin"), kClientOrigin);

    HttpResponse whole = service.handle(request);
    EXPECT_FALSE(whole.rest);
    EXPECT_EQ(whole.body, done.body);
    EXPECT_EQ(whole.headers.size(), done.headers.size());
  }
  EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace tarnivel
