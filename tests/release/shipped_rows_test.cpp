/*
 * Follows shipped rows from selection to storage. The selection tests call the pure steps on
 * parsed JSON: whether a row is selected, which groups are pruned, and which keys were recorded
 * before. The shipping tests run the whole path on an Administration, whose `shipped` table
 * remembers what was written, so a repeated call adds only what has become due. They also show
 * that a failed shipping leaves no rows behind, and that shipping can run inside a transaction the
 * caller commits.
 */
#include "release/shipped_rows.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/shipping_fixture.h"

namespace tarnivel::shipped_rows_test {
namespace {

using shipping_test::Administration;
using shipping_test::answers;

TEST(ShippedRowsSelection, HeadersAndAnswersDecide) {
  struct Case {
    const char* name;
    const char* row;
    bool onboarded;
    std::vector<std::string> hidden;
    const char* answers;
    bool selected;
  };
  // Once onboarded, one visible header is enough, and so is one question whose stored answer is
  // among the listed options; a row with both selectors must pass both. An empty list or object
  // still counts as a selector that nothing satisfies, whereas a selector of the wrong JSON type
  // is treated as if it were not there, even before onboarding.
  const Case cases[] = {
      {"plain row, new administration", R"({"code": "1"})", false, {}, "{}", true},
      {"headers before onboarding", R"({"$headers": ["pos"]})", false, {}, "{}", false},
      {"answers before onboarding", R"({"$answers": {"organisation": ["sole"]}})", false, {}, R"({"organisation": "sole"})", false},
      {"headers, nothing hidden", R"({"$headers": ["pos"]})", true, {}, "{}", true},
      {"one of two headers visible", R"({"$headers": ["hr", "payroll"]})", true, {"payroll"}, "{}", true},
      {"both headers hidden", R"({"$headers": ["hr", "payroll"]})", true, {"hr", "payroll"}, "{}", false},
      {"empty headers", R"({"$headers": []})", true, {}, "{}", false},
      {"headers without texts", R"({"$headers": [1, null]})", true, {}, "{}", false},
      {"headers not an array passes", R"({"$headers": "pos"})", false, {}, "{}", true},
      {"first question answers", R"({"$answers": {"organisation": ["sole"], "organisation.employer.legal_form": ["natural"]}})",
       true, {}, R"({"organisation": "sole"})", true},
      {"nested question answers", R"({"$answers": {"organisation": ["sole"], "organisation.employer.legal_form": ["natural"]}})",
       true, {}, R"({"organisation": "employer", "organisation.employer.legal_form": "natural"})", true},
      {"no question answered", R"({"$answers": {"organisation": ["sole"]}})", true, {}, "{}", false},
      {"another option", R"({"$answers": {"organisation": ["sole"]}})", true, {}, R"({"organisation": "company"})", false},
      {"answer compared as JSON", R"({"$answers": {"staff": [1]}})", true, {}, R"({"staff": "1"})", false},
      {"non-array members ignored", R"({"$answers": {"organisation": "sole"}})", true, {}, R"({"organisation": "sole"})", false},
      {"empty answers object fails", R"({"$answers": {}})", true, {}, "{}", false},
      {"answers not an object passes", R"({"$answers": ["x"]})", false, {}, "{}", true},
      {"both tests must hold", R"({"$headers": ["pos"], "$answers": {"organisation": ["sole"]}})", true, {"pos"},
       R"({"organisation": "sole"})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(row_is_selected(boost::json::parse(c.row), c.onboarded, c.hidden, answers(c.answers)), c.selected)
        << c.name;
}

TEST(ShippedRowsSelection, GroupsNobodyNamesArePrunedInPasses) {
  RowBatch tables;
  // A row is prunable when "group" is the JSON value true, it has a "$key", and no remaining row
  // names that key as parent. The text "true" does not make a group, and the group without a key
  // stays although nothing can refer to it.
  tables.emplace_back("ledger_account", boost::json::parse(R"([
      {"$key": "top", "group": true},
      {"$key": "middle", "group": true, "parent": "@top"},
      {"$key": "used", "group": true},
      {"$key": "leaf", "parent": "@used"},
      {"$key": "not_a_group", "group": "true"},
      {"group": true}
    ])").as_array());
  // A parent named from another table keeps a group too.
  tables.emplace_back("other", boost::json::parse(R"([{"$key": "kept", "group": true}, {"parent": "@kept"}])").as_array());
  // The tables are pruned together, not one at a time, because removing a row can leave its parent
  // unreferenced. Here one pass drops "middle", the next finds "top" without children, and a
  // further one would find nothing to remove.
  prune_unreferenced_groups(tables);
  std::vector<std::string> left;
  for (const auto& [name, rows] : tables)
    for (const auto& row : rows)
      left.push_back(name + ":" + (row.as_object().contains("$key") ? std::string(row.at("$key").as_string()) : "-"));
  // "middle" goes first, then "top", whose only child was "middle".
  EXPECT_EQ(left, (std::vector<std::string>{"ledger_account:used", "ledger_account:leaf", "ledger_account:not_a_group",
                                            "ledger_account:-", "other:kept", "other:-"}));
}

TEST(ShippedRowsSelection, RecordedKeysAreNotShippedAgain) {
  // Rows with no key, or with a key that is not text, cannot be matched to a record and therefore
  // stay.
  boost::json::array rows = boost::json::parse(R"([{"$key": "a"}, {"$key": "b"}, {"name": "no key"}, {"$key": 5}])").as_array();
  KeyMap recorded;
  // Records are keyed by table number and key together, so "b" recorded for table 4 does not hold
  // back "b" of table 3.
  recorded[{3, "a"}] = 1;
  recorded[{4, "b"}] = 2;  // another table
  unshipped_release_rows(rows, 3, recorded);
  EXPECT_EQ(boost::json::serialize(rows), R"([{"$key":"b"},{"name":"no key"},{"$key":5}])");
}

TEST(ShippedRowsShipping, NewThenOnboardedThenNothingMore) {
  Administration adm;
  // The settings row must exist first, since the shipped settings are merged into it and do not
  // supply the required name.
  adm.insert("settings", {{"name", Value::Text{"Bakery"}}});

  // A new administration: rows without selectors; the groups nobody names stay out.
  auto first = add_shipped_rows(adm.release, adm.key, *adm.engine, "en", false, std::nullopt, {});
  ASSERT_TRUE(first) << first.error();
  // Selection comes before pruning: without onboarding the two capital accounts are not selected,
  // so nothing names equity any more and it is dropped. Wages and the payroll group go the same
  // way.
  EXPECT_EQ(*first, 3u);  // cash, the cash journal, the base settings
  auto cash = adm.shipped("ledger_account", "cash");
  ASSERT_TRUE(cash);
  EXPECT_FALSE(adm.shipped("ledger_account", "equity"));
  EXPECT_EQ(adm.cell("ledger_account", *cash, "name"), Value(Value::Text{"Cash"}));
  // "@cash" in the journal means the ledger account, although the journal row itself also has the
  // key "cash"; the shipped record keeps the two apart by table.
  EXPECT_EQ(adm.cell("journal", *adm.shipped("journal", "cash"), "account"), Value(Value::Reference{*cash}));
  EXPECT_EQ(adm.cell("settings", 1, "cash_account"), Value(Value::Reference{*cash}));
  EXPECT_EQ(adm.cell("settings", 1, "name"), Value(Value::Text{"Bakery"}));

  // A second shipping writes nothing.
  auto again = add_shipped_rows(adm.release, adm.key, *adm.engine, "en", false, std::nullopt, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);

  // Onboarded as a sole proprietor with payroll hidden: the equity group comes with the
  // owner's capital; the payroll group stays out with its only child.
  adm.insert("hidden_domain", {{"domain", Value::Enum{2}}});
  // Enum values are positions in the column's list, so the 2 inserted above is "payroll" in
  // ledger, pos, payroll. The rows from the first call are already recorded and are not counted
  // again.
  auto onboarded =
      add_shipped_rows(adm.release, adm.key, *adm.engine, "nl", true, std::nullopt, answers(R"({"organisation": "sole"})"));
  ASSERT_TRUE(onboarded) << onboarded.error();
  EXPECT_EQ(*onboarded, 4u);  // equity, owners_capital, pos_cash, the pos settings
  auto equity = adm.shipped("ledger_account", "equity");
  ASSERT_TRUE(equity);
  EXPECT_EQ(adm.cell("ledger_account", *equity, "name"), Value(Value::Text{"Eigen vermogen"}));
  EXPECT_EQ(adm.cell("ledger_account", *adm.shipped("ledger_account", "owners_capital"), "parent"),
            Value(Value::Reference{*equity}));
  EXPECT_FALSE(adm.shipped("ledger_account", "share_capital"));
  EXPECT_FALSE(adm.shipped("ledger_account", "wages"));
  EXPECT_FALSE(adm.shipped("ledger_account", "payroll"));
  // The pos settings row fills a column of settings row 1 and does not add a second row. Its
  // target pos_cash is written by the same call, so the reference has to resolve to a row that is
  // new as well.
  EXPECT_EQ(adm.cell("settings", 1, "pos_account"), Value(Value::Reference{*adm.shipped("ledger_account", "pos_cash")}));
  EXPECT_EQ(adm.cell("settings", 1, "cash_account"), Value(Value::Reference{*cash}));  // merged, kept

  auto last = add_shipped_rows(adm.release, adm.key, *adm.engine, "nl", true, std::nullopt,
                               answers(R"({"organisation": "sole"})"));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, 0u);
  // Cash from the first call plus equity, owners_capital and pos_cash from the onboarded one.
  EXPECT_EQ(adm.rows("ledger_account").size(), 4u);
}

TEST(ShippedRowsShipping, SettingsWaitForTheirRow) {
  Administration adm;
  // No settings row yet and its required name has no default: the settings rows wait.
  auto first = add_shipped_rows(adm.release, adm.key, *adm.engine, "en", false, std::nullopt, {});
  ASSERT_TRUE(first) << first.error();
  // Cash and the cash journal. Waiting settings rows are not an error and do not hold back the
  // other tables.
  EXPECT_EQ(*first, 2u);
  EXPECT_TRUE(adm.rows("settings").empty());
  // No key is recorded for a row that waits; a record here would stop the later call from shipping
  // it.
  EXPECT_FALSE(adm.shipped("settings", "base"));

  adm.insert("settings", {{"name", Value::Text{"Later"}}});
  auto second = add_shipped_rows(adm.release, adm.key, *adm.engine, "en", false, std::nullopt, {});
  ASSERT_TRUE(second) << second.error();
  // Only the base settings are left. Cash was written by the earlier call, so "@cash" now has to
  // be found through the recorded keys, not among the rows being shipped.
  EXPECT_EQ(*second, 1u);
  EXPECT_EQ(adm.cell("settings", 1, "cash_account"), Value(Value::Reference{*adm.shipped("ledger_account", "cash")}));
}

TEST(ShippedRowsShipping, FaultsWriteNothing) {
  {
    // The release itself loads with these rows; the unknown table is refused when shipping. The
    // valid ledger row listed before it must not be stored either.
    Administration adm(R"("rows": {"ledger_account": [{"$key": "cash", "code": "1", "name": "Cash"}],
                                    "warehouse": [{"name": "Main"}]})");
    auto shipped = add_shipped_rows(adm.release, adm.key, *adm.engine, "en", false, std::nullopt, {});
    ASSERT_FALSE(shipped);
    EXPECT_EQ(shipped.error(), "warehouse: the product ships rows for a table the release lacks");
    EXPECT_TRUE(adm.rows("ledger_account").empty());
  }
  {
    // A row refused at commit (its required code is missing) names itself.
    Administration adm(R"("rows": {"ledger_account": [{"$key": "cash", "code": "1", "name": "Cash"},
                                                      {"$key": "bank", "name": "Bank"}]})");
    // The text joins two counts: [1] is the row's position in the shipped list, counted from 0,
    // and "ledger_account 2" is the id it was given, counted from 1. As the refusal comes at
    // commit, the valid cash row and the records in `shipped` are dropped with it.
    auto shipped = add_shipped_rows(adm.release, adm.key, *adm.engine, "en", false, std::nullopt, {});
    ASSERT_FALSE(shipped);
    EXPECT_EQ(shipped.error(), "ledger_account[1] ($bank): ledger_account 2: code is required");
    EXPECT_TRUE(adm.rows("ledger_account").empty());
    EXPECT_TRUE(adm.rows("shipped").empty());
  }
  {
    // Rows that are not an object mean there is nothing to ship: the count is 0 and no error is
    // raised.
    Administration adm(R"("rows": 5)");
    auto shipped = add_shipped_rows(adm.release, adm.key, *adm.engine, "en", true, std::nullopt, {});
    ASSERT_TRUE(shipped);
    EXPECT_EQ(*shipped, 0u);
  }
}

