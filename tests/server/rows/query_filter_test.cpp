/*
 * Checks how a JSON query request is turned into filter conditions, sort keys and paging numbers,
 * and how it is refused. Each test hands a table name and a JSON text to the fixture's read
 * helper, which passes them to read_query_request with a fixed day and time zone, then compares
 * the parsed request, or the rendered error, with an exact expectation. Column positions are
 * looked up by name in a catalogue copied once per test, so the expectations do not depend on the
 * order of the columns. The last test leaves the helper out and calls parse_filter_operand
 * directly, to look at a single operand.
 */
#include "server/rows/query_filter.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <string>

#include "server/rows/rows_test_support.h"
#include "server/state/value_context_impl.h"

namespace tarnivel::query_filter_test {
namespace {

using namespace rows_test;
using FC = FilterCondition;

class QueryFilterTest : public ::testing::Test {
 protected:
  // The reader lives only as long as this constructor, so the table list is assigned to a member
  // that the helpers can keep using afterwards.
  QueryFilterTest() {
    ReadTransaction reader = begin_read(*fx.administration, TransactionContext{});
    tables = reader.catalogue().tables;
  }

  // The name must be one of the catalogue's tables: the search result is dereferenced without a
  // comparison with end, so a misspelt name is undefined behaviour rather than a failed
  // expectation.
  const Table& table(std::string_view name) const { return *std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return t.name == name; }); }
  // Goes through the lookup of visible columns and dereferences the result at once, so the column
  // must exist and be visible in that table.
  std::size_t column(std::string_view table_name, std::string_view name) const {
    return *visible_column_position(table(table_name), name);
  }

  // Runs one request as a server would, with a fresh value context per call. The conditions in
  // extra are those the caller adds on its own account, and they join the ones read from the
  // filter.
  std::expected<QueryRequest, ApiError> read(std::string_view table_name, std::string_view request,
                                             std::vector<FilterCondition> extra = {}) const {
    ServerValueContext context(tables, fx.key);
    return read_query_request(table(table_name), json_object(request), std::move(extra), context, today, amsterdam);
  }

  RowsFixture fx;
  std::vector<Table> tables;
  // The last day of a 31-day month in a leap year, chosen so that adding one month has to be cut
  // back to 29 February.
  std::int32_t today = *parse_date("2024-01-31");
  // In January this zone is one hour ahead of UTC, which is why local midnights show up as 23:00Z
  // of the day before in the expected bounds.
  Zone amsterdam = zone("Europe/Amsterdam");
};

