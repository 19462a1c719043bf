// The rows interface against the real listener over HTTPS, HTTP/1.1 and HTTP/2, with the
// rows tests' small release.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/https_test_support.h"
#include "server/rows_routes_test_support.h"

namespace tarnivel {
namespace {

using namespace https_test;
using rows_route_test::RoutesServer;

TEST(RowsHttps, TodayOverBothProtocols) {
  RoutesServer routes;
  LiveServer live(routes.state());
  routes.session(std::nullopt, true);  // an administrator: past the enrolment gate
  std::string token = routes.session("owner");
  for (Protocol protocol : {Protocol::Http1, Protocol::Http2}) {
    Reply today = get(live.port(), "/a/1/today", token, protocol);
    ASSERT_EQ(today.status, 200) << today.body;
    EXPECT_EQ(today.json().as_object().at("date").as_string().size(), 10u);
    EXPECT_EQ(today.header("content-type"), "application/json");
  }
  EXPECT_EQ(get(live.port(), "/a/1/today", std::nullopt).code(), "session");
}

}  // namespace
}  // namespace tarnivel
