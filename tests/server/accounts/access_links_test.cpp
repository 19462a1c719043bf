#include "server/accounts/access_links.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/administrations/administration_test_support.h"
#include "server/administrations/administrations.h"
#include "server/state/server_state.h"

namespace tarnivel::access_links_test {
namespace {

using administration_test::Server;

boost::json::object object_of(std::string_view text) { return boost::json::parse(text).as_object(); }

struct Linked : Server {
  Linked() {
    admin = account("admin@example.nl", true);
    auto first = create_administration(*state, "One", "nl", {admin});
    auto second = create_administration(*state, "Two", "nl", {admin});
    if (!first || !second) throw std::runtime_error("no administrations");
    engine = first->engine;
    // Relation 1 is the shipped tax office (a supplier); 2 is an employee.
    employee = administration_test::insert_row(*engine, "relation",
                                        {{"kind", Value::Enum{2}}, {"name", Value::Text{"Piet"}}});
    access_one = 1;
    access_two = 2;
  }
  ~Linked() { engine.reset(); }

  std::uint64_t tx_of(std::uint64_t id) { return administration_test::row_tx(*state->server, "access", id); }

  std::uint64_t admin = 0, employee = 0, access_one = 0, access_two = 0;
  std::shared_ptr<Engine> engine;
};

TEST(AccessLinks, LinkAndClearTheEmployee) {
  Linked adm;
  const std::uint64_t tx = adm.tx_of(adm.access_one);
  auto linked = save_employee_access(*adm.state, true, 1, adm.access_one, tx,
                                     object_of(R"({"employee": )" + std::to_string(adm.employee) + "}"));
  ASSERT_TRUE(linked) << render_error_body(linked.error());
  const std::uint64_t new_tx = adm.tx_of(adm.access_one);
  EXPECT_EQ(*linked, R"({"row":{"id":1,"tx":)" + std::to_string(new_tx) + R"(,"account":)" + std::to_string(adm.admin) +
                         R"(,"administration":1,"role":"owner","employee":)" + std::to_string(adm.employee) + "}}");

  // A stale expect shows the row as stored.
  auto stale = save_employee_access(*adm.state, true, 1, adm.access_one, tx, object_of("{}"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "conflict");
  boost::json::value stale_body = boost::json::parse(render_error_body(stale.error()));
  EXPECT_EQ(stale_body.at("row"), boost::json::parse(*linked).at("row"));

  // An empty set clears the link.
  auto cleared = save_employee_access(*adm.state, true, 1, adm.access_one, new_tx, object_of("{}"));
  ASSERT_TRUE(cleared);
  EXPECT_NE(cleared->find(R"("employee":null)"), std::string::npos);
}

TEST(AccessLinks, Refusals) {
  Linked adm;
  const std::uint64_t tx = adm.tx_of(adm.access_one);
  const std::string employee = std::to_string(adm.employee);
  struct Case {
    bool administrator;
    std::uint64_t administration;
    std::uint64_t row;
    std::string set;
    std::string answer;
  };
  const Case cases[] = {
      {false, 1, 1, "{}", R"({"code":"role","params":{},"column":null})"},
      {true, 1, 1, R"({"employee": 1, "role": "staff", "account": 2})", R"({"code":"auto","params":{},"column":"role"})"},
      {true, 1, 1, R"({"employee": -1})",
       R"({"code":"invalid","params":{"why":"an employee is a relation's id"},"column":"employee"})"},
      {true, 1, 1, R"({"employee": 2.5})",
       R"({"code":"invalid","params":{"why":"an employee is a relation's id"},"column":"employee"})"},
      {true, 1, 1, R"({"employee": "2"})",
       R"({"code":"invalid","params":{"why":"an employee is a relation's id"},"column":"employee"})"},
      {true, 9, 1, R"({"employee": 2})", R"({"code":"missing","params":{},"column":null})"},
      {true, 1, 1, R"({"employee": 77})", R"({"code":"invalid","params":{"why":"no row 77"},"column":"employee"})"},
      {true, 1, 1, R"({"employee": 1})", R"({"code":"kind","params":{},"column":"employee"})"},
      {true, 1, 99, R"({"employee": )" + employee + "}", R"({"code":"missing","params":{},"column":null})"},
      // The access row of the other administration is not reachable through this one.
      {true, 1, 2, R"({"employee": )" + employee + "}", R"({"code":"missing","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    auto answer = save_employee_access(*adm.state, c.administrator, c.administration, c.row, tx, object_of(c.set));
    ASSERT_FALSE(answer) << c.set;
    EXPECT_EQ(render_error_body(answer.error()), c.answer) << c.set;
  }
  EXPECT_EQ(adm.tx_of(adm.access_one), tx);  // nothing written
}

}  // namespace
}  // namespace tarnivel
