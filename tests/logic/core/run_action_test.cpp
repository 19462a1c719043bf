/*
 * Exercises run_action from request to answer: each test builds its own Administration, runs named
 * actions as callers with chosen roles, and compares the JSON answer or the refusal. Small
 * handlers stand behind the action names and write, delete or fail inside the call's transaction;
 * a hook then adds journal rows for documents left in "sent". The transaction number from last_tx
 * shows whether anything was committed. Handlers can pass what they received back to a test
 * through one global record, which the test must reset before its run.
 */
#include "logic/core/run_action.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/arguments.h"
#include "logic/core/logic_fixture.h"
#include "logic/common/row_filters.h"

namespace tarnivel::run_action_test {
namespace {

using logic_test::Administration;
using logic_test::caller;
using logic_test::parse_object;

std::string body(const ApiError& error) { return render_error_body(error); }
const boost::json::array& rows_of(const boost::json::object& answer) { return answer.at("rows").as_array(); }

// Dereferences the lookup without a check, so the name must be a table of the fixture's catalogue.
FoundTable table_in(const WriteTransaction& transaction, std::string_view name) {
  return *find_table(transaction.catalogue().tables, name);
}

// ---- Test handlers ----

struct Seen {
  int calls = 0;
  // Stays empty when run_action hands the handler no row, which is what the test of an action
  // without a table looks for.
  std::optional<std::uint64_t> row;
  std::int32_t today = 0;
};
// Global because a handler receives nothing but its ActionCall and so has no other way to reach
// the test. The call count adds up across tests until it is reset.
Seen g_seen;

// Adds a relation with the arguments "name" and "note".
std::expected<void, ApiError> stamp(ActionCall& call) {
  FoundTable relation = table_in(call.transaction, "relation");
  // A refused argument returns before add_row, so a bad "name" or "note" leaves the transaction
  // without a write from this handler.
  auto name = read_argument(call.arguments, "name", ColumnType{ColumnType::Kind::Text, {}});
  if (!name) return std::unexpected(std::move(name.error()));
  auto note = read_argument(call.arguments, "note", ColumnType{ColumnType::Kind::Text, {}});
  if (!note) return std::unexpected(std::move(note.error()));
  add_row(call.transaction, relation.number, make_row(relation.table, {{"name", *name}, {"note", *note}}));
  return {};
}

// Writes first and fails afterwards, on purpose in that order: the refusal test can then count the
// relations and see that the added row did not survive the error.
std::expected<void, ApiError> stamp_and_fail(ActionCall& call) {
  FoundTable relation = table_in(call.transaction, "relation");
  add_row(call.transaction, relation.number, make_row(relation.table, {{"name", Value::Text{"kept?"}}}));
  return std::unexpected(state_conflict("closed"));
}

std::expected<void, ApiError> touch_nothing(ActionCall&) { return {}; }

// Writes to a table whose rows are left out of the owner's answer. The handler does no rights
// check of its own, so the write and the visibility of its result can be tested apart.
std::expected<void, ApiError> write_secret(ActionCall& call) {
  FoundTable secret = table_in(call.transaction, "secret_table");
  add_row(call.transaction, secret.number, make_row(secret.table, {{"name", Value::Text{"hush"}}}));
  return {};
}

std::expected<void, ApiError> export_xaf(ActionCall& call) {
  ++g_seen.calls;
  g_seen.row = call.row;
  g_seen.today = call.today;
  return {};
}

// Dereferences both the call's row id and the row found for it, so it depends on run_action having
// refused a missing id or an unknown row beforehand.
std::expected<void, ApiError> delete_relation(ActionCall& call) {
  FoundTable relation = table_in(call.transaction, "relation");
  auto row = call.transaction.get_row(relation.number, *call.row);
  // Passes the transaction number just read along with the id, so the removal names the version of
  // the row that this transaction sees.
  remove_row(call.transaction, relation.number, row->id, row->tx);
  return {};
}

// Stores the given account without looking at its "group" or "kind". That leaves the column's
// reference condition as the thing that refuses an unsuitable account.
std::expected<void, ApiError> set_receivables(ActionCall& call) {
  auto account = read_id_argument(call.arguments, "account");
  if (!account) return std::unexpected(std::move(account.error()));
  FoundTable settings = table_in(call.transaction, "settings");
  // Writes to settings row 1, which a test must insert first. The account is dereferenced twice,
  // once for the result and once for the optional id inside it, so the argument has to be present.
  set_row_column(call.transaction, settings, 1, "receivables_account", Value::Reference{**account});
  return {};
}

// A first hook: a journal row for every sales document the transaction left in "sent".
std::expected<void, EngineError> journal_for_sent(WriteTransaction& transaction) {
  auto documents = find_table(transaction.catalogue().tables, "sales_document");
  auto journal = find_table(transaction.catalogue().tables, "journal");
  // A catalogue without either table counts as success with nothing to do, so the hook does not
  // block a commit there.
  if (!documents || !journal) return {};
  for (std::uint64_t id : touched_ids_of_table(transaction.touched_rows(), documents->number, transaction)) {
    auto row = transaction.get_row(documents->number, id);
    // Looks at the state the row has now, inside the transaction. A touched document still in
    // "draft" is passed over.
    if (!is_choice(documents->table, row->values, "state", "sent")) continue;
    add_row(transaction, journal->number,
            make_row(journal->table, {{"name", Value::Text{"sent " + std::to_string(id)}}}));
  }
  return {};
}

// "send" is left out so that it runs as a state change without a handler, while "unhandled" has an
// entry with a null handler. "close_period" does nothing itself, so a refusal of it must come from
// the checks around the handler.
constexpr ActionEntry kTestActions[] = {
    {"stamp", stamp},           {"stamp_and_fail", stamp_and_fail}, {"touch_nothing", touch_nothing},
    {"write_secret", write_secret}, {"export_xaf", export_xaf},     {"delete_relation", delete_relation},
    {"set_receivables", set_receivables}, {"unhandled", nullptr}, {"close_period", touch_nothing},
};
const Module kTestModules[] = {{"test", kTestActions, {}, journal_for_sent, nullptr}};

// ---- Tests ----

TEST(RunActionStateOnly, MovesTheRowAndAnswersIt) {
  Administration adm;  // the real registry: no module handles "send"
  std::uint64_t id = adm.insert("sales_document", {{"number", Value::Text{"F1"}}});
  std::uint64_t before = adm.last_tx();

  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "send", id, {});
  ASSERT_TRUE(answer) << body(answer.error());
  auto row = adm.row("sales_document", id);
  ASSERT_TRUE(row);
  // Exactly one transaction was committed: the state change took the number right after the
  // insert.
  EXPECT_EQ(row->tx, before + 1);
  // Compares the whole text, so the order of the keys counts as well. "made" is false because the
  // document existed before the action.
  EXPECT_EQ(boost::json::serialize(*answer),
            R"({"rows":[{"table":"sales_document","id":1,"row":{"id":1,"tx":)" + std::to_string(row->tx) +
                R"(,"state":"sent","type":"invoice","number":"F1","relation":null,"total":null},"made":false}]})");
}

// One action gives two rows here: the document it changed, then the journal row the hook added.
// "made" tells them apart, false for the first and true for the second, and the name "sent 1"
// comes from document id 1.
TEST(RunActionStateOnly, RowsOfHooksFollowInLogOrderAsMade) {
  Administration adm(kTestModules);
  std::uint64_t id = adm.insert("sales_document", {});
  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "send", id, {});
  ASSERT_TRUE(answer) << body(answer.error());
  ASSERT_EQ(rows_of(*answer).size(), 2u);
  EXPECT_EQ(rows_of(*answer)[0].at("table"), "sales_document");
  EXPECT_EQ(rows_of(*answer)[0].at("made"), false);
  EXPECT_EQ(rows_of(*answer)[1].at("table"), "journal");
  EXPECT_EQ(rows_of(*answer)[1].at("made"), true);
  EXPECT_EQ(rows_of(*answer)[1].at("row").at("name"), "sent 1");
}

