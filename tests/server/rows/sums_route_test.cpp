/*
 * Checks the exact JSON that sum_index_rows answers, both totals and refusals, by comparing whole
 * strings, so key order, number format and error text all count. The fixture's seven ledger lines
 * are the arithmetic behind the first tests: a change to one of them moves many expected sums.
 * Requests pass through sum(), which turns a reply or an error alike into text, so one comparison
 * serves both outcomes. The last test sets up its own release and engines instead, because what it
 * examines is how roles and restricted columns decide whether an index exists for a caller.
 */
#include "server/rows/sums_route.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/rows/rows_test_support.h"

namespace tarnivel::sums_route_test {
namespace {

using namespace rows_test;

Value period(std::int16_t year, std::uint8_t month) { return Value(Value::Period{year, month}); }

// Ledger accounts 1 (code 1000), 2 (code 2000, its code restricted for nobody), 3, and
// lines over them.
class SumsRouteTest : public ::testing::Test {
 protected:
  // The accounts go in before the lines because the lines point at them by id: ref(1) is the first
  // row added, ref(2) the second, ref(3) the third. Adding an account earlier in the list would
  // shift these ids and every expected key.
  SumsRouteTest() {
    fx.add("ledger_account", {{"code", text("1000")}});
    fx.add("ledger_account", {{"code", text("2000")}});
    fx.add("ledger_account", {{"code", text("3000")}});
    // In cents, account 1 holds 10000 + 5000 - 3000 = 12000, account 2 holds 100100, account 3
    // holds 500 and the line without an account 700. Together that is 113300, the "1133.00" over
    // seven lines. The last two lines leave the period and the account empty on purpose, to show
    // how empty key values group and filter.
    line(ref(1), period(2026, 1), 10000, 3600, 1, 500000);
    line(ref(1), period(2026, 1), 5000, 60, 2, 0);
    line(ref(1), period(2026, 2), -3000, 0, 3, 0);
    line(ref(2), period(2026, 3), 100000, 0, 0, 0);
    line(ref(2), period(2026, 4), 100, 0, 0, 0);
    line(ref(3), Value{}, 500, 0, 0, 0);
    line(Value{}, period(2026, 1), 700, 0, 0, 0);
  }

  // The units are the stored ones: amounts in cents, durations in seconds, and a rate of 500000
  // comes back as "0.50". Each call adds one row that feeds the balance, time, tally and rates
  // indexes together.
  void line(Value account, Value when, std::int64_t cents, std::int64_t seconds, std::int64_t count,
            std::int64_t rate) {
    fx.add("ledger_line", {{"account", std::move(account)}, {"period", std::move(when)}, {"amount", amount(cents)},
                           {"hours", Value(Value::Duration{seconds})}, {"count", Value(Value::Integer{count})},
                           {"rate", Value(Value::Percentage{rate})}});
  }

  std::string sum(std::string_view table, std::string_view index, std::string_view body,
                  std::vector<std::string> roles = {"owner"}) {
    // The reply is either a body or an error, and both leave here as text. A test that expects a
    // total and gets a refusal therefore shows the refusal in its failure message.
    auto reply = sum_index_rows(fx.rows(), caller_with(std::move(roles)), *fx.administration, table, index,
                                json_object(body));
    return reply ? json_text(*reply) : render_error_body(reply.error());
  }
  std::string balance(std::string_view body) { return sum("ledger_line", "balance", body); }