TEST_F(QueryFilterTest, RefusalsCarryTheExactTexts) {
  struct Case {
    const char* table;
    // A std::string and not a literal pointer, because one case builds its request at run time
    // from a million digits.
    std::string request;
    const char* body;  // the rendered error
  };
  // Bodies are compared as whole strings, so the order of the members counts as well as the
  // wording. A bad plain value names its type in params, while a bad bound inside between gives
  // just the reason. Malformed sort entries carry a null column, but an unknown sort key is named
  // as the column. The limit is compared before any rounding: 1000.5 is refused although its whole
  // part is 1000.
  const Case cases[] = {
      {"sales_document", R"({"filter": {"nope": 1}})", R"({"code":"unknown","params":{},"column":"nope"})"},
      {"relation", R"({"filter": {"legacy": "x"}})", R"({"code":"unknown","params":{},"column":"legacy"})"},
      {"sales_document", R"({"filter": {"date": "2024-13-01"}})",
       R"({"code":"invalid","params":{"type":"Date","why":"\"2024-13-01\" is not a date, YYYY-MM-DD"},"column":"date"})"},
      {"sales_document", R"({"filter": {"date": {"between": "2024-01-01"}}})",
       R"({"code":"invalid","params":{"why":"between: [from, to]"},"column":"date"})"},
      {"sales_document", R"({"filter": {"date": {"between": [null, null, null]}}})",
       R"({"code":"invalid","params":{"why":"between: [from, to]"},"column":"date"})"},
      {"sales_document", R"({"filter": {"date": {"between": [20240101, null]}}})",
       R"({"code":"invalid","params":{"why":"between: a date, a timestamp or null"},"column":"date"})"},
      {"sales_document", R"({"filter": {"total": {"between": ["2024-01-01", null]}}})",
       R"({"code":"invalid","params":{"why":"between is on a Date or a Timestamp"},"column":"total"})"},
      {"sales_document", R"({"filter": {"date": {"between": ["2024-02-30", null]}}})",
       R"({"code":"invalid","params":{"why":"\"2024-02-30\" is not a date, YYYY-MM-DD"},"column":"date"})"},
      {"sales_document", R"({"filter": {"booked": {"between": [null, "yesterday"]}}})",
       R"({"code":"invalid","params":{"why":"\"yesterday\" is not a timestamp, YYYY-MM-DDTHH:MM:SSZ"},"column":"booked"})"},
      {"sales_document", R"({"filter": {"total": {"today": "on"}}})",
       R"({"code":"invalid","params":{"why":"a comparison with today is on a Date or a Timestamp"},"column":"total"})"},
      {"sales_document", R"({"filter": {"date": {"today": "later"}}})",
       R"({"code":"invalid","params":{"why":"today: before, on_or_before, on, on_or_after or after"},"column":"date"})"},
      {"sales_document", R"({"filter": {"date": {"today": "on", "offset": 3}}})",
       R"({"code":"invalid","params":{"why":"an object"},"column":"date"})"},
      {"sales_document", R"({"filter": {"date": {"today": "on", "offset": {"every": 0, "unit": "day"}}}})",
       R"({"code":"invalid","params":{"why":"every: a whole number from 1"},"column":"date"})"},
      {"sales_document", R"({"filter": {"date": {"today": "on", "offset": {"every": 1, "unit": "hour"}}}})",
       R"({"code":"invalid","params":{"why":"unit: day, week, month or year"},"column":"date"})"},
      {"sales_document", R"({"filter": {"number": {"text": "x", "side": "left"}}})",
       R"({"code":"invalid","params":{"why":"side: debit or credit"},"column":"number"})"},
      {"sales_document", R"({"filter": {"total": "12.555"}})",
       R"({"code":"invalid","params":{"type":"Amount","why":"at most 2 decimals"},"column":"total"})"},
      {"sales_document", R"({"filter": {"total": [1, "x"]}})",
       R"({"code":"invalid","params":{"type":"Amount","why":"a decimal string, such as \"1234.50\""},"column":"total"})"},
      {"sales_document", R"({"sort": ["date"]})", R"({"code":"invalid","params":{"why":"sort: { key, dir }"},"column":null})"},
      {"sales_document", R"({"sort": [{"key": 5}]})", R"({"code":"invalid","params":{"why":"sort: { key, dir }"},"column":null})"},
      {"sales_document", R"({"sort": [{"key": "nope"}]})", R"({"code":"unknown","params":{},"column":"nope"})"},
      {"sales_document", R"({"sort": [{"key": "total", "side": "up"}]})",
       R"({"code":"invalid","params":{"why":"sort: side is debit or credit"},"column":null})"},
      {"sales_document", R"({"limit": 1001})", R"({"code":"invalid","params":{"why":"limit: at most 1000"},"column":"limit"})"},
      // Numbers beyond 64 bits arrive as doubles, infinite ones included.
      {"sales_document", R"({"limit": 1000000000000000000000000000000})",
       R"({"code":"invalid","params":{"why":"limit: at most 1000"},"column":"limit"})"},
      {"sales_document", R"({"limit": 1e999999})", R"({"code":"invalid","params":{"why":"limit: at most 1000"},"column":"limit"})"},
      {"sales_document", "{\"limit\": " + std::string(1'000'000, '9') + "}",
       R"({"code":"invalid","params":{"why":"limit: at most 1000"},"column":"limit"})"},
      {"sales_document", R"({"limit": 1000.5})", R"({"code":"invalid","params":{"why":"limit: at most 1000"},"column":"limit"})"},
      // The filter is read first.
      {"sales_document", R"({"filter": {"nope": 1}, "sort": [5], "limit": 5000})",
       R"({"code":"unknown","params":{},"column":"nope"})"},
  };
  for (const Case& c : cases) {
    auto read_request = read(c.table, c.request);
    // Stops the test here if a request was accepted, since the next lines call error(), which may
    // not be used on a result that holds a value.
    ASSERT_FALSE(read_request) << c.request;
    EXPECT_EQ(read_request.error().status, 400) << c.request;
    EXPECT_EQ(render_error_body(read_request.error()), c.body) << c.request;
  }
}