// One refused call: the label is printed when a check fails, and the body is compared as complete
// JSON text.
struct RefusalCase {
  const char* label;
  std::string_view name;
  std::optional<std::uint64_t> id;
  std::vector<std::string> roles;
  int status;
  const char* body;
};

// All cases run against the same administration, which works because a refusal must leave it
// unchanged; a case that did write would disturb those after it.
TEST(RunActionRefusals, AnswerAndWriteNothing) {
  Administration adm(kTestModules);
  // One row moved from the rights: "delete_relation" checks the writable sales_document,
  // so a clerk passes the role check and meets the table's read right.
  adm.rights.action_tables["delete_relation"] = "sales_document";
  std::uint64_t draft = adm.insert("sales_document", {});
  // Inserted directly in "sent", so a second "send" meets the wrong state without an earlier
  // action having run.
  std::uint64_t sent = adm.insert("sales_document", {{"state", adm.enum_of("sales_document", "state", "sent")}});
  std::uint64_t closed = adm.insert("period", {{"closed", Value::Boolean{true}}});
  std::uint64_t relation = adm.insert("relation", {{"name", Value::Text{"Jansen"}}});
  ASSERT_EQ(draft, 1u);

  // Some cases share a row to fix the order of the checks. Closing the same closed period gives a
  // clerk 403 and the owner 409, so the role is checked before the row's condition. A relation the
  // clerk may not read gives the same 404 and body as a row that does not exist, so the answer
  // does not reveal that it is there.
  const RefusalCase cases[] = {
      {"not defined", "nope", std::nullopt, {"owner"}, 400,
       R"({"code":"unknown","params":{},"column":null,"action":"nope"})"},
      {"defined, no handler, no state", "unhandled", std::nullopt, {"owner"}, 501,
       R"({"code":"unknown","params":{},"column":null,"action":"unhandled"})"},
      {"table not writable", "close_period", closed, {"clerk"}, 403, R"({"code":"role","params":{},"column":null})"},
      {"role the rights do not know", "send", draft, {"visitor"}, 403,
       R"({"code":"role","params":{},"column":null})"},
      {"role of the release without rights", "export_xaf", std::nullopt, {"staff"}, 403,
       R"({"code":"role","params":{},"column":null})"},
      {"unknown table", "ghost", draft, {"owner"}, 404, R"({"code":"missing","params":{},"column":null})"},
      {"no id", "send", std::nullopt, {"owner"}, 400, R"({"code":"required","params":{},"column":"id"})"},
      {"no such row", "send", 99, {"owner"}, 404, R"({"code":"missing","params":{},"column":null})"},
      {"table not readable", "delete_relation", relation, {"clerk"}, 404,
       R"({"code":"missing","params":{},"column":null})"},
      {"wrong state", "send", sent, {"owner"}, 409, R"({"code":"state","params":{},"column":null,"state":"sent"})"},
      {"where fails, no state column", "close_period", closed, {"owner"}, 409,
       R"({"code":"state","params":{},"column":null,"state":null})"},
      {"where fails on type", "accept", sent, {"owner"}, 409,
       R"({"code":"state","params":{},"column":null,"state":"sent"})"},
      {"target state is no choice", "archive", draft, {"owner"}, 404,
       R"({"code":"missing","params":{},"column":null})"},
      {"handler fails", "stamp_and_fail", std::nullopt, {"owner"}, 409,
       R"({"code":"state","params":{},"column":null,"state":"closed"})"},
      {"malformed argument", "set_receivables", std::nullopt, {"owner"}, 400,
       R"({"code":"invalid","params":{"why":"an id"},"column":"account"})"},
  };
  // Taken after the setup's inserts, so any later number would come from one of the cases.
  const std::uint64_t tx = adm.last_tx();
  // Shared by all cases, though of their handlers just set_receivables reads it. The value 5.0
  // parses as a floating-point number, which is refused as an id although it is whole.
  auto arguments = parse_object(R"({"account":5.0})");
  for (const RefusalCase& c : cases) {
    auto answer = run_action(adm.state, *adm.engine, caller(c.roles), c.name, c.id, arguments);
    ASSERT_FALSE(answer) << c.label;
    EXPECT_EQ(answer.error().status, c.status) << c.label;
    EXPECT_EQ(body(answer.error()), c.body) << c.label;
    // Checked inside the loop so that a stray commit is reported with the label of the case that
    // caused it.
    EXPECT_EQ(adm.last_tx(), tx) << c.label;
  }
  // The draft was the target of "archive" and of calls by an unknown role, so its state shows that
  // none of them moved it.
  auto row = adm.row("sales_document", draft);
  EXPECT_TRUE(is_choice(adm.table("sales_document").table, row->values, "state", "draft"));
  auto relations = begin_read(*adm.engine, logic_test::system_context()).rows_of_table(adm.table("relation").number);
  EXPECT_EQ(relations.size(), 1u);  // the failing handler's row is gone with its transaction
}

