// Escalating a ticket one priority step (with the agreement chosen again at commit) and
// replying to the customer.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/transport/helpdesk_actions.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::helpdesk_actions_test {
namespace {

using namespace transport_test;

// Drives the escalate and reply actions against a Depot and reads the committed cells back.
// GoogleTest builds a new fixture for each test, so rows and settings from one test never reach
// the next. The helpers insert tickets with a fixed opening time, look up choice values by name
// and collect the messages of a ticket.
class HelpdeskActions : public ::testing::Test {
 protected:
  Value priority(std::string_view name) { return depot.choice("ticket", "priority", name); }
  Value stage(std::string_view name) { return depot.choice("ticket", "stage", name); }
  // The cells are taken by value so that the opening time can be appended. It is the same for each
  // ticket, which lets a test expect exact deadlines. A caller must not pass "opened" itself, or
  // the column would be in the list twice.
  std::uint64_t ticket_with(std::vector<std::pair<std::string_view, Value>> cells) {
    cells.emplace_back("opened", when("2026-06-03T10:00:00Z"));
    return depot.insert_cells("ticket", cells);
  }
  // Reads the whole message table and keeps the rows whose ticket cell refers to this id. The
  // order of the table is kept, and a later test relies on it to find the second reply at index 1.
  // A ticket without messages gives an empty vector.
  std::vector<Row> messages_of(std::uint64_t id) {
    std::vector<Row> found;
    const Table& t = depot.table("ticket_message").table;
    for (Row& row : depot.rows("ticket_message"))
      if (cell(t, row, "ticket") == ref(id)) found.push_back(std::move(row));
    return found;
  }
  Value message_cell(const Row& row, std::string_view column) {
    return cell(depot.table("ticket_message").table, row, column);
  }

  Depot depot;
};

TEST_F(HelpdeskActions, EscalationRaisesThePriorityOneStep) {
  struct Case {
    const char* from;  // "" for none
    const char* to;
  };
  // Urgent is the top step and stays urgent. A ticket without a priority goes to high, the same
  // result as from normal.
  const Case cases[] = {{"low", "normal"}, {"normal", "high"}, {"high", "urgent"}, {"urgent", "urgent"}, {"", "high"}};
  for (const Case& c : cases) {
    const std::uint64_t id =
        ticket_with({{"priority", std::string_view(c.from).empty() ? Value{} : priority(c.from)}});
    ASSERT_TRUE(depot.run("escalate", id)) << c.from;
    EXPECT_EQ(depot.choice_of("ticket", id, "priority"), c.to) << c.from;
    EXPECT_EQ(depot.cell_of("ticket", id, "escalated"), yes()) << c.from;
  }
  // The commit chooses the new priority's agreement and its deadlines.
  const std::uint64_t fast = depot.insert("sla", {{"priority", depot.choice("sla", "priority", "high")},
                                                  {"respond_within", seconds(3600)}});
  // The one agreement is for high, so this ticket gets its agreement through the escalation. 10:00
  // plus 3600 seconds gives the deadline of 11:00.
  const std::uint64_t id = ticket_with({{"priority", priority("normal")}});
  ASSERT_TRUE(depot.run("escalate", id));
  EXPECT_EQ(depot.cell_of("ticket", id, "sla"), ref(fast));
  EXPECT_EQ(depot.cell_of("ticket", id, "respond_by"), when("2026-06-03T11:00:00Z"));

  // An id that no ticket has and a call without any id are refused in the same words.
  EXPECT_EQ(refusal_words(depot.run("escalate", 999)), "missing");
  EXPECT_EQ(refusal_words(depot.call_on(escalate, "2026-06-03", std::nullopt)), "missing");
}

TEST_F(HelpdeskActions, AReplyIsAnOutgoingMessageThatTakesANewTicketIntoWork) {
  const std::uint64_t id = ticket_with({});
  // The reply takes its time from the system clock, so the test can check no more than a lower
  // bound read beforehand.
  const std::int64_t before = system_now_micros();
  ASSERT_TRUE(depot.run("reply", id, R"({"body": "  We kijken ernaar.\n", "author": "Sanne"})"));
  const std::vector<Row> messages = messages_of(id);
  ASSERT_EQ(messages.size(), 1u);
  // The body is stored with its outer whitespace, although a body of whitespace alone is refused.
  // The \n in the raw string is a JSON escape, which the parser turns into a real line break.
  EXPECT_EQ(message_cell(messages[0], "body"), text("  We kijken ernaar.\n"));
  EXPECT_EQ(message_cell(messages[0], "author"), text("Sanne"));
  EXPECT_EQ(depot.choice_of("ticket_message", messages[0].id, "direction"), "out");
  const Value time = message_cell(messages[0], "time");
  ASSERT_TRUE(time.is<Value::Timestamp>());
  EXPECT_GE(time.get<Value::Timestamp>().micros, before);
  EXPECT_EQ(depot.choice_of("ticket", id, "stage"), "in_progress");
  // The first response equals the time of the message to the microsecond.
  EXPECT_EQ(depot.cell_of("ticket", id, "first_response"), time);

  // A solved ticket keeps its stage; an empty author is kept as given.
  const std::uint64_t solved = ticket_with({{"stage", stage("solved")}});
  ASSERT_TRUE(depot.run("reply", solved, R"({"body": "Nog een vraag?", "author": ""})"));
  EXPECT_EQ(depot.choice_of("ticket", solved, "stage"), "solved");
  EXPECT_EQ(message_cell(messages_of(solved).at(0), "author"), text(""));
}

TEST_F(HelpdeskActions, TheAuthorDefaultsToTheAdministrationsName) {
  const std::uint64_t id = ticket_with({});
  ASSERT_TRUE(depot.run("reply", id, R"({"body": "Eerste"})"));
  EXPECT_EQ(message_cell(messages_of(id).at(0), "author"), text("-"));
  depot.settings({{"name", text("Servicedesk Noord")}});
  // An author that is not a string falls back to the default instead of being refused.
  ASSERT_TRUE(depot.run("reply", id, R"({"body": "Tweede", "author": 12})"));
  EXPECT_EQ(message_cell(messages_of(id).at(1), "author"), text("Servicedesk Noord"));
}

TEST_F(HelpdeskActions, AReplyNeedsABody) {
  const std::uint64_t id = ticket_with({});
  // The cases are a body that is absent, null, not a string, empty, and made of whitespace only.
  for (const char* params : {"{}", R"({"body": null})", R"({"body": 5})", R"({"body": ""})", R"({"body": " \t\n "})"})
    EXPECT_EQ(refusal_words(depot.run("reply", id, params)), "required body") << params;
  // A refused reply leaves nothing behind: no message is written and the ticket does not move into
  // work.
  EXPECT_TRUE(messages_of(id).empty());
  EXPECT_EQ(depot.choice_of("ticket", id, "stage"), "new");
  EXPECT_EQ(refusal_words(depot.run("reply", 999, R"({"body": "x"})")), "missing");
}

}  // namespace
}  // namespace tarnivel
