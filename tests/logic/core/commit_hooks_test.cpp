/*
 * Checks the pass of module hooks that runs inside a commit, and the reference conditions checked
 * with it. Small hooks record their names in a shared script, which also tells them to refuse, to
 * leave a refusal behind or to add a row; the tests then compare the recorded order and what was
 * stored. The last tests cover the conditions a referenced row must meet, and how these and the
 * auto columns are read from the client schema.
 */
#include "logic/core/commit_hooks.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/core/logic_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::commit_hooks_test {
namespace {

using logic_test::Administration;
using logic_test::system_context;

// What the test hooks do: each records its name; one may refuse, one may leave a kept
// refusal, one may add a journal row, and one counts the journal rows it sees.
struct HookScript {
  std::vector<std::string> order;
  std::string refuse_in;
  std::string keep_in;
  bool add_journal = false;
  std::size_t journals_seen = 0;
};
// The hooks are plain functions without state of their own, so they share this script. Each test
// must reset it before the commit it examines, or names from an earlier commit stay in the order.
HookScript g_script;

std::expected<void, EngineError> step(WriteTransaction& transaction, const std::string& name) {
  // The name is recorded before any refusal, so a hook that refuses still appears last in the
  // order.
  g_script.order.push_back(name);
  if (g_script.refuse_in == name) return std::unexpected(EngineError(EngineError::Other{"refused by " + name}));
  auto journal = find_table(transaction.catalogue().tables, "journal");
  // The row has too few cells, so the transaction keeps a refusal while this hook still returns
  // success. The pass has to look at the transaction as well as at the hook's result.
  if (g_script.keep_in == name) add_row(transaction, journal->number, {Value::Text{"one cell too few"}});
  if (g_script.add_journal && name == "A1") {
    add_row(transaction, journal->number, make_row(journal->table, {{"name", Value::Text{"derived"}}}));
  }
  // The count is taken through the open transaction, so it includes rows that earlier hooks added
  // and that are not committed yet.
  if (name == "C2") g_script.journals_seen = transaction.rows_of_table(journal->number).size();
  return {};
}

std::expected<void, EngineError> a1(WriteTransaction& t) { return step(t, "A1"); }
std::expected<void, EngineError> a2(WriteTransaction& t) { return step(t, "A2"); }
std::expected<void, EngineError> b1(WriteTransaction& t) { return step(t, "B1"); }
std::expected<void, EngineError> c2(WriteTransaction& t) { return step(t, "C2"); }
std::expected<void, EngineError> d1(WriteTransaction& t) { return step(t, "D1"); }

// Each module gives its first and its second hook, and nullptr where it has none. No tables are
// declared here, so these hooks run whatever the commit wrote.
const Module kHookModules[] = {
    {"a", {}, {}, a1, a2},
    {"b", {}, {}, b1, nullptr},
    {"c", {}, {}, nullptr, c2},
    {"d", {}, {}, d1, nullptr},
};

std::expected<std::uint64_t, EngineError> commit_relation(Administration& adm) {
  FoundTable relation = adm.table("relation");
  auto write = begin_write(*adm.engine, system_context());
  add_row(write, relation.number, make_row(relation.table, {{"name", Value::Text{"x"}}}));
  return commit(std::move(write));
}

TEST(CommitHookPass, EveryFirstHookBeforeAnySecondHook) {
  Administration adm(kHookModules);
  // The reset comes after the administration is built, so nothing recorded during its set-up can
  // count.
  g_script = {};
  ASSERT_TRUE(commit_relation(adm));
  EXPECT_EQ(g_script.order, (std::vector<std::string>{"A1", "B1", "D1", "A2", "C2"}));

  // A transaction that touches nothing runs every hook too.
  g_script = {};
  ASSERT_TRUE(commit(begin_write(*adm.engine, system_context())));
  EXPECT_EQ(g_script.order, (std::vector<std::string>{"A1", "B1", "D1", "A2", "C2"}));
}

TEST(CommitHookPass, RowsOfFirstHooksAreSeenBySecondHooks) {
  Administration adm(kHookModules);
  g_script = {};
  g_script.add_journal = true;
  ASSERT_TRUE(commit_relation(adm));
  EXPECT_EQ(g_script.journals_seen, 1u);
  EXPECT_TRUE(adm.row("journal", 1));
}

TEST(CommitHookPass, FirstRefusalStopsThePassAndTheCommit) {
  Administration adm(kHookModules);
  // The last transaction number is kept to show later that neither refused commit moved it on.
  const std::uint64_t tx = adm.last_tx();
  g_script = {};
  g_script.refuse_in = "B1";
  auto refused = commit_relation(adm);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError(EngineError::Other{"refused by B1"}));
  EXPECT_EQ(g_script.order, (std::vector<std::string>{"A1", "B1"}));