TEST_F(QueryFilterTest, DefaultsAndPassedOverMembers) {
  // A single condition on column 0. Finding exactly this list afterwards shows that the filter, an
  // array instead of an object, added nothing and did not disturb the caller's own condition.
  std::vector<FC> extra = {{0, FC::OneOf{{choice(2)}}}};
  // Every member here has the wrong shape: an array as filter, an object as sort, a negative from
  // and a limit in quotes. None is an error; each falls back to its default, which is 0 for from
  // and 200 for limit.
  auto plain = read("relation", R"({"filter": [1], "sort": {"key": "name"}, "from": -3, "limit": "7"})", extra);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->conditions, extra);
  EXPECT_TRUE(plain->sort.empty());
  EXPECT_EQ(plain->from, 0u);
  EXPECT_EQ(plain->limit, 200u);

  auto paged = read("relation", R"({"from": 400, "limit": 1000})");
  ASSERT_TRUE(paged);
  EXPECT_EQ(paged->from, 400u);
  EXPECT_EQ(paged->limit, 1000u);
  // Written as 3.0 the number is parsed as a double, and from takes such a number as absent even
  // though it is whole. A limit of 0 is a real value and stays 0 instead of becoming the default
  // 200.
  auto fraction = read("relation", R"({"from": 3.0, "limit": 0})");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->from, 0u);
  EXPECT_EQ(fraction->limit, 0u);
  // A "from" beyond 64 bits skips every row rather than none; a huge negative "limit"
  // counts as absent like any negative one.
  for (const char* huge : {R"({"from": 1e30, "limit": -1e999999})", R"({"from": 1e999999, "limit": -1e30})"}) {
    // The two texts swap a finite double and an infinite one between the members, so from and
    // limit each meet both kinds.
    auto beyond = read("relation", huge);
    ASSERT_TRUE(beyond) << huge;
    EXPECT_EQ(beyond->from, std::numeric_limits<std::uint64_t>::max()) << huge;
    EXPECT_EQ(beyond->limit, 200u) << huge;
  }
}

// Filter conditions keep the order of the JSON members and the caller's extra ones follow, without
// merging: kind ends up with two conditions, choice 1 from the request and choice 0 from extra. A
// single value becomes a list of one, null becomes an empty Value, and an empty list stays as a
// condition with no values rather than being dropped.
TEST_F(QueryFilterTest, ConditionsInTheOrderWritten) {
  const std::size_t name = column("relation", "name"), kind = column("relation", "kind");
  std::vector<FC> extra = {{kind, FC::OneOf{{choice(0)}}}};
  auto request = read("relation", R"({"filter": {"name": ["Ann", null], "kind": "company", "code": []}})", extra);
  // The streamed message is evaluated only when the assertion fails, so error() is not touched on
  // a successful result.
  ASSERT_TRUE(request) << render_error_body(request.error());
  std::vector<FC> expected = {
      {name, FC::OneOf{{text("Ann"), Value{}}}},
      {kind, FC::OneOf{{choice(1)}}},
      {column("relation", "code"), FC::OneOf{}},
      {kind, FC::OneOf{{choice(0)}}},
  };
  EXPECT_EQ(request->conditions, expected);
}