TEST(RunActionRefusals, UnbuiltHandlerOfTheRegistryIsNoHandler) {
  // A registry entry whose handler is not built yet.
  static constexpr ActionEntry kUnbuiltActions[] = {{"export_xaf", nullptr}};
  static const Module kUnbuiltModules[] = {{"unbuilt", kUnbuiltActions, {}, nullptr, nullptr}};
  Administration adm(kUnbuiltModules);
  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "export_xaf", std::nullopt, {});
  ASSERT_FALSE(answer);
  // Gives 501, as for a name that has a null handler in the test modules; an action that is not
  // defined at all gives 400 instead.
  EXPECT_EQ(answer.error().status, 501);
}

TEST(RunActionAnswer, EmptyWhenNothingChanges) {
  Administration adm(kTestModules);
  std::uint64_t tx = adm.last_tx();
  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "touch_nothing", std::nullopt, {});
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_TRUE(rows_of(*answer).empty());
  // A run without changes uses up no transaction number.
  EXPECT_EQ(adm.last_tx(), tx);
}

TEST(RunActionAnswer, ActionWithoutTableGetsNoRowEvenWhenGivenAnId) {
  Administration adm(kTestModules);
  // Clears what earlier runs left, so that a count of 1 stands for this call alone.
  g_seen = {};
  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "export_xaf", 5, {});
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(g_seen.calls, 1);
  // The id 5 was given but does not reach the handler, since this action has no table in which to
  // look it up.
  EXPECT_FALSE(g_seen.row);
  EXPECT_GT(g_seen.today, 19000);  // a day of this century
}

