/*
 * Checks the actions that revalue an asset and split one in two. Each test takes an asset into
 * use, where activating it also makes the plan, optionally posts some months, runs the action and
 * reads back rows, totals and ledger lines. After a revaluation the planned rows must add up to
 * what is left to write off; after a split the two assets must together hold what the one held.
 * Refused actions must leave no rows behind.
 */
#include "logic/assets/fixed_asset_revaluation.h"

#include <gtest/gtest.h>

#include "logic/assets/fixed_asset_fixture.h"

namespace tarnivel::fixed_asset_revaluation_test {
namespace {

using namespace fixed_asset_test;
using Lines = std::vector<std::string>;

class FixedAssetRevaluation : public ::testing::Test {
 protected:
  AssetBooks books;

  // An asset of 1,200.00 over twelve months from January 2024, taken into use, with the
  // commercial rows through `posted` posted.
  std::uint64_t active_asset(std::string_view cost = "1200.00", Cells cells = {{"life", months(12)}},
                             std::optional<std::string_view> posted = std::nullopt) {
    const std::uint64_t asset = books.asset("2024-01-10", cost, cells);
    // activate_asset sets the state and makes the commercial plan in one go, so no separate
    // schedule call is needed before posting.
    auto activated = books.run("activate_asset", asset);
    EXPECT_TRUE(activated) << body(activated.error());
    if (posted) {
      EXPECT_TRUE(books.post_through(asset, *posted));
    }
    return asset;
  }
  // Gives an empty text when the action succeeds and the error body otherwise, so success and
  // refusal are compared in the same way.
  std::string answer(std::string_view action, std::uint64_t asset, std::string_view params) {
    auto done = books.run(action, asset, params);
    return done ? "" : body(done.error());
  }
  // Builds a line in the form that entry_lines returns, with debits positive and credits negative.
  std::string account_line(std::uint64_t account, std::string_view amount_text) {
    return "#" + std::to_string(account) + " " + std::string(amount_text);
  }
  std::vector<Row> revaluations() { return books.rows("asset_revaluation"); }
  Value revaluation_cell(const Row& row, std::string_view column) {
    return cell(books.table("asset_revaluation").table, row, column);
  }
  // Adds up what the plan still has to write off, in cents: 80000 stands for 800.00. Posted rows
  // are left out, as their amounts are already in the asset's totals.
  i128 planned_sum(std::uint64_t asset, std::string_view book = "commercial") {
    const AssetTables t = books.tables();
    // A new read is begun on every call, so the sum includes what the last action committed.
    auto reader = begin_read(*books.engine, system_context());
    i128 sum = 0;
    for (const Row& row : depreciation_rows_of_book(reader, t, asset, book))
      if (is_choice(t.depreciation.table, row.values, "state", "planned"))
        sum += cell_decimal(cell(t.depreciation.table, row, "amount"));
    return sum;
  }
};

TEST_F(FixedAssetRevaluation, AWriteDownIsBookedAndThePlanFollowsIt) {
  // Three rows of 100.00 are posted, which leaves 900.00 of the 1200.00.
  const std::uint64_t asset = active_asset("1200.00", {{"life", months(12)}}, "2024-03");
  ASSERT_EQ(words(books.cell_of("asset", asset, "book_value")), "900.00");

  // A negative amount writes down by its size, as a positive one would.
  ASSERT_EQ(answer("revalue", asset, R"({"kind": "write_down", "amount": "-100.00", "date": "2024-04-02",
                                        "reason": "damage"})"),
            "");
  ASSERT_EQ(revaluations().size(), 1u);
  const Row revaluation = revaluations().front();
  // The sign is dropped when the row is stored; the kind alone tells the direction.
  EXPECT_EQ(words(revaluation_cell(revaluation, "amount")), "100.00");
  EXPECT_EQ(revaluation_cell(revaluation, "kind"), books.choice("asset_revaluation", "kind", "write_down"));
  EXPECT_EQ(revaluation_cell(revaluation, "date"), day("2024-04-02"));
  EXPECT_EQ(revaluation_cell(revaluation, "reason"), text("damage"));