TEST_F(QueryFilterTest, TextConditions) {
  const std::size_t total = column("sales_document", "total"), number = column("sales_document", "number"),
                    date = column("sales_document", "date");
  // With a side given, the leading dashes are taken off the text, so "--12" searches for "12". The
  // side becomes a condition of its own, placed before the text condition.
  auto credit = read("sales_document", R"({"filter": {"total": {"text": "--12", "side": "credit"}}})");
  ASSERT_TRUE(credit);
  EXPECT_EQ(credit->conditions, (std::vector<FC>{{total, FC::Side{AmountSide::Credit}}, {total, FC::Contains{"12"}}}));

  // A side of another kind appends nothing, but its presence still drops the dashes.
  auto odd_side = read("sales_document", R"({"filter": {"number": {"text": "-Ünïcode ", "side": 5}}})");
  ASSERT_TRUE(odd_side);
  EXPECT_EQ(odd_side->conditions, (std::vector<FC>{{number, FC::Contains{"unicode"}}}));
  // Without a side the dash is part of the search text. Folding still lowers the case, strips the
  // accents and removes the trailing space.
  auto folded = read("sales_document", R"({"filter": {"number": {"text": "-Ünïcode "}}})");
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->conditions, (std::vector<FC>{{number, FC::Contains{"-unicode"}}}));

  // A usable partial replaces the text, so "x" leaves no condition behind. Amounts are held in
  // hundredths: 12.5 becomes 1250 and "-3" becomes -300, whether written as a number or as a
  // string.
  auto partial_list = read("sales_document", R"({"filter": {"total": {"text": "x", "partial": [12.5, "-3"]}}})");
  ASSERT_TRUE(partial_list);
  EXPECT_EQ(partial_list->conditions, (std::vector<FC>{{total, FC::OneOf{{amount(1250), amount(-300)}}}}));

  // A single partial value gives Equals where a list gives OneOf. The side is still put first, and
  // 7 becomes 700.
  auto partial_value = read("sales_document", R"({"filter": {"total": {"text": "x", "side": "debit", "partial": 7}}})");
  ASSERT_TRUE(partial_value);
  EXPECT_EQ(partial_value->conditions,
            (std::vector<FC>{{total, FC::Side{AmountSide::Debit}}, {total, FC::Equals{amount(700)}}}));

  // Only whole JSON numbers fill a part: month 1.5 and day "3" stay unset without an error. Parts
  // are not checked against a calendar range, so hour -1 is kept. The minute is narrowed to 32
  // bits: 4294967297 is 2^32 + 1 and comes out as 1.
  auto parts = read("sales_document",
                    R"({"filter": {"date": {"text": "", "partial": {"year": 2024, "month": 1.5, "day": "3", "hour": -1,
                                                                    "minute": 4294967297}}}})");
  ASSERT_TRUE(parts);
  FC::DateParts expected_parts;
  expected_parts.year = 2024;
  expected_parts.hour = -1;
  expected_parts.minute = 1;
  EXPECT_EQ(parts->conditions, (std::vector<FC>{{date, expected_parts}}));

  // An object as "partial" on another column is a value of that column.
  auto object_partial = read("sales_document", R"({"filter": {"total": {"text": "", "partial": {"year": 1}}}})");
  ASSERT_FALSE(object_partial);
  EXPECT_EQ(object_partial.error().params().at("type"), "Amount");
}

TEST_F(QueryFilterTest, BetweenBounds) {
  const std::size_t date = column("sales_document", "date"), booked = column("sales_document", "booked"),
                    number = column("sales_document", "number");
  // The stored upper bound is exclusive while the requested one is inclusive, so 31 January is
  // stored as 1 February.
  auto days = read("sales_document", R"({"filter": {"date": {"between": ["2024-01-01", "2024-01-31"]}}})");
  ASSERT_TRUE(days);
  EXPECT_EQ(days->conditions, (std::vector<FC>{{date, FC::Between{*parse_date("2024-01-01"), *parse_date("2024-02-01")}}}));

  // Plain dates on a timestamp column mean local days. The range runs from local midnight on 1
  // January, 23:00Z on 31 December, to the local midnight that ends 31 January, 23:00Z on that
  // day.
  auto local = read("sales_document", R"({"filter": {"booked": {"between": ["2024-01-01", "2024-01-31"]}}})");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->conditions, (std::vector<FC>{{booked, FC::Between{*parse_timestamp("2023-12-31T23:00:00Z"),
                                                                       *parse_timestamp("2024-01-31T23:00:00Z")}}}));

  // An exact instant is not widened to a day. It is moved up by one unit so that the instant
  // itself still falls below the exclusive bound, and null leaves the lower side open.
  auto instants = read("sales_document", R"({"filter": {"booked": {"between": [null, "2024-01-31T10:00:00Z"]}}})");
  ASSERT_TRUE(instants);
  EXPECT_EQ(instants->conditions,
            (std::vector<FC>{{booked, FC::Between{std::nullopt, *parse_timestamp("2024-01-31T10:00:00Z") + 1}}}));

  // Two nulls are accepted even on a column that is neither a Date nor a Timestamp; the refusal
  // for total in the table of errors comes with an actual bound.
  auto open = read("sales_document", R"({"filter": {"number": {"between": [null, null]}}})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->conditions, (std::vector<FC>{{number, FC::Between{}}}));
}