TEST(ShippedRowsShipping, InsideATransactionReadsItsHiddenDomains) {
  Administration adm;
  adm.insert("settings", {{"name", Value::Text{"Shop"}}});
  // The hidden domain is added and the rows are shipped in one open transaction. The pos rows can
  // only be left out if ship_rows_in reads hidden domains through `w`, because nothing about them
  // is committed yet.
  auto w = begin_write(*adm.engine, shipping_test::system_context());
  FoundTable hidden = *w.table_by_name("hidden_domain");
  add_row(w, hidden.number, {Value::Enum{1}});  // pos
  auto shipped = ship_rows_in(w, adm.release, adm.key, "en", true, answers(R"({"organisation": "company"})"));
  ASSERT_TRUE(shipped) << shipped.error();
  // cash, the journal, the base settings, equity, share_capital, and the payroll group
  // with wages; the pos rows stay out.
  EXPECT_EQ(shipped->count, 7u);
  // ship_rows_in leaves the commit to its caller; the fixture's own reads below open new
  // transactions and see the rows only after it.
  ASSERT_TRUE(commit(std::move(w)));
  EXPECT_TRUE(adm.shipped("ledger_account", "share_capital"));
  EXPECT_FALSE(adm.shipped("ledger_account", "pos_cash"));
  // The stored position 1 is read back as its name.
  EXPECT_EQ(read_hidden_domains(*adm.engine), (std::vector<std::string>{"pos"}));
}

}  // namespace
}  // namespace tarnivel
