/*
 * Checks how a fixed asset is taken into use and how its planned depreciation is then posted.
 * Activation runs by action name, its answer is reduced to a text that is empty on success, and
 * the tests read back the asset's state, its plans, the purchase line and the entries. Posting is
 * tested with a cut-off date and without one, next to a draft asset whose rows have to stay
 * planned. Some checks pick depreciation rows by position, so the order in which assets are
 * planned matters.
 */
#include "logic/assets/fixed_asset_actions.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::fixed_asset_actions_test {
namespace {

using namespace fixed_asset_test;

// GoogleTest builds a new fixture object for each test, so the books, accounts and row ids of one
// test are not shared with another.
class FixedAssetActions : public ::testing::Test {
 protected:
  AssetBooks books;

  // Returns the error as JSON text, so one string comparison covers the code, the parameters and
  // the column of a refusal.
  std::string activate(std::uint64_t asset) {
    auto done = books.run("activate_asset", asset);
    return done ? "" : body(done.error());
  }
  // A purchase line on the creditors account, of a document that is booked or not.
  std::uint64_t purchase_line(bool booked) {
    // Stays Null for an unbooked document; the document's entry cell is what sets the two cases
    // apart.
    Value entry;
    if (booked) entry = ref(*books.book(books.general, "2024-03-01", {line(books.creditors, 100), line(books.asset_account, -100)}));
    const std::uint64_t document = books.insert("purchase_document", {{"entry", entry}});
    return books.insert("purchase_line", {{"document", ref(document)}, {"account", ref(books.creditors)}});
  }
  // Covers the rows of all assets and both books in table order, without naming the asset, so
  // callers have to know which asset was planned first.
  std::vector<std::string> states_of_rows() {
    FoundTable t = books.table("depreciation");
    std::vector<std::string> out;
    for (const Row& row : books.rows("depreciation"))
      out.push_back(words(cell(t.table, row, "period")) + " " + std::string(*enum_choice_of(t.table, row.values, "state")));
    return out;
  }
};

TEST_F(FixedAssetActions, ActivatingPlansBothBooks) {
  // The fiscal method is set explicitly here so that a fiscal plan is expected beside the
  // commercial one, 12 monthly rows in each.
  const std::uint64_t asset = books.asset("2024-03-10", "1200.00",
                                          {{"life", months(12)},
                                           {"fiscal_method", books.choice("asset", "fiscal_method", "straight_line")}});
  EXPECT_EQ(activate(asset), "");
  EXPECT_EQ(books.choice_of("asset", asset, "state"), "active");
  EXPECT_EQ(books.plan(asset).size(), 12u);
  EXPECT_EQ(books.plan(asset, "fiscal").size(), 12u);
  // The asset has no purchase line, so there is no cost to transfer, and planning alone books
  // nothing.
  EXPECT_TRUE(books.rows("entry").empty());
  // Only a draft is taken into use.
  EXPECT_EQ(activate(asset), R"({"code":"state","params":{},"column":null,"state":"active"})");
  // A schedule that cannot be made keeps the asset a draft.
  const std::uint64_t unplannable = books.asset("2024-03-10", "100.00");
  EXPECT_EQ(activate(unplannable), R"({"code":"required","params":{},"column":"life"})");
  EXPECT_EQ(books.choice_of("asset", unplannable, "state"), "draft");
}

TEST_F(FixedAssetActions, ThePurchaseCostMovesToTheAssetAccount) {
  // A line already on the asset account: nothing to move.
  const std::uint64_t on_account = books.insert("purchase_line", {{"account", ref(books.asset_account)}});
  const std::uint64_t first = books.asset("2024-03-10", "100.00", {{"life", months(1)}, {"purchase_line", ref(on_account)}});
  EXPECT_EQ(activate(first), "");
  EXPECT_TRUE(books.entries_of("asset", first).empty());

  // A purchase not booked yet: the line is pointed at the asset account.
  const std::uint64_t unbooked = purchase_line(false);
  const std::uint64_t second = books.asset("2024-03-10", "100.00", {{"life", months(1)}, {"purchase_line", ref(unbooked)}});
  EXPECT_EQ(activate(second), "");
  EXPECT_EQ(books.cell_of("purchase_line", unbooked, "account"), ref(books.asset_account));
  EXPECT_TRUE(books.entries_of("asset", second).empty());

  // A booked purchase: a transfer dated the purchase day.
  const std::uint64_t booked = purchase_line(true);
  const std::uint64_t third = books.asset("2024-03-10", "100.00", {{"life", months(1)}, {"purchase_line", ref(booked)}});
  EXPECT_EQ(activate(third), "");
  // The booked line keeps its account; the cost moves through a separate entry whose source is the
  // asset.
  EXPECT_EQ(books.cell_of("purchase_line", booked, "account"), ref(books.creditors));
  const std::vector<std::uint64_t> entries = books.entries_of("asset", third);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(books.entry_lines(entries[0]), (std::vector<std::string>{"#" + std::to_string(books.asset_account) + " 100.00",
                                                                     "#" + std::to_string(books.creditors) + " -100.00"}));
  // The purchase itself was booked on 2024-03-01, so this date can only match the asset's own
  // purchase day.
  EXPECT_EQ(books.cell_of("entry", entries[0], "date"), day("2024-03-10"));
}

TEST_F(FixedAssetActions, ActivationRefusals) {
  const std::uint64_t booked = purchase_line(true);
  // The purchase is booked first; turning the journal into a bank journal afterwards leaves the
  // transfer without a general journal.
  ASSERT_TRUE(books.change("journal", books.general, {{"type", books.choice("journal", "type", "bank")}}));
  const std::uint64_t asset = books.asset("2024-03-10", "100.00", {{"life", months(1)}, {"purchase_line", ref(booked)}});
  EXPECT_EQ(activate(asset), R"({"code":"invalid","params":{"why":"no general journal"},"column":null})");
  EXPECT_EQ(books.choice_of("asset", asset, "state"), "draft");
  // A refused activation must leave no part of a plan behind.
  EXPECT_TRUE(books.rows("depreciation").empty());

  // The journal is still of type bank, so the next answer also shows that a missing account is
  // reported ahead of a missing journal.
  ASSERT_TRUE(books.change("purchase_line", booked, {{"account", Value()}}));
  EXPECT_EQ(activate(asset),
            R"({"code":"invalid","params":{"why":"the purchase line names no account"},"column":"purchase_line"})");

  const std::uint64_t bare = books.group("BARE");
  ASSERT_TRUE(books.change("asset_group", bare, {{"depreciation_account", Value()}}).has_value() == false);
  // Calls the handler directly, without the runner's state checks, so the refusal for an absent
  // row comes from the handler itself.
  auto no_row = books.call(activate_asset, std::nullopt);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(body(no_row.error()), R"({"code":"missing","params":{},"column":null})");
}

TEST_F(FixedAssetActions, DepreciatePostsWhatIsDueOfActiveAssets) {
  const std::uint64_t active = books.asset("2024-01-10", "300.00", {{"life", months(3)}});
  ASSERT_EQ(activate(active), "");
  const std::uint64_t draft = books.asset("2024-01-10", "300.00", {{"life", months(3)}});
  // Planned without being activated, so this asset has due rows that only its draft state keeps
  // from being posted.
  ASSERT_TRUE(books.schedule(draft));

  // A date before every planned row changes nothing.
  ASSERT_TRUE(books.call(depreciate, std::nullopt, R"({"date": "2023-12-31"})"));
  EXPECT_EQ(books.plan(active)[0], "2024-01 100.00 200.00 planned");
  // The cut-off day itself is included, the day after is not.
  ASSERT_TRUE(books.call(depreciate, std::nullopt, R"({"date": "2024-02-29"})"));
  EXPECT_EQ(states_of_rows(), (std::vector<std::string>{"2024-01 posted", "2024-02 posted", "2024-03 planned",
                                                        "2024-01 planned", "2024-02 planned", "2024-03 planned"}));
  // Two of the three rows of 100.00 are posted: 300.00 - 200.00 = 100.00.
  EXPECT_EQ(words(books.cell_of("asset", active, "book_value")), "100.00");
  // Index 1 is the active asset's February row, as that asset was planned first; posting makes one
  // entry per row, not one for the run.
  EXPECT_EQ(books.entries_of("depreciation", books.rows("depreciation")[1].id).size(), 1u);

  // Without a date: everything due up to today, which moves the asset to fully depreciated.
  auto run = books.run("depreciate", std::nullopt);
  ASSERT_TRUE(run) << body(run.error());
  EXPECT_EQ(books.choice_of("asset", active, "state"), "fully_depreciated");
  // Index 3 is the draft asset's first row, after the three of the active asset.
  EXPECT_EQ(states_of_rows()[3], "2024-01 planned");

  auto bad = books.call(depreciate, std::nullopt, R"({"date": "morgen"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().column(), std::optional<std::string>("date"));
}

}  // namespace
}  // namespace tarnivel
