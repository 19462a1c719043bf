/*
 * Checks the helpers that build rows from named values, find row ids through an index, and
 * translate table names and seal secrets for the value parser. The first and last work on tables
 * made in memory; the index lookup needs an installed database, with its rows added before the
 * read transaction begins.
 */
#include <gtest/gtest.h>

#include "server/state/server_rows.h"
#include "server/state/value_context_impl.h"
#include "server/startup/startup_test_support.h"
#include "types/stop.h"

namespace tarnivel::server_rows_test {
namespace {

using namespace startup_test;

// The hidden "email" stands before the visible one, so a lookup that did not pass hidden columns
// by would fill position 0 instead of 1.
Table two_columns() {
  Table t;
  t.name = "account";
  Column hidden;
  hidden.name = "email";
  hidden.hidden = true;
  Column email;
  email.name = "email";
  Column active;
  active.name = "active";
  t.columns = {hidden, email, active};
  return t;
}

TEST(ServerRowsNamedValues, FillsByVisibleNameLaterWins) {
  const Table t = two_columns();
  EXPECT_EQ(row_from_named_values(t, {}), (std::vector<Value>{Value::Null{}, Value::Null{}, Value::Null{}}));
  EXPECT_EQ(row_from_named_values(t, {{"active", Value::Boolean{true}},
                                      {"email", Value::Text{"a"}},
                                      {"email", Value::Text{"b"}}}),
            (std::vector<Value>{Value::Null{}, Value::Text{"b"}, Value::Boolean{true}}));
  try {
    // An unknown name throws a Stop whose message is table.column; without a throw the next line
    // records the failure.
    row_from_named_values(t, {{"password", Value::Null{}}});
    ADD_FAILURE() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.message(), "account.password");
  }
}

TEST(ServerRowsIndex, IdsUnderAKeyPrefix) {
  const std::string dir = make_test_dir("rows");
  lay_out_installed(dir);
  auto state = open_installed(dir);
  ASSERT_TRUE(state);
  Engine& server = *state->server;
  const std::uint64_t ann = add_account(server, "ann@example.nl", true, true);
  const std::uint64_t bob = add_account(server, "bob@example.nl", false, true);
  const std::uint64_t one = add_administration(server, "Een", "1");
  const std::uint64_t two = add_administration(server, "Twee", "2");
  // The rows get ids 1 to 3 in this order, unlike their order in the index, so the results below
  // show key order and not insertion order.
  for (auto [account, administration] : {std::pair{bob, two}, std::pair{ann, two}, std::pair{ann, one}})
    insert_row(server, "access", {{"account", Value::Reference{account}},
                                  {"administration", Value::Reference{administration}},
                                  {"role", Value::Enum{0}}});
  ReadTransaction reader = begin_read(server, TransactionContext{});
  const std::uint32_t access = reader.table_by_name("access")->number;
  const Value ann_cell = Value::Reference{ann};
  // The index "account" is on (account, administration): ann's rows in key order.
  EXPECT_EQ(find_server_row_ids(reader, access, "account", {&ann_cell, 1}), (std::vector<std::uint64_t>{3, 2}));
  const std::vector<Value> both{Value::Reference{ann}, Value::Reference{two}};
  EXPECT_EQ(find_server_row_ids(reader, access, "account", both), (std::vector<std::uint64_t>{2}));
  // An empty prefix fits each key: ann with one, ann with two, then bob with two, which are rows
  // 3, 2 and 1.
  EXPECT_EQ(find_server_row_ids(reader, access, "account", {}), (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_TRUE(find_server_row_ids(reader, access, "nothing", {&ann_cell, 1}).empty());
}

TEST(ServerValueContext, ResolvesVisibleTablesAndSealsWithTheKey) {
  Table hidden;
  hidden.name = "relation";
  hidden.hidden = true;
  Table visible;
  visible.name = "relation";
  Table other;
  other.name = "product";
  const std::vector<Table> tables{hidden, other, visible};
  SealingKey key{};
  key[3] = 9;
  ServerValueContext context(tables, key);
  EXPECT_EQ(context.table_number_by_name("relation"), 2u);
  EXPECT_EQ(context.table_number_by_name("Relation"), std::nullopt);
  // Only the lookup by name passes hidden tables by; position 0 is the hidden "relation" and still
  // gives its name.
  EXPECT_EQ(context.table_by_number(0), "relation");
  EXPECT_EQ(context.table_by_number(3), std::nullopt);
  const std::string sealed = context.seal_secret("geheim");
  // Sealing the same text twice gives different results, so sealed values cannot be compared with
  // each other; the check has to unseal one.
  EXPECT_NE(sealed, context.seal_secret("geheim"));
  auto clear = unseal(key, sealed);
  ASSERT_TRUE(clear);
  EXPECT_EQ(std::string(clear->begin(), clear->end()), "geheim");
  EXPECT_GT(context.now_micros(), 1'700'000'000'000'000);
}

}  // namespace
}  // namespace tarnivel