  // A refusal a hook's row write left in the transaction stops the pass right after it.
  g_script = {};
  g_script.keep_in = "A2";
  refused = commit_relation(adm);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<EngineError::Other>());
  // A2 reported success itself, yet C2 is not reached, because the kept refusal is found between
  // the two hooks.
  EXPECT_EQ(g_script.order, (std::vector<std::string>{"A1", "B1", "D1", "A2"}));
  EXPECT_EQ(adm.last_tx(), tx);
  EXPECT_FALSE(adm.row("relation", 1));
}

// The same hooks, each module declaring the tables it reacts to: A1 (which may add a
// journal row) and A2 react to relation, B1 and C2 to journal, D1 to a table the release
// lacks.
constexpr std::string_view kRelationTables[] = {"relation"};
constexpr std::string_view kJournalTables[] = {"journal"};
constexpr std::string_view kAbsentTables[] = {"nowhere"};
const Module kDeclaredModules[] = {
    {"a", {}, {}, a1, a2, reacting_to(kRelationTables)},
    {"b", {}, {}, b1, nullptr, reacting_to(kJournalTables)},
    {"c", {}, {}, nullptr, c2, reacting_to(kJournalTables)},
    {"d", {}, {}, d1, nullptr, reacting_to(kAbsentTables)},
};

// The tables are matched against what the transaction holds when a hook's turn comes, not only
// against what the caller wrote. With a relation written and add_journal set, A1 adds a journal
// row, and that brings in B1 and C2.
TEST(CommitHookPass, HooksRunOnlyWhenTheCommitWroteRowsOfTheirTables) {
  struct Case {
    const char* name;
    const char* table;  // the table the caller writes a row of; none: nothing written
    bool add_journal;   // A1 writes a journal row
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"a relation alone", "relation", false, {"A1", "A2"}},
      {"a journal alone", "journal", false, {"B1", "C2"}},
      {"a journal row a hook wrote", "relation", true, {"A1", "B1", "A2", "C2"}},
      {"nothing", nullptr, false, {}},
      {"a table no module reacts to", "period", false, {}},
  };
  // The cases share one administration, so their rows pile up in it. That does no harm, since the
  // hooks depend on what the current commit wrote.
  Administration adm(kDeclaredModules);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = {};
    g_script.add_journal = c.add_journal;
    auto write = begin_write(*adm.engine, system_context());
    if (c.table) {
      FoundTable table = adm.table(c.table);
      add_row(write, table.number, make_row(table.table, {{"name", Value::Text{"x"}}}));
    }
    ASSERT_TRUE(commit(std::move(write)));
    EXPECT_EQ(g_script.order, c.order);
  }

  // A row added and removed again before the commit leaves nothing written.
  g_script = {};
  FoundTable journal = adm.table("journal");
  auto write = begin_write(*adm.engine, system_context());
  const std::uint64_t id = add_row(write, journal.number, make_row(journal.table, {{"name", Value::Text{"gone"}}}));
  // Removing a row takes the tx the row now carries, so the row is read back from the same
  // transaction first.
  remove_row(write, journal.number, id, write.get_row(journal.number, id)->tx);
  ASSERT_TRUE(commit(std::move(write)));
  EXPECT_TRUE(g_script.order.empty());
}

TEST(CommitHookPass, ADeclaredHookRefusalStillStopsThePass) {
  Administration adm(kDeclaredModules);
  g_script = {};
  // The caller writes only a relation, so B1 gets its turn, and can refuse, only because A1 adds a
  // journal row.
  g_script.add_journal = true;
  g_script.refuse_in = "B1";
  auto refused = commit_relation(adm);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError(EngineError::Other{"refused by B1"}));
  EXPECT_EQ(g_script.order, (std::vector<std::string>{"A1", "B1"}));
  EXPECT_FALSE(adm.row("relation", 1));
}