  RowsFixture fx;
};

TEST_F(SumsRouteTest, Groups) {
  // Without "by" the lines fall into a single group with an empty key.
  EXPECT_EQ(balance("{}"), R"({"rows":[{"key":[],"sum":"1133.00","count":7}]})");
  // Groups come out in key order, with an empty value before any other: the line without an
  // account leads, and within the answer null is written as JSON null. Account 1 in 2026-01 joins
  // two lines, 100.00 + 50.00.
  EXPECT_EQ(balance(R"({"by": ["account", "period"]})"),
            R"({"rows":[{"key":[null,"2026-01"],"sum":"7.00","count":1},)"
            R"({"key":[1,"2026-01"],"sum":"150.00","count":2},{"key":[1,"2026-02"],"sum":"-30.00","count":1},)"
            R"({"key":[2,"2026-03"],"sum":"1000.00","count":1},{"key":[2,"2026-04"],"sum":"1.00","count":1},)"
            R"({"key":[3,null],"sum":"5.00","count":1}]})");
  // Parts of the wrong JSON type are passed over, not refused: the 5 in "by" is dropped, and a
  // "where" that is a number and a "ranges" that is an array count as absent. The answer is that
  // of grouping by account alone.
  EXPECT_EQ(balance(R"({"by": ["account", 5], "where": 3, "ranges": []})"),
            R"({"rows":[{"key":[null],"sum":"7.00","count":1},{"key":[1],"sum":"120.00","count":3},)"
            R"({"key":[2],"sum":"1001.00","count":2},{"key":[3],"sum":"5.00","count":1}]})");
  // A duration total is a plain number of seconds, 3600 + 60 + 0, while amounts are strings.
  EXPECT_EQ(sum("ledger_line", "time", R"({"by": ["account"], "where": {"account": 1}})"),
            R"({"rows":[{"key":[1],"sum":3660,"count":3}]})");
  // A list in "where" matches any of its values: accounts 1 and 2 have five lines, whose counts
  // are 1 + 2 + 3 + 0 + 0.
  EXPECT_EQ(sum("ledger_line", "tally", R"({"where": {"account": [1, 2]}})"),
            R"({"rows":[{"key":[],"sum":6,"count":5}]})");
  EXPECT_EQ(sum("ledger_line", "rates", R"({"where": {"account": 1}})"),
            R"({"rows":[{"key":[],"sum":"0.50","count":3}]})");
}

TEST_F(SumsRouteTest, Conditions) {
  // An empty list matches nothing, and the answer then has no group at all, not one group with a
  // zero sum.
  EXPECT_EQ(balance(R"({"where": {"account": []}})"), R"({"rows":[]})");
  // "account.code" follows the reference and compares the code of the account pointed at. The line
  // without an account has no code to match and drops out.
  EXPECT_EQ(balance(R"({"by": ["account"], "where": {"account.code": ["1000", "3000"]}})"),
            R"({"rows":[{"key":[1],"sum":"120.00","count":3},{"key":[3],"sum":"5.00","count":1}]})");
  // Both ends belong to the range: 2026-03 is counted for account 2 and 2026-04 is not. Account 3
  // is missing because its one line has no period, which a lower end excludes.
  EXPECT_EQ(balance(R"({"by": ["account"], "ranges": {"period": ["2026-01", "2026-03"]}})"),
            R"({"rows":[{"key":[null],"sum":"7.00","count":1},{"key":[1],"sum":"120.00","count":3},)"
            R"({"key":[2],"sum":"1000.00","count":1}]})");
  // Open ends keep empty values; a lower end does not.
  EXPECT_EQ(balance(R"({"ranges": {"period": [null, null]}})"), R"({"rows":[{"key":[],"sum":"1133.00","count":7}]})");
  EXPECT_EQ(balance(R"({"ranges": {"period": ["2026-04", "2026-04"]}})"), R"({"rows":[{"key":[],"sum":"1.00","count":1}]})");
  // The two ranges must both hold. An upper end alone lets the empty period through, and the lower
  // end on account drops the line without one, so what remains is account 3's line of 5.00.
  EXPECT_EQ(balance(R"({"ranges": {"period": [null, "2026-01"], "account": [2, null]}})"),
            R"({"rows":[{"key":[],"sum":"5.00","count":1}]})");
  EXPECT_EQ(balance(R"({"where": {"account.code": "3000"}})"), R"({"rows":[{"key":[],"sum":"5.00","count":1}]})");
}

TEST_F(SumsRouteTest, Refusals) {
  struct Case {
    const char* table;
    const char* index;
    const char* body;
    const char* answer;
  };
  // The rows differ in where the request fails: the table, the index, the grouping, a condition's
  // column, its value, or a range. Note which column the error names: "account.nope" is reported
  // by its full path, while a value of the wrong type for "account.code" is reported under "code",
  // the column of the table pointed at. Ranges take no path through a reference, even with both
  // ends open.
  const Case cases[] = {
      {"server.account", "x", "{}", R"({"code":"role","params":{},"column":null})"},
      {"nowhere", "balance", "{}", R"({"code":"missing","params":{},"column":null})"},
      {"ledger_line", "plain", "{}", R"({"code":"unknown","params":{"index":"plain"},"column":null})"},
      {"ledger_line", "nope", "{}", R"({"code":"unknown","params":{"index":"nope"},"column":null})"},
      {"stock", "old_levels", "{}", R"({"code":"missing","params":{},"column":null})"},
      {"ledger_line", "balance", R"({"by": ["period"]})",
       R"({"code":"invalid","params":{"why":"by: a prefix of account, period"},"column":"by"})"},
      {"ledger_line", "balance", R"({"by": ["account", "period", "account"]})",
       R"({"code":"invalid","params":{"why":"by: a prefix of account, period"},"column":"by"})"},
      {"ledger_line", "balance", R"({"where": {"amount": 1}})",
       R"({"code":"invalid","params":{"why":"amount is not in the index's key"},"column":"amount"})"},
      {"ledger_line", "balance", R"({"where": {"nope.code": 1}})",
       R"({"code":"invalid","params":{"why":"nope is not in the index's key"},"column":"nope"})"},
      {"ledger_line", "balance", R"({"where": {"period.code": 1}})",
       R"({"code":"invalid","params":{"why":"period points at no table"},"column":"period.code"})"},
      {"ledger_line", "balance", R"({"where": {"account.nope": 1}})",
       R"({"code":"unknown","params":{},"column":"account.nope"})"},
      {"ledger_line", "balance", R"({"where": {"account.code": 1}})",
       R"({"code":"invalid","params":{"type":"Text","why":"a string"},"column":"code"})"},
      {"ledger_line", "balance", R"({"where": {"account": "one"}})",
       R"({"code":"invalid","params":{"type":"Reference","why":"an id"},"column":"account"})"},
      {"ledger_line", "balance", R"({"ranges": {"account.code": [null, null]}})",
       R"({"code":"invalid","params":{"why":"account.code is not in the index's key"},"column":"account.code"})"},
      {"ledger_line", "balance", R"({"ranges": {"period": "2026-01"}})",
       R"({"code":"invalid","params":{"why":"a range is [from, to]"},"column":"period"})"},
      {"ledger_line", "balance", R"({"ranges": {"period": ["2026-00", null]}})",
       R"({"code":"invalid","params":{"type":"Period","why":"\"2026-00\" is not a period, YYYY-NN"},"column":"period"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sum(c.table, c.index, c.body), c.answer) << c.body;
  }
  // The first role decides, and a refusal of reading is 404.
  EXPECT_EQ(sum("ledger_line", "balance", "{}", {"staff", "owner"}), R"({"code":"missing","params":{},"column":null})");
}

TEST_F(SumsRouteTest, TotalsAreExactIn128Bits) {
  // Two of these already exceed a signed 64-bit total, and the third row's 2 takes it to exactly
  // 2^64, which an unsigned 64-bit total would wrap to 0. The negative row of the other item shows
  // that the sign survives: -15000000000 units of 10^-10 are -1.5, with trailing zeros left off.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  fx.add("stock", {{"item", text("bolt")}, {"quantity", Value(Value::Quantity{big})}});
  fx.add("stock", {{"item", text("bolt")}, {"quantity", Value(Value::Quantity{big})}});
  fx.add("stock", {{"item", text("bolt")}, {"quantity", Value(Value::Quantity{2})}});
  fx.add("stock", {{"item", text("nut")}, {"quantity", Value(Value::Quantity{-15000000000})}});
  // (2^63 - 1) * 2 + 2 = 2^64 units of 10^-10.
  EXPECT_EQ(sum("stock", "levels", R"({"by": ["item"]})"),
            R"({"rows":[{"key":["bolt"],"sum":"1844674407.3709551616","count":3},)"
            R"({"key":["nut"],"sum":"-1.5","count":1}]})");
}

// A small fixture for what the release that ships lacks: a Sum index keyed by a column
// restricted to one role, and one totalling a column restricted for one kind of row.
// (The release's own response.scores, a total restricted to the owner, is covered route
// by route in restricted_columns_test.cpp.)
constexpr std::string_view kRestrictedSums = R"({"version": "1.0",
  "server": {"account": {"columns": {}}, "administration": {"columns": {}}, "access": {"columns": {}},
             "session": {"columns": {}}, "device": {"columns": {}}, "invitation": {"columns": {}},
             "pairing": {"columns": {}}, "onboarding_answer": {"columns": {}}},
  "tables": {"visit": {"columns": {
    "kind": {"type": "Enum", "values": ["plain", "private"]},
    "clinic": {"type": "Text", "restricted": "owner"},
    "minutes": {"type": "Integer"},
    "fee": {"type": "Amount", "restricted": {"by_kind": {"private": "practitioner"}}}},
    "indexes": {"by_clinic": {"on": "clinic", "sum": "minutes"}, "fees": {"on": "kind", "sum": "fee"},
                "minutes": {"on": "kind", "sum": "minutes"}}}}})";

TEST(SumsOfRestrictedColumns, AnIndexGatheringACellTheRolesMayNotSeeIsUnknown) {
  const std::string dir = make_scratch_dir();
  auto release = read_release_document(kRestrictedSums, "the restricted sums");
  ASSERT_TRUE(release) << release.error();
  auto server = open_engine(dir + "/server", "server", server_schema(*release));
  auto administration = open_engine(dir + "/administration", "administration", administration_schema(*release));
  ASSERT_TRUE(server && administration);
  // One visit of each kind, so that totals over both rows need the cells of both: 30 + 45 = 75
  // minutes and 50.00 + 90.00 = 140.00 in fees.
  RowsFixture::add(**administration, "visit", {{"kind", choice(0)}, {"clinic", text("North")}, {"minutes", Value(Value::Integer{30})},
                                               {"fee", amount(5000)}});
  RowsFixture::add(**administration, "visit", {{"kind", choice(1)}, {"clinic", text("South")}, {"minutes", Value(Value::Integer{45})},
                                               {"fee", amount(9000)}});
  RoleRights rights;
  // Both roles may read the table itself, so when one of them is refused an index, the cause is a
  // restricted column.
  Rights reads_visits;
  reads_visits.readable.insert("visit");
  for (const char* role : {"owner", "practitioner"}) rights.by_role[role] = reads_visits;
  const AutoColumns auto_columns;
  SealingKey key{};
  const RowsServer rows{**server, *release, rights, auto_columns, key};
  // The grouping is empty, so the clinic never appears in an answer. A caller without its role is
  // refused by_clinic all the same: the index's own columns decide, not the part of the key that
  // was asked for.
  auto sum = [&](std::string_view index, std::vector<std::string> roles) {
    auto reply = sum_index_rows(rows, caller_with(std::move(roles)), **administration, "visit", index,
                                json_object(R"({"by": []})"));
    return reply ? json_text(*reply) : render_error_body(reply.error());
  };
  struct Case {
    std::vector<std::string> roles;
    std::string_view index;
    std::string_view answer;
  };
  const std::string_view by_clinic = R"({"code":"unknown","params":{"index":"by_clinic"},"column":null})";
  const std::string_view fees = R"({"code":"unknown","params":{"index":"fees"},"column":null})";
  // The refusals have the same form as for an index that does not exist. For "fees" the owner is
  // refused and the practitioner is not: a restriction names its role, and being owner does not
  // stand in for it.
  const Case cases[] = {
      // A restricted key column: only its role sums by it.
      {{"owner", "practitioner"}, "by_clinic", R"({"rows":[{"key":[],"sum":75,"count":2}]})"},
      {{"owner"}, "by_clinic", R"({"rows":[{"key":[],"sum":75,"count":2}]})"},
      {{"practitioner"}, "by_clinic", by_clinic},
      {{}, "by_clinic", by_clinic},
      // A total restricted for one kind of row: the index mixes kinds, so it needs the role.
      {{"owner", "practitioner"}, "fees", R"({"rows":[{"key":[],"sum":"140.00","count":2}]})"},
      {{"practitioner"}, "fees", R"({"rows":[{"key":[],"sum":"140.00","count":2}]})"},
      {{"owner"}, "fees", fees},
      {{}, "fees", fees},
      // Nothing restricted: every caller.
      {{}, "minutes", R"({"rows":[{"key":[],"sum":75,"count":2}]})"},
  };
  for (const Case& c : cases) {
    std::string roles;
    for (const std::string& role : c.roles) roles += role + " ";
    EXPECT_EQ(sum(c.index, c.roles), c.answer) << c.index << " as " << roles;
  }
  // The engines are let go before their directory is removed. The removal reports through an error
  // code and does not throw, so a leftover directory does not fail the test.
  administration->reset();
  server->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tarnivel
