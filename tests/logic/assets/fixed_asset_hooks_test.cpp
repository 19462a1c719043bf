/*
 * Checks what committing assets, depreciation rows and revaluations sets off: numbers are given,
 * rates filled in or limited, ledger entries booked, totals kept and frozen rows refused. The
 * tests write through AssetBooks, then read the stored cells back or compare the text of the
 * refusal. Where an asset in use is needed, active_asset takes it through its steps in order,
 * since rows have to be planned before they can be posted. The posting or disposal under test is
 * then a plain change of a state cell, and its bookkeeping is looked up through entries_of.
 */
#include "logic/assets/fixed_asset_hooks.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::fixed_asset_hooks_test {
namespace {

using namespace fixed_asset_test;

class FixedAssetHooks : public ::testing::Test {
 protected:
  // Google Test builds the fixture anew for each test, so numbering starts again at 0001 and no
  // test sees another's rows.
  AssetBooks books;

  Value state(std::string_view name) { return books.choice("asset", "state", name); }
  std::string number_of(std::uint64_t asset) { return serial(books.cell_of("asset", asset, "number")); }
  std::string money_of(std::uint64_t asset, std::string_view column) {
    return words(books.cell_of("asset", asset, column));
  }
  // An active asset with its commercial book planned (and posted through `posted`).
  std::uint64_t active_asset(std::string_view cost, Cells cells, std::optional<std::string_view> posted = {}) {
    // The checks in this helper are EXPECT because ASSERT cannot be used in a function that
    // returns a value. After a failed step it runs on and still returns the id.
    const std::uint64_t asset = books.asset("2024-01-10", cost, cells);
    EXPECT_TRUE(books.change("asset", asset, {{"state", state("active")}}));
    EXPECT_TRUE(books.schedule(asset));
    if (posted) {
      EXPECT_TRUE(books.post_through(asset, *posted));
    }
    return asset;
  }
  // Looks a row up by asset, period and book together, since both books can hold a row for the
  // same month. The period must be one that parse_period accepts. The result is 0 when no row
  // matches.
  std::uint64_t row_of(std::uint64_t asset, std::string_view period, std::string_view book = "commercial") {
    const AssetTables t = books.tables();
    for (const Row& row : books.rows("depreciation"))
      if (cell(t.depreciation.table, row, "asset") == ref(asset) &&
          cell(t.depreciation.table, row, "period") == Value(*parse_period(period)) &&
          *enum_choice_of(t.depreciation.table, row.values, "book") == book)
        return row.id;
    return 0;
  }
};

TEST_F(FixedAssetHooks, AssetsAreNumberedByTheirPurchaseYear) {
  // The second asset is bought earlier in the year than the first and still gets 0002: within a
  // year the order of writing counts, not the date. 2025 has a count of its own and starts at
  // 0001.
  const std::uint64_t first = books.asset("2024-05-10", "100.00");
  const std::uint64_t second = books.asset("2024-01-02", "100.00");
  const std::uint64_t next_year = books.asset("2025-02-01", "100.00");
  EXPECT_EQ(number_of(first), "VA2024-0001");
  EXPECT_EQ(number_of(second), "VA2024-0002");
  EXPECT_EQ(number_of(next_year), "VA2025-0001");
  // Two in one transaction see each other's numbers.
  FoundTable assets = books.table("asset");
  // Both rows are added before the commit, so the second number cannot come from stored rows
  // alone; it has to take the other row of the same transaction into account.
  auto w = books.write();
  std::vector<std::uint64_t> both;
  for (int i = 0; i < 2; ++i)
    both.push_back(add_row(w, assets.number,
                           make_row(assets.table, {{"name", text("Stoel")}, {"group", ref(books.machines)},
                                                   {"purchased", day("2024-06-01")}, {"start", day("2024-06-01")},
                                                   {"cost", amount("50.00")}})));
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  EXPECT_EQ(number_of(both[0]), "VA2024-0003");
  EXPECT_EQ(number_of(both[1]), "VA2024-0004");
}

TEST_F(FixedAssetHooks, AnAssetTakesTheGroupsRateAndLife) {
  // The group is given a rate and no life, so the asset must end up with 0.2 and an empty life.
  const std::uint64_t fifths = books.group("INV", {{"rate", percentage("0.2")}});
  const std::uint64_t asset = books.asset("2024-05-10", "100.00", {{"group", ref(fifths)}});
  EXPECT_EQ(books.cell_of("asset", asset, "rate"), percentage("0.2"));
  EXPECT_TRUE(books.cell_of("asset", asset, "life").is_null());
  // An own rate is kept.
  const std::uint64_t own = books.asset("2024-05-10", "100.00", {{"group", ref(fifths)}, {"rate", percentage("0.1")}});
  EXPECT_EQ(books.cell_of("asset", own, "rate"), percentage("0.1"));
  // A draft asset without rows is totalled too.
  EXPECT_EQ(money_of(asset, "book_value"), "100.00");
  EXPECT_EQ(money_of(asset, "fiscal_book_value"), "100.00");
}

TEST_F(FixedAssetHooks, TheFiscalRateOfAStraightLineIsLimited) {
  const std::uint64_t goodwill = books.group("GOOD");
  FoundTable groups = books.table("asset_group");
  // This row ties the key fixed_assets.goodwill to the group made above. The cases below expect 10
  // % for that group and 20 % for the machines.
  books.insert("shipped", {{"table", text("asset_group")}, {"key", code("fixed_assets.goodwill")},
                           {"row", Value::AnyReference{groups.number, goodwill}}});
  const Value straight = books.choice("asset", "fiscal_method", "straight_line");
  const Value declining = books.choice("asset", "fiscal_method", "declining");
  const std::string above_20 =
      R"x({"code":"invalid","params":{"type":"Percentage","why":"at most 20 % a year (Wet IB 2001 art. 3.30 lid 2)"},"column":"fiscal_rate"})x";
  const std::string above_10 =
      R"x({"code":"invalid","params":{"type":"Percentage","why":"at most 10 % a year (Wet IB 2001 art. 3.30 lid 2)"},"column":"fiscal_rate"})x";
  struct Case {
    std::uint64_t group;
    Value method;
    const char* rate;
    std::string refusal;
  };
  // The limits themselves are allowed: 0.2 passes and 0.200001 does not, and for goodwill 0.1
  // passes where 0.15 does not. The declining case takes 0.5 in the same machines group, so the
  // limit depends on the method as well as on the group.
  const Case cases[] = {
      {books.machines, straight, "0.2", ""},      {books.machines, straight, "0.200001", above_20},
      {goodwill, straight, "0.1", ""},            {goodwill, straight, "0.15", above_10},
      {books.machines, declining, "0.5", ""},
  };
  FoundTable assets = books.table("asset");
  for (const Case& c : cases) {
    // Each case has its own transaction, so a refused asset does not take the others down with it.
    // An empty refusal in the table stands for a commit that succeeds.
    auto w = books.write();
    add_row(w, assets.number,
            make_row(assets.table, {{"name", text("x")}, {"group", ref(c.group)}, {"purchased", day("2024-01-01")},
                                    {"start", day("2024-01-01")}, {"cost", amount("10.00")},
                                    {"fiscal_method", c.method}, {"fiscal_rate", percentage(c.rate)}}));
    auto done = books.commit_answer(std::move(w));
    EXPECT_EQ(done ? "" : body(done.error()), c.refusal) << c.rate;
  }
}

TEST_F(FixedAssetHooks, PostingACommercialRowBooksItAndKeepsTheTotals) {
  const std::uint64_t centre = books.insert("cost_centre", {{"code", code("PROD")}});
  const std::uint64_t asset =
      active_asset("10000.00", {{"method", books.choice("asset", "method", "declining")}, {"rate", percentage("0.25")},
                                {"cost_centre", ref(centre)}});
  // The first month of a declining 25 % a year is 10000.00 x 0.25 / 12 = 208.33. January counts as
  // a whole month, although the asset was bought on the 10th.
  const std::uint64_t january = row_of(asset, "2024-01");
  // The test only changes the state; the entry, its link on the row and the asset's totals all
  // have to come from the commit.
  ASSERT_TRUE(books.change("depreciation", january, {{"state", books.choice("depreciation", "state", "posted")}}));

  const std::vector<std::uint64_t> entries = books.entries_of("depreciation", january);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(books.cell_of("depreciation", january, "entry"), ref(entries[0]));
  // Debits are positive and credits negative, so the two lines cancel out.
  EXPECT_EQ(books.entry_lines(entries[0]), (std::vector<std::string>{"#" + std::to_string(books.depreciation_cost) + " 208.33",
                                                                     "#" + std::to_string(books.accumulated) + " -208.33"}));
  FoundTable entry = books.table("entry");
  const Row booked = *books.row("entry", entries[0]);
  // The entry is dated on the last day of the row's period, not on the day of posting.
  EXPECT_EQ(cell(entry.table, booked, "date"), day("2024-01-31"));
  EXPECT_EQ(cell(entry.table, booked, "description"), text("Machine"));
  FoundTable lines = books.table("ledger_line");
  // No filter is needed here: this is the only posting in these books, so every ledger line
  // belongs to it. Both lines must carry the asset's cost centre, and its number as their
  // document.
  for (const Row& line : books.rows("ledger_line")) {
    EXPECT_EQ(cell(lines.table, line, "cost_centre"), ref(centre));
    EXPECT_EQ(cell(lines.table, line, "document"), text("VA2024-0001"));
  }
  // What is left is 10000.00 - 208.33 = 9791.67.
  EXPECT_EQ(money_of(asset, "depreciated"), "208.33");
  EXPECT_EQ(money_of(asset, "book_value"), "9791.67");
  EXPECT_EQ(money_of(asset, "fiscal_book_value"), "9791.67");  // fiscal_method same
}

TEST_F(FixedAssetHooks, AFiscalRowIsNotBooked) {
  const std::uint64_t asset = active_asset("1200.00", {{"life", months(12)},
                                                       {"fiscal_method", books.choice("asset", "fiscal_method", "straight_line")}});
  // active_asset plans the commercial book only, so the fiscal rows need a schedule call of their
  // own before they can be posted.
  ASSERT_TRUE(books.schedule(asset, "fiscal"));
  ASSERT_TRUE(books.post_through(asset, "2024-02", "fiscal"));
  EXPECT_TRUE(books.rows("entry").empty());
  // Twelve months would make 100.00 a month, but the yearly limit brings that down to 20.00, hence
  // 40.00 after January and February.
  EXPECT_EQ(money_of(asset, "fiscal_depreciated"), "40.00");  // capped at 1200 x 20 % / 12
  EXPECT_EQ(money_of(asset, "fiscal_book_value"), "1160.00");
  // The commercial rows are planned but not posted, so this value has not moved.
  EXPECT_EQ(money_of(asset, "book_value"), "1200.00");
}

TEST_F(FixedAssetHooks, ThePostingOfTheLastRowMakesTheAssetFullyDepreciated) {
  // (300.00 - 30.00) / 3 makes 90.00 a month. After February 180.00 is written off and one row is
  // still planned, so the asset must stay active; March takes it down to the residual of 30.00.
  const std::uint64_t asset = active_asset("300.00", {{"life", months(3)}, {"residual", amount("30.00")}}, "2024-02");
  EXPECT_EQ(books.choice_of("asset", asset, "state"), "active");
  ASSERT_TRUE(books.post_through(asset, "2024-03"));
  EXPECT_EQ(books.choice_of("asset", asset, "state"), "fully_depreciated");
  EXPECT_EQ(money_of(asset, "book_value"), "30.00");
}

TEST_F(FixedAssetHooks, SellingBooksTheDisposal) {
  // 10000.00 over twenty months is 500.00 a month, so the eight rows from January to August make
  // 4000.00.
  const std::uint64_t asset = active_asset("10000.00", {{"life", months(20)}}, "2024-08");
  ASSERT_EQ(money_of(asset, "depreciated"), "4000.00");
  FoundTable revaluations = books.table("asset_revaluation");
  // The revaluation is inserted without an entry and still counts in the total: 10000.00 - 4000.00
  // + 500.00 = 6500.00.
  books.insert("asset_revaluation", {{"asset", ref(asset)}, {"date", day("2024-09-01")},
                                     {"kind", books.choice("asset_revaluation", "kind", "appreciation")},
                                     {"amount", amount("500.00")}});
  EXPECT_EQ(money_of(asset, "book_value"), "6500.00");

  ASSERT_TRUE(books.change("asset", asset, {{"state", state("sold")}}));
  // The change gave no disposal date, so the current day is filled in.
  EXPECT_EQ(books.cell_of("asset", asset, "disposed_on"), Value::Date{books.today()});
  EXPECT_EQ(books.plan(asset).size(), 8u);  // the posted rows stay, the planned ones go
  const std::vector<std::uint64_t> entries = books.entries_of("asset", asset);
  ASSERT_EQ(entries.size(), 1u);
  // The entry clears the asset from the books. The 4000.00 written off is taken back, the asset
  // account gives up cost and appreciation together, 10000.00 + 500.00, and the 6500.00 still on
  // the books goes to the disposal account.
  EXPECT_EQ(books.entry_lines(entries[0]),
            (std::vector<std::string>{"#" + std::to_string(books.accumulated) + " 4000.00",
                                      "#" + std::to_string(books.disposal_account) + " 6500.00",
                                      "#" + std::to_string(books.asset_account) + " -10500.00"}));
  (void)revaluations;
  // An asset that is written as sold from the start books nothing.
  const std::uint64_t sold = books.asset("2024-01-10", "100.00", {{"state", state("sold")}});
  // So it is the change into sold that books a disposal, not the state by itself.
  EXPECT_TRUE(books.entries_of("asset", sold).empty());
}

TEST_F(FixedAssetHooks, DisposingRefusals) {
  // The account is set to null on purpose, which leaves the disposal nowhere to book the remaining
  // value.
  const std::uint64_t bare = books.group("BARE", {{"disposal_account", Value()}});
  const std::uint64_t asset = active_asset("100.00", {{"life", months(4)}, {"group", ref(bare)}},
                                           std::optional<std::string_view>{"2024-01"});
  auto refused = books.change("asset", asset, {{"state", state("disposed")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            R"({"code":"invalid","params":{"type":"Reference","why":"its group names no disposal account"},"column":"group"})");
  // The refusal undoes the change as a whole, so the asset is still active.
  EXPECT_EQ(books.choice_of("asset", asset, "state"), "active");
}

TEST_F(FixedAssetHooks, PostingWithoutAGeneralJournalIsRefused) {
  // These books are separate from the fixture's. Their general journal is turned into a bank
  // journal, after which planning still succeeds and only the posting is refused.
  AssetBooks bare;
  ASSERT_TRUE(bare.change("journal", bare.general, {{"type", bare.choice("journal", "type", "bank")}}));
  const std::uint64_t asset = bare.asset("2024-01-10", "120.00", {{"life", months(12)}});
  ASSERT_TRUE(bare.schedule(asset));
  auto refused = bare.post_through(asset, "2024-01");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            R"({"code":"invalid","params":{"type":"Reference","why":"no general journal to post in"},"column":"entry"})");
}

TEST_F(FixedAssetHooks, PostedRowsAndBookedRevaluationsAreFrozen) {
  const std::uint64_t asset = active_asset("1200.00", {{"life", months(12)}}, "2024-01");
  const std::uint64_t posted = row_of(asset, "2024-01");
  const std::uint64_t planned = row_of(asset, "2024-02");
  const std::string frozen = R"({"code":"state","params":{},"column":null,"state":"posted"})";
  // Changing and removing a posted row get the same refusal, while the planned row of the next
  // month accepts both. It is the row's own state that freezes it, not that of its asset or plan.
  auto changed = books.change("depreciation", posted, {{"amount", amount("1.00")}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(body(changed.error()), frozen);
  auto removed = books.remove("depreciation", posted);
  ASSERT_FALSE(removed);
  EXPECT_EQ(body(removed.error()), frozen);
  EXPECT_TRUE(books.change("depreciation", planned, {{"amount", amount("1.00")}}));
  EXPECT_TRUE(books.remove("depreciation", planned));

  // January's entry is borrowed to make the first revaluation count as booked. The second has the
  // same date, kind and amount but no entry, so the entry alone decides which of them is frozen.
  const std::uint64_t entry = books.entries_of("depreciation", posted).front();
  const std::uint64_t booked = books.insert("asset_revaluation",
                                            {{"asset", ref(asset)}, {"date", day("2024-02-01")},
                                             {"kind", books.choice("asset_revaluation", "kind", "write_down")},
                                             {"amount", amount("5.00")}, {"entry", ref(entry)}});
  const std::uint64_t loose = books.insert("asset_revaluation",
                                           {{"asset", ref(asset)}, {"date", day("2024-02-01")},
                                            {"kind", books.choice("asset_revaluation", "kind", "write_down")},
                                            {"amount", amount("5.00")}});
  auto edited = books.change("asset_revaluation", booked, {{"amount", amount("6.00")}});
  ASSERT_FALSE(edited);
  EXPECT_EQ(body(edited.error()), frozen);
  EXPECT_TRUE(books.change("asset_revaluation", loose, {{"amount", amount("6.00")}}));
  EXPECT_TRUE(books.remove("asset_revaluation", loose));
}

}  // namespace
}  // namespace tarnivel
