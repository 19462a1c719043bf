/*
 * Checks how rows written as JSON are put into an administration's tables. Most tests turn a text
 * into a batch, hand it to record_shipped_rows and then look at the stored cells, the count
 * returned or the exact error. Rows may carry a $key, and other rows refer to it as "@key"; when
 * recording is asked for, the key is also kept in the shipped table, so that later batches can
 * refer to it. The remaining tests cover the choice of language for a text and the map read back
 * from the shipped table.
 */
#include "release/rows_from_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/shipped_rows.h"
#include "release/shipping_fixture.h"

namespace tarnivel::rows_from_json_test {
namespace {

using shipping_test::Administration;

RowBatch batch_of(std::string_view text) {
  RowBatch batch;
  // Kept in a named variable because the loop walks through its members; a temporary inside the
  // loop header could be destroyed before the first step. A member that is not an array makes
  // as_array throw.
  const boost::json::value parsed = boost::json::parse(text);
  for (const auto& member : parsed.as_object())
    batch.emplace_back(std::string(member.key()), member.value().as_array());
  return batch;
}

// The system context with its roles replaced, so a test decides exactly which roles the write runs
// under.
TransactionContext caller(std::vector<std::string> roles) {
  TransactionContext context = shipping_test::system_context();
  context.roles = std::move(roles);
  return context;
}

TEST(RowsFromJsonWriting, FaultsNameTheRowAndWriteNothing) {
  struct Case {
    const char* batch;
    const char* error;
  };
  // Faults are named by table and by row number counted from 0, with the $key added when the row
  // has one and the fault concerns an unknown column. A target without a table gives "no table "
  // followed by an empty name. The secret column is refused because the caller has no roles. The
  // last case passes the reading of the JSON and fails only on the row the reference points at.
  const Case cases[] = {
      {R"({"warehouse": [{"name": "Main"}]})", "warehouse: no such table"},
      {R"({"ledger_account": [{"$key": "a", "code": "1", "name": "A"}, {"$key": "a", "code": "2", "name": "B"}]})",
       "ledger_account: $a names two rows"},
      {R"({"ledger_account": [{"code": "1", "name": "A"}, 5]})", "ledger_account[1]: a row is an object"},
      {R"({"ledger_account": [{"$key": "a", "colour": "red"}]})", "ledger_account[0] ($a): no column colour"},
      {R"({"journal": [{"name": "J", "account": "@nope"}]})",
       "journal[0]: @nope is not a $key of a row in ledger_account"},
      {R"({"link": [{"target": {"key": "@x"}}]})", "link[0]: no table "},
      {R"({"link": [{"target": {"table": "warehouse", "key": "x"}}]})", "link[0]: no table warehouse"},
      {R"({"link": [{"kind": "secret", "secret": "s"}]})", "link[0]: role secret {}"},
      {R"({"ledger_account": [{"code": "1", "name": "A", "group": "yes"}]})",
       "ledger_account[0]: invalid group {\"type\":\"Boolean\",\"why\":\"true or false\"}"},
      {R"({"ledger_account": [{"code": "1", "name": "A", "parent": 7}]})",
       "ledger_account[0]: ledger_account 1: parent points at 7, which is not there"},
  };
  for (const Case& c : cases) {
    // A new administration per case, so the empty tables checked below show that this very batch
    // left nothing behind, including the good rows that came before the faulty one.
    Administration adm;
    auto wrote = record_shipped_rows(*adm.engine, adm.key, caller({}), batch_of(c.batch), std::nullopt, true);
    ASSERT_FALSE(wrote) << c.batch;
    EXPECT_EQ(wrote.error(), c.error) << c.batch;
    EXPECT_TRUE(adm.rows("ledger_account").empty());
    EXPECT_TRUE(adm.rows("shipped").empty());
  }
}

TEST(RowsFromJsonWriting, ReferencesResolveForwardAndToRowsShippedBefore) {
  Administration adm;
  auto first = record_shipped_rows(*adm.engine, adm.key, caller({}),
                                   batch_of(R"({"ledger_account": [{"$key": "equity", "code": "05", "name": "Equity"}]})"),
                                   std::nullopt, true);
  ASSERT_TRUE(first) << first.error();
  // The row number is found through the shipped table, which works because the first batch was
  // written with recording on.
  const std::uint64_t equity = *adm.shipped("ledger_account", "equity");

  // A link names a ledger account written later in the batch; a journal names the row
  // shipped before; "@@" keys lose every "@".
  auto second = record_shipped_rows(*adm.engine, adm.key, caller({"owner"}), batch_of(R"({
      "link": [{"target": {"table": "ledger_account", "key": "@@bank"}}, {"kind": "secret", "secret": "s"}],
      "journal": [{"name": "Equity book", "account": "@equity"}, {"$key": 12, "name": "Odd key"}],
      "ledger_account": [{"$key": "bank", "code": "1100", "name": "Bank", "parent": "@equity"}]
    })"),
                                    std::nullopt, true);
  ASSERT_TRUE(second) << second.error();
  // Two links, two journals and one ledger account; the row with the unusable key counts too.
  EXPECT_EQ(*second, 5u);
  const std::uint64_t bank = *adm.shipped("ledger_account", "bank");
  FoundTable ledger = adm.table("ledger_account");
  // A reference to an open choice of table holds the table's number besides the row, while the
  // plain references below hold only the row.
  EXPECT_EQ(adm.cell("link", 1, "target"), Value(Value::AnyReference{ledger.number, bank}));
  EXPECT_EQ(adm.cell("journal", 1, "account"), Value(Value::Reference{equity}));
  EXPECT_EQ(adm.cell("ledger_account", bank, "parent"), Value(Value::Reference{equity}));
  // A key that is not a text is no key: the row is written but not recorded.
  EXPECT_EQ(adm.rows("journal").size(), 2u);
  // equity from the first batch and bank from the second. Rows without a usable key add nothing
  // here.
  EXPECT_EQ(adm.rows("shipped").size(), 2u);