TEST(RunActionAnswer, RowsTheCallerMayNotReadAreLeftOut) {
  Administration adm(kTestModules);
  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "write_secret", std::nullopt, {});
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_TRUE(rows_of(*answer).empty());
  EXPECT_TRUE(adm.row("secret_table", 1));  // written all the same
  // The system's own work (no roles) is not limited.
  answer = run_action(adm.state, *adm.engine, caller({}), "write_secret", std::nullopt, {});
  ASSERT_TRUE(answer);
  // The table holds two rows by now, one from each run, but the answer lists just the one made by
  // this run.
  ASSERT_EQ(rows_of(*answer).size(), 1u);
  EXPECT_EQ(rows_of(*answer)[0].at("table"), "secret_table");
}

// The same action is run twice with the same arguments, once as owner and once without roles, so a
// difference in the answers comes from the caller.
TEST(RunActionAnswer, RestrictedColumnsAreBlankedForTheCaller) {
  Administration adm(kTestModules);
  auto arguments = parse_object(R"({"name":"Jansen","note":"pays late"})");
  auto owner = run_action(adm.state, *adm.engine, caller({"owner"}), "stamp", std::nullopt, arguments);
  ASSERT_TRUE(owner) << body(owner.error());
  ASSERT_EQ(rows_of(*owner).size(), 1u);
  EXPECT_EQ(rows_of(*owner)[0].at("row").at("note"), "pays late");
  EXPECT_EQ(rows_of(*owner)[0].at("made"), true);
  auto system = run_action(adm.state, *adm.engine, caller({}), "stamp", std::nullopt, arguments);
  ASSERT_TRUE(system);
  // A caller without roles may read any table here, yet "note" is still blanked: freedom from
  // table rights does not include restricted columns. The row itself stays in the answer with its
  // name.
  EXPECT_TRUE(rows_of(*system)[0].at("row").at("note").is_null());
  EXPECT_EQ(rows_of(*system)[0].at("row").at("name"), "Jansen");
}

