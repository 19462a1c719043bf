/*
 * Tests save_employee_access, which links an administration's access row to an employee or clears
 * that link. Every test starts from Linked, which signs in an administrator and an ordinary user
 * and creates two administrations. A save carries the tx the caller last saw, so the row's tx
 * serves both as the expected version and as proof of whether anything was written. Refusals are
 * compared as rendered JSON, which fixes their code, parameters and column.
 */
#include "server/accounts/access_links.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/commit.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "server/accounts/session_auth.h"
#include "server/administrations/administration_test_support.h"
#include "server/state/account_rows.h"
#include "server/state/server_cells.h"
#include "server/administrations/administrations.h"
#include "server/state/server_state.h"

namespace tarnivel::access_links_test {
namespace {

using administration_test::Server;

boost::json::object object_of(std::string_view text) { return boost::json::parse(text).as_object(); }

// Access rows live in the server's engine, employees in the engine of the administration, so a
// save has to consult both.
struct Linked : Server {
  Linked() {
    admin = account("admin@example.nl", true);
    admin_bearer = session(admin);
    const std::string user_bearer = session(account("user@example.nl", false));
    // Both callers are resolved once, here. Later changes to the account rows do not alter these
    // contexts, which the last test depends on.
    admin_caller = authenticate_session(*state, &admin_bearer).value();
    user_caller = authenticate_session(*state, &user_bearer).value();
    // The order matters: the ids 1 and 2 used throughout assume that "One" is created first, each
    // creation adding one access row for the admin.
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
  // Gives up this hold on the administration's engine before the Server base is torn down.
  ~Linked() { engine.reset(); }

  std::uint64_t tx_of(std::uint64_t id) { return administration_test::row_tx(*state->server, "access", id); }

  // Changes one cell of a server row, as another request's committed write would.
  void set(std::string_view table, std::uint64_t id, std::string_view column, Value value) {
    // Writes to the server's engine, not to the administration's, in a transaction that is
    // committed before the test goes on.
    WriteTransaction w = begin_write(*state->server, TransactionContext{});
    FoundTable t = server_table(w, table);
    std::optional<Row> row = w.get_row(t.number, id);
    // Starts from all stored values, because change_row is handed the whole row; the tx just read
    // goes with it as the expected version.
    std::vector<Value> values = row->values;
    set_cell(t.table, values, column, std::move(value));
    change_row(w, t.number, id, row->tx, std::move(values));
    ASSERT_TRUE(commit(std::move(w)));
  }

  std::uint64_t admin = 0, employee = 0, access_one = 0, access_two = 0;
  std::string admin_bearer;
  SessionContext admin_caller, user_caller;
  std::shared_ptr<Engine> engine;
};

TEST(AccessLinks, LinkAndClearTheEmployee) {
  Linked adm;
  // Kept from before the first save, so that the same number can serve as the stale version
  // further down.
  const std::uint64_t tx = adm.tx_of(adm.access_one);
  auto linked = save_employee_access(*adm.state, adm.admin_caller, 1, adm.access_one, tx,
                                     object_of(R"({"employee": )" + std::to_string(adm.employee) + "}"));
  ASSERT_TRUE(linked) << render_error_body(linked.error());
  const std::uint64_t new_tx = adm.tx_of(adm.access_one);
  // The answer already carries the new tx, so a client can save again without reading the row
  // first.
  EXPECT_EQ(*linked, R"({"row":{"id":1,"tx":)" + std::to_string(new_tx) + R"(,"account":)" + std::to_string(adm.admin) +
                         R"(,"administration":1,"role":"owner","employee":)" + std::to_string(adm.employee) + "}}");

  // A stale expect shows the row as stored.
  auto stale = save_employee_access(*adm.state, adm.admin_caller, 1, adm.access_one, tx, object_of("{}"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "conflict");
  boost::json::value stale_body = boost::json::parse(render_error_body(stale.error()));
  // The conflict hands back the row as the last successful save left it, which also shows that the
  // refused empty set did not clear the employee.
  EXPECT_EQ(stale_body.at("row"), boost::json::parse(*linked).at("row"));

  // An empty set clears the link.
  auto cleared = save_employee_access(*adm.state, adm.admin_caller, 1, adm.access_one, new_tx, object_of("{}"));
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
  // The cases also pin down which refusal wins. With employee 1 and a "role" in one set, the
  // answer is "auto" for the role, not "kind" for the supplier. An employee must be a whole number
  // that is not negative, so the text "2" is refused although relation 2 is an employee.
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
    // The same tx, that of access row 1, is sent for rows 99 and 2 too; these must answer
    // "missing" and not "conflict", which would reveal that the other administration's row exists.
    auto answer = save_employee_access(*adm.state, c.administrator ? adm.admin_caller : adm.user_caller, c.administration, c.row, tx, object_of(c.set));
    ASSERT_FALSE(answer) << c.set;
    EXPECT_EQ(render_error_body(answer.error()), c.answer) << c.set;
  }
  // One check after the loop is enough, since a write by one of the cases would have moved the tx.
  EXPECT_EQ(adm.tx_of(adm.access_one), tx);  // nothing written
}

// An administrator let in before its flag was cleared or its account deactivated changes
// no link: it is checked again where the link is written.
TEST(AccessLinks, AnAdministratorShutOutSinceItWasLetInChangesNothing) {
  struct Case {
    const char* column;
    std::string answer;
  };
  const Case cases[] = {
      {"administrator", R"({"code":"role","params":{},"column":null})"},
      {"active", R"({"code":"session","params":{},"column":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // A new server for each case: with a shared one, the cleared administrator flag would still be
    // in force when "active" is tried.
    Linked adm;
    const std::uint64_t tx = adm.tx_of(adm.access_one);
    // Comes after Linked has authenticated admin_caller, so that context still describes an active
    // administrator and only a fresh look at the account row can refuse the save.
    adm.set("account", adm.admin, c.column, Value::Boolean{false});
    auto answer = save_employee_access(*adm.state, adm.admin_caller, 1, adm.access_one, tx,
                                       object_of(R"({"employee": )" + std::to_string(adm.employee) + "}"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(render_error_body(answer.error()), c.answer);
    // The request was valid and its tx current, so an unchanged tx means the refusal came before
    // the link was written.
    EXPECT_EQ(adm.tx_of(adm.access_one), tx);
  }
}

}  // namespace
}  // namespace tarnivel