TEST_F(QueryFilterTest, TodayTargets) {
  const std::size_t date = column("sales_document", "date");
  // Returns the computed date as text, or an empty string after a failed read. EXPECT with an
  // early return is used because ASSERT needs a function returning void, and a lambda that returns
  // a string is not one.
  auto target_of = [&](std::string_view condition) {
    auto request = read("sales_document", std::string(R"({"filter": {"date": )") + std::string(condition) + "}}");
    EXPECT_TRUE(request) << condition;
    if (!request) return std::string();
    // std::get throws if the condition is of another kind, and at(0) throws if there is none, so a
    // wrong parse fails the test instead of reading a wrong member.
    const auto& today_condition = std::get<FC::Today>(request->conditions.at(0).condition);
    EXPECT_EQ(request->conditions.at(0).column, date);
    return format_date(today_condition.target);
  };
  EXPECT_EQ(target_of(R"({"today": "on"})"), "2024-01-31");
  // Without an offset, or with a null one, back has nothing to turn round and the target stays
  // today.
  EXPECT_EQ(target_of(R"({"today": "on", "back": true})"), "2024-01-31");
  EXPECT_EQ(target_of(R"({"today": "on", "offset": null})"), "2024-01-31");
  // One month after 31 January would be 31 February, so the day is cut to the last one of that
  // month, the 29th in 2024.
  EXPECT_EQ(target_of(R"({"today": "on", "offset": {"every": 1, "unit": "month"}})"), "2024-02-29");
  EXPECT_EQ(target_of(R"({"today": "on", "offset": {"every": 30, "unit": "day"}, "back": true})"), "2024-01-01");
  // Only a JSON true turns the offset backwards. The string "yes" is passed over, so two weeks
  // count forward from 31 January to 14 February.
  EXPECT_EQ(target_of(R"({"today": "on", "offset": {"every": 2, "unit": "week"}, "back": "yes"})"), "2024-02-14");

  auto words = read("sales_document", R"({"filter": {"date": {"today": "on_or_before"}}})");
  ASSERT_TRUE(words);
  EXPECT_EQ(std::get<FC::Today>(words->conditions[0].condition).word, FC::Word::OnOrBefore);
}

TEST_F(QueryFilterTest, SortKeys) {
  // The second field is true for descending. "DESC" does not match "desc" and sorts ascending,
  // "id" has no column position, and a side that is not a string is ignored, whereas an unknown
  // string is refused.
  auto request = read("sales_document", R"({"sort": [{"key": "total", "dir": "desc", "side": "debit"},
                                                     {"key": "id", "dir": "DESC"}, {"key": "date", "side": 3}]})");
  ASSERT_TRUE(request);
  std::vector<SortKey> expected = {
      {column("sales_document", "total"), true, AmountSide::Debit},
      {std::nullopt, false, std::nullopt},
      {column("sales_document", "date"), false, std::nullopt},
  };
  EXPECT_EQ(request->sort, expected);
}

TEST_F(QueryFilterTest, OperandsOfDecimalColumnsMayBeNumbers) {
  const Table& lines = table("ledger_line");
  ServerValueContext context(tables, fx.key);
  const std::size_t rate = *visible_column_position(lines, "rate"), count = *visible_column_position(lines, "count");
  auto percentage = parse_filter_operand(lines, rate, boost::json::parse("0.21"), context);
  ASSERT_TRUE(percentage);
  // Percentages are held in millionths of the whole, so 0.21 becomes 210000.
  EXPECT_EQ(*percentage, Value(Value::Percentage{210000}));
  auto whole = parse_filter_operand(lines, count, boost::json::parse("12"), context);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, Value(Value::Integer{12}));
  // An Integer column wants a JSON number: the quoted "12" is refused, unlike an Amount, which may
  // be written as a string. The error names both the type and the column.
  auto text_integer = parse_filter_operand(lines, count, boost::json::parse(R"("12")"), context);
  ASSERT_FALSE(text_integer);
  EXPECT_EQ(text_integer.error().params().at("type"), "Integer");
  EXPECT_EQ(text_integer.error().column(), "count");
}

}  // namespace
}  // namespace tarnivel