  // A key the product shipped may not name another row.
  auto third = record_shipped_rows(*adm.engine, adm.key, caller({}),
                                   batch_of(R"({"ledger_account": [{"$key": "bank", "code": "9", "name": "Again"}]})"),
                                   std::nullopt, false);
  // The batch itself asks for no recording, yet the key is still compared with those recorded
  // earlier.
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "ledger_account: $bank names a row the product ships");
}

// A single table has one row, so each entry is merged into row 1. The count is of the rows in the
// batch, 3, not of the rows stored, 1. A later entry replaces only the cells it names: name ends
// as Second, while language stays from the first.
TEST(RowsFromJsonWriting, SingleTableRowsMergeIntoRowOne) {
  Administration adm;
  auto wrote = record_shipped_rows(*adm.engine, adm.key, caller({"owner"}), batch_of(R"({
      "settings": [{"name": "First", "language": "nl"}, {"name": "Second"}, {"note": "kept"}]
    })"),
                                   std::nullopt, false);
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_EQ(*wrote, 3u);
  ASSERT_EQ(adm.rows("settings").size(), 1u);
  EXPECT_EQ(adm.cell("settings", 1, "name"), Value(Value::Text{"Second"}));
  EXPECT_EQ(adm.cell("settings", 1, "language"), Value(Value::Text{"nl"}));
  EXPECT_EQ(adm.cell("settings", 1, "note"), Value(Value::Text{"kept"}));
}

TEST(RowsFromJsonWriting, LanguagesPickTheirText) {
  const boost::json::object row = boost::json::parse(
      R"({"name": {"nl": "Eigen vermogen", "en": "Equity"}, "code": {"nl": "x"}, "parent": 1})").as_object();
  Administration adm;
  const Table table = adm.table("ledger_account").table;
  // code has no English text and falls back to the one it does have. parent is not an object and
  // passes through unchanged.
  EXPECT_EQ(boost::json::serialize(localize_cells(row, table, "en")),
            R"({"name":"Equity","code":"x","parent":1})");
  // No cell has German, so both fall back to the Dutch text, which stands first in name.
  EXPECT_EQ(boost::json::serialize(localize_cells(row, table, "de")),
            R"({"name":"Eigen vermogen","code":"x","parent":1})");
  // An object without any member gives null.
  EXPECT_EQ(boost::json::serialize(localize_cells(boost::json::parse(R"({"name": {}})").as_object(), table, "en")),
            R"({"name":null})");
}

TEST(RowsFromJsonWriting, RecordingNeedsTheShippedTable) {
  Release release = shipping_test::make_release();
  // Taken out before the engine is opened, so the engine's schema has no place to record shipped
  // rows.
  std::erase_if(release.tables, [](const Table& t) { return t.name == "shipped"; });
  const std::string dir = release_test::make_temp_dir();
  auto engine = open_engine(dir, "administration", ReleaseSchema{release.version, clone_tables(release.tables), {}});
  ASSERT_TRUE(engine);
  SealingKey key{};
  // The row has no $key, so there would be nothing to record, but asking for recording is already
  // enough for the refusal.
  auto wrote = record_shipped_rows(**engine, key, caller({}),
                                   batch_of(R"({"ledger_account": [{"code": "1", "name": "A"}]})"), std::nullopt, true);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "the release has no shipped table to record the product's rows in");
  // Without recording the same engine accepts a row, even one that carries a $key.
  auto plain = record_shipped_rows(**engine, key, caller({}),
                                   batch_of(R"({"ledger_account": [{"$key": "a", "code": "1", "name": "A"}]})"),
                                   std::nullopt, false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, 1u);
  // Destroys the engine before its directory is removed, so it does not outlive its own files.
  engine->reset();
  std::filesystem::remove_all(dir);
}

// The shipped table stores the table by name, while the map is keyed by table number and key, so
// each name has to be looked up in the release.
TEST(RowsFromJsonWriting, ShippedKeysMapTableAndKeyToTheRow) {
  Administration adm;
  const FoundTable ledger = adm.table("ledger_account");
  const std::uint64_t cash = adm.insert("ledger_account", {{"code", Value::Text{"1000"}}, {"name", Value::Text{"Kas"}}});
  adm.insert("shipped", {{"table", Value::Text{"ledger_account"}}, {"key", Value::Code{"cash"}},
                         {"row", Value::AnyReference{ledger.number, cash}}});
  // A row naming a table the release lacks is passed over.
  adm.insert("shipped", {{"table", Value::Text{"warehouse"}}, {"key", Value::Code{"main"}},
                         {"row", Value::AnyReference{ledger.number, cash}}});
  const KeyMap keys = shipped_key_map(begin_read(*adm.engine, shipping_test::system_context()));
  // One entry remains: the table number with "cash" leads to the row number alone, taken from the
  // reference in the row column.
  EXPECT_EQ(keys, (KeyMap{{{ledger.number, "cash"}, cash}}));
}

}  // namespace
}  // namespace tarnivel