  const std::vector<std::uint64_t> entries = books.entries_of("asset_revaluation", revaluation.id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(revaluation_cell(revaluation, "entry"), ref(entries[0]));
  // A write-down uses the same two accounts as an ordinary depreciation row, so no account has to
  // be given.
  EXPECT_EQ(books.entry_lines(entries[0]),
            (Lines{account_line(books.depreciation_cost, "100.00"), account_line(books.accumulated, "-100.00")}));
  EXPECT_EQ(books.cell_of("entry", entries[0], "date"), day("2024-04-02"));
  EXPECT_EQ(books.cell_of("entry", entries[0], "description"), text("Machine"));
  FoundTable lines = books.table("ledger_line");
  // The three posted months have ledger lines too, so the lines are filtered on the entry of the
  // revaluation.
  for (const Row& line : books.rows("ledger_line"))
    if (cell(lines.table, line, "entry") == ref(entries[0])) {
      EXPECT_EQ(cell(lines.table, line, "document"), text("VA2024-0001"));
    }

  // The commit hook keeps the totals; the rest of the life takes what is left.
  EXPECT_EQ(words(books.cell_of("asset", asset, "book_value")), "800.00");
  // The write-down counts as depreciation: 300.00 posted and 100.00 written down.
  EXPECT_EQ(words(books.cell_of("asset", asset, "depreciated")), "400.00");
  EXPECT_EQ(planned_sum(asset), 80000);
  const std::vector<std::string> plan = books.plan(asset);
  ASSERT_EQ(plan.size(), 12u);
  // Nine months share 800.00. Eight rows of 88.89 make 711.12, and the last one takes the
  // remaining 88.88, so that the plan ends at exactly 0.00.
  EXPECT_EQ(plan.back(), "2024-12 88.88 0.00 planned");

  // Exactly what is left above the residual may go; a cent more may not.
  EXPECT_EQ(answer("revalue", asset, R"({"kind": "write_down", "amount": "800.01", "date": "2024-04-03"})"),
            R"({"code":"invalid","params":{"why":"more than the book value above the residual"},"column":"amount"})");
  EXPECT_EQ(answer("revalue", asset, R"({"kind": "write_down", "amount": "800.00", "date": "2024-04-03"})"), "");
  EXPECT_EQ(words(books.cell_of("asset", asset, "book_value")), "0.00");
  // Nothing is left to write off, so whatever is still planned must add up to zero.
  EXPECT_EQ(planned_sum(asset), 0);
}

TEST_F(FixedAssetRevaluation, AnAppreciationDebitsTheAssetAccountAndDatesToday) {
  const std::uint64_t asset = active_asset();
  // An appreciation needs an account for its credit side, which the caller has to name.
  const std::uint64_t reserve = books.account("0900", "balance", "credit");
  ASSERT_EQ(answer("revalue", asset,
                   R"({"kind": "appreciation", "amount": "240.00", "account": )" + std::to_string(reserve) + "}"),
            "");
  const Row revaluation = revaluations().front();
  // No date was given, so both the revaluation and its entry are dated today.
  EXPECT_EQ(revaluation_cell(revaluation, "date"), Value::Date{books.today()});
  EXPECT_TRUE(revaluation_cell(revaluation, "reason").is_null());
  const std::uint64_t entry = books.entries_of("asset_revaluation", revaluation.id).front();
  EXPECT_EQ(books.entry_lines(entry),
            (Lines{account_line(books.asset_account, "240.00"), account_line(reserve, "-240.00")}));
  EXPECT_EQ(books.cell_of("entry", entry, "date"), Value::Date{books.today()});
  // No row is posted yet, so all of 1200.00 + 240.00 has to be spread over the plan again.
  EXPECT_EQ(words(books.cell_of("asset", asset, "book_value")), "1440.00");
  EXPECT_EQ(planned_sum(asset), 144000);
  // The fiscal book does not follow a revaluation.
  EXPECT_EQ(words(books.cell_of("asset", asset, "fiscal_book_value")), "1440.00");  // fiscal_method same
}

TEST_F(FixedAssetRevaluation, RevalueRefusals) {
  const std::uint64_t asset = active_asset();
  const std::string kind = R"({"code":"invalid","params":{"why":"write_down or appreciation"},"column":"kind"})";
  const std::string no_amount = R"({"code":"required","params":{},"column":"amount"})";
  struct Case {
    const char* params;
    std::string refusal;
  };
  // A missing, an unknown and a non-text kind share one refusal, and an amount that is missing,
  // null or zero counts as not given. Only an appreciation asks for an account.
  const Case cases[] = {
      {R"({"amount": "10.00"})", kind},
      {R"({"kind": "upward", "amount": "10.00"})", kind},
      {R"({"kind": 1, "amount": "10.00"})", kind},
      {R"({"kind": "write_down"})", no_amount},
      {R"({"kind": "write_down", "amount": null})", no_amount},
      {R"({"kind": "write_down", "amount": "0.00"})", no_amount},
      {R"({"kind": "appreciation", "amount": "10.00"})", R"({"code":"required","params":{},"column":"account"})"},
      {R"({"kind": "appreciation", "amount": "10.00", "account": "x"})",
       R"({"code":"invalid","params":{"why":"an id"},"column":"account"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer("revalue", asset, c.params), c.refusal) << c.params;
  // For values that cannot be read as an amount or a date only the status is checked, not the text
  // of the error.
  for (const char* params : {R"({"kind": "write_down", "amount": "ten"})",
                             R"({"kind": "write_down", "amount": "1.00", "date": "morgen"})"}) {
    auto refused = books.run("revalue", asset, params);
    ASSERT_FALSE(refused) << params;
    EXPECT_EQ(refused.error().status, 400) << params;
  }
  // After all these refusals there must be no revaluation and no entry, not even from the cases
  // that failed on a later parameter.
  EXPECT_TRUE(revaluations().empty());
  EXPECT_TRUE(books.entries_of("asset", asset).empty());

  // Without a general journal nothing of the revaluation is kept.
  ASSERT_TRUE(books.change("journal", books.general, {{"type", books.choice("journal", "type", "bank")}}));
  EXPECT_EQ(answer("revalue", asset, R"({"kind": "write_down", "amount": "1.00", "date": "2024-04-02"})"),
            R"({"code":"invalid","params":{"why":"no general journal"},"column":null})");
  EXPECT_TRUE(revaluations().empty());

  // Only an active asset is revalued.
  const std::uint64_t draft = books.asset("2024-01-10", "100.00", {{"life", months(12)}});
  // The general journal is still missing here, yet the answer is about the state: the state of the
  // asset is checked first.
  EXPECT_EQ(answer("revalue", draft, R"({"kind": "write_down", "amount": "1.00"})"),
            R"({"code":"state","params":{},"column":null,"state":"draft"})");
}

TEST_F(FixedAssetRevaluation, SplitSharesOutsideTheWholeAreRefused) {
  const std::uint64_t asset = active_asset();
  const std::string refusal =
      R"({"code":"invalid","params":{"why":"a share between nothing and the whole"},"column":"share"})";
  // Nothing and the whole are both outside the range, and a share that is missing or null is
  // treated in the same way.
  for (const char* params : {"{}", R"({"share": null})", R"({"share": "0"})", R"({"share": "1"})",
                             R"({"share": "1.5"})", R"({"share": "-0.25"})"})
    EXPECT_EQ(answer("split_asset", asset, params), refusal) << params;
  auto malformed = books.run("split_asset", asset, R"({"share": "half"})");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().column(), std::optional<std::string>("share"));
  EXPECT_EQ(books.rows("asset").size(), 1u);

  // The smallest steps inside the range are accepted, even where a part rounds to nothing: 1200.00
  // x 0.000001 is 0.0012, so a cost of 0.00. Each split adds one asset, which makes three.
  for (const char* params : {R"({"share": "0.000001"})", R"({"share": "0.999999"})"})
    EXPECT_EQ(answer("split_asset", asset, params), "") << params;
  EXPECT_EQ(books.rows("asset").size(), 3u);
}

TEST_F(FixedAssetRevaluation, SplitDividesCostAndResidualRoundingHalfAway) {
  struct Case {
    const char* cost;
    const char* residual;
    const char* share;
    const char* part;
    const char* kept;
    const char* residual_part;
  };
  // Half of a cent is rounded away from zero for either sign, so the part gets the cent and the
  // original keeps 0.00. The kept cost is what remains after the part, as in 1000.00 - 333.30 =
  // 666.70, so no cent is lost or made.
  const Case cases[] = {
      {"0.01", "0.00", "0.5", "0.01", "0.00", "0.00"},
      {"1000.00", "100.00", "0.3333", "333.30", "666.70", "33.33"},
      {"-0.01", "0.00", "0.5", "-0.01", "0.00", "0.00"},
  };
  for (const Case& c : cases) {
    // With method none these assets need no life, so the case is about the division alone.
    const std::uint64_t asset =
        active_asset(c.cost, {{"method", books.choice("asset", "method", "none")}, {"residual", amount(c.residual)}});
    const std::size_t before = books.rows("asset").size();
    ASSERT_EQ(answer("split_asset", asset, std::string(R"({"share": ")") + c.share + R"("})"), "") << c.cost;
    // The split-off asset is the one written last, so it is found at the end of the rows.
    const std::uint64_t split_off = books.rows("asset").back().id;
    ASSERT_EQ(books.rows("asset").size(), before + 1);
    EXPECT_EQ(words(books.cell_of("asset", split_off, "cost")), c.part) << c.cost;
    EXPECT_EQ(words(books.cell_of("asset", asset, "cost")), c.kept) << c.cost;
    EXPECT_EQ(words(books.cell_of("asset", split_off, "residual")), c.residual_part) << c.cost;
  }
}

TEST_F(FixedAssetRevaluation, TheSplitOffAssetTakesItsShareOfTheHistory) {
  FoundTable lines = books.table("purchase_line");
  const std::uint64_t line = books.insert("purchase_line", {{"account", ref(books.asset_account)}});
  const std::uint64_t asset = active_asset("1200.00",
                                           {{"life", months(12)},
                                            {"purchase_line", ref(line)},
                                            {"notes", text("hall 2")},
                                            {"fiscal_method", books.choice("asset", "fiscal_method", "straight_line")}},
                                           "2024-03");
  // The fiscal book is posted one month less far than the commercial one, so the split has to
  // share out each book by its own history.
  ASSERT_TRUE(books.post_through(asset, "2024-02", "fiscal"));
  (void)lines;

  ASSERT_EQ(answer("split_asset", asset, R"({"share": "0.25"})"), "");
  const std::uint64_t split_off = books.rows("asset").back().id;
  ASSERT_NE(split_off, asset);
  // The split-off asset is numbered like any new one, with the next number of the purchase year.
  EXPECT_EQ(serial(books.cell_of("asset", split_off, "number")), "VA2024-0002");
  EXPECT_EQ(books.cell_of("asset", split_off, "name"), text("Machine"));
  // The purchase line is not copied along, while the notes and the name are.
  EXPECT_TRUE(books.cell_of("asset", split_off, "purchase_line").is_null());
  EXPECT_EQ(books.cell_of("asset", split_off, "notes"), text("hall 2"));
  EXPECT_EQ(books.choice_of("asset", split_off, "state"), "active");
  EXPECT_EQ(words(books.cell_of("asset", split_off, "cost")), "300.00");
  EXPECT_EQ(words(books.cell_of("asset", asset, "cost")), "900.00");

  // The posted rows are shared out, each copy keeping its row's entry; both plans are
  // made afresh from what each asset has left.
  const std::vector<std::string> taken = books.plan(split_off);
  ASSERT_EQ(taken.size(), 12u);
  // A quarter of each posted 100.00 is 25.00, counted down from the new cost of 300.00. From April
  // the 225.00 that is left is spread over nine months, which is 25.00 again.
  EXPECT_EQ(taken[0], "2024-01 25.00 275.00 posted");
  EXPECT_EQ(taken[2], "2024-03 25.00 225.00 posted");
  EXPECT_EQ(taken[3], "2024-04 25.00 200.00 planned");
  const std::vector<std::string> kept = books.plan(asset);
  ASSERT_EQ(kept.size(), 12u);
  // The original rows are cut down to 75.00 and their book values now count down from 900.00.
  EXPECT_EQ(kept[0], "2024-01 75.00 825.00 posted");
  EXPECT_EQ(kept[3], "2024-04 75.00 600.00 planned");
  EXPECT_EQ(books.plan(split_off, "fiscal").size(), 12u);
  // The fiscal month was 1200.00 x 0.2 / 12 = 20.00, of which a quarter is 5.00, so 290.00 is left
  // after two months.
  EXPECT_EQ(books.plan(split_off, "fiscal")[1].substr(0, 19), "2024-02 5.00 290.00");

  const AssetTables t = books.tables();
  // The read begins after the split, so it sees the copies as well as the changed originals.
  auto reader = begin_read(*books.engine, system_context());
  const std::vector<Row> originals = depreciation_rows_of_book(reader, t, asset, "commercial");
  const std::vector<Row> copies = depreciation_rows_of_book(reader, t, split_off, "commercial");
  // Only the first three rows are posted and have an entry. Both lists run by period, so the same
  // index means the same month.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(cell(t.depreciation.table, copies[i], "entry").is_null());
    EXPECT_EQ(cell(t.depreciation.table, copies[i], "entry"), cell(t.depreciation.table, originals[i], "entry"));
  }
  // A split books nothing; together the two assets hold what the one held.
  EXPECT_EQ(books.entries_of("asset", asset).size(), 0u);
  // 225.00 + 675.00 is the 900.00 that the asset stood at before the split.
  EXPECT_EQ(words(books.cell_of("asset", split_off, "book_value")), "225.00");
  EXPECT_EQ(words(books.cell_of("asset", asset, "book_value")), "675.00");
  EXPECT_EQ(words(books.cell_of("asset", asset, "depreciated")), "225.00");

  // A name may be given; the shared posted rows stay frozen afterwards.
  ASSERT_EQ(answer("split_asset", asset, R"({"share": "0.5", "name": "Second half"})"), "");
  EXPECT_EQ(books.cell_of("asset", books.rows("asset").back().id, "name"), text("Second half"));
  // The id was read before the second split and still names a posted row, so splitting changes the
  // original rows in place. What the action may do to them, a caller may not.
  auto changed = books.change("depreciation", originals[0].id, {{"amount", amount("1.00")}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(body(changed.error()), R"({"code":"state","params":{},"column":null,"state":"posted"})");
}

}  // namespace
}  // namespace tarnivel
