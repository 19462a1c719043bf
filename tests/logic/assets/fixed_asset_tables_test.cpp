/*
 * Tests the lookup of the asset tables and the two helpers that read through it, one summing an
 * asset's revaluations and one resolving its group's ledger accounts. The books are built from
 * release texts, some with a column or a table taken out, which separates what is required from
 * what is optional. A required part that is absent leaves the caller with no result, while an
 * absent optional part gives an empty member or zero totals.
 */
#include "logic/assets/fixed_asset_tables.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_actions.h"
#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::fixed_asset_tables_test {
namespace {

using namespace fixed_asset_test;

TEST(FixedAssetTables, AnIncompleteAssetTableSilencesTheModule) {
  for (const char* column : {"start", "cost"}) {
    // The books are rebuilt for each column, so only one is absent at a time and the loss of
    // either is shown to be enough.
    AssetBooks books(asset_release_text(
        [&](boost::json::object& tables) { tables["asset"].as_object()["columns"].as_object().erase(column); }));
    auto reader = begin_read(*books.engine, system_context());
    EXPECT_FALSE(load_asset_tables(reader.catalogue().tables)) << column;
    // The hook neither numbers nor totals: the number must be given, the book value
    // keeps its default.
    const std::uint64_t asset =
        books.asset("2024-01-10", "100.00", {{"life", months(2)}, {"number", Value::SerialNumber{"VA2024-", 7, 4}}});
    EXPECT_EQ(serial(books.cell_of("asset", asset, "number")), "VA2024-0007") << column;
    EXPECT_EQ(words(books.cell_of("asset", asset, "book_value")), "0.00") << column;
    // The asset row exists, yet the action answers "missing" without a column, because the tables
    // it works on cannot be loaded.
    auto activated = books.call(activate_asset, asset);
    ASSERT_FALSE(activated) << column;
    EXPECT_EQ(body(activated.error()), R"({"code":"missing","params":{},"column":null})") << column;
  }
}

TEST(FixedAssetTables, WithoutRevaluationsTheBooksStillWork) {
  AssetBooks books(module_release_text({"asset_group", "asset", "depreciation"}, kAssetExtras));
  const AssetTables tables = books.tables();
  EXPECT_FALSE(tables.revaluations);
  const std::uint64_t asset = books.asset("2024-01-10", "120.00", {{"life", months(12)}});
  EXPECT_EQ(serial(books.cell_of("asset", asset, "number")), "VA2024-0001");
  ASSERT_TRUE(books.call(activate_asset, asset));
  EXPECT_EQ(books.plan(asset).size(), 12u);
  auto w = books.write();
  // An absent revaluation table gives totals of zero and not nullopt, the same answer as for an
  // asset that was never revalued.
  const std::optional<RevaluationTotals> totals = sum_asset_revaluations(w, tables, asset);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->appreciations, 0);
  EXPECT_EQ(totals->write_downs, 0);
}

TEST(FixedAssetTables, RevaluationsCountBySizeInTheDirectionOfTheirKind) {
  AssetBooks books;
  const std::uint64_t asset = books.asset("2024-01-10", "1000.00");
  for (const auto& [kind, size] :
       {std::pair{"write_down", "-50.00"}, std::pair{"appreciation", "-20.00"}, std::pair{"appreciation", "30.00"}})
    books.insert("asset_revaluation", {{"asset", ref(asset)},
                                       {"date", day("2024-02-01")},
                                       {"kind", books.choice("asset_revaluation", "kind", kind)},
                                       {"amount", amount(size)}});
  auto w = books.write();
  const std::optional<RevaluationTotals> totals = sum_asset_revaluations(w, books.tables(), asset);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->appreciations, 5000);
  EXPECT_EQ(totals->write_downs, 5000);
  EXPECT_EQ(words(books.cell_of("asset", asset, "book_value")), "1000.00");
  EXPECT_EQ(words(books.cell_of("asset", asset, "depreciated")), "50.00");
}

TEST(FixedAssetTables, AGroupNeedsThreeAccountsAndMayLackTheDisposalAccount) {
  AssetBooks books;
  const std::uint64_t bare = books.group("BARE", {{"disposal_account", Value()}});
  const AssetTables tables = books.tables();
  auto w = books.write();
  // This row is built in memory and never inserted; its group cell is enough to reach the
  // accounts.
  const std::vector<Value> in_bare = make_row(tables.assets.table, {{"group", ref(bare)}});
  const std::optional<GroupAccounts> accounts = read_asset_group_accounts(w, tables, in_bare);
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->asset, books.asset_account);
  EXPECT_EQ(accounts->depreciation, books.accumulated);
  EXPECT_EQ(accounts->depreciation_cost, books.depreciation_cost);
  EXPECT_FALSE(accounts->disposal);
  // A group id without a row and an empty group cell both give nullopt, whereas the empty disposal
  // account above leaves just that one member unset.
  EXPECT_FALSE(read_asset_group_accounts(w, tables, make_row(tables.assets.table, {{"group", ref(999)}})));
  EXPECT_FALSE(read_asset_group_accounts(w, tables, make_row(tables.assets.table, {})));
}

}  // namespace
}  // namespace tarnivel