TEST(RunActionAnswer, DeletedRowHasNullRowAndIsNotMade) {
  Administration adm(kTestModules);
  std::uint64_t id = adm.insert("relation", {{"name", Value::Text{"Jansen"}}});
  auto answer = run_action(adm.state, *adm.engine, caller({"owner"}), "delete_relation", id, {});
  ASSERT_TRUE(answer) << body(answer.error());
  // The entry keeps the table and id so a client can tell which row went, with null in place of
  // its cells.
  EXPECT_EQ(boost::json::serialize(*answer), R"({"rows":[{"table":"relation","id":1,"row":null,"made":false}]})");
  EXPECT_FALSE(adm.row("relation", id));
}

TEST(RunActionReferenceCondition, RefusesTheCommitWithItsReason) {
  Administration adm(kTestModules);
  // Becomes settings row 1, the row that set_receivables writes to.
  adm.insert("settings", {{"name", Value::Text{"Shop"}}});
  Value asset = adm.enum_of("ledger_account", "kind", "asset");
  Value liability = adm.enum_of("ledger_account", "kind", "liability");
  // The three accounts each test one part of the condition. Account 1 has the right kind but is a
  // group, account 2 is no group but has the wrong kind, and account 3 meets both demands.
  std::uint64_t group = adm.insert("ledger_account", {{"name", Value::Text{"Debtors"}}, {"group", Value::Boolean{true}},
                                                      {"kind", asset}});
  std::uint64_t owed = adm.insert("ledger_account", {{"name", Value::Text{"Owed"}}, {"group", Value::Boolean{false}},
                                                     {"kind", liability}});
  std::uint64_t good = adm.insert("ledger_account", {{"name", Value::Text{"Trade"}}, {"group", Value::Boolean{false}},
                                                     {"kind", asset}});
  std::uint64_t tx = adm.last_tx();

  auto run = [&](std::uint64_t account) {
    boost::json::object arguments;
    // The unsigned id goes into the JSON as an integer, so it passes the argument check that 5.0
    // fails in the refusal cases.
    arguments["account"] = account;
    return run_action(adm.state, *adm.engine, caller({"owner"}), "set_receivables", std::nullopt, arguments);
  };
  auto refused = run(group);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            R"({"code":"invalid","params":{"type":"Reference","why":"ledger_account 1 has not group false, )"
            R"(which this column asks"},"column":"receivables_account"})");
  refused = run(owed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().params().at("why"), "ledger_account 2 has not kind \"asset\", which this column asks");
  // Neither refused account left a transaction behind, so the accepted run below starts from the
  // same stored settings.
  EXPECT_EQ(adm.last_tx(), tx);

  auto accepted = run(good);
  ASSERT_TRUE(accepted) << body(accepted.error());
  ASSERT_EQ(rows_of(*accepted).size(), 1u);
  EXPECT_EQ(rows_of(*accepted)[0].at("row").at("receivables_account"), good);
}

}  // namespace
}  // namespace tarnivel