TEST(CommitHookReferenceConditions, TouchedRowsAreCheckedAfterTheHooks) {
  Administration adm;
  std::uint64_t named = adm.insert("relation", {{"name", Value::Text{"Jansen"}}});
  std::uint64_t unnamed = adm.insert("relation", {});
  FoundTable documents = adm.table("sales_document");
  const std::uint64_t tx = adm.last_tx();

  // "name": 5 reads as no Text, so it asks for an empty name; "nothing" names no column
  // of relation and is ignored.
  auto write = begin_write(*adm.engine, system_context());
  add_row(write, documents.number, make_row(documents.table, {{"relation", Value::Reference{named}}}));
  auto refused = commit(std::move(write));
  ASSERT_FALSE(refused);
  // The refusal names the row being written, sales_document 1, and its column at position 3, not
  // the relation it points to. Relation 1 appears only in the reason.
  EXPECT_EQ(refused.error(), EngineError(EngineError::Invalid{documents.number, 1, 3,
                                                              "relation 1 has not name 5, which this column asks"}));
  EXPECT_EQ(adm.last_tx(), tx);

  auto second = begin_write(*adm.engine, system_context());
  // This relation was stored without a name, so it meets the condition that the name be empty, and
  // the same kind of document is accepted.
  add_row(second, documents.number, make_row(documents.table, {{"relation", Value::Reference{unnamed}}}));
  ASSERT_TRUE(commit(std::move(second)));

  // A row touched and then deleted in the same transaction is not checked.
  auto third = begin_write(*adm.engine, system_context());
  std::uint64_t id = add_row(third, documents.number, make_row(documents.table, {{"relation", Value::Reference{named}}}));
  auto row = third.get_row(documents.number, id);
  remove_row(third, documents.number, id, row->tx);
  EXPECT_TRUE(commit(std::move(third)));
}

// The same open transaction goes through the pass three times and is never committed. The result
// of run_commit_hooks is true when there is a refusal, the opposite of the hooks' own results. So
// a null check and an empty one both let the row through, and only the administration's own
// conditions refuse it.
TEST(CommitHookReferenceConditions, NoneWithoutInstalledConditions) {
  Administration adm;
  std::uint64_t named = adm.insert("relation", {{"name", Value::Text{"Jansen"}}});
  FoundTable documents = adm.table("sales_document");
  auto write = begin_write(*adm.engine, system_context());
  add_row(write, documents.number, make_row(documents.table, {{"relation", Value::Reference{named}}}));
  EXPECT_FALSE(run_commit_hooks(write, MODULES, nullptr));
  ReferenceCheck empty{ReferenceConditions{}};
  EXPECT_FALSE(run_commit_hooks(write, MODULES, &empty));
  EXPECT_TRUE(run_commit_hooks(write, MODULES, adm.check.get()));
}

TEST(ReferenceConditionsReading, TablesThenKindsInDocumentOrder) {
  auto client = boost::json::parse(R"({"schema":{
      "tables":{"settings":{"columns":{"account":{"where":{"group":false,"kind":"asset"},"auto":true},
                                       "name":{"auto":false},"plain":{"where":[1]}}},
                "odd":[1,2],
                "line":{"columns":{"item":{"where":{"a":1}}}}},
      "kinds":{"client":{"table":"relation","columns":{"manager":{"where":{"active":true}}}},
               "no_table":{"columns":{"x":{"where":{"y":1}}}},
               "again":{"table":"line","columns":{"item":{"where":{"b":2}}}}}}})");
  ReferenceConditions conditions = read_reference_conditions(client);
  // The three pairs are settings.account, relation.manager and line.item. Left out are plain,
  // whose "where" is a list, the table odd, which is no object, and the kind no_table, which names
  // no table to file its columns under.
  ASSERT_EQ(conditions.size(), 3u);
  const auto& account = conditions.at({"settings", "account"});
  ASSERT_EQ(account.size(), 2u);
  // The conditions of one column keep the order of the members in its "where", so group comes
  // before kind.
  EXPECT_EQ(account[0].column, "group");
  EXPECT_EQ(*account[0].value, false);
  EXPECT_EQ(account[1].column, "kind");
  EXPECT_EQ(conditions.at({"relation", "manager"}).at(0).column, "active");
  // A later entry for the same pair replaces the earlier one.
  EXPECT_EQ(conditions.at({"line", "item"}).at(0).column, "b");

  AutoColumns autos = read_auto_columns(client);
  // Only "auto": true counts. The name column says false, and a table without any auto column gets
  // no entry.
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_EQ(autos.at("settings"), (std::set<std::string, std::less<>>{"account"}));
  // A client document that is not even an object gives no conditions and raises no error.
  EXPECT_TRUE(read_reference_conditions(boost::json::value(42)).empty());
}

}  // namespace
}  // namespace tarnivel
